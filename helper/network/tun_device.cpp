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

struct Queues {
  std::vector<int> fds;
  ~Queues() {
    for (int fd : fds) ::close(fd);
  }
};

Status attach(Queues& q, const std::string& name, int flags) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return os_failure("open /dev/net/tun", errno);
  q.fds.push_back(fd);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  ifr.ifr_flags = static_cast<short>(flags);
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) return os_failure("create TUN device", errno);
  return std::nullopt;
}

}  // namespace

Result<std::vector<int>> create_tun_device(const std::string& name, std::size_t queues) {
  Queues q;
  if (auto st = attach(q, name, kQueueFlags | IFF_TUN_EXCL)) return *st;
  int hdr = kVnetHeaderSize;
  if (::ioctl(q.fds[0], TUNSETVNETHDRSZ, &hdr) != 0) return os_failure("TUN header size", errno);
  for (unsigned offloads : kOffloads)
    if (::ioctl(q.fds[0], TUNSETOFFLOAD, offloads) == 0) break;
  for (std::size_t i = 1; i < queues; ++i)
    if (auto st = attach(q, name, kQueueFlags)) return *st;
  auto link = netlink::link_by_name(name);
  if (!link) return link.error();
  if (auto st = netlink::set_noqueue(link->index)) return *st;
  return std::exchange(q.fds, {});
}

}  // namespace zarnik::helper
