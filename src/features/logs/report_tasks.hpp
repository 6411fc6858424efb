#pragma once
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/callbacks.hpp"

namespace zarnik {

inline constexpr std::chrono::milliseconds kReportProbeLimit{3000};

// The "report_requested ..." event for the locked state.
std::string report_requested_event(const AppState& state, std::uint64_t now_ms);

// Journals the client's situation, probes the service once (bounded by `probe_limit`) when a
// session is stored, and returns the report text. The probe is the account request; its answer
// is discarded, so it neither changes the state nor rewrites account.json, and a probe that runs
// out of time is abandoned.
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

// The Logs page's report: fills buildReportText and saveReportClicked.
void install_report_handlers(CallbackHandlers& handlers);

}  // namespace zarnik
