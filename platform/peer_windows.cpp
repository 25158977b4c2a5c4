#include "platform/peer.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/peer_table.h"

namespace tavro::platform {

namespace {

std::string error_text(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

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
      if (std::memcmp(row.ucLocalAddr, own.address.data(), 16) == 0 &&
          row_port(row.dwLocalPort) == own.port &&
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

// Under Wine: the Windows name of a file of the system below (Linux), or
// nothing when this is no Wine. Wine's TCP table names no owning process for
// any connection, but the kernel's own table, read through Wine's drive of
// the root folder, names the user of each socket.
std::optional<std::wstring> below_wine(const char* unix_path) {
  using DosName = wchar_t* (*)(const char*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (ntdll == nullptr || kernel == nullptr ||
      GetProcAddress(ntdll, "wine_get_version") == nullptr) {
    return std::nullopt;
  }
  auto dos_name = reinterpret_cast<DosName>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
  if (dos_name == nullptr) return std::nullopt;
  wchar_t* name = dos_name(unix_path);
  if (name == nullptr) return std::nullopt;
  std::wstring text = name;
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

// Under Wine: whether the socket with `own` as its end and `other` as the far
// one belongs to the user that this process runs as on the system below.
// Wine opens files through its server, so /proc/self is the server's: it
// runs as the user of every process it serves, and serves only that user.
Result<bool> wine_socket_is_current_user(const TcpEndpoint& own, const TcpEndpoint& other) {
  auto table = below_wine(own.ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  auto status = below_wine("/proc/self/status");
  if (!table || !status) return fail("TCP table: the connection has no owning process");
  std::ifstream self{std::filesystem::path(*status)};
  std::optional<uint32_t> our_uid;
  for (std::string line; std::getline(self, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    uint32_t real = 0, effective = 0;
    if (ids >> real >> effective) our_uid = effective;
    break;
  }
  if (!our_uid) return fail("the user of this process below Wine cannot be read");
  std::ifstream in{std::filesystem::path(*table)};
  if (!in) return fail("the TCP table below Wine cannot be read");
  auto row = find_kernel_tcp_row(in, own, other);
  if (row) {
    // A socket that its process has let go of belongs to no one.
    if (row->inode == 0) return fail("TCP table below Wine: the connection is closed");
    return row->uid == *our_uid;
  }
  return fail("TCP table below Wine: no such connection");
}

}  // namespace

Result<bool> tcp_peer_is_current_user(const TcpEndpoint& local, const TcpEndpoint& peer) {
  // The peer's connection has the peer's end as its local end.
  auto pid = owning_process(peer, local);
  if (!pid) return fail(pid.error());
  // Process 0 is no program: the row's owner is not known. Wine names none
  // for any connection; there the system below it is asked.
  if (*pid == 0) return wine_socket_is_current_user(peer, local);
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
