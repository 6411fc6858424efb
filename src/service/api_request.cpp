/*
 * Creates the service client and carries out its HTTPS requests. api_request checks the target,
 * turns it and the options into an OutgoingCall, awaits the client's HttpClient, and reduces the
 * answer to a JSON value or an ApiError. Checks that fail before the exchange send nothing. The
 * helpers clean header text and read times and numbers from answer headers, giving none for input
 * they cannot use. One particular GET also writes a journal line that compares the local clock
 * with the server's.
 */
#include "service/coroutine_pragmas.hpp"
#include "service/api_client.hpp"

#include "service/http_transport.hpp"
#include "service/json_util.hpp"
#include "service/texts.hpp"
#include "service/utf8.hpp"
#include "config/build_config.hpp"
#include "core/journal.hpp"

#include <boost/json.hpp>
#include <boost/url.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdlib>

namespace zarnik::api {
namespace {

// Answer body limits in bytes, 1 MiB and 8 MiB; api_request picks the larger one in subscription
// mode.
constexpr std::uint64_t kBodyLimit = 1048576;
constexpr std::uint64_t kSubscriptionBodyLimit = 8388608;
// One day in seconds. parse_retry_seconds drops a larger value and does not clamp it.
constexpr std::uint64_t kRetryAfterMax = 86400;

// A variable that is set but empty counts as unset. The value is copied out at once, since the
// pointer from getenv may not survive a later change of the environment.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// Header values may not carry line breaks or other control bytes; obs-text is allowed.
bool valid_header_value(std::string_view v) {
  for (char ch : v) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would fail
    // the test below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Space is allowed, but tab is not, unlike in valid_header_value.
bool visible_ascii(std::string_view v) {
  for (char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Every character of a cleaned text is at most U+00FF: one byte each on the wire.
std::string to_latin1(std::string_view utf8) {
  std::string out;
  const auto points = decode_utf8(utf8);
  if (!points) return out;
  // The cast keeps only the low byte, so callers must pass text that sanitize_header_text let
  // through, or plain ASCII.
  for (char32_t cp : *points) out.push_back(static_cast<char>(static_cast<unsigned char>(cp)));
  return out;
}

}  // namespace

// Takes the middle of the round trip as the moment of the server's clock reading. Sent at 1000 ms
// with a 50 ms round trip, the client time is 1025 ms; a Date of 2000 ms then gives an offset of
// 975 ms. The uncertainty is half the round trip, 25 ms, plus 1000 ms, as a Date header counts
// whole seconds.
std::optional<std::string> clock_sample_event(std::int64_t wall_sent_ns, std::chrono::nanoseconds round_trip,
                                              const std::string* date) {
  if (!date || !visible_ascii(*date)) return std::nullopt;
  const auto server_ms = parse_rfc2822_ms(*date);
  if (!server_ms) return std::nullopt;
  if (round_trip.count() < 0) round_trip = std::chrono::nanoseconds::zero();
  const std::int64_t rtt_ns = round_trip.count();
  std::int64_t client_ns = 0;
  if (__builtin_add_overflow(wall_sent_ns, rtt_ns / 2, &client_ns)) return std::nullopt;
  // Whole milliseconds, sub-millisecond parts dropped (towards minus infinity before 1970).
  std::int64_t client_ms = client_ns / 1000000;
  // Division truncates towards zero, so -1 ns would give 0 ms; the negative remainder moves it to
  // -1.
  if (client_ns % 1000000 < 0) --client_ms;
  // Rounded up here, though the midpoint above rounds down: 5 ns gives 3, so the uncertainty is
  // not understated.
  const std::int64_t half_ns = rtt_ns / 2 + (rtt_ns % 2);
  const std::int64_t uncertainty = (half_ns + 999999) / 1000000 + 1000;
  std::int64_t offset = 0;
  if (__builtin_sub_overflow(*server_ms, client_ms, &offset)) return std::nullopt;
  return fmt::format("clock_sample server_utc_ms={} client_utc_ms={} offset_ms={} uncertainty_ms={}", *server_ms,
                     client_ms, offset, uncertainty);
}

std::string api_base_address() { return env_or("ZARNIK_API_BASE", build::kApiBaseDefault); }
std::string web_base_address() { return env_or("ZARNIK_WEB_BASE", build::kWebBaseDefault); }

Result<std::shared_ptr<ApiClient>> new_api_client(std::optional<std::string> os_version,
                                                        std::optional<std::string> os_name,
                                                        std::optional<std::string> host_name) {
  return new_api_client_for(api_base_address(), std::move(os_version), std::move(os_name),
                            std::move(host_name));
}

Result<std::shared_ptr<ApiClient>> new_api_client_for(std::string_view base_address,
                                                            std::optional<std::string> os_version,
                                                            std::optional<std::string> os_name,
                                                            std::optional<std::string> host_name) {
  auto parsed = boost::urls::parse_absolute_uri(base_address);
  if (!parsed) return plain_error("network_connection_prepare");
  auto client = std::make_shared<ApiClient>();
  // The parsed result is a view into `base_address`; the assignment copies it into a url that owns
  // its text. The scheme is not checked until api_request.
  client->base = *parsed;
  client->os_version = std::move(os_version);
  client->os_name = std::move(os_name);
  // A blank host name leaves the field empty, which lets api_request use the OS name as the device
  // name.
  if (host_name) {
    std::string trimmed = trim_unicode_space(*host_name);
    if (!trimmed.empty()) client->host_name = std::move(trimmed);
  }
  try {
    client->http = std::make_shared<HttpClient>();
  } catch (const std::exception&) {
    return plain_error("network_connection_prepare");
  }
  return client;
}

// `path` is taken as plain text: a '?' or '%' in it is encoded as well, so a query has to be added
// after joining, as form_target does in the billing code.
std::optional<std::string> join_api_path(const ApiClient& client, std::string_view path) {
  if (path.empty() || path.front() != '/' || !client.base.has_authority()) return std::nullopt;
  // The base's own path, query and fragment are replaced; characters a path may not carry
  // are percent-encoded.
  boost::urls::url out = client.base;
  out.remove_query();
  out.remove_fragment();
  out.set_path(path);
  return std::string(out.buffer());
}

// Squeezes runs of spaces and control characters into one space, trims the ends and keeps at most
// 120 characters. "Ubuntu", a tab, a space and "22" come out as "Ubuntu 22". The result is still
// UTF-8, so to_latin1 must follow before it goes into a header.
std::optional<std::string> sanitize_header_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto points = decode_utf8(*text);
  if (!points) return std::nullopt;
  std::u32string collapsed;
  bool in_run = false;
  for (char32_t cp : *points) {
    // One character beyond Latin-1 refuses the whole text; nothing is replaced or dropped.
    if (cp > 0xFF) return std::nullopt;
    if (cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      if (!in_run) collapsed.push_back(U' ');
      in_run = true;
    } else {
      collapsed.push_back(cp);
      in_run = false;
    }
  }
  auto trim = [](std::u32string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_unicode_space(s[b])) ++b;
    while (e > b && is_unicode_space(s[e - 1])) --e;
    s = s.substr(b, e - b);
  };
  trim(collapsed);
  if (collapsed.empty()) return std::nullopt;
  // The cut may fall just after a space, hence the second trim. It cannot empty the text, because
  // the first trim left a non-space character in front.
  if (collapsed.size() > 120) {
    collapsed.resize(120);
    trim(collapsed);
  }
  return encode_utf8(collapsed);
}

// Has to start with a digit: 1.4.0+2 passes, v1.4 does not. Spaces are refused, so the version
// stays one word in the User-Agent.
bool valid_client_version(std::string_view v) {
  if (v.empty() || v.size() > 64 || !(v[0] >= '0' && v[0] <= '9')) return false;
  for (char c : v) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reads whole seconds only: "30" and "+30" give 30, while "1.5", "-1", "86401" and an HTTP date
// give none.
std::optional<std::uint64_t> parse_retry_seconds(std::string_view v) {
  if (!visible_ascii(v)) return std::nullopt;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    // The overflow checks come before the range test; otherwise a long row of digits could wrap
    // round to a small number and pass.
    if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, static_cast<unsigned>(c - '0'), &n))
      return std::nullopt;
  }
  if (n > kRetryAfterMax) return std::nullopt;
  return n;
}

// `client` is held by reference while the coroutine is suspended, so it must outlive the awaited
// call. The target and options are copies in the coroutine frame, and `url` and `path` below are
// views into that target.
boost::asio::awaitable<Result<boost::json::value>> api_request(const ApiClient& client, std::string target,
                                                               Method method, RequestOptions options) {
  // Bound by position, so the names must follow the member order of RequestOptions.
  auto& [body, session_token, hardware_id, subscription_mode, still_wanted, empty_body_ok] = options;
  OutgoingCall call;
  auto url = boost::urls::parse_absolute_uri(target);
  // Only TLS: the bearer token and the device id never travel in the clear.
  if (!url || url->scheme_id() != boost::urls::scheme::https || url->host().empty() || !client.http)
    co_return transport_error(TransportFailure::build);
  // The address is rebuilt for IPv6 because host() would return it inside square brackets.
  call.host = url->host_type() == boost::urls::host_type::ipv6 ? std::string(url->host_ipv6_address().to_string())
                                                               : std::string(url->host());
  call.host_is_ip = url->host_type() == boost::urls::host_type::ipv4 || url->host_type() == boost::urls::host_type::ipv6;
  if (url->host_type() == boost::urls::host_type::name) {
    call.host = std::string(url->encoded_host());
  }
  call.port = url->has_port() && !url->port().empty() ? std::string(url->port()) : "443";
  call.target = std::string(url->encoded_path().empty() ? "/" : std::string_view(url->encoded_path()));
  if (url->has_query()) call.target += "?" + std::string(url->encoded_query());
  call.method = method;
  call.subscription_mode = subscription_mode;
  call.body_limit = subscription_mode ? kSubscriptionBodyLimit : kBodyLimit;
  call.still_wanted = std::move(still_wanted);
  const std::string_view path = url->encoded_path();
  call.connect_limit = client.connect_limit;
  // `path` leaves out the query, so a billing POST with reset=1 still gets the longer limit.
  // Billing GETs and the use-reset POST run under the ordinary one.
  call.limit = (method == Method::post && path == "/api/mobile/billing/native") ? client.billing_request_limit
                                                                                : client.request_limit;

  auto& h = call.headers;
  h.emplace_back("Accept", "application/json");
  if (session_token) {
    // A line break in the token would end its header line and start another, so the call stops
    // before anything is sent. The hardware id is held to the same rule.
    if (!valid_header_value(*session_token)) co_return transport_error(TransportFailure::build);
    h.emplace_back("Authorization", "Bearer " + *session_token);
  }
  if (body) {
    auto text = write_sorted_json(*body);
    if (!text) co_return transport_error(TransportFailure::build);
    call.body = std::move(*text);
    h.emplace_back("Content-Type", "application/json");
  }
  if (hardware_id) {
    if (!valid_header_value(*hardware_id)) co_return transport_error(TransportFailure::build);
    h.emplace_back("X-Hwid", *hardware_id);
  }
  if (subscription_mode && hardware_id) {
    const bool version_ok = valid_client_version(client.client_version);
    const auto os_version = sanitize_header_text(client.os_version);
    const auto os_name = sanitize_header_text(client.os_name);
    auto device_name = sanitize_header_text(client.host_name);
    // A host name that is missing or cannot be written in Latin-1 gives way to the OS name.
    if (!device_name) device_name = os_name;
    h.emplace_back("X-Client", "ZarnikVPN");
    h.emplace_back("X-Device-OS", "Linux");
    std::string agent = version_ok ? "ZarnikVPN/" + client.client_version : std::string("ZarnikVPN");
    // With version 1.4.0 and OS version 6.8 the agent ends in "/1.4.0 (Linux 6.8)"; with neither
    // usable it is the bare name and "(Linux)".
    agent += os_version ? " (Linux " + *os_version + ")" : std::string(" (Linux)");
    h.emplace_back("User-Agent", to_latin1(agent));
    if (version_ok) h.emplace_back("X-App-Version", client.client_version);
    if (os_version) h.emplace_back("X-OS-Version", to_latin1(*os_version));
    if (os_name) h.emplace_back("X-Device-Model", to_latin1(*os_name));
    if (device_name) h.emplace_back("X-Device-Name", to_latin1(*device_name));
  }

  const bool sample_clock = method == Method::get && path == "/api/mobile/account";
  std::int64_t wall_sent_ns = 0;
  std::chrono::steady_clock::time_point mono_sent{};
  bool noted = false;
  if (sample_clock) {
    // The captured locals live in the coroutine frame, which lasts through the await below. The
    // wall clock supplies the time stamp and the steady clock the duration, since the wall clock
    // may be adjusted in between. `noted` stays false if the hook never runs, and then no sample
    // is written.
    call.before_send = [&] {
      wall_sent_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
      mono_sent = std::chrono::steady_clock::now();
      noted = true;
    };
  }

  HttpAnswer answer = co_await client.http->exchange(std::move(call));
  if (answer.outcome == HttpAnswer::Outcome::no_answer) co_return transport_error(answer.failure);

  const auto status = static_cast<std::uint16_t>(answer.status);
  if (noted) {
    const auto rtt = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - mono_sent);
    if (auto event = clock_sample_event(wall_sent_ns, rtt, answer.header("date"))) journal_log("app", "info", *event);
  }

  std::optional<std::uint64_t> retry_after;
  // The longer of the two waits wins: 30 and 120 give 120. An unreadable value is ignored and does
  // not cancel the other.
  for (const char* name : {"retry-after", "x-retry-after"}) {
    if (const std::string* v = answer.header(name)) {
      if (auto n = parse_retry_seconds(*v); n && (!retry_after || *n > *retry_after)) retry_after = n;
    }
  }

  // Looked at before the status, so even a 2xx answer with x-hwid-limit set to "true" becomes an
  // error. The comparison is exact, capitals included.
  if (subscription_mode) {
    const std::string* limit = answer.header("x-hwid-limit");
    if (limit && *limit == "true") {
      const std::string* max = answer.header("x-hwid-max-devices-reached");
      const bool reached = max && *max == "true";
      co_return ApiError{text(reached ? "device_limit_reached" : "device_not_allowed"),
                         "subscription_device_rejected", std::nullopt, status};
    }
  }
  // Success without a body whatever empty_body_ok says; a caller that needs members must cope with
  // null.
  if (status == 204) co_return boost::json::value(nullptr);
  if (answer.outcome == HttpAnswer::Outcome::too_large) co_return plain_error("response_too_large");
  // The headers did arrive here, so their status and waiting time are kept alongside the transport
  // error.
  if (answer.outcome == HttpAnswer::Outcome::body_failed) {
    ApiError e = transport_error(answer.failure);
    e.status = status;
    e.retry_after = retry_after;
    co_return e;
  }

  if (empty_body_ok && status >= 200 && status <= 299 &&
      answer.body.find_first_not_of(" \t\r\n") == std::string::npos)
    co_return boost::json::value(nullptr);
  auto document = parse_json_document(answer.body);
  if (status >= 200 && status <= 299) {
    if (!document) co_return invalid_api_response_error();
    co_return std::move(*document);
  }
  // Reached for a status outside 200 to 299. A body that did not parse is passed as null, which
  // leaves the status to choose the message.
  co_return map_error_response(document ? &*document : nullptr, status, retry_after, subscription_mode,
                               interface_russian());
}

}  // namespace zarnik::api
