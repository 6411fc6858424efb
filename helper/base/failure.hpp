#pragma once
// Errors as values. A failure keeps the text of its whole cause chain, the code of the outermost
// coded error in that chain, and whether the chain holds the requested stop.
#include <optional>
#include <string>
#include <utility>

#include "result.hpp"

namespace zarnik::helper {

struct Failure {
  std::string text;
  std::string code;   // first HelperErrorCode in the chain; empty when none
  bool stop = false;  // the chain contains the requested stop
  bool resource = false;  // the helper itself ran short of something: a thread, memory
  int error = 0;  // where a caller tells causes apart by it: the errno at fault (see spawn())
  int limit = -1;  // the resource limit (RLIMIT_*) that caused it, where that is known
};

// The requested stop, and the expiry of a time limit.
Failure stop_failure();
Failure expired_failure();

// A coded error whose text is the cause's own text.
Failure coded(std::string code, Failure cause);
// A coded error whose text is `prefix` followed by the cause's text.
Failure coded(std::string code, const std::string& prefix, Failure cause);
// Wraps without a code: "<prefix><cause>".
Failure wrapped(const std::string& prefix, Failure cause);
inline Failure plain(std::string text) { return Failure{std::move(text), {}, false}; }
// The helper ran short of `what` (a thread, memory): not the caller's or the network's fault.
Failure resource_failure(const std::string& what);
// The text of errno `err`, lower-case like the other cause texts.
Failure os_failure(const std::string& what, int err);

using Status = std::optional<Failure>;  // empty: success

template <class T>
using Result = zarnik::Result<T, Failure>;

}  // namespace zarnik::helper
