// The per-socket hook, in a private network namespace of its own (root).
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "unique_fd.hpp"
#include "worker/dialer.hpp"

using zarnik::helper::protect_socket;

namespace {

// Gives the empty string for a socket without a binding, since the zeroed buffer then stays empty.
// A failed getsockopt gives "?", which equals no expected device and so fails the comparison.
std::string bound_device(int fd) {
  char name[IFNAMSIZ]{};
  socklen_t len = sizeof name;
  if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len) != 0) return "?";
  return std::string(name, strnlen(name, sizeof name));
}

TEST(ProtectSocket, BindsByDestination) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  // The namespace belongs to this thread alone and goes away with it.
  std::thread([] {
    // unshare moves only the calling thread, so the commands below and the sockets in the loop
    // must be started from this thread to land in the new namespace. A failing ASSERT leaves the
    // lambda, and join still runs.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    ASSERT_EQ(std::system("ip link set lo up && "
                          "ip link add wan0 type veth peer name wan1 && ip link set wan1 up && ip link set wan0 up && "
                          "ip addr add 192.0.2.2/24 dev wan0 && ip route add default dev wan0 metric 100 && "
                          "ip link add lan0 type veth peer name lan1 && ip link set lan1 up && ip link set lan0 up && "
                          "ip addr add 198.51.100.2/24 dev lan0 && "
                          "ip link add zarnik-vpn type veth peer name zv1 && ip link set zv1 up && "
                          "ip link set zarnik-vpn up && "
                          "ip route add 0.0.0.0/1 dev zarnik-vpn metric 1 && ip route add 128.0.0.0/1 dev zarnik-vpn metric 1 && "
                          "ip -6 addr add 2001:db8::2/64 dev wan0 nodad && ip -6 route add default dev wan0 metric 100"),
              0);
    struct {
      const char* address;
      const char* device;  // "" for loopback (left unbound), nullptr for an error
    } cases[] = {
        {"203.0.113.7:443", "wan0"},        // default route; the split route of the tunnel never counts
        {"198.51.100.9:53", "lan0"},        // the longer prefix
        {"[2001:db8:1::5]:443", "wan0"},
        {"[::ffff:203.0.113.7]:443", "wan0"},
        {"127.0.0.1:1080", ""},
        {"[::1]:53", ""},
        {"[::ffff:127.0.0.1]:53", ""},
        {"host.example:443", nullptr},
        {"203.0.113.7", nullptr},
        {"203.0.113.7:99999", nullptr},
        {"2001:db8::1:443", nullptr},
    };
    for (const auto& c : cases) {
      // A new socket for each row, so a device bound by an earlier row cannot pass for the result
      // of this one. The IPv4 rows use an IPv6 socket too.
      const zarnik::UniqueFd sock(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      ASSERT_TRUE(sock);
      const int fd = sock.get();
      auto st = protect_socket("udp", c.address, fd);
      if (!c.device) {
        EXPECT_TRUE(st.has_value()) << c.address;
      } else {
        EXPECT_FALSE(st.has_value()) << c.address << ": " << (st ? st->text : "");
        EXPECT_EQ(bound_device(fd), c.device) << c.address;
      }
    }
  }).join();
}

}  // namespace
