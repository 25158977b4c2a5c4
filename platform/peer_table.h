// The kernel's TCP tables as Linux writes them (/proc/net/tcp and tcp6): read
// by the POSIX side when socket diagnostics are missing, and by the Windows
// side under Wine, whose own TCP table names no process.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

#include "platform/peer.h"

namespace tavro::platform {

// An address as the table writes it: each 32-bit word in the host's byte
// order as 8 hexadecimal digits, then ':' and the port in 4.
std::string kernel_table_address(const TcpEndpoint& end);

// The owner and inode of the table's socket that has `own` as its end and
// `other` as the far one; an inode of 0 is a socket its process let go of.
struct KernelTcpRow {
  uint32_t uid = 0;
  uint64_t inode = 0;
};
// The row of that socket in the table text `in` (its first line, the column
// names, is passed over); nothing when the table has none.
std::optional<KernelTcpRow> find_kernel_tcp_row(std::istream& in, const TcpEndpoint& own,
                                                const TcpEndpoint& other);

}  // namespace tavro::platform
