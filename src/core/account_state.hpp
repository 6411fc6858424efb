#pragma once
// The account's own small words in AppState: what a refresh shows when it ends and what a
// pending account request is.
#include <cstdint>

namespace zarnik {

// Who started a running account refresh, which decides its notices when it ends.
enum class RefreshMode : std::uint8_t {
  Quiet = 0,  // the program's own refreshes and the refresh button: no notice
  Retry = 1,  // the retry button: a notice with the result
  Load = 2,   // the load button: a notice when it fails or brings no subscription
};

// A pending account request: a page handed to the browser, or a six-digit sign-in code checked.
enum class RequestKind : std::uint8_t { Browser = 0, SignInCode = 1 };

}  // namespace zarnik
