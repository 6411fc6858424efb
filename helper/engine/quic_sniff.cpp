/*
 * Recovers the server name from a client's first QUIC version 1 packet. sniff_quic has
 * open_client_initial undo the Initial protection and reassemble the CRYPTO bytes, then parses the
 * ClientHello they start with. The keys need no handshake state: client_initial_keys derives them
 * from the destination connection id, which the packet carries in clear. seal_client_initial runs
 * the same steps in the opposite order, so what it builds can be opened again here. No state is
 * kept between packets.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/quic_initial.hpp"
#include "engine/sniff.hpp"

namespace zarnik::engine {
namespace {

// Keys the first HMAC in client_initial_keys. The salt belongs to QUIC version 1, so packets of
// another version cannot be opened with it.
constexpr std::uint8_t kSaltV1[] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                                    0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};

using Secret = std::array<std::uint8_t, 32>;

// HMAC-SHA256 yields 32 bytes, exactly the size of Secret.
Secret hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Secret out{};
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
  return out;
}

// HKDF-Expand-Label with an empty context; at most one hash block.
std::vector<std::uint8_t> expand_label(const Secret& secret, const std::string& label, std::size_t length) {
  std::string full = "tls13 " + label;
  // The length is a 16-bit field whose high byte is fixed at 0. For "quic key" and 16 the block
  // starts 0, 16, 14, because the label counts its "tls13 " prefix.
  std::vector<std::uint8_t> info{0, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(full.size())};
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(0);
  // HKDF's block counter. With only block 1 computed, length must not exceed 32.
  info.push_back(1);
  auto block = hmac(secret, info);
  return {block.begin(), block.begin() + static_cast<long>(length)};
}

using Keys = QuicKeys;

}  // namespace

QuicKeys client_initial_keys(std::span<const std::uint8_t> dcid) {
  // This is HKDF-Extract: the salt is the HMAC key and the connection id is the message.
  Secret initial = hmac(kSaltV1, dcid);
  auto client = expand_label(initial, "client in", 32);
  Secret c{};
  std::copy(client.begin(), client.end(), c.begin());
  return {expand_label(c, "quic key", 16), expand_label(c, "quic iv", 12), expand_label(c, "quic hp", 16)};
}

namespace {

// Encrypts the 16-byte ciphertext sample as one AES block. Callers use the first mask byte for the
// flag bits and the next ones for the packet number.
bool hp_mask(const std::vector<std::uint8_t>& hp, const std::uint8_t* sample, std::uint8_t mask[16]) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, hp.data(), nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, mask, &len, sample, 16) == 1 && len == 16;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// Seals or opens with AES-128-GCM. The tag is written when encrypting and read when decrypting.
// Decrypted bytes reach `out` before the tag is checked, so a caller must discard them when this
// returns false.
bool gcm(bool encrypt, const Keys& k, std::uint64_t pn, std::span<const std::uint8_t> aad,
         std::span<const std::uint8_t> in, std::uint8_t* out, std::uint8_t tag[16]) {
  std::uint8_t nonce[12];
  std::memcpy(nonce, k.iv.data(), 12);
  // The packet number is XORed big-endian into the end of the IV, giving each packet its own
  // nonce: 0x0102 changes nonce[11] by 02 and nonce[10] by 01.
  for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<std::uint8_t>(pn >> (8 * i));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx != nullptr;
  ok = ok && EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, k.key.data(), nonce, encrypt ? 1 : 0) == 1;
  // A null output marks these bytes as authenticated only; they must go in before the payload.
  ok = ok && EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
  ok = ok && EVP_CipherUpdate(ctx, out, &len, in.data(), static_cast<int>(in.size())) == 1;
  // The expected tag has to be set before the final call, which verifies it; when encrypting, the
  // tag exists only after that call.
  if (!encrypt) ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, out + len, &len) == 1;
  if (encrypt) ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// Reads a QUIC variable-length integer, whose top two bits give a size of 1, 2, 4 or 8 bytes. 0x44
// 0xB0 has size 2 and value 0x4B0, or 1200. On failure `off` stays where it was.
bool varint(std::span<const std::uint8_t> d, std::size_t& off, std::uint64_t& v) {
  if (off >= d.size()) return false;
  std::size_t n = std::size_t{1} << (d[off] >> 6);
  if (off + n > d.size()) return false;
  v = d[off] & 0x3F;
  for (std::size_t i = 1; i < n; ++i) v = v << 8 | d[off + i];
  off += n;
  return true;
}

// Writes the 1, 2 or 4-byte form, so v must stay below 2^30. 300 becomes 0x41 0x2C.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  if (v < 64) {
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (v < 16384) {
    out.push_back(static_cast<std::uint8_t>(0x40 | v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  } else {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>((i == 3 ? 0x80 : 0) | (v >> (8 * i) & 0xFF)));
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> open_client_initial(std::span<const std::uint8_t> d) {
  // Long header, fixed bit, type Initial, version 1.
  if (d.size() < 1200 - 100 || (d[0] & 0xF0) != 0xC0) return std::nullopt;
  if (d.size() < 7 || d[1] != 0 || d[2] != 0 || d[3] != 0 || d[4] != 1) return std::nullopt;
  std::size_t off = 5;
  std::size_t dcid_len = d[off++];
  // The >= leaves at least one byte after the id, which the next length read needs.
  if (dcid_len > 20 || off + dcid_len >= d.size()) return std::nullopt;
  auto dcid = d.subspan(off, dcid_len);
  off += dcid_len;
  std::size_t scid_len = d[off++];
  if (scid_len > 20 || off + scid_len >= d.size()) return std::nullopt;
  off += scid_len;
  std::uint64_t token_len, length;
  if (!varint(d, off, token_len) || token_len > d.size() - off) return std::nullopt;
  off += token_len;
  // The length covers packet number, ciphertext and tag. At least 20 leaves room for the longest
  // packet number, 4 bytes, and the 16-byte tag.
  if (!varint(d, off, length) || length > d.size() - off || length < 20) return std::nullopt;
  std::size_t pn_off = off;
  Keys k = client_initial_keys(dcid);
  std::uint8_t mask[16];
  // The sample always starts 4 bytes past the packet number's start, since the number's real
  // length is still masked.
  if (pn_off + 4 + 16 > d.size() || !hp_mask(k.hp, &d[pn_off + 4], mask)) return std::nullopt;
  std::vector<std::uint8_t> header(d.begin(), d.begin() + static_cast<long>(pn_off + 4));
  header[0] ^= mask[0] & 0x0F;
  std::size_t pn_len = (header[0] & 0x03) + 1u;
  std::uint64_t pn = 0;
  for (std::size_t i = 0; i < pn_len; ++i) {
    header[pn_off + i] ^= mask[1 + i];
    pn = pn << 8 | header[pn_off + i];
  }
  // The authenticated data is the unmasked header ending at the real packet number, so surplus
  // bytes are cut off before decryption.
  header.resize(pn_off + pn_len);
  std::size_t payload_len = length - pn_len;
  if (payload_len < 16) return std::nullopt;
  auto cipher = d.subspan(pn_off + pn_len, payload_len - 16);
  std::uint8_t tag[16];
  std::memcpy(tag, d.data() + pn_off + pn_len + payload_len - 16, 16);
  std::vector<std::uint8_t> plain(cipher.size() + 16);
  if (!gcm(false, k, pn, header, cipher, plain.data(), tag)) return std::nullopt;
  plain.resize(cipher.size());
  // CRYPTO frames, possibly out of order; PADDING, PING and ACK are skipped.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pieces;
  std::size_t p = 0;
  while (p < plain.size()) {
    std::uint64_t type;
    if (!varint(plain, p, type)) return std::nullopt;
    if (type == 0x00 || type == 0x01) continue;
    if (type == 0x06) {
      std::uint64_t offset, len;
      if (!varint(plain, p, offset) || !varint(plain, p, len) || len > plain.size() - p || offset > 65536)
        return std::nullopt;
      pieces.emplace_back(offset, std::vector<std::uint8_t>(plain.begin() + static_cast<long>(p),
                                                            plain.begin() + static_cast<long>(p + len)));
      p += len;
    } else if (type == 0x02 || type == 0x03) {
      std::uint64_t x, ranges;
      // Largest acknowledged, delay, range count and first range. Each further range is two
      // varints, a gap and a length.
      if (!varint(plain, p, x) || !varint(plain, p, x) || !varint(plain, p, ranges) || !varint(plain, p, x))
        return std::nullopt;
      for (std::uint64_t i = 0; i < ranges * 2 && i < 512; ++i)
        if (!varint(plain, p, x)) return std::nullopt;
      if (type == 0x03)
        for (int i = 0; i < 3; ++i)
          if (!varint(plain, p, x)) return std::nullopt;
    } else {
      break;  // a frame an Initial packet does not carry
    }
  }
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint8_t> stream;
  for (const auto& [offset, bytes] : pieces) {
    // A gap ends the stream, as later bytes could not be placed. Overlaps add only their new tail:
    // with 100 bytes held, a 50-byte piece at offset 80 contributes its last 30.
    if (offset > stream.size()) break;
    if (offset + bytes.size() > stream.size())
      stream.insert(stream.end(), bytes.begin() + static_cast<long>(stream.size() - offset), bytes.end());
  }
  return stream;
}

std::vector<std::uint8_t> seal_client_initial(std::span<const std::uint8_t> dcid, std::uint32_t packet_number,
                                              std::span<const std::uint8_t> crypto) {
  std::vector<std::uint8_t> frames{0x06, 0x00};
  put_varint(frames, crypto.size());
  frames.insert(frames.end(), crypto.begin(), crypto.end());
  // The low two bits of 0xC3 announce a 4-byte packet number.
  std::vector<std::uint8_t> h{0xC3, 0, 0, 0, 1, static_cast<std::uint8_t>(dcid.size())};
  h.insert(h.end(), dcid.begin(), dcid.end());
  h.push_back(0);  // no source connection id
  h.push_back(0);  // no token
  // Counts the length field, packet number and tag still to come. An 8-byte id gives 16 + 22 = 38,
  // so the frames are padded to 1162 and the packet is 1200 bytes.
  std::size_t fixed = h.size() + 2 + 4 + 16;
  if (frames.size() + fixed < 1200) frames.resize(1200 - fixed, 0x00);
  std::uint64_t length = 4 + frames.size() + 16;
  h.push_back(static_cast<std::uint8_t>(0x40 | length >> 8));
  h.push_back(static_cast<std::uint8_t>(length));
  std::size_t pn_off = h.size();
  for (int i = 3; i >= 0; --i) h.push_back(static_cast<std::uint8_t>(packet_number >> (8 * i)));
  Keys k = client_initial_keys(dcid);
  std::vector<std::uint8_t> out = h;
  out.resize(h.size() + frames.size() + 16);
  std::uint8_t tag[16];
  gcm(true, k, packet_number, h, frames, out.data() + h.size(), tag);
  std::memcpy(out.data() + h.size() + frames.size(), tag, 16);
  std::uint8_t mask[16];
  // Header protection comes last, because its sample is ciphertext and the AEAD authenticated the
  // unmasked header.
  hp_mask(k.hp, &out[pn_off + 4], mask);
  out[0] ^= mask[0] & 0x0F;
  for (int i = 0; i < 4; ++i) out[pn_off + static_cast<std::size_t>(i)] ^= mask[1 + i];
  return out;
}

SniffResult sniff_quic(std::span<const std::uint8_t> datagram) {
  auto stream = open_client_initial(datagram);
  // Handshake type 1 is ClientHello, followed by a 3-byte length: 01 00 01 2C needs 300 more
  // bytes.
  if (!stream || stream->size() < 4 || (*stream)[0] != 1) return {};
  std::size_t len = static_cast<std::size_t>((*stream)[1]) << 16 | static_cast<std::size_t>((*stream)[2]) << 8 | (*stream)[3];
  if (stream->size() < 4 + len) return {};  // the ClientHello continues in a later packet
  auto r = client_hello_sni(std::span(*stream).subspan(4, len));
  if (r.status == SniffStatus::found) r.protocol = "quic";
  return r;
}

}  // namespace zarnik::engine
