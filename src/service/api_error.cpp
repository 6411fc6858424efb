/*
 * Builds the ApiError for a failed service call. Three small functions fill one in from a fixed
 * reason, while map_error_response works from the HTTP status and the parsed error body. That body
 * can yield a code, looked up in kCodeKeys for a message key, and a text of the service's own.
 * Both are checked for length and characters before use, and text() turns a key into the words
 * shown. No state is kept between calls.
 */
#include "service/api_error.hpp"

#include "service/texts.hpp"
#include "service/utf8.hpp"
#include "core/ascii_text.hpp"

#include <boost/json.hpp>

#include <array>
#include <utility>

namespace zarnik::api {
namespace {

// Both views point at string literals, so an entry owns nothing and the table can be constexpr.
struct CodeKey {
  std::string_view code;
  std::string_view key;
};

// Codes stand in lower case because table_key lowers the incoming code before comparing; an entry
// with a capital would not match. Codes may share a key, but of two entries with the same code the
// first wins. The array size must keep pace with the rows.
constexpr std::array<CodeKey, 48> kCodeKeys{{
    {"slow_down", "rate_limited"},
    {"rate_limited", "rate_limited"},
    {"unauthorized", "session_expired"},
    {"web_session_revoked", "session_expired"},
    {"invalid_id", "api_invalid_id"},
    {"invalid_code", "api_invalid_link_code"},
    {"expired_token", "login_code_expired"},
    {"invalid_grant", "login_code_expired"},
    {"access_denied", "account_link_rejected"},
    {"invalid_origin", "api_request_invalid"},
    {"invalid_request", "api_request_invalid"},
    {"invalid_cursor", "api_support_reload"},
    {"support_blocked", "api_support_blocked"},
    {"invalid_message", "api_support_message_invalid"},
    {"invalid_section", "api_checkout_unavailable"},
    {"checkout_unavailable", "api_checkout_unavailable"},
    {"device_not_found", "api_device_not_found"},
    {"config_not_found", "api_subscription_not_found"},
    {"auth_unavailable", "api_service_unavailable"},
    {"service_unavailable", "api_service_unavailable"},
    {"backend_unavailable", "api_service_unavailable"},
    {"invalid_configuration", "api_service_unavailable"},
    {"service_not_configured", "api_service_unavailable"},
    {"invalid_provider", "api_invalid_link_provider"},
    {"request_conflict", "api_link_temporary_conflict"},
    {"account_merge_busy", "api_link_temporary_conflict"},
    {"request_too_large", "api_request_too_large"},
    {"support_forbidden", "api_support_forbidden"},
    {"email_not_verified", "api_email_not_verified"},
    {"checkout_not_found", "api_checkout_not_found"},
    {"support_unavailable", "api_support_unavailable"},
    {"invalid_content_type", "api_bad_content_type"},
    {"installation_retired", "api_installation_retired"},
    {"authorization_pending", "api_link_pending"},
    {"telegram_proof_reused", "api_telegram_confirmation_failed"},
    {"invalid_telegram_proof", "api_telegram_confirmation_failed"},
    {"telegram_proof_invalid", "api_telegram_confirmation_failed"},
    {"telegram_proof_expired", "api_telegram_confirmation_expired"},
    {"telegram_challenge_expired", "api_telegram_confirmation_expired"},
    {"telegram_challenge_invalid", "api_telegram_confirmation_expired"},
    {"website_already_linked", "api_link_website_already"},
    {"account_merge_conflict", "api_link_requires_support"},
    {"account_merge_requires_support", "api_link_requires_support"},
    {"telegram_already_linked", "api_link_telegram_already"},
    {"telegram_account_already_linked", "api_link_other_telegram"},
    {"payment_method_unavailable", "api_payment_method_unavailable"},
    {"payment_method_not_configured", "api_payment_method_unavailable"},
    {"telegram_link_not_configured", "api_telegram_link_unavailable"},
}};

bool ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Up to 64 letters, digits and underscores in either case. The empty string passes too; table_key
// turns it away.
bool valid_code(std::string_view code) {
  if (code.size() > 64) return false;
  for (char c : code)
    if (!ascii_word_char(c)) return false;
  return true;
}


// Looks a code up regardless of case, with one exception: TELEGRAM_ALREADY_LINKED in capitals
// gives api_link_other_telegram, while telegram_already_linked gives api_link_telegram_already.
// The exact comparison must stay ahead of the lowering, which would erase that difference.
std::optional<std::string_view> table_key(std::string_view code) {
  if (code.empty()) return std::nullopt;
  // The upper-case spelling of this one code is how the service says "another account".
  if (code == "TELEGRAM_ALREADY_LINKED") return std::string_view("api_link_other_telegram");
  const std::string lowered = ascii_lower(code);
  for (const auto& entry : kCodeKeys)
    if (entry.code == lowered) return entry.key;
  return std::nullopt;
}

// Decides whether a text from the service may be shown. The limit counts bytes, not characters, so
// 600 two-byte Cyrillic letters (1200 bytes) are refused. Control characters are refused too, line
// breaks and tabs among them.
bool text_counts(std::string_view text) {
  if (text.empty() || text.size() > 1024) return false;
  const auto points = decode_utf8(text);
  if (!points) return false;
  for (char32_t cp : *points)
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  return true;
}

// A string in error_description decides alone: when text_counts refuses it, error.message is not
// tried. Only a missing or non-string description leads on to the message inside an error object.
std::optional<std::string> service_text(const boost::json::object& body) {
  if (const auto* desc = body.if_contains("error_description"); desc && desc->is_string()) {
    const auto& s = desc->get_string();
    if (text_counts(s)) return std::string(s);
    return std::nullopt;
  }
  if (const auto* err = body.if_contains("error"); err && err->is_object()) {
    if (const auto* msg = err->get_object().if_contains("message"); msg && msg->is_string()) {
      const auto& s = msg->get_string();
      if (text_counts(s)) return std::string(s);
    }
  }
  return std::nullopt;
}

}  // namespace

// Leaves status and retry_after empty; api_request adds them when the headers arrived before the
// failure. A build failure shows the same message as a network one and differs in its class.
ApiError transport_error(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::timeout:
      return ApiError{text("api_timeout"), "transport_timeout", std::nullopt, std::nullopt};
    case TransportFailure::build:
      return ApiError{text("api_unreachable"), "invalid_request", std::nullopt, std::nullopt};
    case TransportFailure::network:
      break;
  }
  return ApiError{text("api_unreachable"), "transport_network", std::nullopt, std::nullopt};
}

ApiError invalid_api_response_error() {
  return ApiError{text("invalid_api_response"), "invalid_response", std::nullopt, std::nullopt};
}

ApiError plain_error(std::string_view message_key) {
  return ApiError{text(message_key), std::nullopt, std::nullopt, std::nullopt};
}

// Picks the message in this order: the service's own text for a Russian interface, the key found
// for the code, then a fallback by status. A 429 with the code slow_down gets rate_limited from
// the table, and a 429 without a body gets it from the switch. Subscription mode goes by status
// alone, though error_class is still filled.
ApiError map_error_response(const boost::json::value* body, std::uint16_t status,
                            std::optional<std::uint64_t> retry_after, bool subscription_mode,
                            bool russian) {
  ApiError error{{}, std::nullopt, retry_after, status};
  const boost::json::object* object = body && body->is_object() ? &body->get_object() : nullptr;

  // The code as received, when the body carries a valid one.
  const boost::json::string* code = nullptr;
  if (object) {
    if (const auto* err = object->if_contains("error")) {
      if (err->is_string()) {
        code = &err->get_string();
      } else if (err->is_object()) {
        if (const auto* c = err->get_object().if_contains("code"); c && c->is_string()) code = &c->get_string();
      }
    }
  }
  // A malformed code is dropped whole, so it reaches neither error_class nor the table.
  if (code && !valid_code(*code)) code = nullptr;
  if (code) error.error_class = std::string(*code);

  std::optional<std::string_view> key;
  std::optional<std::string> own_text;
  if (!subscription_mode) {
    if (code) key = table_key(*code);
    if (object) own_text = service_text(*object);
  }

  if (russian && own_text) {
    error.message = std::move(*own_text);
  } else if (key) {
    error.message = text(*key);
  } else {
    std::string_view fallback = "request_failed";
    switch (status) {
      case 401: fallback = "session_expired"; break;
      case 403: fallback = "access_denied"; break;
      case 404: fallback = subscription_mode ? "subscription_link_not_found" : "api_unavailable"; break;
      case 429: fallback = "rate_limited"; break;
      default: break;
    }
    error.message = text(fallback);
  }
  return error;
}

// Narrower than valid_code: slow_down passes, while SLOW_DOWN, _slow and the empty word do not.
bool is_plain_snake_case(std::string_view word) {
  if (word.empty() || word.size() > 64) return false;
  if (word.front() == '_' || word.back() == '_') return false;
  for (char c : word)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace zarnik::api
