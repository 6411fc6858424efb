#pragma once
// Subscription links name port 443; tests that serve one need the right to bind it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "unique_fd.hpp"

namespace zarnik::test {

inline bool can_bind_443(const std::string& address) {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (!fd) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(443);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace zarnik::test
