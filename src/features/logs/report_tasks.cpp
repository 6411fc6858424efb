/*
 * Builds the diagnostic report and saves it to a file picked in a dialog. A click sets
 * `report_busy`, the dialog runs on the blocking pool, its outcome returns through the UI queue,
 * and `report_save_task` then builds the text and writes it on the pool. Building first journals a
 * summary of the state and, with a session present, the outcome of a time-limited account request.
 * Every path after the click has to clear `report_busy`, or later clicks would be ignored.
 */
#include "features/logs/report_tasks.hpp"
#include "core/callbacks.hpp"
#include "unique_fd.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <tuple>
#include <variant>

#include "service/account.hpp"
#include "service/coroutine_pragmas.hpp"
#include "service/profiles.hpp"
#include "core/fd_io.hpp"
#include "core/journal.hpp"
#include "features/logs/report_text.hpp"
#include "features/logs/save_dialog.hpp"
#include "localization/tr.hpp"
#include "core/profile_records.hpp"
#include "core/routing_records.hpp"
#include "core/uuid.hpp"
#include "core/state_rules.hpp"
#include "core/strand_race.hpp"

namespace zarnik {
namespace asio = boost::asio;

namespace {

const char* flag(bool b) { return b ? "true" : "false"; }

bool two_ascii_letters(std::string_view s) {
  // Plain ranges rather than `isalpha`, so the locale has no influence.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return s.size() == 2 && letter(s[0]) && letter(s[1]);
}

// Takes the state lock itself, so callers release theirs first.
void clear_busy(const StateHandle& state) {
  auto s = state->lock();
  s->report_busy = false;
}

// A named coroutine rather than an immediately invoked lambda, and the still-wanted check a
// named local rather than a temporary inside the co_await: g++ 12 released the flag's shared
// pointer once too often in that form, freeing it while the probe still held it.
asio::awaitable<bool> fetch_for_probe(std::shared_ptr<ApiClient> client, std::string token,
                                      std::shared_ptr<std::atomic<bool>> abandoned) {
  api::StillWanted still_wanted = [abandoned] { return !abandoned->load(); };
  auto account = co_await api::fetch_account(*client, std::move(token), std::move(still_wanted));
  co_return account.ok();
}

using ProbeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;
using ProbeRace = std::variant<std::tuple<boost::system::error_code, bool>, std::tuple<boost::system::error_code>>;

// The answer against the time limit, as a coroutine of its own with its state as parameters; it
// runs on a strand of its own (see on_own_strand).
asio::awaitable<ProbeRace> race_probe_answer(std::shared_ptr<ProbeChannel> answer, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  // The timer shares the coroutine's executor, so both sides of the race complete on the same
  // strand.
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // `||` waits for the first success and cancels the other side. With `as_tuple`, errors arrive as
  // values instead of exceptions, so whichever side finishes first decides. Index 0 is the answer,
  // index 1 the timer.
  co_return co_await (answer->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                      timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

// Takes both arguments by value: they live in the coroutine frame and stay valid while the pool
// does the writing.
asio::awaitable<bool> write_report_on_pool(std::filesystem::path path, std::string text) {
  co_return write_report_file(path, text);
}

// The account probe under its time limit: ok, error or timeout. A probe that runs out of time is
// abandoned and its late answer dropped.
asio::awaitable<const char*> probe_account(StateHandle state, std::string token,
                                           std::chrono::milliseconds limit) {
  const std::shared_ptr<ApiClient> client = state->api;
  // Without a client there is nothing to wait for, so the outcome is immediate.
  if (!client) co_return "error";
  const auto executor = co_await asio::this_coro::executor;
  // Room for one answer lets `try_send` succeed with no receiver waiting. An answer after the
  // timeout stays in the channel and goes away with it.
  auto answer = std::make_shared<ProbeChannel>(executor, 1);
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(
      executor, fetch_for_probe(client, std::move(token), abandoned),
      [answer](std::exception_ptr e, bool answered) {
        // An exception and a refused request both become `false`, reported as "error"; only
        // running out of time gives "timeout".
        answer->try_send(boost::system::error_code{}, !e && answered);
      });

  asio::awaitable<ProbeRace> race = race_probe_answer(answer, limit);
  const ProbeRace first = co_await on_own_strand(std::move(race));
  if (first.index() == 0) co_return std::get<1>(std::get<0>(first)) ? "ok" : "error";
  // From now on the request's still-wanted check returns false. The flag is shared because the
  // request may outlive this coroutine.
  abandoned->store(true);
  co_return "timeout";
}

}  // namespace

// Reads the state without locking, so the caller holds the lock.
std::string report_requested_event(const AppState& state, std::uint64_t now_ms) {
  const std::optional<Profile> profile = choose_connect_profile(state, now_ms);
  std::string country = "unknown";
  // An automatic profile without `lte` is logged with country "unknown"; for any other profile the
  // country comes from its field or, when that is empty, from its name.
  if (profile && !(profile->automatic && !profile->lte)) {
    country = profile->country;
    if (country.empty()) country = api::country_code_for_name(profile->name);
    // Only a two-letter code gets into the log line, so free text from a profile cannot.
    if (!two_ascii_letters(country)) country = "unknown";
  }
  const StoredRoutingLists& routing = state.settings.app_routing;
  // Counts only the list that the current mode uses: with 3 excluded and 5 included apps, Exclude
  // gives 3, Include 5 and any other mode 0.
  const std::size_t app_count = routing.mode == RoutingMode::Exclude   ? routing.excluded.size()
                                : routing.mode == RoutingMode::Include ? routing.included.size()
                                                                       : 0;
  return fmt::format(
      "report_requested authenticated={} connected={} connecting={} vpn_busy={} profiles={} "
      "country={} automatic={} lte={} app_mode={} app_count={}",
      flag(state.session.has_value()), flag(state.connection.connected()),
      flag(state.connection.connecting()), flag(state.connection.busy()),
      state.profiles ? state.profiles->size() : 0, country, flag(profile && profile->automatic),
      flag(state.settings.lte), routing_mode_word(routing.mode), app_count);
}

asio::awaitable<std::string> report_build_task(StateHandle state,
                                               std::chrono::milliseconds probe_limit) {
  std::optional<std::string> token;
  bool has_profile = false;
  {
    // The block releases the lock before the `co_await` further down; holding it across the
    // request would block everyone else who needs the state.
    auto s = state->lock();
    // One timestamp for both calls, so the event and `has_profile` rest on the same choice of
    // profile.
    const std::uint64_t now = wall_clock_ms();
    journal_log("app", "info", report_requested_event(*s, now));
    has_profile = choose_connect_profile(*s, now).has_value();
    token = s->session;
  }
  if (has_profile) journal_log("app", "info", "report_control outcome=skipped");
  if (token) {
    const char* outcome = co_await probe_account(state, std::move(*token), probe_limit);
    journal_log("app", "info", fmt::format("report_clock_request outcome={}", outcome));
  }
  co_return build_report_text();
}

bool write_report_file(const std::filesystem::path& path, std::string_view text) {
  // A bare "report.txt" has an empty parent and means the current folder. The temporary file goes
  // into the target's own folder because `rename` cannot cross file systems.
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  const std::filesystem::path tmp = dir / fmt::format(".zarnik-{}.tmp", new_uuid_text());
  // O_EXCL refuses a name that already exists, so no other file is overwritten. The process umask
  // narrows the mode.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return false;
  bool ok = write_all(fd.get(), text);
  // Flushed before the rename, so the final name doesn't come to stand for data that has not
  // reached the disk.
  if (ok && ::fsync(fd.get()) != 0) ok = false;
  // Closing can still report a write error, so its result counts too.
  if (!fd.close()) ok = false;
  // Replaces an existing report in one step. If anything failed earlier, that report is left
  // untouched and only the temporary file is removed.
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

namespace {

// Ends report-busy when the save task leaves by any other way than its own end (an exception
// of the build or of the runtime), so the Create report button never stays disabled.
class BusyRelease {
 public:
  explicit BusyRelease(StateHandle state) : state_(std::move(state)) {}
  // A copy would clear the flag a second time.
  BusyRelease(const BusyRelease&) = delete;
  BusyRelease& operator=(const BusyRelease&) = delete;
  ~BusyRelease() {
    // Empty after `dismiss`, when the task has already cleared the flag itself.
    if (!state_) return;
    clear_busy(state_);
    request_ui_refresh(state_);
  }
  void dismiss() { state_.reset(); }

 private:
  StateHandle state_;
};

}  // namespace

asio::awaitable<void> report_save_task(StateHandle state, std::string path) {
  // Declared before the first suspension, so an exception while building the text is covered as
  // well.
  BusyRelease release(state);
  const std::string text = co_await report_build_task(state);
  bool written = false;
  // Without a pool nothing is written, and the user gets the same failure notice as for a write
  // error.
  if (state->blocking_pool != nullptr) {
    try {
      asio::awaitable<bool> write = write_report_on_pool(path, text);
      written = co_await asio::co_spawn(*state->blocking_pool, std::move(write), asio::use_awaitable);
    } catch (const std::exception&) {
      written = false;
    }
  }
  clear_busy(state);
  // Otherwise the destructor would clear the flag again at the end of the task, possibly after a
  // new click had set it for another save.
  release.dismiss();
  if (written) {
    journal_log("app", "info", "report_export outcome=ok");
    post_notice(state, tr("report_saved"));
  } else {
    journal_log("app", "warn", "report_export outcome=error error_class=io");
    post_notice(state, tr("report_save_failed"));
  }
}

std::string report_text_callback() { return build_report_text(); }

namespace {

// Main thread: what the dialog gave.
void finish_save_dialog(const StateHandle& state, SaveDialogResult result) {
  using Kind = SaveDialogResult::Kind;
  bool closing;
  {
    auto s = state->lock();
    // Copied out so that the lock is free before `clear_busy` takes it again.
    closing = s->closing;
  }
  // The flag stays set here: the save task takes over the duty to clear it.
  if (result.kind == Kind::Chosen && !closing) {
    asio::co_spawn(state->executor, report_save_task(state, std::move(result.path)),
                   asio::detached);
    return;
  }
  clear_busy(state);
  // `Chosen` gets this far only when the application is closing. That and a cancelled dialog need
  // no notice, so the interface is just refreshed.
  if (closing || result.kind == Kind::Cancelled || result.kind == Kind::Chosen) {
    request_ui_refresh(state);
  } else {
    post_notice(state, tr(result.kind == Kind::PathFailed ? "report_save_path_failed"
                                                                      : "report_save_dialog_failed"));
  }
}

}  // namespace

void report_save_clicked(const StateHandle& state) { report_save_clicked(state, kZenityPath); }

void report_save_clicked(const StateHandle& state, const std::string& dialog_program) {
  {
    auto s = state->lock();
    // Test and set happen under one lock, so two quick clicks cannot both open a dialog.
    if (s->report_busy || s->support.report_sending || s->closing) return;
    s->report_busy = true;
  }
  request_ui_refresh(state);
  // The outcome is delivered directly, which clears the flag and tells the user that the dialog
  // failed.
  if (state->blocking_pool == nullptr) {
    finish_save_dialog(state, {SaveDialogResult::Kind::DialogFailed, {}});
    return;
  }
  // The title is translated here, before the hand-over, and the lambda owns copies of all it uses
  // because this function returns at once.
  asio::post(*state->blocking_pool, [state, dialog_program,
                                     title = tr("report_save_title")] {
    SaveDialogResult result =
        interpret_save_dialog(run_dialog_program(dialog_program, report_save_dialog_args(title)));
    // Without an event loop (the window is gone) nobody can take the outcome.
    if (!state->ui.post([state, result] { finish_save_dialog(state, result); })) clear_busy(state);
  });
}

void end_report_save_dialog() { end_dialog_programs(); }

void install_report_handlers(CallbackHandlers& handlers) {
  handlers.build_report_text = [](CallbackContext&, const std::vector<CallbackArg>&) {
    return std::optional<std::string>(report_text_callback());
  };
  // Returns no text: the save is still under way at this point, and its outcome reaches the user
  // later as a notice.
  handlers.save_report_clicked = [](CallbackContext& c, const std::vector<CallbackArg>&) {
    report_save_clicked(c.state);
    return std::optional<std::string>();
  };
}

}  // namespace zarnik
