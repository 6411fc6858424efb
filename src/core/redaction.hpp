#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zarnik {

inline constexpr std::size_t kMaxEventBytes = 1600;
inline constexpr std::size_t kMaxRedactedChars = 8192;
inline constexpr std::string_view kRedactedMark = "[redacted]";
inline constexpr std::string_view kRedactedPayloadMark = "[redacted payload]";

// Cleans one message before it becomes a journal event: cut to 8,192 characters, control
// characters turned into spaces, links, credentials, addresses, ids and paths replaced by
// "[redacted]", white space folded, and the result cut to 1,600 bytes of valid UTF-8. Invalid
// UTF-8 is replaced by U+FFFD. Pure and reentrant; never fails.
std::string redact_message(std::string_view message);

// The long-token rule for one word: the word, or "[redacted]" when its ASCII core looks like a
// key, token or hash (32 bytes or more of base64/hex-like bytes with a digit or capital).
std::string redact_long_tokens(std::string_view word);

}  // namespace zarnik
