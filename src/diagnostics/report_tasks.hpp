#pragma once
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "main/app_state.hpp"

namespace zarnik {

// What the report tasks need of the service client, installed at start-up.
struct ReportHooks {
  // One account request with the session token: true when the service answered. It must leave
  // the state and the stored records alone (the answer is discarded) and abandon the request
  // once `still_wanted` returns false.
  std::function<boost::asio::awaitable<bool>(StateHandle, std::string token,
                                             std::function<bool()> still_wanted)>
      account_probe;
  // The country code of a known location or profile name, "" for any other name.
  std::function<std::string(std::string_view name)> country_code_for_name;
};
ReportHooks& report_hooks();

inline constexpr std::chrono::milliseconds kReportProbeLimit{3000};

// The user-facing text of a report message key.
std::string report_message(std::string_view key);

// The "report_requested ..." event for the locked state.
std::string report_requested_event(const AppState& state, std::uint64_t now_ms,
                                   const ReportHooks& hooks);

// Journals the client's situation, probes the service once (bounded by `probe_limit`) when a
// session is stored, and returns the report text.
boost::asio::awaitable<std::string> report_build_task(
    StateHandle state, std::chrono::milliseconds probe_limit = kReportProbeLimit);

// Builds the report and writes it to `path` on the blocking pool; clears the report-busy mark,
// journals the outcome and posts the notice.
boost::asio::awaitable<void> report_save_task(StateHandle state, std::string path);

// Writes the text to a new file beside `path` and moves it over `path` only once it is written,
// synced and closed; any failure leaves an existing file as it was.
bool write_report_file(const std::filesystem::path& path, std::string_view text);

// The window's build-report-text: the report of the journal as it is; journals nothing.
std::string report_text_callback();

// The window's save-report-clicked (main thread): marks the report busy and runs the save dialog
// on the blocking pool; its outcome comes back to the main thread, which starts the save task
// or posts a notice. Does nothing while a report is busy or sent, or while the client closes.
void report_save_clicked(const StateHandle& state);
// The same with the dialog program named (the client always uses the fixed zenity path).
void report_save_clicked(const StateHandle& state, const std::string& dialog_program);

// Shut-down: ends a save dialog that is still open.
void end_report_save_dialog();

}  // namespace zarnik
