// The connection's one value: every event in every state, as a table, and the marks the window
// and the guards read off each kind.
#include "core/connection_rules.hpp"
#include "core/lifecycle.hpp"
#include "features/connection/connection.hpp"
#include "features/session/session.hpp"
#include "core_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <fmt/format.h>

#include <functional>
#include <type_traits>
#include <variant>
#include <string>

namespace zarnik {
namespace {
using namespace std::chrono_literals;

// Both lie well in the past, so a time taken while a test runs cannot equal either of them and is
// printed as @now by at().
const Instant t0 = Clock::now() - 1h;  // start of the connect to A
const Instant t1 = Clock::now() - 1min;  // start of the reconnect to B

std::string at(const std::optional<Instant>& when) {
  if (!when) return "";
  if (*when == t0) return "@0";
  if (*when == t1) return "@1";
  return "@now";
}

// Writes the profile the tunnel was started with, its start mark and its flags, so A begun at t0
// and confirmed gives "A@0", and the same tunnel under an account stop gives "A@0 stopping". A
// tunnel whose start is not known is shown as "?".
std::string tunnel(const conn::Connected& up) {
  return (up.started_with ? up.started_with->profile : std::string("?")) + at(up.since) +
         (up.status.connected ? "" : " unconfirmed") + (up.stopping ? " stopping" : "");
}

// The kind with what it holds, then the status text.
std::string describe(const ConnectionState& c) {
  // Each kind needs its own branch, as nothing is returned after the last one. The reconnecting
  // state comes out as "reconnecting(B@1 over A@0)": the target first, then the tunnel it
  // replaces.
  std::string out = std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, conn::Disconnected>) return "disconnected";
        if constexpr (std::is_same_v<K, conn::Queued>) return "queued" + at(k.since);
        if constexpr (std::is_same_v<K, conn::Connecting>)
          return (k.replaced ? "reconnecting(" : "connecting(") + k.target.profile + at(k.since) +
                 (k.replaced ? " over " + tunnel(*k.replaced) : std::string()) + ")";
        if constexpr (std::is_same_v<K, conn::Connected>) return "connected(" + tunnel(k) + ")";
        if constexpr (std::is_same_v<K, conn::Disconnecting>)
          return k.was ? "disconnecting(" + tunnel(*k.was) + ")" : std::string("disconnecting");
      },
      c.kind);
  // An empty text adds nothing, so a cell without text= also demands that no status text was left
  // behind.
  if (!c.status_text.empty()) out += " text=" + c.status_text;
  return out;
}

TunnelStatus confirmed() {
  TunnelStatus t;
  t.connected = true;
  t.status = "connected";
  return t;
}

Profile profile_a() {
  Profile p;
  p.name = "A";
  p.config = "{}";
  return p;
}

// A state with the profile A, the cool-down over, and tasks that are spawned but never run:
// the table looks at what each event leaves in the state itself.
struct Table : ::testing::Test {
  // The table tests call this again for each cell or row, so it has to replace the whole state and
  // let nothing of the previous one through.
  void SetUp() override {
    test::private_journal_storage();
    AppState initial;
    initial.session = "token";
    initial.profiles = make_profile_list({profile_a()});
    state = make_shared_state(std::move(initial), std::make_shared<SecretsStore>("/nonexistent", Secrets{}, Settings{}));
    state->executor = idle.get_executor();
  }

  boost::asio::io_context idle;
  StateHandle state;
};

using Setup = std::function<void(AppState&)>;
using Event = std::function<void(const StateHandle&)>;

// Goes through the connect and its answer instead of setting the kind by hand, so the operation
// number and the start time are as the rules leave them. The answer has to carry the number
// begin_connect returned, or it would be refused as stale.
void connected_a(AppState& s) {
  const auto op = connection::begin_connect(s, t0, TunnelStart{"A", {}});
  ASSERT_TRUE(connection::connect_answered(s, op, confirmed()));
}

// The order is shared by the columns of kExpected and the rows in MarksOfEachKind, so a state
// added or moved here changes both.
const std::pair<const char*, Setup> kStates[] = {
    {"disconnected", [](AppState&) {}},
    {"queued", [](AppState& s) { connection::queue_connect(s, t0); }},
    {"connecting", [](AppState& s) { connection::begin_connect(s, t0, TunnelStart{"A", {}}); }},
    {"reconnecting", [](AppState& s) {
       connected_a(s);
       connection::begin_reconnect(s, t1, TunnelStart{"B", {}});
     }},
    {"connected", connected_a},
    {"disconnecting", [](AppState& s) {
       connected_a(s);
       connection::begin_disconnect(s);
     }},
};

// Takes and releases the lock by itself. The events below therefore read the number in a statement
// of its own, since a call inside the argument list could take the lock while the temporary from
// h->lock() still holds it.
std::uint64_t current(const StateHandle& h) { return h->lock()->connection.operation_generation; }

// The events, each as its caller runs it under one lock.
const std::pair<const char*, Event> kEvents[] = {
    {"toggle", [](const StateHandle& h) { on_connect_toggled(h); }},
    {"profiles arrived", [](const StateHandle& h) {
       // The queued time is carried over as the start, which is why queued@0 becomes
       // connecting(A@0) and not @now; outside the queued state nothing is taken and no connect
       // begins.
       auto s = h->lock();
       if (auto since = connection::take_queued(*s)) connection::begin_connect(*s, *since, TunnelStart{"A", {}});
     }},
    {"connect answered", [](const StateHandle& h) {
       const auto op = current(h);
       connection::connect_answered(*h->lock(), op, confirmed());
     }},
    {"connect failed", [](const StateHandle& h) {
       const auto op = current(h);
       connection::connect_answered(*h->lock(), op, std::string("unreachable"));
     }},
    {"stop answered", [](const StateHandle& h) {
       const auto op = current(h);
       connection::disconnect_answered(*h->lock(), op, StopResult::done());
     }},
    {"stop failed", [](const StateHandle& h) {
       const auto op = current(h);
       connection::disconnect_answered(*h->lock(), op, StopResult::failed("stuck"));
     }},
    {"reconnect stop failed", [](const StateHandle& h) {
       const auto op = current(h);
       connection::reconnect_stop_failed(*h->lock(), op, "stuck");
     }},
    {"helper ended", [](const StateHandle& h) {
       const auto op = current(h);
       connection::helper_gone(*h->lock(), op, "gone");
     }},
    {"helper seen", [](const StateHandle& h) {
       // The ping is not part of describe(), so the connected cell reads "=" even though the
       // status is kept; TheSeenStatusIsKept checks the value itself.
       TunnelStatus seen = confirmed();
       seen.ping_ms = 20;
       const auto op = current(h);
       connection::helper_seen(*h->lock(), op, seen);
     }},
    {"close", [](const StateHandle& h) { begin_close(h); }},
    {"close, its stop failed", [](const StateHandle& h) {
       // When the close is called off, a state that holds a tunnel returns to it as connected,
       // while queued and connecting have none and end disconnected.
       begin_close(h);
       connection::close_stop_failed(*h->lock());
     }},
    {"close, then the answer", [](const StateHandle& h) {
       // The number is read before the close moves it on, so both answers arrive stale and only
       // the "+" of the close itself remains.
       const auto op = current(h);
       begin_close(h);
       auto s = h->lock();
       connection::connect_answered(*s, op, confirmed());
       connection::disconnect_answered(*s, op, StopResult::done());
     }},
    {"sign-out", [](const StateHandle& h) {
       auto s = h->lock();
       reset_session_state(*s);
       connection::begin_account_stop(*s, false);
     }},
    {"sign-out, its stop done", [](const StateHandle& h) {
       auto s = h->lock();
       reset_session_state(*s);
       const auto op = connection::begin_account_stop(*s, false);
       connection::account_stop_answered(*s, op, StopResult::done());
     }},
    {"profiles refused", [](const StateHandle& h) {
       auto s = h->lock();
       // With true the stop is shown: connected(A@0) turns into connected(A@0 stopping), where the
       // sign-out row leaves the text unchanged.
       connection::begin_account_stop(*s, true);
       connection::drop_queued(*s);
     }},
    {"profiles refused, its stop failed", [](const StateHandle& h) {
       auto s = h->lock();
       const auto op = connection::begin_account_stop(*s, true);
       connection::drop_queued(*s);
       connection::account_stop_answered(*s, op, StopResult::failed("stuck"));
     }},
    {"stale result", [](const StateHandle& h) {
       auto s = h->lock();
       // In a fresh state the number is 0, so the unsigned subtraction wraps to the largest value,
       // which is just as stale as a number one behind.
       const auto old = s->connection.operation_generation - 1;
       connection::connect_answered(*s, old, confirmed());
       connection::connect_answered(*s, old, std::string("unreachable"));
       connection::disconnect_answered(*s, old, StopResult::done());
       connection::reconnect_stop_failed(*s, old, "stuck");
       connection::account_stop_answered(*s, old, StopResult::done());
       connection::helper_gone(*s, old, "gone");
     }},
};

// Rows: the states above in their order; columns: the events above in their order. "=" means
// unchanged; a trailing "+" that the operation number moved on.
const char* const kExpected[][6] = {
    // toggle
    {"connecting(A@now)+", "disconnecting+", "=", "=", "disconnecting(A@0)+", "="},
    // profiles arrived
    {"=", "connecting(A@0)+", "=", "=", "=", "="},
    // connect answered
    {"=", "=", "connected(A@0)", "connected(B@1)", "=", "="},
    // connect failed
    {"=", "=", "disconnected text=unreachable", "disconnected text=unreachable", "=", "="},
    // stop answered
    {"=", "=", "=", "=", "=", "disconnected"},
    // stop failed
    {"=", "=", "=", "=", "=", "connected(A@0) text=stuck"},
    // reconnect stop failed
    {"=", "=", "=", "connected(A@0) text=stuck", "=", "="},
    // helper ended
    {"=", "=", "=", "=", "disconnected text=gone", "="},
    // helper seen: the status is kept, nothing else moves
    {"=", "=", "=", "=", "=", "="},
    // close
    {"=+", "=+", "=+", "=+", "=+", "=+"},
    // close, its stop failed
    {"=+", "disconnected+", "disconnected+", "connected(A@1)+", "=+", "connected(A@0)+"},
    // close, then the answer
    {"=+", "=+", "=+", "=+", "=+", "=+"},
    // sign-out
    {"=+", "disconnected+", "=+", "=+", "=+", "=+"},
    // sign-out, its stop done
    {"=+", "disconnected+", "disconnected+", "disconnected+", "disconnected+", "disconnected+"},
    // profiles refused
    {"disconnecting+", "disconnecting+", "=+", "=+", "connected(A@0 stopping)+", "=+"},
    // profiles refused, its stop failed
    {"disconnected text=stuck+", "disconnected text=stuck+", "disconnected text=stuck+",
     "connected(A@1) text=stuck+", "connected(A@0) text=stuck+", "disconnected text=stuck+"},
    // stale result
    {"=", "=", "=", "=", "=", "="},
};
// Catches an event without a row; the six columns are fixed by the array type and have to follow
// kStates by hand.
static_assert(std::size(kExpected) == std::size(kEvents));

TEST_F(Table, EveryEventInEveryState) {
  for (std::size_t e = 0; e < std::size(kEvents); ++e) {
    for (std::size_t k = 0; k < std::size(kStates); ++k) {
      SetUp();
      std::string before;
      std::uint64_t generation = 0;
      {
        auto s = state->lock();
        kStates[k].second(*s);
        // A toggle time left by the setup would put the toggle event inside the cool-down, and it
        // would be ignored.
        s->connection.last_toggle.reset();
        before = describe(s->connection);
        generation = s->connection.operation_generation;
      }
      kEvents[e].second(state);
      auto s = state->lock();
      std::string after = describe(s->connection);
      // The text is reduced to "=" before the sign is added, so a moved number with an unchanged
      // text reads "=+". Toggle on queued@0 gives "disconnecting" and a new number, hence
      // "disconnecting+".
      if (after == before) after = "=";
      if (s->connection.operation_generation != generation) after += "+";
      EXPECT_EQ(after, kExpected[e][k]) << kEvents[e].first << " in " << kStates[k].first << " (" << before << ")";
    }
  }
}

TEST_F(Table, TheSeenStatusIsKept) {
  auto s = state->lock();
  connected_a(*s);
  TunnelStatus seen = confirmed();
  seen.ping_ms = 20;
  EXPECT_TRUE(connection::helper_seen(*s, s->connection.operation_generation, seen));
  EXPECT_EQ(s->connection.tunnel_status().ping_ms, 20u);
  EXPECT_FALSE(connection::helper_seen(*s, s->connection.operation_generation, seen));  // no change
  // This status has no ping and so differs from the kept one: the refusal can come only from the
  // old number, and the 20 must survive it.
  EXPECT_FALSE(connection::helper_seen(*s, s->connection.operation_generation - 1, confirmed()));
  EXPECT_EQ(s->connection.tunnel_status().ping_ms, 20u);
}

// The marks read off each kind: busy, connecting, reconnecting, connected, and what the
// connected time counts from.
TEST_F(Table, MarksOfEachKind) {
  // Some marks do not follow from the name of the kind: queued counts as connecting but not as
  // busy and has no start yet, a reconnect still names A while its start is already that of B, and
  // a disconnect keeps profile and start but no routing.
  const char* const expected[] = {
      "busy=0 connecting=0 reconnecting=0 connected=0 profile= routing=0 start=",
      "busy=0 connecting=1 reconnecting=0 connected=0 profile= routing=0 start=",
      "busy=1 connecting=1 reconnecting=0 connected=0 profile= routing=0 start=@0",
      "busy=1 connecting=1 reconnecting=1 connected=0 profile=A routing=0 start=@1",
      "busy=0 connecting=0 reconnecting=0 connected=1 profile=A routing=1 start=@0",
      "busy=1 connecting=0 reconnecting=0 connected=0 profile=A routing=0 start=@0",
  };
  for (std::size_t k = 0; k < std::size(kStates); ++k) {
    SetUp();
    auto s = state->lock();
    kStates[k].second(*s);
    const auto& c = s->connection;
    EXPECT_EQ(fmt::format("busy={:d} connecting={:d} reconnecting={:d} connected={:d} profile={} routing={:d} start={}",
                          c.busy(), c.connecting(), c.reconnecting(), c.connected(),
                          c.connected_profile().value_or(""), c.routing_in_force() != nullptr, at(c.started_at())),
              expected[k])
        << kStates[k].first;
  }
}

}  // namespace
}  // namespace zarnik
