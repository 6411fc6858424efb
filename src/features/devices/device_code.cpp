/*
 * Issues a one-time device code, checks the service's answer and counts the code down for the
 * window. A request marks the state as requesting and takes a number under the lock; the spawned
 * task carries that number and the session generation, and deliver_device_code accepts an outcome
 * only while both still match. The tick then shows the stored code until its deadline and the
 * expired mark after it.
 */
#include "features/devices/device_code.hpp"

#include "features/account/account.hpp"

#include "localization/tr.hpp"
#include "core/callbacks.hpp"
#include "features/subscription/subscription.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

namespace zarnik {

// Changes the state it is given and takes no lock itself, so the caller must hold it. A code is
// dropped at the very instant of its deadline.
DeviceCodeTexts tick_device_code(AppState& s, Instant now) {
  auto& dc = s.device_code;
  if (dc.code && dc.deadline && now >= *dc.deadline) {
    dc.code.reset();
    dc.deadline.reset();
    dc.expired = true;
  }
  DeviceCodeTexts out;
  out.pending = dc.requesting;
  if (dc.code) {
    out.code = *dc.code;
    out.shown = true;
  }
  if (dc.code && dc.deadline) {
    // Rounded up, so 59.2 s left shows "1:00" and the last part of a second still shows "0:01".
    auto left = std::chrono::ceil<std::chrono::seconds>(*dc.deadline - now).count();
    if (left < 0) left = 0;
    out.expiry_text = tr_args("device_code_expires_in", {{"time", fmt::format("{}:{:02}", left / 60, left % 60)}});
  } else if (dc.expired) {
    out.expiry_text = tr("device_code_expired");
  }
  return out;
}

}  // namespace zarnik

namespace zarnik::devices {
namespace {

constexpr auto kRequestSpacing = std::chrono::milliseconds(750);

// Leaves request_counter and last_request alone: the counter must keep telling old answers apart,
// and the spacing must outlast a dropped code.
void drop_code(DeviceCodeState& dc) {
  dc.requesting = false;
  dc.code.reset();
  dc.deadline.reset();
  dc.expired = false;
}

}  // namespace

void on_generate_device_code(const StateHandle& state, bool add_device_open, Instant now) {
  if (!add_device_open) return;
  std::string token;
  std::uint64_t generation = 0;
  std::uint64_t request = 0;
  {
    auto s = state->lock();
    if (!subscription::has_active_subscription(*s)) {
      set_notice(*s, tr("device_code_subscription_required"), NoticeKind::Attention);
      s.unlock();
      request_ui_refresh(state);
      return;
    }
    auto& dc = s->device_code;
    if (s->closing || s->request_pending || !s->session || !state->executor) return;
    // With the previous request at 0 ms, a press at 749 ms does nothing and one at 750 ms goes
    // through.
    if (dc.requesting || (dc.last_request && now - *dc.last_request < kRequestSpacing)) return;
    request = ++dc.request_counter;
    drop_code(dc);
    dc.requesting = true;
    dc.last_request = now;
    // Token and generation are read under the same lock, so they describe the same session when
    // the answer is compared later.
    token = *s->session;
    generation = s->session_generation;
  }
  request_ui_refresh(state);
  spawn_issue_device_code(state, std::move(token), generation, request);
}

void on_pending_request_cancelled(const StateHandle& state) { account::on_pending_request_cancelled(state); }

// The code must be a JSON string, which keeps leading zeros: "012345" passes, the number 123456
// does not.
std::optional<IssuedCode> read_issued_code(const boost::json::value& answer) {
  const auto* o = answer.if_object();
  if (!o || o->empty()) return std::nullopt;
  const auto* code = o->if_contains("code");
  if (!code || !code->is_string() || code->get_string().size() != 6) return std::nullopt;
  for (char c : code->get_string())
    if (c < '0' || c > '9') return std::nullopt;
  // A number written with a sign, a fraction or an exponent parses as int64 or double; only an
  // unsigned literal parses as uint64 or a non-negative int64 without those marks.
  const auto* exp = o->if_contains("expires_in");
  if (!exp) return std::nullopt;
  std::uint64_t seconds = 0;
  // Boost.JSON parses 300 as int64 and uses uint64 only for values beyond that range, so both
  // kinds are read. 300.0 and 3e2 become doubles and are refused.
  if (exp->is_uint64()) seconds = exp->get_uint64();
  else if (exp->is_int64() && exp->get_int64() >= 0) seconds = static_cast<std::uint64_t>(exp->get_int64());
  else return std::nullopt;
  if (seconds < 1 || seconds > 600) return std::nullopt;
  return IssuedCode{std::string(code->get_string()), seconds};
}

// Status 429 is tested first, so it decides the message whatever error class came with it.
const char* issue_failure_key(const api::ApiError& e) {
  if (e.status == 429) return "device_code_rate_limited";
  if (e.error_class && *e.error_class == "app_login_subscription_required") return "device_code_subscription_required";
  return "device_code_issue_failed";
}

void deliver_device_code(const StateHandle& state, std::uint64_t session_generation, std::uint64_t request_id,
                         const api::Result<boost::json::value>& outcome, Instant now) {
  {
    auto s = state->lock();
    auto& dc = s->device_code;
    // A late answer of a superseded request, success or failure, changes nothing.
    if (s->session_generation != session_generation || s->closing || !dc.requesting ||
        dc.request_counter != request_id)
      return;
    // The subscription may have ended while the request ran. The answer is then discarded without
    // a notice, and the raised counter makes the finished request's number stale.
    if (!subscription::has_active_subscription(*s)) {
      ++dc.request_counter;
      drop_code(dc);
    } else if (std::optional<IssuedCode> issued = outcome ? read_issued_code(outcome.value()) : std::nullopt) {
      dc.code = std::make_shared<const std::string>(issued->code);
      dc.deadline = now + std::chrono::seconds(issued->expires_in);
      dc.requesting = false;
      dc.expired = false;
    } else {
      // Reached by a failed request and also by a successful one whose answer did not pass
      // read_issued_code, so outcome is tested before error() is read. No old code needs clearing,
      // as on_generate_device_code dropped it when the request began.
      dc.requesting = false;
      const bool limited = !outcome && outcome.error().status == 429;
      set_notice(*s, tr(outcome ? "device_code_issue_failed" : issue_failure_key(outcome.error())), limited ? NoticeKind::Attention : NoticeKind::Error);
    }
  }
  request_ui_refresh(state);
}

void install_handlers(CallbackHandlers& handlers) {
  handlers.generate_device_code = [](CallbackContext& c, const std::vector<CallbackArg>&) {
    // A window port without read_text counts as a closed panel, and no request is made.
    const bool open = c.window.read_text && c.window.read_text("addDeviceOpen") == "true";
    on_generate_device_code(c.state, open, Clock::now());
    return std::optional<std::string>();
  };
}

}  // namespace zarnik::devices
