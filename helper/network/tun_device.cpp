#include "network/tun_device.hpp"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "network/netlink.hpp"

namespace zarnik::helper {
namespace {

// Every queue is opened with the same flags (the kernel insists); only the first one may not find
// the device already there.
constexpr int kQueueFlags = IFF_TUN | IFF_NO_PI | IFF_MULTI_QUEUE | IFF_VNET_HDR;
constexpr int kVnetHeaderSize = 10;  // struct virtio_net_hdr: flags, GSO type and size, checksum place

// UDP segmentation offload came with Linux 6.2, after the headers of this system.
#ifndef TUN_F_USO4
#define TUN_F_USO4 0x20
#define TUN_F_USO6 0x40
#endif

// Segments of up to 64 KiB both ways (TCP, and UDP where the kernel has it) with partial checksums;
// each set is tried in turn, the first the kernel takes stays.
constexpr unsigned kOffloads[3] = {
    TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN | TUN_F_USO4 | TUN_F_USO6,
    TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN,
    TUN_F_CSUM,
};

Status attach(std::vector<UniqueFd>& queues, const std::string& name, int flags) {
  UniqueFd opened(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
  if (!opened) return os_failure("open /dev/net/tun", errno);
  const int fd = opened.get();
  queues.push_back(std::move(opened));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  ifr.ifr_flags = static_cast<short>(flags);
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) return os_failure("create TUN device", errno);
  return std::nullopt;
}

}  // namespace

Result<std::vector<UniqueFd>> create_tun_device(const std::string& name, std::size_t queues) {
  std::vector<UniqueFd> q;
  if (auto st = attach(q, name, kQueueFlags | IFF_TUN_EXCL)) return *st;
  int hdr = kVnetHeaderSize;
  if (::ioctl(q[0].get(), TUNSETVNETHDRSZ, &hdr) != 0) return os_failure("TUN header size", errno);
  for (unsigned offloads : kOffloads)
    if (::ioctl(q[0].get(), TUNSETOFFLOAD, offloads) == 0) break;
  for (std::size_t i = 1; i < queues; ++i)
    if (auto st = attach(q, name, kQueueFlags)) return *st;
  auto link = netlink::link_by_name(name);
  if (!link) return link.error();
  if (auto st = netlink::set_noqueue(link->index)) return *st;
  return q;
}

}  // namespace zarnik::helper
