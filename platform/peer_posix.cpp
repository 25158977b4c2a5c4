#include "platform/peer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <fstream>

#include "platform/peer_table.h"
#endif

namespace tavro::platform {

namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

#ifdef __linux__

constexpr const char* kLetGoText = "the peer's socket is no longer held by a process";

// Closes a descriptor when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The owner of the socket whose own end is `socket_end` and whose other end is
// `other_end`, asked of the kernel by its four addresses (no dump of the
// whole table).
Result<uint32_t> socket_owner_by_netlink(const TcpEndpoint& socket_end,
                                         const TcpEndpoint& other_end) {
  Fd sock{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (sock.fd < 0) return fail("netlink socket: " + errno_text(errno));
  // The kernel answers at once; the limit only guards against a kernel that
  // does not answer this kind of request at all.
  timeval wait{1, 0};
  ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = socket_end.ipv6 ? AF_INET6 : AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(socket_end.port);
  message.request.id.idiag_dport = htons(other_end.port);
  const size_t address_size = socket_end.ipv6 ? 16 : 4;
  std::memcpy(message.request.id.idiag_src, socket_end.address.data(), address_size);
  std::memcpy(message.request.id.idiag_dst, other_end.address.data(), address_size);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return fail("netlink request: " + errno_text(errno));
  }
  alignas(nlmsghdr) char answer[8192];
  ssize_t n;
  do {
    n = ::recv(sock.fd, answer, sizeof answer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail("netlink answer: " + errno_text(errno));
  int length = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, length);
       h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      return fail("netlink answer: " + errno_text(-error->error));
    }
    if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* record = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // A socket that its process has let go (closing, time-wait) has no
      // inode, and the kernel reports root as its owner.
      if (record->idiag_inode == 0) return fail(kLetGoText);
      return record->idiag_uid;
    }
  }
  return fail("netlink answer: no socket record");
}

// The same owner from the kernel's TCP table, for a kernel without socket
// diagnostics.
Result<uint32_t> socket_owner_by_table(const TcpEndpoint& socket_end,
                                       const TcpEndpoint& other_end) {
  const char* table = socket_end.ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp";
  std::ifstream in(table);
  if (!in) return fail(std::string(table) + ": " + errno_text(errno != 0 ? errno : ENOENT));
  auto row = find_kernel_tcp_row(in, socket_end, other_end);
  if (row) {
    if (row->inode == 0) return fail(kLetGoText);
    return row->uid;
  }
  return fail(std::string(table) + ": no such connection");
}

#endif

}  // namespace

Result<bool> tcp_peer_is_current_user(const TcpEndpoint& local, const TcpEndpoint& peer) {
#ifdef __linux__
  // The peer's socket has the peer's end as its own.
  auto owner = socket_owner_by_netlink(peer, local);
  if (!owner) {
    auto from_table = socket_owner_by_table(peer, local);
    if (!from_table) return fail(owner.error() + "; " + from_table.error());
    owner = from_table;
  }
  return *owner == static_cast<uint32_t>(::geteuid());
#else
  (void)local;
  (void)peer;
  return fail("the owner of a connection cannot be told on this system");
#endif
}

}  // namespace tavro::platform
