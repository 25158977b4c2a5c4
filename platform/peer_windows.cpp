#include "platform/peer.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tavro::platform {

namespace {

std::string error_text(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The TCP table of one address family with the owning process of each row.
// The table can grow between the size query and the read, so it is asked
// again a few times.
Result<std::vector<unsigned char>> owner_table(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD rc = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (rc == NO_ERROR) return table;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return fail("TCP table: " + error_text(rc));
    table.resize(size);
  }
  return fail("TCP table: " + error_text(ERROR_INSUFFICIENT_BUFFER));
}

// The port of a table row: the low 16 bits, in network byte order.
uint16_t row_port(DWORD field) { return ntohs(static_cast<u_short>(field & 0xFFFF)); }

// The process whose connection has `own` as its local end and `other` as its
// remote end.
Result<DWORD> owning_process(const TcpEndpoint& own, const TcpEndpoint& other) {
  auto table = owner_table(own.ipv6 ? AF_INET6 : AF_INET);
  if (!table) return fail(table.error());
  if (!own.ipv6) {
    DWORD own_address, other_address;
    std::memcpy(&own_address, own.address.data(), 4);
    std::memcpy(&other_address, other.address.data(), 4);
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      if (row.dwLocalAddr == own_address && row_port(row.dwLocalPort) == own.port &&
          row.dwRemoteAddr == other_address && row_port(row.dwRemotePort) == other.port) {
        return row.dwOwningPid;
      }
    }
  } else {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
      if (std::memcmp(row.ucLocalAddr, own.address.data(), 16) == 0 && row_port(row.dwLocalPort) == own.port &&
          std::memcmp(row.ucRemoteAddr, other.address.data(), 16) == 0 &&
          row_port(row.dwRemotePort) == other.port) {
        return row.dwOwningPid;
      }
    }
  }
  return fail("TCP table: no such connection");
}

// The user of a process token, as the bytes of its SID.
Result<std::vector<unsigned char>> token_user(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return fail("token user: " + error_text(GetLastError()));
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    return fail("token user: " + error_text(GetLastError()));
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  const DWORD length = GetLengthSid(user->User.Sid);
  const auto* bytes = static_cast<const unsigned char*>(user->User.Sid);
  return std::vector<unsigned char>(bytes, bytes + length);
}

// The token of a process, or the system's error code.
std::pair<Handle, DWORD> process_token(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {Handle(), GetLastError()};
  return {Handle(raw), ERROR_SUCCESS};
}

}  // namespace

Result<bool> tcp_peer_is_current_user(const TcpEndpoint& local, const TcpEndpoint& peer) {
  // The peer's connection has the peer's end as its local end.
  auto pid = owning_process(peer, local);
  if (!pid) return fail(pid.error());
  // Process 0 is no program: the row's owner is not known (Wine names no
  // owner for a connection from a program outside it).
  if (*pid == 0) return fail("TCP table: the connection has no owning process");
  if (*pid == GetCurrentProcessId()) return true;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (!process) {
    const DWORD code = GetLastError();
    // A process that this user may not even query runs for someone else.
    if (code == ERROR_ACCESS_DENIED) return false;
    return fail("process " + std::to_string(*pid) + ": " + error_text(code));
  }
  auto [their_token, their_code] = process_token(process.get());
  if (!their_token) {
    if (their_code == ERROR_ACCESS_DENIED) return false;
    return fail("process " + std::to_string(*pid) + " token: " + error_text(their_code));
  }
  auto theirs = token_user(their_token.get());
  if (!theirs) return fail("process " + std::to_string(*pid) + ": " + theirs.error());
  auto [our_token, our_code] = process_token(GetCurrentProcess());
  if (!our_token) return fail("this process token: " + error_text(our_code));
  auto ours = token_user(our_token.get());
  if (!ours) return fail("this process: " + ours.error());
  return *theirs == *ours;
}

}  // namespace tavro::platform
