#pragma once
// Start-up and shut-down steps of the client that need no window.
#include "core/app_state.hpp"
#include "core/account_records.hpp"
#include "core/settings_records.hpp"
#include "core/storage.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zarnik {

struct LoadedStorage {
  std::filesystem::path dir;
  Settings settings;
  Secrets secrets;
};

// The storage folder (created 0700 and checked) with settings.json and account.json loaded;
// missing or empty files give the defaults.
StorageResult<LoadedStorage> open_storage();

// The state a run starts with: the settings and a copy of the stored account record.
AppState initial_state(const Settings& settings, const Secrets& secrets);

// The device description for the service client.
struct DeviceDescription {
  std::optional<std::string> os_version_id;
  std::optional<std::string> os_name;
  std::optional<std::string> host_name;
};


// The close request: false when the client is already closing. Otherwise journals
// "shutdown_requested", marks the state closing, advances the request and operation numbers.
bool begin_close(const StateHandle& state);
// The helper_stop_task: runs the tunnel's stop for the close; on success calls quit, on failure
// stores the error, clears the closing mark and the session-bound state, and calls raise.
boost::asio::awaitable<void> helper_stop_task(StateHandle state, std::function<void()> quit,
                                              std::function<void()> raise);
// The stop after the event loop: journals "shutdown_finished outcome={}"; the exit status.
int finish_shutdown(const StateHandle& state);

// Writes settings.json from the settings copy in the background. Saves take the storage lock one
// at a time and copy the settings only once they hold it, so however many are started, the file
// ends with the newest settings; a failure shows its StorageError as a notice. Every change of
// the settings (theme, language, routing lists, ...) saves through this.
void start_settings_save(const StateHandle& state);
boost::asio::awaitable<void> settings_save_task(StateHandle state);

}  // namespace zarnik
