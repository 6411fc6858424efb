// geoip.dat / geosite.dat: protobuf lists of {country_code = 1, entries = 2}.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/routing.hpp"

namespace zarnik::engine {
namespace {

// A cursor over bytes it does not own: `data` in load_geo() must outlive each copy. A failure
// clears `ok`, and done() is then true, so a loop over damaged input ends and its caller checks
// `ok` afterwards. Copies are cheap and let the same bytes be walked twice.
struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool ok = true;
  std::uint64_t value = 0;  // of the last varint field

  bool done() const { return !ok || p >= end; }
  // Each byte adds seven bits, lowest first: E8 07 gives 0x68 + (7 << 7) = 1000. Running out of
  // bytes, or a tenth byte with its high bit still set, clears `ok`.
  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p >= end) {
        ok = false;
        return 0;
      }
      std::uint8_t b = *p++;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
  }
  // Next field: number and, for length-delimited fields, the bytes.
  bool field(std::uint32_t& number, Reader& sub) {
    auto key = varint();
    if (!ok) return false;
    // The low three bits are the wire type and the rest the field number: key 0x12 is field 2,
    // length-delimited.
    number = static_cast<std::uint32_t>(key >> 3);
    switch (key & 7) {
      case 0:
        value = varint();
        sub = Reader{p, p};
        break;
      case 1:
        if (end - p < 8) return ok = false;
        p += 8;
        sub = Reader{p, p};
        break;
      case 2: {
        auto len = varint();
        // The length is compared with the bytes left before it is added to `p`: a huge one would
        // carry the pointer far past the end.
        if (!ok || len > static_cast<std::uint64_t>(end - p)) return ok = false;
        sub = Reader{p, p + len};
        p += len;
        break;
      }
      case 5:
        if (end - p < 4) return ok = false;
        p += 4;
        sub = Reader{p, p};
        break;
      default:
        return ok = false;
    }
    return ok;
  }
  std::string text() const { return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)); }
};

std::string upper(std::string s) {
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which
  // bytes above 0x7F can be as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Walks Domain{type = 1, value = 2, attribute = 3 {key = 1}} entries of one site.
bool read_site(Reader site, const std::string& attr, DomainMatcher& out) {
  std::uint32_t n;
  Reader f{nullptr, nullptr};
  while (!site.done()) {
    if (!site.field(n, f)) return false;
    if (n != 2) continue;
    // Protobuf may leave out a field that is zero, so an entry without a type counts as type 0, a
    // keyword.
    std::uint64_t type = 0;
    std::string value;
    // With no attribute asked for, each entry passes; otherwise one of its attributes must have
    // exactly this key, case included.
    bool has_attr = attr.empty();
    Reader d = f;
    while (!d.done()) {
      std::uint32_t dn;
      Reader df{nullptr, nullptr};
      if (!d.field(dn, df)) return false;
      if (dn == 1) {
        type = d.value;
      } else if (dn == 2) {
        value = df.text();
      } else if (dn == 3 && !has_attr) {
        Reader a = df;
        std::uint32_t an;
        Reader af{nullptr, nullptr};
        while (!a.done() && a.field(an, af))
          if (an == 1 && af.text() == attr) has_attr = true;
      }
    }
    if (!has_attr || value.empty()) continue;
    // A pattern that std::regex rejects fails the whole site, so a rule never works with part of
    // its list unnoticed.
    try {
      switch (type) {
        case 0: out.add_keyword(value); break;
        case 1: out.add_regex(value); break;
        case 2: out.add_suffix(value); break;
        case 3: out.add_full(value); break;
        default: return false;
      }
    } catch (const std::regex_error&) {
      return false;
    }
  }
  return site.ok;
}

// CIDR{ip = 1 (4 or 16 bytes), prefix = 2}
bool read_ips(Reader entry, IpMatcher& out) {
  std::uint32_t n;
  Reader f{nullptr, nullptr};
  while (!entry.done()) {
    if (!entry.field(n, f)) return false;
    if (n == 3) return false;  // reverse_match: not supported
    if (n != 2) continue;
    Prefix prefix;
    bool have_ip = false;
    Reader c = f;
    while (!c.done()) {
      std::uint32_t cn;
      Reader cf{nullptr, nullptr};
      if (!c.field(cn, cf)) return false;
      if (cn == 1) {
        auto len = cf.end - cf.p;
        if (len != 4 && len != 16) return false;
        prefix.addr.v6 = len == 16;
        std::copy(cf.p, cf.end, prefix.addr.bytes.begin());
        have_ip = true;
      } else if (cn == 2) {
        // Too large a value becomes -1 before the cast, so it cannot wrap into a valid length; the
        // check after the loop refuses it.
        prefix.length = c.value > 128 ? -1 : static_cast<int>(c.value);
      }
    }
    // The length must fit the address family: 64 passes for a 16-byte address and fails for a
    // 4-byte one.
    if (!have_ip || prefix.length < 0 || prefix.length > (prefix.addr.v6 ? 128 : 32)) return false;
    out.add(prefix);
  }
  return entry.ok;
}

}  // namespace

std::variant<std::monostate, Error> load_geo(const std::string& asset_dir, const std::string& kind,
                                             const std::string& code_and_attr, DomainMatcher* domains,
                                             IpMatcher* ips) {
  std::string code = code_and_attr, attr;
  if (auto at = code.find('@'); at != std::string::npos) {
    attr = code.substr(at + 1);
    code.resize(at);
    if (ips) return Error{"geoip codes have no attributes"};
  }
  if (code.empty()) return Error{kind + ": empty code"};
  std::string path = asset_dir + "/" + kind + ".dat";
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot read " + path + " for " + kind + ":" + code};
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Reader list{data.data(), data.data() + data.size()};
  std::string want = upper(code);
  std::uint32_t n;
  Reader entry{nullptr, nullptr};
  while (!list.done()) {
    if (!list.field(n, entry)) break;
    if (n != 1) continue;
    // The code is looked up on a copy, so `entry` still starts at its first field for read_site()
    // or read_ips().
    Reader e = entry;
    std::uint32_t en;
    Reader ef{nullptr, nullptr};
    bool match = false;
    while (!e.done() && e.field(en, ef)) {
      if (en == 1) {
        match = upper(ef.text()) == want;
        break;
      }
    }
    if (!match) continue;
    // A null `domains` means `ips` must be set.
    bool ok = domains ? read_site(entry, attr, *domains) : read_ips(entry, *ips);
    if (!ok) return Error{path + ": cannot use the entry for " + code};
    return std::monostate{};
  }
  if (!list.ok) return Error{path + " is damaged"};
  return Error{path + " holds no code " + code};
}

}  // namespace zarnik::engine
