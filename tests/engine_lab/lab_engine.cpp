// Runs the engine the way the worker does: makes the TUN device the way the helper does (one queue
// per engine loop), hands its descriptors over through the environment, binds every outgoing
// socket to the physical interface, and runs until stdin closes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "network/tun_device.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: lab_engine CONFIG TUN-NAME PHYS-IF BOOTSTRAP-DNS\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto queues = zarnik::helper::create_tun_device(argv[2], zarnik::engine::loop_count());
  if (!queues) {
    std::fprintf(stderr, "tun: %s\n", queues.error().text.c_str());
    return 1;
  }
  // The engine closes the queues from here, as it does the worker's.
  std::vector<int> fds;
  for (auto& q : *queues) fds.push_back(q.release());
  ::setenv(zarnik::engine::kTunFdEnv, zarnik::engine::tun_fd_list(fds).c_str(), 1);
  std::string phys = argv[3];
  zarnik::engine::register_dialer_control([phys](std::string_view, std::string_view address, int sock)
                                              -> std::variant<std::monostate, zarnik::engine::Error> {
    if (address.rfind("127.", 0) == 0 || address.rfind("[::1]", 0) == 0) return std::monostate{};
    if (::setsockopt(sock, SOL_SOCKET, SO_BINDTODEVICE, phys.c_str(), static_cast<socklen_t>(phys.size())) != 0)
      return zarnik::engine::Error{"bind to device failed"};
    return std::monostate{};
  });
  if (auto r = zarnik::engine::set_bootstrap_dns(argv[4]); std::holds_alternative<zarnik::engine::Error>(r)) {
    std::printf("worker-error\n");
    return 1;
  }
  auto cfg = zarnik::engine::load_config("json", config);
  if (auto* e = std::get_if<zarnik::engine::Error>(&cfg)) {
    std::printf("invalid-profile %s\n", e->message.c_str());
    return 1;
  }
  auto inst = zarnik::engine::create_instance(std::get<0>(cfg));
  if (auto* e = std::get_if<zarnik::engine::Error>(&inst)) {
    std::printf("invalid-profile %s\n", e->message.c_str());
    return 1;
  }
  auto& instance = std::get<0>(inst);
  if (auto r = instance->start(); auto* e = std::get_if<zarnik::engine::Error>(&r)) {
    std::printf("worker-error %s\n", e->message.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  instance->close();
  return 0;
}
