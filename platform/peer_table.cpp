#include "platform/peer_table.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace tavro::platform {

std::string kernel_table_address(const TcpEndpoint& end) {
  std::string text;
  const size_t words = end.ipv6 ? 4 : 1;
  for (size_t w = 0; w < words; ++w) {
    uint32_t word;
    std::memcpy(&word, end.address.data() + 4 * w, 4);
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(word));
    text += digits;
  }
  char port[6];
  std::snprintf(port, sizeof port, "%04X", static_cast<unsigned>(end.port));
  return text + ":" + port;
}

std::optional<KernelTcpRow> find_kernel_tcp_row(std::istream& in, const TcpEndpoint& own,
                                                const TcpEndpoint& other) {
  const std::string local = kernel_table_address(own);
  const std::string remote = kernel_table_address(other);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_field, remote_field, state, queues, timer, retransmits, timeout;
    KernelTcpRow row;
    if (!(fields >> slot >> local_field >> remote_field >> state >> queues >> timer >>
          retransmits >> row.uid >> timeout >> row.inode)) {
      continue;
    }
    if (local_field == local && remote_field == remote) return row;
  }
  return std::nullopt;
}

}  // namespace tavro::platform
