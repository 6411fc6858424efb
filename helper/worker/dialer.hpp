#pragma once
// Every socket of the engine leaves through the physical interface, so that neither the tunnel
// traffic nor the engine's DNS queries loop back into the TUN device.
#include <string_view>

#include "base/failure.hpp"

namespace zarnik::helper {

Status configure_physical_dialer(std::string_view bootstrap_dns);
// Binds `fd` to the interface the system uses for `address` ("ip:port" or "[ip]:port").
Status protect_socket(std::string_view network, std::string_view address, int fd);

}  // namespace zarnik::helper
