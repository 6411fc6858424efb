#pragma once
// The fake helper program of the tunnel client tests; the runtime and the waits are the core
// fixture's.
#include "core_fixture.hpp"

#include <string>

namespace zarnik::testing {

inline std::string fake_helper_path() {
  return std::string(ZARNIK_BINARY_DIR) + "/tests/conn/zarnik_fake_helper";
}

}  // namespace zarnik::testing
