#include "localization/catalog_data.hpp"

namespace zarnik {
std::string_view catalog_ru_json() {
  return R"json({
"app_os_session_failed": "Не удалось запустить приложение в этом сеансе.",
"storage_save_failed": "Не удалось сохранить данные.",
"storage_unavailable": "Хранилище недоступно.",
"storage_load_failed": "Не удалось прочитать {path}."
})json";
}
}  // namespace zarnik
