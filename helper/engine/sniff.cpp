/*
 * Recognises TLS, HTTP and BitTorrent from the first bytes of a flow, and takes the domain from
 * TLS and HTTP where there is one. The stream sniffers start from the first byte on each call and
 * keep no state, so after need_more the caller must pass the earlier bytes again with more behind
 * them. sniff_tls joins the record payloads and leaves the ClientHello fields to client_hello_sni.
 */
#include "engine/sniff.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace zarnik::engine {
namespace {

std::size_t rd16(const std::uint8_t* p) { return static_cast<std::size_t>(p[0] << 8 | p[1]); }

bool valid_name(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_';
  });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

SniffResult client_hello_sni(std::span<const std::uint8_t> h) {
  SniffResult no{SniffStatus::no, {}, {}};
  // version(2) random(32) session id, cipher suites, compression, extensions
  std::size_t off = 34;
  // Each length field is checked to lie inside the data before it is read. A 32-byte session id
  // moves off from 34 to 67; an overlong length fails the next size check.
  if (h.size() < off + 1) return no;
  off += 1 + h[off];
  if (h.size() < off + 2) return no;
  off += 2 + rd16(&h[off]);
  if (h.size() < off + 1) return no;
  off += 1 + h[off];
  if (h.size() < off + 2) return no;
  std::size_t ext_end = off + 2 + rd16(&h[off]);
  off += 2;
  if (ext_end > h.size()) return no;
  while (off + 4 <= ext_end) {
    std::size_t type = rd16(&h[off]), len = rd16(&h[off + 2]);
    off += 4;
    if (off + len > ext_end) return no;
    // Five bytes are the least that can be read here: list length (2), name type (1), name length
    // (2). For an 11-byte name len is 16, and p + 3 + 11 equals off + len, the furthest end
    // accepted. Only the first entry is looked at.
    if (type == 0 && len >= 5) {
      std::size_t p = off + 2;  // server name list length
      if (h[p] == 0) {
        std::size_t nlen = rd16(&h[p + 1]);
        if (p + 3 + nlen <= off + len) {
          std::string name(reinterpret_cast<const char*>(&h[p + 3]), nlen);
          name = lower(name);
          if (valid_name(name)) return {SniffStatus::found, name, "tls"};
        }
      }
      return no;
    }
    off += len;
  }
  return no;
}

SniffResult sniff_tls(std::span<const std::uint8_t> d) {
  if (d.empty()) return {SniffStatus::need_more, {}, {}};
  if (d[0] != 0x16) return {};
  if (d.size() < 9) return {SniffStatus::need_more, {}, {}};
  if (d[1] != 3 || d[5] != 1) return {};
  std::size_t hs_len = static_cast<std::size_t>(d[6]) << 16 | rd16(&d[7]);
  if (hs_len > 65536) return {};
  // The ClientHello may span several records; collect their payloads.
  std::vector<std::uint8_t> body;
  std::size_t off = 0;
  while (off + 5 <= d.size() && body.size() < hs_len + 4) {
    if (d[off] != 0x16) return {};
    std::size_t rlen = rd16(&d[off + 3]);
    // A cut-off record still gives the bytes it has. With hs_len 512 the body needs 516 bytes, so
    // a single record gives need_more up to 520 input bytes.
    std::size_t avail = std::min(rlen, d.size() - off - 5);
    body.insert(body.end(), d.begin() + static_cast<long>(off + 5), d.begin() + static_cast<long>(off + 5 + avail));
    if (avail < rlen) break;
    off += 5 + rlen;
  }
  if (body.size() < hs_len + 4) return {SniffStatus::need_more, {}, {}};
  return client_hello_sni(std::span(body).subspan(4, hs_len));
}

SniffResult sniff_bittorrent(std::span<const std::uint8_t> d) {
  // Two literals, because B is a hex digit and would join the \x13 escape.
  static constexpr std::string_view kHello = "\x13" "BitTorrent protocol";
  std::string_view s(reinterpret_cast<const char*>(d.data()), std::min(d.size(), kHello.size()));
  // Compares only as much as has arrived, so empty data or a partial greeting passes here and
  // gives need_more.
  if (s != kHello.substr(0, s.size())) return {};
  if (s.size() < kHello.size()) return {SniffStatus::need_more, {}, {}};
  return {SniffStatus::found, {}, "bittorrent"};
}

SniffResult sniff_bittorrent_dht(std::span<const std::uint8_t> d) {
  // A bencoded dictionary with the message-type key: "d1:ad2:id20:...1:y1:qe" and the like.
  std::string_view s(reinterpret_cast<const char*>(d.data()), d.size());
  if (s.size() < 12 || s.front() != 'd' || s.back() != 'e') return {};
  for (auto key : {"1:y1:q", "1:y1:r", "1:y1:e"})
    if (s.find(key) != std::string_view::npos) return {SniffStatus::found, {}, "bittorrent"};
  return {};
}

SniffResult sniff_http(std::span<const std::uint8_t> d) {
  std::string_view s(reinterpret_cast<const char*>(d.data()), d.size());
  static constexpr std::string_view methods[] = {"GET ", "POST ", "HEAD ", "PUT ", "DELETE ", "OPTIONS ",
                                                 "PATCH ", "CONNECT ", "TRACE "};
  bool method = false;
  for (auto m : methods) {
    // "PO" agrees with "POST " over two bytes and asks for more; "POX" agrees with no method and
    // is refused.
    auto n = std::min(m.size(), s.size());
    if (s.substr(0, n) == m.substr(0, n)) {
      if (s.size() < m.size()) return {SniffStatus::need_more, {}, {}};
      method = true;
      break;
    }
  }
  if (!method) return {};
  auto end = s.find("\r\n\r\n");
  std::string_view head = s.substr(0, end);
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    auto next = head.find("\r\n", pos + 2);
    auto line = head.substr(pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
    if (line.size() > 5 && lower(std::string(line.substr(0, 5))) == "host:") {
      auto v = line.substr(5);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      std::string host(v);
      if (!host.empty() && host.front() == '[') return {SniffStatus::no, {}, "http"};  // an IPv6 literal
      // Cuts the port, so Example:8080 ends up as example. The bracket test has to come first, as
      // an IPv6 literal has colons of its own.
      if (auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
      host = lower(host);
      if (valid_name(host)) return {SniffStatus::found, host, "http"};
      return {SniffStatus::no, {}, "http"};
    }
    pos = next;
  }
  // Without the blank line it asks for more until 8192 bytes are there, then gives up but still
  // reports "http".
  if (end == std::string_view::npos && s.size() < 8192) return {SniffStatus::need_more, {}, {}};
  return {SniffStatus::no, {}, "http"};
}

}  // namespace zarnik::engine
