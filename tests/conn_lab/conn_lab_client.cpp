// The client's real tunnel client, alone: connects with the profile in a file through the
// installed helper command (/usr/bin/pkexec ...), reports the outcome on standard output,
// waits for a line (or the end) on standard input, then disconnects and reports that.
// Lines: "connected ping=N" or "error key=KEY", then "stopped" or "stop-error key=KEY".
#include "localization/tr.hpp"
#include "platform/helper_client/tunnel_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The message key whose English text the error is, for a test that cannot call tr itself.
std::string key_of(const std::string& text) {
  for (const char* key :
       {"vpn_connection_cancelled", "vpn_previous_not_closed", "vpn_profile_not_supported",
        "vpn_profile_unreadable", "vpn_profile_too_large", "vpn_permission_failed",
        "vpn_profile_write_failed", "vpn_service_exited_early", "vpn_service_invalid_response",
        "vpn_service_start_timeout", "vpn_connect_failed", "vpn_service_stopping",
        "vpn_service_stop_unconfirmed", "vpn_linux_admin_required", "vpn_linux_regular_session",
        "vpn_linux_user_missing", "vpn_linux_regular_user", "vpn_linux_profile_missing",
        "vpn_linux_interface_failed", "vpn_linux_core_prepare_failed", "vpn_linux_core_failed",
        "vpn_linux_core_timeout", "vpn_linux_core_tunnel_failed",
        "vpn_linux_network_config_failed", "vpn_server_unreachable", "vpn_linux_disconnected"}) {
    if (zarnik::tr(key) == text) return key;
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zarnik-conn-lab-client PROFILE_FILE\n";
    return 2;
  }
  std::ifstream f(argv[1]);
  std::stringstream profile;
  profile << f.rdbuf();
  zarnik::set_current_language("en");

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  zarnik::TunnelClient client;

  auto connected = boost::asio::co_spawn(io, zarnik::connect_tunnel(client, profile.str()),
                                         boost::asio::use_future)
                       .get();
  if (const auto* status = std::get_if<zarnik::TunnelStatus>(&connected)) {
    std::cout << "connected ping=" << (status->ping_ms ? std::to_string(*status->ping_ms) : "none")
              << std::endl;
    std::string line;
    std::getline(std::cin, line);
  } else {
    std::cout << "error key=" << key_of(std::get<std::string>(connected)) << std::endl;
  }
  auto stopped = zarnik::stop_tunnel_at_exit(io.get_executor(), client);
  if (!stopped.ok()) {
    std::cout << "stop-error key=" << key_of(stopped.error()) << std::endl;
  } else {
    std::cout << "stopped" << std::endl;
  }
  work.reset();
  runner.join();
  return 0;
}
