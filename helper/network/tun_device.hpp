#pragma once
// The TUN device the engine runs on: one queue per engine loop, each packet behind a virtio-net
// header, with the segmentation and checksum offloads the kernel accepts, and no queueing
// discipline in front of it. The helper and the engine lab make it through this one function.
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "unique_fd.hpp"

namespace zarnik::helper {

// Creates the device `name` (it must not exist yet) with `queues` queues (at least one) and
// returns their descriptors, closed on exec; on an error nothing stays open.
Result<std::vector<UniqueFd>> create_tun_device(const std::string& name, std::size_t queues);

}  // namespace zarnik::helper
