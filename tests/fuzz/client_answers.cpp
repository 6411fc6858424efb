// The client's newer answer readers: the input as a header value or a typed text (Date,
// Retry-After, a sign-in code, a socket token, a subscription link) and as an answer body
// (the sign-in code's redemption, the billing code, the socket token, the error bodies of
// every status the client tells apart).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/api_client.hpp"
#include "service/api_error.hpp"
#include "service/json_util.hpp"
#include "service/profiles.hpp"
#include "service/sign_in_code.hpp"
#include "service/support_socket.hpp"
#include "service/web_billing.hpp"

using namespace zarnik::api;

namespace {

// The instants the Date reader can give: years 1900 to 9999, a zone of up to a day either way.
constexpr std::int64_t kEarliestMs = -2208988800000 - 86400000, kLatestMs = 253402300800000 + 86400000;

// The scheme without regard to case, as URLs have it.
bool https(std::string_view link) {
  if (link.size() < 8) return false;
  std::string head(link.substr(0, 8));
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "https://";
}

void texts(std::string_view text) {
  if (auto ms = parse_rfc2822_ms(text); ms && (*ms < kEarliestMs || *ms > kLatestMs)) __builtin_trap();
  const std::string date(text);
  (void)clock_sample_event(1'700'000'000'000'000'000, std::chrono::milliseconds(120), &date);
  if (auto s = parse_retry_seconds(text); s && *s > 86400) __builtin_trap();
  if (is_six_ascii_digits(text) && text.size() != 6) __builtin_trap();
  if (valid_socket_token(text) && text.size() != 64) __builtin_trap();
  if (auto link = validate_subscription_link(text); link && !https(link.value())) __builtin_trap();
  (void)sanitize_header_text(text);
}

void bodies(const boost::json::value& doc) {
  (void)read_redeem_answer(doc);
  if (auto code = read_web_billing_code(doc); code && code.value().size() != 43) __builtin_trap();
  if (auto token = read_socket_token(doc); token && !valid_socket_token(token.value())) __builtin_trap();
  for (std::uint16_t status : {400, 401, 403, 404, 409, 410, 422, 429, 500, 502, 503}) {
    for (bool subscription : {false, true}) {
      auto e = map_error_response(&doc, status, std::nullopt, subscription, status % 2 == 0);
      if (e.retry_after && *e.retry_after > 86400) __builtin_trap();
      (void)map_redeem_error(e);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  texts(text);
  if (auto doc = parse_json_document(text)) bodies(*doc);
  return 0;
}
