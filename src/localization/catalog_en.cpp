#include "localization/catalog_data.hpp"

namespace zarnik {
std::string_view catalog_en_json() {
  return R"json({
"app_os_session_failed": "Couldn’t start the app in this desktop session.",
"storage_save_failed": "Couldn’t save the data.",
"storage_unavailable": "Storage is unavailable.",
"storage_load_failed": "Couldn’t read {path}."
})json";
}
}  // namespace zarnik
