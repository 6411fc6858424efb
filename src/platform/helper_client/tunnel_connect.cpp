#include "core/journal.hpp"
#include "core/strand_race.hpp"
#include "localization/tr.hpp"
#include "platform/helper_client/helper_reply.hpp"
#include "platform/helper_client/tunnel_client.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <chrono>

// g++ 12 misreads Asio's coroutine frame allocator in the three-way race below.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zarnik {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using helper_client::ConnectResult;
using helper_client::HelperProcess;
using helper_client::LineRead;
using helper_client::MessageKey;

namespace {

std::uint64_t wall_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string text_of(const std::variant<MessageKey, std::string>& t) {
  if (const auto* key = std::get_if<MessageKey>(&t)) return tr(key->key);
  return std::get<std::string>(t);
}

// How the first exchange with the helper ended.
struct Connected {};
struct Refused {
  std::string error;            // already translated
  std::string_view code = {};   // the helper's error code for the journal; empty without one
};
struct TimedOutOrCancelled {};
// A struct, not the variant itself: the race below would flatten a variant into its own.
struct Exchange {
  std::variant<Connected, Refused> end;
};
using FirstReply = std::variant<Connected, Refused, TimedOutOrCancelled>;

// The helper's code as the journal names it: a word of the protocol, never the helper's own text.
std::string_view journal_code(const helper_client::Reply& reply) {
  if (!reply.code) return {};
  const auto code = helper_protocol::code_of(*reply.code);
  return code ? helper_protocol::code_word(*code) : std::string_view("unknown");
}

// Writes the profile line and reads the first reply into the helper's status.
asio::awaitable<Exchange> run_exchange(HelperProcess& helper, const std::string& compact) {
  std::string line = compact;
  line.push_back('\n');
  if (!co_await helper.write_input(line)) co_return Exchange{Refused{tr("vpn_profile_write_failed")}};
  const LineRead read = co_await helper.read_line(helper_client::kMaxReplyLineBytes);
  const auto* got = std::get_if<std::string>(&read);
  if (!got || got->empty() || got->size() > helper_client::kMaxReplyLineBytes || got->back() != '\n') {
    co_return Exchange{Refused{tr("vpn_service_exited_early")}};
  }
  auto reply = helper_client::parse_reply(*got);
  if (!reply) co_return Exchange{Refused{tr("vpn_service_invalid_response")}};
  if (reply->status != helper_protocol::status::connected) {
    co_return Exchange{Refused{text_of(helper_client::failure_text(*reply, current_language_code())),
                               journal_code(*reply)}};
  }
  helper.status.connected = true;
  helper.status.connected_at_ms = wall_ms_now();
  helper.status.ping_ms = reply->ping_ms && *reply->ping_ms >= 0
                              ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*reply->ping_ms))
                              : std::nullopt;
  helper.status.status = "connected";
  co_return Exchange{Connected{}};
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// The exchange's outcome if it came first. Runs on a strand of its own (see on_own_strand).
asio::awaitable<FirstReply> race_first_reply(
    HelperProcess& helper, const std::string& compact, std::chrono::milliseconds limit,
    helper_client::ChangeSignal& cancel, std::uint64_t cancel_seen) {
  auto raced = co_await (run_exchange(helper, compact) || sleep_for(limit) ||
                         cancel.wait_change(cancel_seen));
  if (raced.index() != 0) co_return TimedOutOrCancelled{};
  if (auto* refused = std::get_if<Refused>(&std::get<0>(raced).end)) co_return std::move(*refused);
  co_return Connected{};
}

}  // namespace

asio::awaitable<ConnectResult> connect_tunnel(TunnelClient& client, std::string config) {
  const std::uint64_t cancel_seen = client.connect_cancel.version();
  auto guard = co_await client.slot.lock();
  if (client.connect_cancel.changed_since(cancel_seen)) co_return tr("vpn_connection_cancelled");
  if (client.helper) co_return tr("vpn_previous_not_closed");

  auto compact = helper_client::compact_profile(config);
  if (const auto* key = std::get_if<MessageKey>(&compact)) co_return tr(key->key);
  config.clear();

  auto ex = co_await asio::this_coro::executor;
  auto spawned = HelperProcess::spawn(ex, client.settings().command);
  if (!spawned) co_return tr("vpn_permission_failed");
  HelperProcess helper = std::move(*spawned);
  journal_log("tunnel", "info", "linux_helper_started");

  std::optional<std::string> failure;
  std::string_view failure_code;
  {
    auto exchanged = co_await on_own_strand(
        race_first_reply(helper, std::get<std::string>(compact), client.settings().reply_limit,
                         client.connect_cancel, cancel_seen));
    // The cancel is looked at first: when it and an answer are both there, the cancel wins.
    if (client.connect_cancel.changed_since(cancel_seen)) {
      failure = tr("vpn_connection_cancelled");
    } else if (auto* refused = std::get_if<Refused>(&exchanged)) {
      failure = std::move(refused->error);
      failure_code = refused->code;
    } else if (std::holds_alternative<TimedOutOrCancelled>(exchanged)) {
      failure = tr("vpn_service_start_timeout");
    }
  }

  if (!failure) {
    TunnelStatus status = helper.status;
    client.helper = std::move(helper);
    journal_log("tunnel", "info", "linux_tun_ready");
    co_return status;
  }
  auto stopped = co_await stop_helper(helper, client.settings().stop_limit);
  if (!stopped.ok()) {
    // The stop failed: keep the helper so that it is not lost; a disconnect tries again.
    client.helper = std::move(helper);
  }
  journal_log("tunnel", "warn",
              failure_code.empty() ? std::string("linux_tun_start_failed")
                                   : fmt::format("linux_tun_start_failed code={}", failure_code));
  co_return *failure;
}

}  // namespace zarnik
