// A port for a child to listen on later. Drawn below the kernel's ephemeral
// range: a port the kernel handed out (bind to port 0) may be handed out
// again, to another test's listener or as an outgoing connection's local
// end, before the child binds it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace kavo::infrastructure::testing {

inline bool loopback_port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

inline std::uint16_t free_port() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  const int high = low > 2048 ? low - 1 : 2048;
  const int start = high - 12000 > 1024 ? high - 12000 : 1024;
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> within(start, high - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(within(pick));
    if (loopback_port_free(port)) return port;
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace kavo::infrastructure::testing
