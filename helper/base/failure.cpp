/*
 * Builds failures and adds to them on the way up: each wrapper takes the cause by value and
 * changes only its text or code, so the stop and resource flags survive.
 */
#include "base/failure.hpp"

#include <cctype>
#include <cstring>

namespace zarnik::helper {

Failure stop_failure() { return Failure{"context canceled", {}, true}; }
Failure expired_failure() { return Failure{"context deadline exceeded", {}, false}; }

Failure coded(std::string code, Failure cause) {
  // Replaces an inner code, so the outermost one remains.
  cause.code = std::move(code);
  return cause;
}

Failure coded(std::string code, const std::string& prefix, Failure cause) {
  cause.text = prefix + cause.text;
  cause.code = std::move(code);
  return cause;
}

Failure wrapped(const std::string& prefix, Failure cause) {
  cause.text = prefix + cause.text;
  return cause;
}

Failure os_failure(const std::string& what, int err) {
  std::string text = std::strerror(err);
  // tolower needs the unsigned char cast, since a negative char is undefined there.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return plain(what.empty() ? text : what + ": " + text);
}

Failure resource_failure(const std::string& what) {
  Failure f = plain(what);
  f.resource = true;
  return f;
}

}  // namespace zarnik::helper
