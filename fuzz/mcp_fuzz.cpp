// The tool-protocol loop on arbitrary input: it ends, every reply it writes
// is one JSON text in a framing a client can read, and no tool reaches the
// disk outside a scratch folder. The first byte sets the size of the reads.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/mcp/mcp.h"

namespace {

const tavro::mcp::McpOptions& options() {
  static const tavro::mcp::McpOptions opts = [] {
    auto dir =
        std::filesystem::temp_directory_path() / ("tavro_mcp_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Relative paths land in the scratch folder; everything else is refused.
    if (::chdir(dir.c_str()) != 0) std::abort();
    tavro::mcp::McpOptions o;
    o.root = std::filesystem::canonical(dir);
    return o;
  }();
  return opts;
}

// Checks the output message by message.
void check_output(std::string_view out) {
  while (!out.empty()) {
    std::string_view body;
    if (out.starts_with("Content-Length: ")) {
      const size_t end = out.find("\r\n\r\n");
      if (end == std::string_view::npos) std::abort();
      const size_t length = std::stoul(std::string(out.substr(16, end - 16)));
      if (end + 4 + length > out.size()) std::abort();
      body = out.substr(end + 4, length);
      out.remove_prefix(end + 4 + length);
    } else {
      const size_t end = out.find('\n');
      if (end == std::string_view::npos) std::abort();
      body = out.substr(0, end);
      out.remove_prefix(end + 1);
    }
    auto value = tavro::json::parse(body);
    if (!value || !value->is_object() || value->get("jsonrpc") == nullptr) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = static_cast<size_t>(data[0] % 16) + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string out;
  tavro::mcp::McpStreams streams;
  streams.read = [&](char* buffer, size_t capacity) -> tavro::Result<size_t> {
    const size_t n = std::min({capacity, chunk, input.size()});
    std::memcpy(buffer, input.data(), n);
    input.remove_prefix(n);
    return n;
  };
  streams.write = [&](std::string_view bytes) -> tavro::Status {
    out.append(bytes);
    return {};
  };
  streams.flush = []() -> tavro::Status { return {}; };
  if (!tavro::mcp::run_mcp_stream(streams, options())) std::abort();
  check_output(out);
  return 0;
}
