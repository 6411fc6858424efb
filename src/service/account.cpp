/*
 * Carries out the account requests to the service and turns JSON answers into checked values. Each
 * operation first builds its target with join_api_path and sends nothing when that fails, then
 * awaits api_request. The account and installation answers pass through a reader that refuses a
 * malformed one, while device removal and sign-out hand back the result of api_request as it is.
 * The readers need only a JSON value and no connection.
 */
#include "service/coroutine_pragmas.hpp"
#include "service/account.hpp"

#include <boost/json.hpp>

namespace zarnik::api {
namespace {

// A count of the service (bytes or devices). Absent or null: none. A whole number from 0 to 2^53
// (also written as 3.0): taken. Anything else (negative, fractional, a string, absurd): the
// answer is refused, so no half-believed allowance or device count is shown.
struct Count {
  bool valid = true;
  std::optional<std::uint64_t> value;
};
Count count_of(const boost::json::object& o, std::string_view key) {
  // Up to 2^53 a double holds every whole number exactly, so the integer and double forms of a
  // count agree.
  constexpr std::uint64_t kMax = std::uint64_t{1} << 53;
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  // The JSON parser stores a whole number as int64 when it fits and as uint64 only above that, so
  // both kinds are looked at.
  if (v->is_uint64() && v->get_uint64() <= kMax) return {true, v->get_uint64()};
  if (v->is_int64() && v->get_int64() >= 0 && static_cast<std::uint64_t>(v->get_int64()) <= kMax)
    return {true, static_cast<std::uint64_t>(v->get_int64())};
  if (v->is_double()) {
    const double d = v->get_double();
    // The range is tested before the cast, since casting a double that does not fit is undefined.
    // The round trip then finds fractions: 3.0 becomes 3 and compares equal, 3.5 becomes 3 and
    // does not.
    if (d >= 0 && d <= static_cast<double>(kMax) && d == static_cast<double>(static_cast<std::uint64_t>(d)))
      return {true, static_cast<std::uint64_t>(d)};
  }
  return {false, std::nullopt};
}

// Null stands for both an absent key and a value of another type. The pointer refers into the
// object, so it is good only while the answer lives.
const boost::json::string* string_of(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? &v->get_string() : nullptr;
}

// A value of another type counts as absent, which lets the caller choose the default.
std::optional<bool> bool_of(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v && v->is_bool()) return v->get_bool();
  return std::nullopt;
}

}  // namespace

// Strict about structure and lenient about details: a missing subscription or devices object, a
// device without an id or a bad count refuses the whole answer, while other fields of the wrong
// type fall back to a default.
Result<Account> read_account(const boost::json::value& answer) {
  const auto* top = answer.if_object();
  if (!top) return invalid_api_response_error();
  const auto* sub_v = top->if_contains("subscription");
  if (!sub_v || !sub_v->is_object()) return invalid_api_response_error();
  const auto* dev_v = top->if_contains("devices");
  if (!dev_v || !dev_v->is_object()) return invalid_api_response_error();
  const auto& sub = sub_v->get_object();
  const auto& dev = dev_v->get_object();

  Account a;
  // The list sits under a second "devices" key inside the devices object. When it is absent or no
  // array, the account simply has no items.
  if (const auto* list = dev.if_contains("devices"); list && list->is_array()) {
    for (const auto& e : list->get_array()) {
      const auto* o = e.if_object();
      if (!o) return invalid_api_response_error();
      const auto* id = string_of(*o, "id");
      if (!id || id->empty()) return invalid_api_response_error();
      Device d;
      d.id = std::string(*id);
      // The first key that holds a string gives the name: with device_name null and device_model
      // "X" the name is "X".
      for (const char* key : {"device_name", "device_model", "platform"}) {
        if (const auto* n = string_of(*o, key)) {
          d.name = std::string(*n);
          break;
        }
      }
      if (const auto* p = string_of(*o, "platform")) d.platform = std::string(*p);
      const auto* bound = o->if_contains("bound_at");
      // Any value but null counts as bound; its type and content are not looked at.
      d.bound = bound && !bound->is_null();
      a.devices.items.push_back(std::move(d));
    }
  }

  const auto* email = string_of(*top, "email");
  a.email = email ? std::string(*email) : std::string();
  // Without an explicit flag, a non-empty email address stands for a linked website account.
  a.website_linked = bool_of(*top, "website_linked").value_or(email && !email->empty());
  a.telegram_linked = bool_of(*top, "telegram_linked").value_or(false);
  if (const auto* t = string_of(*top, "telegram_username")) a.telegram_username = std::string(*t);
  const auto* status = string_of(sub, "status");
  a.status = status ? std::string(*status) : std::string("none");
  a.is_trial = bool_of(sub, "is_trial");
  if (const auto* e = string_of(sub, "expires_at")) {
    a.expires_at = std::string(*e);
  } else if (const auto* x = sub.if_contains("expires_at"); x && !x->is_null()) {
    // An expiry that is not a text is no date: kept as one that never reads as later than now.
    a.expires_at = std::string();
  }
  if (const auto* u = string_of(sub, "subscription_url"); u && !u->empty()) a.subscription_url = std::string(*u);
  const Count used = count_of(sub, "traffic_wl_used_bytes");
  const Count limit = count_of(sub, "traffic_wl_limit_bytes");
  const Count devices_used = count_of(dev, "used_count");
  const Count device_limit = count_of(dev, "device_limit");
  // One bad count refuses the answer before any of the four is stored.
  if (!used.valid || !limit.valid || !devices_used.valid || !device_limit.valid) return invalid_api_response_error();
  // Missing usage and allowance become 0, but a missing device limit stays missing, so it can be
  // told from a limit of 0.
  a.whitelist_used = used.value.value_or(0);
  a.whitelist_limit = limit.value.value_or(0);
  a.devices.used = devices_used.value.value_or(0);
  a.devices.limit = device_limit.value;
  // Null means unregistered and a readable UUID means registered. An absent key, another type or
  // an unreadable id leaves the kind at its initial value.
  if (const auto* cur = top->if_contains("current_device_id")) {
    if (cur->is_null()) {
      a.devices.current.kind = DeviceRegistration::Kind::Unregistered;
    } else if (cur->is_string()) {
      if (auto id = Uuid::parse_any(cur->get_string())) {
        a.devices.current.kind = DeviceRegistration::Kind::Registered;
        a.devices.current.device_id = *id;
      }
    }
  }
  return a;
}

// The token and the callback are taken by value, so they live in the coroutine's frame across the
// wait. The client is a reference and must outlive the whole operation.
boost::asio::awaitable<Result<Account>> fetch_account(const ApiClient& client, std::string session_token,
                                                      StillWanted still_wanted) {
  auto target = join_api_path(client, "/api/mobile/account");
  if (!target) co_return invalid_api_response_error();
  RequestOptions options{.session_token = std::move(session_token), .still_wanted = std::move(still_wanted)};
  auto answer = co_await api_request(client, std::move(*target), Method::get, std::move(options));
  if (!answer) co_return answer.error();
  co_return read_account(answer.value());
}

boost::asio::awaitable<Result<std::string>> register_installation(const ApiClient& client,
                                                                  std::string installation_secret) {
  auto target = join_api_path(client, "/api/mobile/installation");
  if (!target) co_return invalid_api_response_error();
  boost::json::object body;
  body["installation_secret"] = installation_secret;
  RequestOptions options{.body = boost::json::value(std::move(body))};
  auto answer = co_await api_request(client, std::move(*target), Method::post, std::move(options));
  if (!answer) co_return answer.error();
  co_return read_installation_token(answer.value());
}

Result<std::string> read_installation_token(const boost::json::value& answer) {
  const auto* obj = answer.if_object();
  // An answer that is no object gives a null token here, so the one test below covers that case
  // too.
  const auto* token = obj ? obj->if_contains("access_token") : nullptr;
  if (!token || !token->is_string() || token->get_string().size() != 32) return invalid_api_response_error();
  for (char c : token->get_string()) {
    // Plain ranges are compared so that the locale has no say in what a letter is.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return invalid_api_response_error();
  }
  return std::string(token->get_string());
}

boost::asio::awaitable<Result<boost::json::value>> delete_device(const ApiClient& client, std::string session_token,
                                                                 std::string device_id) {
  // Only the canonical form of a parsed UUID goes into the path, whatever the service wrote.
  const auto parsed = Uuid::parse_any(device_id);
  // An id that does not parse ends here, with an error of its own and no request sent.
  if (!parsed) co_return plain_error("invalid_device_id_response");
  auto target = join_api_path(client, "/api/mobile/devices/" + parsed->to_string());
  if (!target) co_return invalid_api_response_error();
  // Named before the co_await: g++ 12 would destroy a braced temporary in it twice.
  RequestOptions options{.session_token = std::move(session_token), .empty_body_ok = true};
  co_return co_await api_request(client, std::move(*target), Method::del, std::move(options));
}

boost::asio::awaitable<Result<boost::json::value>> post_sign_out(const ApiClient& client, std::string session_token,
                                                                 std::optional<std::string> installation_secret) {
  auto target = join_api_path(client, "/api/mobile/sign-out");
  if (!target) co_return invalid_api_response_error();
  boost::json::object body;
  // Without a secret the body is still sent, as an empty object.
  if (installation_secret) body["installation_secret"] = *installation_secret;
  RequestOptions options{.body = boost::json::value(std::move(body)), .session_token = std::move(session_token)};
  co_return co_await api_request(client, std::move(*target), Method::post, std::move(options));
}

}  // namespace zarnik::api
