/*
 * Runs the steps of linking an account: start, poll and cancel. start_link has the answer checked
 * by read_link_start, which passes the address through check_verification_address before anyone
 * can open it. The device code from that answer is what poll_link and cancel_link send back. When
 * a poll fails, next_poll_step judges the error and sets the wait before the next one in timers
 * that carry over from poll to poll.
 */
#include "service/coroutine_pragmas.hpp"
#include "service/account_link.hpp"

#include "service/texts.hpp"

#include <boost/json.hpp>
#include <boost/url.hpp>

#include <algorithm>

namespace zarnik::api {
namespace {

ApiError login_code_response_error() {
  return ApiError{text("invalid_login_code_response"), "invalid_response", std::nullopt, std::nullopt};
}

// Changes ASCII letters only, whatever the locale; used where schemes and hosts must compare
// without regard to case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Lets a written port and an implied one compare equal: https with no port and https with :443
// both give "443". Other schemes without a port give an empty string.
std::string effective_port(boost::urls::url_view u) {
  if (u.has_port()) return std::string(u.port());
  const std::string scheme = lower(u.scheme());
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return {};
}

// Absent, negative, zero, too large and non-integer values all give nothing. With a max of 3600, 1
// and 3600 pass, while 0, 3601 and 5.0 do not.
std::optional<std::uint64_t> seconds_in(const boost::json::object& o, std::string_view key, std::uint64_t max) {
  const auto* v = o.if_contains(key);
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  if (v->is_uint64()) n = v->get_uint64();
  else if (v->is_int64() && v->get_int64() >= 0) n = static_cast<std::uint64_t>(v->get_int64());
  else return std::nullopt;
  if (n < 1 || n > max) return std::nullopt;
  return n;
}

// Capital letters and digits need no escaping, so an accepted code can stand in a URL fragment as
// it is.
bool valid_user_code(std::string_view c) {
  return c.size() == 8 &&
         std::all_of(c.begin(), c.end(), [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'); });
}

}  // namespace

// The address itself failing a check gives the login-code error; a fragment or query that
// contradicts this request gives the general invalid-response error. Nothing is changed until the
// scheme, host, port and path have passed.
Result<std::string> check_verification_address(const boost::json::value* value, std::string_view provider,
                                               std::string_view user_code, boost::urls::url_view api_base) {
  if (!value || !value->is_string()) return login_code_response_error();
  const auto& text_value = value->get_string();
  if (text_value.size() > 8192) return login_code_response_error();
  auto parsed = boost::urls::parse_uri(std::string_view(text_value));
  if (!parsed) return login_code_response_error();
  // An own copy, because the parsed result is only a view of the answer's text and the query and
  // fragment are edited below.
  boost::urls::url u(*parsed);
  // The browser is only ever sent to the service itself, over TLS.
  if (lower(u.scheme()) != "https" || lower(u.scheme()) != lower(api_base.scheme())) return login_code_response_error();
  // User information is refused because text before an @ can look like the host when it is not.
  if (!u.has_authority() || u.has_userinfo()) return login_code_response_error();
  if (lower(u.encoded_host()) != lower(api_base.encoded_host())) return login_code_response_error();
  if (effective_port(u) != effective_port(api_base)) return login_code_response_error();
  // The encoded form is compared, so a path spelled with percent escapes does not match.
  if (u.encoded_path() != "/account/mobile") return login_code_response_error();
  // A fragment may be missing, as it is set below, but one that is present must already be the
  // user code.
  if (u.has_fragment() && u.fragment() != user_code) return invalid_api_response_error();
  if (u.has_query()) {
    for (const auto& p : u.params()) {
      // One unknown key, missing value or other provider refuses the whole address; nothing is
      // silently removed.
      if (p.key != "provider" || !p.has_value || p.value != provider) return invalid_api_response_error();
    }
  } else {
    u.params().append({"provider", provider});
  }
  u.set_fragment(user_code);
  return std::string(u.buffer());
}

Result<LinkStart> read_link_start(const boost::json::value& answer, std::string_view provider,
                                  boost::urls::url_view api_base) {
  const auto* o = answer.if_object();
  if (!o) return invalid_api_response_error();
  LinkStart out;
  const auto* device_code = o->if_contains("device_code");
  if (!device_code || !device_code->is_string() || device_code->get_string().empty())
    return invalid_api_response_error();
  out.device_code = std::string(device_code->get_string());
  // The user code has to be checked before the address, which is compared with it and gets it as
  // its fragment.
  const auto* user_code = o->if_contains("user_code");
  if (!user_code || !user_code->is_string() || !valid_user_code(user_code->get_string()))
    return invalid_api_response_error();
  out.user_code = std::string(user_code->get_string());
  auto address = check_verification_address(o->if_contains("verification_uri_complete"), provider, out.user_code,
                                            api_base);
  if (!address) return address.error();
  out.browser_address = std::move(address.value());
  // The code may live for at most a day and the polling interval may be at most an hour. Zero is
  // refused too, so the interval cannot make the polls run without a pause.
  const auto expires = seconds_in(*o, "expires_in", 86400);
  const auto interval = seconds_in(*o, "interval", 3600);
  if (!expires || !interval) return invalid_api_response_error();
  out.expires_in = std::chrono::seconds(*expires);
  out.interval = std::chrono::seconds(*interval);
  return out;
}

Result<std::string> read_link_token(const boost::json::value& answer) {
  const auto* o = answer.if_object();
  const auto* token = o ? o->if_contains("access_token") : nullptr;
  if (!token || !token->is_string() || token->get_string().empty()) return invalid_api_response_error();
  return std::string(token->get_string());
}

// The order of the tests matters: a known error code is judged before the bare status, so
// authorization_pending means another poll even when it comes with status 401.
PollStep next_poll_step(const ApiError& e, PollTimers& t) {
  using std::chrono::seconds;
  const std::string code = e.error_class.value_or(std::string());
  const seconds retry_after(e.retry_after.value_or(0));
  const unsigned status = e.status.value_or(0);
  if (code == "slow_down" || status == 429) {
    // The longer interval stays for all later polls. From 5 seconds it becomes 10; a retry_after
    // of 30 makes this wait 30 but leaves the interval at 10.
    t.interval += seconds(5);
    t.backoff = seconds(0);
    t.wait = std::max(t.interval, retry_after);
    return PollStep::again;
  }
  if (code == "authorization_pending") {
    // The service has answered, so the back-off from earlier failures starts over.
    t.backoff = seconds(0);
    t.wait = t.interval;
    return PollStep::again;
  }
  if (code == "expired_token" || code == "invalid_grant") return PollStep::expired;
  if (code == "access_denied") return PollStep::rejected;
  if (code == "invalid_client" || code == "invalid_request" || code == "unsupported_grant_type") return PollStep::error;
  if ((status >= 300 && status <= 399) || status == 401 || status == 403) return PollStep::error;
  // Only timeouts, network failures, 408 and 5xx are worth another try; whatever else gets this
  // far ends the polling.
  const bool transient = code == "transport_timeout" || code == "transport_network" || status == 408 ||
                         (status >= 500 && status <= 599);
  if (!transient) return PollStep::error;
  // Failures in a row give 5, 10, 20, 30 and then 30 seconds again. The wait is the largest of the
  // three values, so a retry_after of 120 is kept in full despite the cap of 30.
  t.backoff = t.backoff == seconds(0) ? seconds(5) : std::min(t.backoff * 2, seconds(30));
  t.wait = std::max({t.interval, t.backoff, retry_after});
  return PollStep::again;
}

boost::asio::awaitable<Result<LinkStart>> start_link(const ApiClient& client, std::string session_token,
                                                     std::string provider, StillWanted still_wanted) {
  auto target = join_api_path(client, "/api/mobile/link/start");
  if (!target) co_return invalid_api_response_error();
  boost::json::object body;
  // Copied, not moved: the provider is needed again after the wait, to check the address in the
  // answer.
  body["provider"] = provider;
  RequestOptions options{.body = boost::json::value(std::move(body)),
                         .session_token = std::move(session_token),
                         .still_wanted = std::move(still_wanted)};
  auto answer = co_await api_request(client, std::move(*target), Method::post, std::move(options));
  if (!answer) co_return answer.error();
  // The client's own base address decides which scheme, host and port the browser address may
  // have.
  co_return read_link_start(answer.value(), provider, client.base);
}

boost::asio::awaitable<Result<std::string>> poll_link(const ApiClient& client, std::string session_token,
                                                      std::string device_code, StillWanted still_wanted) {
  auto target = join_api_path(client, "/api/mobile/link/poll");
  if (!target) co_return invalid_api_response_error();
  boost::json::object body;
  body["device_code"] = device_code;
  RequestOptions options{.body = boost::json::value(std::move(body)),
                         .session_token = std::move(session_token),
                         .still_wanted = std::move(still_wanted)};
  auto answer = co_await api_request(client, std::move(*target), Method::post, std::move(options));
  // The error goes back unchanged, as next_poll_step needs its class, status and retry time.
  if (!answer) co_return answer.error();
  co_return read_link_token(answer.value());
}

// Gives the caller nothing to act on: a target that cannot be built ends it quietly, and the
// result of the request is dropped.
boost::asio::awaitable<void> cancel_link(const ApiClient& client, std::string session_token, std::string device_code) {
  auto target = join_api_path(client, "/api/mobile/link/cancel");
  if (!target) co_return;
  boost::json::object body;
  body["device_code"] = device_code;
  RequestOptions options{.body = boost::json::value(std::move(body)), .session_token = std::move(session_token)};
  (void)co_await api_request(client, std::move(*target), Method::post, std::move(options));
}

}  // namespace zarnik::api
