#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/redaction.hpp"

namespace zarnik {
namespace {

std::string rep(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(JournalRedaction, MessagesBecomeCleanEvents) {
  const std::string payload_tail = rep("x", 20000);
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"white space only", " \t\r\n\u3000 ", ""},
      {"controls become spaces", "one\ttwo\r\nthree\x01\x7f" "four", "one two three four"},
      {"C1 controls become spaces", "a\u0085b\u009fc", "a b c"},
      {"plain event stays", "vpn_operation outcome=ok connected=true elapsed_ms=12",
       "vpn_operation outcome=ok connected=true elapsed_ms=12"},
      {"payload marker", "profile {\"outbounds\":[]} " + payload_tail, "[redacted payload]"},
      {"inbounds marker", "x \"inbounds\" y", "[redacted payload]"},
      {"private key marker", "k \"privateKey\": 1", "[redacted payload]"},
      {"pem marker", "-----BEGIN PRIVATE KEY-----", "[redacted payload]"},
      {"unquoted marker word stays", "outbounds=3", "outbounds=3"},
      {"marker after the cut stays out", rep("a ", 4096) + "\"outbounds\"",
       rep("a ", 800)},
      {"links", "see https://api.example/x?y=1 and vless://u@h:443#n now",
       "see [redacted] and [redacted] now"},
      {"link schemes are case-insensitive", "HY2://secret@host", "[redacted]"},
      {"bearer header as a whole", "Authorization: Bearer abc.def", "[redacted]"},
      {"bearer alone", "header Bearer eyJhbGciOi, next", "header [redacted], next"},
      {"key and short value", "token=abc, next=1", "[redacted], next=1"},
      {"json key form", "{\"password\" : \"hunter 2\"}", "{\"[redacted]}"},
      {"single-quoted value", "secret='a b c' ok", "[redacted] ok"},
      {"device and user codes", "device_code=ABCD user_code: 123-456", "[redacted] [redacted]"},
      {"e-mail after user", "user=someone@example.org", "user=[redacted]"},
      {"uuid", "id 550e8400-E29B-41d4-a716-446655440000 ok", "id [redacted] ok"},
      {"drive path runs to the end", "path=C:\\Data x", "path=[redacted]"},
      {"network path", "at \\\\server\\share\"x", "at [redacted]\"x"},
      {"unix home path", "open /home/user/x.txt ok", "open [redacted] ok"},
      {"unix path is case-sensitive", "open /HOME/user ok", "open /HOME/user ok"},
      {"lower hex word stays", rep("abcdef", 6) + "abcd", rep("abcdef", 6) + "abcd"},
      {"hex word with a digit", rep("abcdef", 6) + "abc1", "[redacted]"},
      {"word with a capital", rep("abcdef", 6) + "abcD", "[redacted]"},
      {"token in parentheses", "(" + rep("a1", 18) + ")", "[redacted]"},
      {"short token stays", "(" + rep("a1", 15) + ")", "(" + rep("a1", 15) + ")"},
      {"long lower-case identifier stays", "a_very_long_lower_case_identifier_name_x",
       "a_very_long_lower_case_identifier_name_x"},
      {"long ascii lower word is cut", rep("a", 10000), rep("a", 1600)},
      {"long word with a capital", "A" + rep("a", 9999), "[redacted]"},
      {"cut keeps characters whole", rep("a", 1599) + "\u00e9", rep("a", 1599)},
      {"invalid utf-8 is replaced", "bad \xff\xfe end", "bad \uFFFD\uFFFD end"},
      {"unicode word boundary", "ключtoken=abc", "ключtoken=abc"},
      {"unicode case folding", "TOKEN=x \u212Aey", "[redacted] \u212Aey"},
      {"kelvin sign folds to k", "to\u212Aen=abc", "[redacted]"},
      {"unicode white space splits", "a\u2003b\u00a0c", "a b c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_message(c.in), c.out) << c.name;
  }
}

TEST(JournalRedaction, OutputIsBoundedValidUtf8) {
  const std::vector<std::string> inputs = {rep("\u00e9", 5000), rep("\U0001F600 x", 3000),
                                           rep("\xc3", 9000), rep("ab\xe2\x82", 4000)};
  for (const std::string& in : inputs) {
    const std::string out = redact_message(in);
    EXPECT_LE(out.size(), kMaxEventBytes);
    // Valid UTF-8: every lead byte is followed by the right number of continuation bytes.
    for (std::size_t i = 0; i < out.size();) {
      const auto c = static_cast<unsigned char>(out[i]);
      const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      ASSERT_NE(len, 0u);
      ASSERT_LE(i + len, out.size());
      for (std::size_t k = 1; k < len; ++k)
        ASSERT_EQ(static_cast<unsigned char>(out[i + k]) & 0xC0, 0x80);
      i += len;
    }
  }
}

TEST(JournalRedaction, PathologicalInputIsBoundedAndNeverLeaks) {
  // Inputs that make a backtracking engine work hard; whatever comes out holds no secret.
  const std::vector<std::string> inputs = {
      rep("a-", 4095) + "@", "a@" + rep("a.", 4000), rep("a", 4000) + "@" + rep("a.", 2000),
      "\u043a token\"" + rep(" ", 8000) + "x", rep("token ", 1300) + "=secretvalue"};
  for (const std::string& in : inputs) {
    const std::string out = redact_message(in + " password=hunter2");
    EXPECT_EQ(out.find("hunter2"), std::string::npos);
    EXPECT_LE(out.size(), kMaxEventBytes);
  }
}

TEST(JournalRedaction, LongTokenRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"--", "--"},
      {rep("A", 31), rep("A", 31)},
      {rep("A", 32), "[redacted]"},
      {"\"" + rep("Ab1+/=", 6) + "\",", "[redacted]"},
      {rep("a", 16) + "!" + rep("B", 16), rep("a", 16) + "!" + rep("B", 16)},
      {rep("abc", 20), rep("abc", 20)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_long_tokens(in), out) << in;
}

TEST(JournalRedaction, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 300; ++i) {
        const std::string in = "sign_in token=abc" + std::to_string(i) + " ключ=" + std::to_string(t);
        if (redact_message(in) != "sign_in [redacted] ключ=" + std::to_string(t)) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace zarnik
