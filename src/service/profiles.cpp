/*
 * Turns a subscription link into server profiles, each carrying its own configuration as sorted
 * JSON. fetch_profiles checks the link and the hardware id before it sends the request, then hands
 * the answer to parse_profiles. Elements without a name or a usable outbound are skipped silently,
 * and the answer is an error only if nothing remains or a configuration cannot be written. Looking
 * up a country code by name is separate and uses a fixed table.
 */
#include "service/coroutine_pragmas.hpp"
#include "service/profiles.hpp"

#include "service/json_util.hpp"
#include "service/remarks.hpp"
#include "service/texts.hpp"
#include "service/utf8.hpp"
#include "config/build_config.hpp"
#include "core/ascii_text.hpp"

#include <boost/json.hpp>
#include <boost/url.hpp>

#include <arpa/inet.h>

#include <array>
#include <cstdlib>

namespace zarnik::api {
namespace {


bool is_loopback_or_unspecified(std::string_view literal) {
  const std::string text(literal);
  unsigned char buf[16];
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1) {
    return buf[0] == 127 || (buf[0] == 0 && buf[1] == 0 && buf[2] == 0 && buf[3] == 0);
  }
  if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) {
    for (int i = 0; i < 15; ++i)
      if (buf[i] != 0) return false;
    return buf[15] == 0 || buf[15] == 1;
  }
  return false;
}

// A vless outbound may hold its address in settings or in an entry of vnext, where one usable
// entry is enough. Other protocols than vless and hysteria are refused, and missing or wrongly
// typed members refuse instead of throwing.
bool usable_outbound(const boost::json::value& outbound) {
  const auto* obj = outbound.if_object();
  if (!obj) return false;
  const auto* protocol = obj->if_contains("protocol");
  if (!protocol || !protocol->is_string()) return false;
  const auto* settings = obj->if_contains("settings");
  if (!settings || !settings->is_object()) return false;
  const auto& proto = protocol->get_string();
  if (proto == "vless") {
    if (has_usable_address(*settings)) return true;
    if (const auto* vnext = settings->get_object().if_contains("vnext"); vnext && vnext->is_array())
      for (const auto& v : vnext->get_array())
        if (has_usable_address(v)) return true;
    return false;
  }
  if (proto == "hysteria") {
    const auto* version = settings->get_object().if_contains("version");
    // The number may be stored as signed or unsigned, so both kinds are tested; the string "2" or
    // the fraction 2.0 does not count.
    const bool v2 = version && ((version->is_int64() && version->get_int64() == 2) ||
                                (version->is_uint64() && version->get_uint64() == 2));
    return v2 && has_usable_address(*settings);
  }
  return false;
}

// One usable outbound is enough. parse_profiles relies on this check when it reads remarks as a
// string without testing it again.
bool kept(const boost::json::value& element) {
  const auto* obj = element.if_object();
  if (!obj) return false;
  const auto* remarks = obj->if_contains("remarks");
  if (!remarks || !remarks->is_string() || remarks->get_string().empty()) return false;
  const auto* outbounds = obj->if_contains("outbounds");
  if (!outbounds || !outbounds->is_array() || outbounds->get_array().empty()) return false;
  for (const auto& o : outbounds->get_array())
    if (usable_outbound(o)) return true;
  return false;
}

struct CountryName {
  std::string_view name;
  std::string_view code;
};

// Names must be in lower case, because the lookup lowers its input before comparing.
constexpr auto kCountries = std::to_array<CountryName>({
    {"uk", "gb"}, {"great britain", "gb"}, {"united kingdom", "gb"}, {"великобритания", "gb"},
    {"england", "gb-eng"}, {"англия", "gb-eng"},
    {"usa", "us"}, {"united states", "us"}, {"сша", "us"},
    {"russia", "ru"}, {"russian federation", "ru"}, {"россия", "ru"},
    {"germany", "de"}, {"германия", "de"},
    {"netherlands", "nl"}, {"нидерланды", "nl"},
    {"finland", "fi"}, {"финляндия", "fi"},
    {"sweden", "se"}, {"швеция", "se"},
    {"norway", "no"}, {"норвегия", "no"},
    {"estonia", "ee"}, {"эстония", "ee"},
    {"latvia", "lv"}, {"латвия", "lv"},
    {"lithuania", "lt"}, {"литва", "lt"},
    {"poland", "pl"}, {"польша", "pl"},
    {"czechia", "cz"}, {"czech republic", "cz"}, {"чехия", "cz"},
    {"switzerland", "ch"}, {"швейцария", "ch"},
    {"france", "fr"}, {"франция", "fr"},
    {"italy", "it"}, {"италия", "it"},
    {"romania", "ro"}, {"румыния", "ro"},
    {"turkey", "tr"}, {"türkiye", "tr"}, {"турция", "tr"},
    {"japan", "jp"}, {"япония", "jp"},
});

}  // namespace

// An unset or empty variable falls back to the built-in list. Blank entries are dropped, so
// "A.com, ,b.com" gives a.com and b.com.
std::vector<std::string> subscription_hosts() {
  const char* env = std::getenv("ZARNIK_SUBSCRIPTION_HOSTS");
  std::string_view list = env && *env ? env : build::kSubscriptionHostsDefault;
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string host = trim_unicode_space(list.substr(0, comma));
    if (!host.empty()) out.push_back(ascii_lower(host));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// Returns the trimmed link as it was written; the lower-case host serves only the comparison.
Result<std::string> validate_subscription_link(std::string_view link) {
  const std::string trimmed = trim_unicode_space(link);
  auto refuse = [] { return plain_error("invalid_subscription_link"); };
  auto url = boost::urls::parse_absolute_uri(trimmed);
  if (!url || url->scheme_id() != boost::urls::scheme::https) return refuse();
  if (url->host_type() != boost::urls::host_type::name && url->host_type() != boost::urls::host_type::ipv4)
    return refuse();
  const std::string host = ascii_lower(url->encoded_host());
  bool known = false;
  // Whole names are compared, so a subdomain of a listed host is refused, and an empty list
  // refuses every link.
  for (const auto& h : subscription_hosts()) known = known || h == host;
  if (!known) return refuse();
  // An explicit 443 passes; a colon with no number after it is refused, since the port is then an
  // empty string.
  if (url->has_port() && url->port() != "443") return refuse();
  const std::string_view path = url->encoded_path();
  if (path.substr(0, 5) != "/sub/") return refuse();
  const std::string_view id = path.substr(5);
  if (id.size() < 8 || id.size() > 200) return refuse();
  // A slash is not among the permitted characters, so nothing may follow the id: /sub/abcdefgh
  // passes, /sub/abcdefgh/x does not.
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return refuse();
  }
  return trimmed;
}

// Accepts 10 to 64 characters. Unlike the link's id, it permits = and refuses the underscore.
bool valid_hardware_id(std::string_view hwid) {
  if (hwid.size() < 10 || hwid.size() > 64) return false;
  for (char c : hwid) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '=';
    if (!ok) return false;
  }
  return true;
}

bool has_usable_address(const boost::json::value& value) {
  const auto* obj = value.if_object();
  if (!obj) return false;
  const auto* address = obj->if_contains("address");
  if (!address || !address->is_string()) return false;
  const std::string_view text = address->get_string();
  if (trim_unicode_space(text).empty()) return false;
  if (text.size() == 9 && ascii_lower(text) == "localhost") return false;
  // inet_pton takes no brackets, so [::1] must become ::1 to be recognised as loopback.
  std::string_view bare = text;
  while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
  return !is_loopback_or_unspecified(bare);
}

Result<std::vector<Profile>> parse_profiles(const boost::json::value& answer) {
  std::vector<Profile> out;
  // Returns true for a skipped element as well; false means that its configuration could not be
  // written, and that fails the whole answer.
  auto take = [&](const boost::json::value& element) -> bool {
    if (!kept(element)) return true;
    const std::string_view remarks = element.get_object().at("remarks").get_string();
    Profile p;
    std::string_view rest = remarks;
    if (auto points = decode_utf8(remarks); points && points->size() >= 2 && (*points)[0] >= 0x1F1E6 &&
                                            (*points)[0] <= 0x1F1FF && (*points)[1] >= 0x1F1E6 &&
                                            (*points)[1] <= 0x1F1FF) {
      // Two regional indicator symbols form a flag, and 0x1F1E6 stands for the letter a: 0x1F1E9
      // and 0x1F1EA have offsets 3 and 4 and give "de".
      p.country = {static_cast<char>('a' + ((*points)[0] - 0x1F1E6)), static_cast<char>('a' + ((*points)[1] - 0x1F1E6))};
      rest = remarks.substr(8);  // two four-byte symbols
    }
    p.name = trim_unicode_space(rest);
    const std::string lowered = unicode_lower(p.name);
    p.lte = matches_whitelist(lowered);
    // Must follow the flag step, as it replaces any country taken from the flag.
    if (p.lte) p.country = "ru";
    p.automatic = matches_automatic(lowered);
    auto config = write_sorted_json(element);
    if (!config) return false;
    p.config = std::move(*config);
    out.push_back(std::move(p));
    return true;
  };
  // A lone object is treated like a list of one. A value of another kind is skipped by take and
  // ends as subscription_no_servers.
  if (answer.is_array()) {
    for (const auto& e : answer.get_array())
      if (!take(e)) return invalid_api_response_error();
  } else if (!take(answer)) {
    return invalid_api_response_error();
  }
  if (out.empty()) return plain_error("subscription_no_servers");
  return out;
}

boost::asio::awaitable<Result<ProfileList>> fetch_profiles(const ApiClient& client, std::string link,
                                                           std::string hardware_id, StillWanted still_wanted) {
  auto checked = validate_subscription_link(link);
  if (!checked) co_return checked.error();
  if (!valid_hardware_id(hardware_id)) co_return plain_error("device_identification_failed");
  RequestOptions options{
      .hardware_id = std::move(hardware_id), .subscription_mode = true, .still_wanted = std::move(still_wanted)};
  auto answer = co_await api_request(client, checked.value(), Method::get, std::move(options));
  if (!answer) co_return answer.error();
  auto parsed = parse_profiles(answer.value());
  if (!parsed) co_return parsed.error();
  co_return make_profile_list(std::move(parsed.value()));
}

// The match is exact after trimming and lowering, so " Germany " gives de; an unknown name gives
// an empty string.
std::string country_code_for_name(std::string_view name) {
  const std::string key = unicode_lower(trim_unicode_space(name));
  for (const auto& c : kCountries)
    if (c.name == key) return std::string(c.code);
  return {};
}

}  // namespace zarnik::api
