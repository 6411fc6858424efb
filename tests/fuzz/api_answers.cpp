// The readers of the service's answers (installation, account, profiles, billing, linking): the body as the request core parses it, then every
// record reader on the same document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/url/parse.hpp>

#include "service/account.hpp"
#include "service/account_link.hpp"
#include "service/billing.hpp"
#include "service/json_util.hpp"
#include "service/profiles.hpp"

using namespace zarnik;
using namespace zarnik::api;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parse_json_document(text);
  if (!doc) return 0;
  (void)read_installation_token(*doc);
  (void)read_account(*doc);
  (void)parse_profiles(*doc);
  (void)has_usable_address(*doc);
  (void)read_catalog(*doc);
  (void)read_checkout(*doc);
  (void)read_offer(*doc);
  (void)read_reset_allowance(*doc);
  (void)read_payment_methods(*doc);
  static const auto base = boost::urls::parse_uri("https://api.zarnik.test/").value();
  (void)read_link_start(*doc, "website", base);
  (void)read_link_start(*doc, "telegram", base);
  (void)read_link_token(*doc);
  (void)write_sorted_json(*doc);
  return 0;
}
