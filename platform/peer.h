// Who is at the other end of a local TCP connection. The document service
// listens on loopback, where every account of the machine can connect; this
// tells it whether the connecting process runs as the same user.
#pragma once

#include <array>
#include <cstdint>

#include "core/util/result.h"

namespace tavro::platform {

// One end of a TCP connection: the address in network byte order (the first
// 4 bytes for IPv4, all 16 for IPv6) and the port.
struct TcpEndpoint {
  bool ipv6 = false;
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;
};

// Whether the socket at the other end of a TCP connection of this machine
// belongs to the user this process runs as. `local` is this process's end,
// `peer` the other one. Linux asks the kernel for the owner of the peer's
// socket (socket diagnostics over netlink, else its TCP tables); Windows
// finds the process owning the peer's port in the TCP table and compares the
// user of its token. The error says why the owner could not be told.
Result<bool> tcp_peer_is_current_user(const TcpEndpoint& local, const TcpEndpoint& peer);

}  // namespace tavro::platform
