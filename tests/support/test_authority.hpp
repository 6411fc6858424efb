#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace zarnik::test {

// A certificate authority made at run time and one server certificate it signed.
struct TestAuthority {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// The server certificate names the given DNS names and IP addresses.
TestAuthority make_test_authority(const std::vector<std::string>& dns_names,
                                  const std::vector<std::string>& ip_addresses);

// Writes text to a file with mode 0600 (throws on failure).
void write_private_file(const std::filesystem::path& path, const std::string& text);

}  // namespace zarnik::test
