#include "engine/engine.hpp"
// Placeholder until the engine lands: nothing can be loaded.
namespace zarnik::engine {
class Config {};
std::variant<std::shared_ptr<const Config>, Error> load_config(std::string_view, std::string_view) {
  return Error{"engine not built"};
}
void register_dialer_control(DialerControl) {}
std::variant<std::monostate, Error> set_bootstrap_dns(std::string_view) { return Error{"engine not built"}; }
std::variant<std::unique_ptr<Instance>, Error> create_instance(std::shared_ptr<const Config>) {
  return Error{"engine not built"};
}
}  // namespace zarnik::engine
