#include "service/coroutine_pragmas.hpp"
#include "features/support/support.hpp"

#include "service/api_client.hpp"
#include "service/json_util.hpp"
#include "service/support_socket.hpp"
#include "core/journal.hpp"
#include "localization/tr.hpp"
#include "features/session/session.hpp"
#include "features/support/support_records.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <atomic>
#include <limits>

namespace zarnik::support {
namespace {

namespace asio = boost::asio;
using api::ApiError;

// What the registered task and its aborter share; the pointers are touched on the strand only.
struct StreamControl {
  explicit StreamControl(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}
  asio::strand<asio::any_io_executor> strand;
  std::atomic<bool> aborted{false};
  api::SupportSocket* socket = nullptr;
  asio::steady_timer* backoff = nullptr;
  std::uint64_t wait_id = 0;

  void abort() {
    aborted = true;
    if (socket) socket->cancel();
    if (backoff) backoff->cancel();
  }
};

std::atomic<std::uint64_t> g_task_ids{0};

bool session_current(const StateHandle& state, std::uint64_t generation) {
  auto s = state->lock();
  return s->session_generation == generation && !s->closing;
}

template <class T>
T saturating_add(T v) {
  return v == std::numeric_limits<T>::max() ? v : v + 1;
}

std::string history_target(const ApiClient& client, std::uint64_t after) {
  auto base = api::join_api_path(client, "/api/mobile/support");
  if (!base) return {};
  return fmt::format("{}?after={}", *base, after);
}

// The last delivered message: the ticket and the id, for the gap test of the next snapshot.
struct Delivered {
  std::optional<std::uint64_t> ticket;
  std::uint64_t last_id = 0;
};

asio::awaitable<void> run_stream(StateHandle state, std::uint64_t generation, std::string token,
                                 std::shared_ptr<StreamControl> ctl) {
  std::uint32_t attempt = 0;
  std::optional<Delivered> last_delivered;
  auto still_wanted = [ctl] { return !ctl->aborted.load(); };
  for (;;) {
    if (ctl->aborted || !session_current(state, generation)) co_return;
    api::SupportSocket socket(ctl->strand);
    ctl->socket = &socket;
    struct Unregister {
      StreamControl& c;
      ~Unregister() { c.socket = nullptr; }
    } unregister{*ctl};

    std::optional<ApiError> failure = co_await api::open_support_socket(*state->api, token, socket, still_wanted);
    if (ctl->aborted) co_return;
    if (failure && failure->status == 401) {
      // The session ended: the routine that clears it runs apart, so an abort cannot cut it.
      co_await handle_api_failure(state, failure->message, generation, FailureMode::session_expired);
      co_return;
    }
    while (!failure) {
      auto arrival = co_await socket.read(stream_timings().read_idle);
      if (ctl->aborted) co_return;
      using Kind = api::SupportSocket::Arrival::Kind;
      if (arrival.kind != Kind::text) {
        failure = api::support_unreachable_error();
        break;
      }
      if (arrival.payload == "ping") continue;
      auto document = api::parse_json_document(arrival.payload);
      if (!document) {
        failure = api::support_response_invalid_error();
        break;
      }
      auto read = read_support_history(*document);
      document.reset();
      if (!read) {
        failure = read.error();
        break;
      }
      SupportHistory snapshot = std::move(read.value());
      if (!session_current(state, generation)) co_return;
      std::optional<Delivered> received;
      if (!snapshot.messages.empty()) received = Delivered{snapshot.ticketId, snapshot.messages.back().id};
      if (last_delivered && !snapshot.messages.empty() && snapshot.ticketId == last_delivered->ticket &&
          last_delivered->last_id < snapshot.messages.front().id && snapshot.hasMore) {
        co_await fill_history_gap(*state->api, token, snapshot, last_delivered->last_id, still_wanted);
        if (ctl->aborted) co_return;
      }
      last_delivered = received;
      {
        auto s = state->lock();
        if (s->session_generation != generation || s->closing) co_return;
        record_stream_snapshot(s->support, std::move(snapshot));
      }
      request_ui_refresh(state);
      attempt = 0;
    }
    socket.cancel();
    {
      auto s = state->lock();
      if (s->session_generation != generation || s->closing) co_return;
      record_stream_failure(s->support, *failure);
    }
    request_ui_refresh(state);

    const auto delay = backoff_delay(attempt, Uuid::random_v4().bytes[15], stream_timings().backoff_base);
    attempt = saturating_add(attempt);
    asio::steady_timer timer(ctl->strand);
    timer.expires_after(delay);
    ctl->backoff = &timer;
    const std::uint64_t wait_id = ++ctl->wait_id;
    std::weak_ptr<StreamControl> weak = ctl;
    state->support_retry_signal.on_raise([weak, wait_id] {
      auto c = weak.lock();
      if (!c) return;
      asio::post(c->strand, [c, wait_id] {
        if (c->backoff && c->wait_id == wait_id) c->backoff->cancel();
      });
    });
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    ctl->backoff = nullptr;
    // A waiter left behind would swallow the next raise; only a raise that woke us consumed it.
    if (ec != asio::error::operation_aborted || ctl->aborted) state->support_retry_signal.clear_waiter();
  }
}

// Under the state lock and the slot's mutex.
void follow_locked(const StateHandle& state, AppState& s, SupportStreamSlot& slot) {
  const bool wanted = slot.chat_on_screen && s.session && !s.closing;
  if (slot.generation && !(wanted && *slot.generation == s.session_generation)) {
    if (slot.abort) slot.abort();
    s.support.loading = false;
    slot.generation.reset();
    slot.abort = nullptr;
  }
  if (!wanted || slot.generation || !state->executor || !state->api) return;
  s.support.loading = !s.support.history;
  const std::uint64_t task_id = ++g_task_ids;
  auto ctl = std::make_shared<StreamControl>(state->executor);
  slot.generation = s.session_generation;
  slot.task_id = task_id;
  slot.abort = [ctl] {
    ctl->aborted = true;
    asio::post(ctl->strand, [ctl] { ctl->abort(); });
  };
  // A task that ended by itself leaves the slot, so the next change can start a fresh one.
  auto finished = [state, task_id](std::exception_ptr) {
    auto st = state->lock();
    auto& sl = state->support_stream_slot;
    std::lock_guard l(sl.mutex);
    if (sl.task_id == task_id && sl.generation) {
      sl.generation.reset();
      sl.abort = nullptr;
    }
  };
  // Spawned from a posted handler: on a thread of the runtime the spawn would start the task at
  // once, under the locks held here.
  asio::post(ctl->strand, [state, generation = s.session_generation, token = *s.session, ctl,
                           finished = std::move(finished)]() mutable {
    asio::co_spawn(ctl->strand, run_stream(state, generation, std::move(token), ctl), std::move(finished));
  });
}

}  // namespace

StreamTimings& stream_timings() {
  static StreamTimings t;
  return t;
}

std::chrono::milliseconds backoff_delay(std::uint32_t attempt, std::uint8_t random_byte,
                                        std::chrono::milliseconds base) {
  const auto shift = std::min(attempt, kBackoffMaxShift);
  return base * (1LL << shift) + std::chrono::milliseconds(2 * static_cast<int>(random_byte));
}

void record_stream_failure(SupportState& support, const ApiError& error) {
  support.loading = false;
  support.stream_failures = saturating_add(support.stream_failures);
  if (support.stream_failures == 1 || support.stream_failures % kFailureLogEvery == 0)
    log_phase_failure("app", "support_stream", error, 0);
  if (!support.history) support.load_error = tr("support_load_failed");
}

void record_stream_snapshot(SupportState& support, SupportHistory snapshot) {
  support.loading = false;
  if (support.stream_failures != 0) {
    journal_log("app", "info", fmt::format("support_stream_recovered failed_connections={}", support.stream_failures));
    support.stream_failures = 0;
  }
  ++support.revision;
  apply_support_snapshot(support, std::move(snapshot), true);
}

asio::awaitable<void> fill_history_gap(const ApiClient& client, std::string session_token, SupportHistory& snapshot,
                                       std::uint64_t after_id, std::function<bool()> still_wanted) {
  if (snapshot.messages.empty()) co_return;
  const std::uint64_t bound = snapshot.messages.front().id;
  std::uint64_t after = after_id;
  std::vector<SupportMessage> gathered;
  std::size_t bytes = 0;
  bool full = false;
  for (int page_no = 0; page_no < kGapFillMaxPages && !full; ++page_no) {
    if (still_wanted && !still_wanted()) co_return;
    std::string target = history_target(client, after);
    if (target.empty()) break;
    api::RequestOptions options{.session_token = session_token, .still_wanted = still_wanted};
    auto answer = co_await api::api_request(client, std::move(target), api::Method::get, std::move(options));
    if (!answer) break;
    auto page = read_support_history(answer.value());
    if (!page || page.value().ticketId != snapshot.ticketId) break;
    const SupportHistory& p = page.value();
    for (const auto& m : p.messages) {
      if (m.id >= bound) continue;
      if (gathered.size() >= kGapFillMaxMessages || bytes + m.text.size() > kGapFillMaxBytes) {
        full = true;
        break;
      }
      bytes += m.text.size();
      gathered.push_back(m);
    }
    if (p.messages.empty() || !p.hasMore) break;
    const std::uint64_t last = p.messages.back().id;
    if (last <= after || last >= bound) break;
    after = last;
  }
  if (gathered.empty()) co_return;
  gathered.insert(gathered.end(), std::make_move_iterator(snapshot.messages.begin()),
                  std::make_move_iterator(snapshot.messages.end()));
  snapshot.messages = std::move(gathered);
}

asio::awaitable<void> support_stream_task(StateHandle state, std::uint64_t session_generation,
                                          std::string session_token) {
  auto ctl = std::make_shared<StreamControl>(co_await asio::this_coro::executor);
  co_await run_stream(state, session_generation, std::move(session_token), ctl);
}

void start_support_stream(const StateHandle& state, bool on_screen) {
  auto s = state->lock();
  auto& slot = state->support_stream_slot;
  std::lock_guard slot_lock(slot.mutex);
  slot.chat_on_screen = on_screen;
  follow_locked(state, *s, slot);
}

void follow_support_stream(const StateHandle& state) {
  auto s = state->lock();
  auto& slot = state->support_stream_slot;
  std::lock_guard slot_lock(slot.mutex);
  follow_locked(state, *s, slot);
}

void on_support_chat_shown(const StateHandle& state, bool on_screen) {
  start_support_stream(state, on_screen);
  bool failed = false;
  {
    auto s = state->lock();
    failed = !s->support.load_error.empty();
  }
  if (failed) state->support_retry_signal.raise();
}

}  // namespace zarnik::support
