/*
 * Turns a configuration into the single line sent to the helper and turns the helper's answer line
 * into a Reply or a message for the user. Both directions parse with the same depth limit.
 * Outgoing text is then rewritten with sorted keys and measured, while incoming text is checked
 * member by member. For a failure, failure_text first tries the code table and then falls back on
 * the reply's own message or a generic key.
 */
#include "platform/helper_client/helper_reply.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace zarnik::helper_client {
namespace json = boost::json;
namespace field = helper_protocol::field;
using helper_protocol::Code;

namespace {

// Syntax errors come back in ec, not as an exception. The default options refuse comments and
// trailing commas, and the depth limit also bounds the recursion of write_sorted.
json::value parse_strict(std::string_view text, boost::system::error_code& ec) {
  json::parse_options opt;
  opt.max_depth = helper_protocol::kJsonMaxDepth;
  return json::parse(text, ec, {}, opt);
}

// Objects are reordered at every level, arrays keep their order: {"b":1,"a":[3,2]} becomes
// {"a":[3,2],"b":1}. Keys compare as bytes, so "B" comes before "a".
void write_sorted(const json::value& v, std::string& out) {
  switch (v.kind()) {
    case json::kind::object: {
      const auto& obj = v.get_object();
      std::vector<const json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      // Keys of one object are unique, so a plain sort gives the stable order.
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) {
        return std::string_view(a->key()) < std::string_view(b->key());
      });
      out.push_back('{');
      bool first = true;
      for (const auto* kv : members) {
        if (!first) out.push_back(',');
        first = false;
        // Serializing the key as a JSON string adds the quotes and escapes. A newline inside a key
        // becomes \n, so the result stays on one line, as the protocol needs.
        out += json::serialize(json::string(kv->key()));
        out.push_back(':');
        write_sorted(kv->value(), out);
      }
      out.push_back('}');
      break;
    }
    case json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_sorted(e, out);
      }
      out.push_back(']');
      break;
    }
    default:
      // Scalars as the library writes them, which keeps integers and doubles apart.
      out += json::serialize(v);
      break;
  }
}

// The catalog key of every helper code, indexed by the code.
constexpr std::array<helper_protocol::CodeEntry<std::string_view>, helper_protocol::kCodeCount> kCodeKeys{{
    {Code::admin_required, "vpn_linux_admin_required"},
    {Code::regular_session, "vpn_linux_regular_session"},
    {Code::user_missing, "vpn_linux_user_missing"},
    {Code::regular_user, "vpn_linux_regular_user"},
    {Code::profile_missing, "vpn_linux_profile_missing"},
    {Code::interface_failed, "vpn_linux_interface_failed"},
    {Code::core_prepare_failed, "vpn_linux_core_prepare_failed"},
    {Code::core_start_failed, "vpn_linux_core_failed"},
    {Code::core_start_timeout, "vpn_linux_core_timeout"},
    {Code::profile_unsupported, "vpn_profile_not_supported"},
    {Code::core_tunnel_failed, "vpn_linux_core_tunnel_failed"},
    {Code::network_config_failed, "vpn_linux_network_config_failed"},
    {Code::server_unreachable, "vpn_server_unreachable"},
    {Code::disconnected, "vpn_linux_disconnected"},
    // The helper refuses how it was installed or started: nothing the user can change in the
    // window, the generic text.
    {Code::install_unsafe, "vpn_connect_failed"},
    {Code::descriptor_limit, "vpn_connect_failed"},
    {Code::resource_limit, "vpn_connect_failed"},
}};
// helper_code_key uses the code's number as the index and does not compare the row's code, so the
// rows must follow the enum without gaps.
static_assert(helper_protocol::covers_every_code(kCodeKeys));

// Optional text member: absent or null is none; any other kind is a malformed reply.
bool read_text(const json::object& obj, std::string_view key, std::optional<std::string>& out) {
  const auto* v = obj.if_contains(key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

bool is_blank(std::string_view s) {
  // An empty text counts as blank too, since all_of holds for an empty range.
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

}  // namespace

std::variant<std::string, MessageKey> compact_profile(std::string_view config) {
  boost::system::error_code ec;
  json::value v = parse_strict(config, ec);
  if (ec) return MessageKey{"vpn_profile_not_supported"};
  std::string out;
  try {
    out.reserve(config.size());
    write_sorted(v, out);
  } catch (const std::exception&) {
    return MessageKey{"vpn_profile_unreadable"};
  }
  // The limit applies to the compact text, so spaces and line breaks between the tokens of the
  // input do not count.
  if (out.size() > kMaxProfileBytes) return MessageKey{"vpn_profile_too_large"};
  return out;
}

std::optional<Reply> parse_reply(std::string_view line) {
  boost::system::error_code ec;
  json::value v = parse_strict(line, ec);
  // A trailing newline is whitespace to the parser, so the line may be passed as read. Members not
  // looked up below are ignored.
  if (ec || !v.is_object()) return std::nullopt;
  const auto& obj = v.get_object();
  Reply r;
  const auto* status = obj.if_contains(field::status);
  if (!status || !status->is_string()) return std::nullopt;
  r.status = std::string(status->get_string());
  if (!read_text(obj, field::message, r.message) || !read_text(obj, field::code, r.code)) return std::nullopt;
  if (const auto* ping = obj.if_contains(field::ping_ms); ping && !ping->is_null()) {
    // The parser gives int64 only for whole numbers in that range: 12.0 is a double and
    // 9223372036854775808 an unsigned value, so either one rejects the whole reply. A negative
    // number passes here, and run_exchange later drops it.
    if (ping->is_int64()) {
      r.ping_ms = ping->get_int64();
    } else {
      return std::nullopt;  // not a signed 64-bit integer
    }
  }
  return r;
}

std::optional<std::string_view> helper_code_key(std::string_view code) {
  auto c = helper_protocol::code_of(code);
  if (!c) return std::nullopt;
  // The view points into a string literal of the table, so it stays valid after the reply is gone.
  return kCodeKeys[static_cast<std::size_t>(*c)].value;
}

std::variant<MessageKey, std::string> failure_text(const Reply& reply,
                                                   std::string_view language_code) {
  // A known code wins over the message. An unknown one is treated like none: a "ru" interface then
  // shows a message that is not blank, any other language gets the generic key.
  if (reply.code) {
    if (auto key = helper_code_key(*reply.code)) return MessageKey{*key};
  }
  if (language_code == "ru" && reply.message && !is_blank(*reply.message)) return *reply.message;
  return MessageKey{"vpn_connect_failed"};
}

}  // namespace zarnik::helper_client
