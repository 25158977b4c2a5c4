// tavro-server: picks one mode from the command line and runs it.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp/mcp.h"
#include "core/server/server.h"
#include "core/workspace/workspace.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kPayloadLevel = 19;

void print_line(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

bool has_arg(const std::vector<std::string>& args, std::string_view a, std::string_view b = {}) {
  for (const auto& arg : args) {
    if (arg == a || (!b.empty() && arg == b)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Large documents are built from millions of small allocations; large
  // pages make their first touch far cheaper.
  tavro::platform::prefer_large_heap_pages(argv);
  const std::vector<std::string> args(argv, argv + argc);

  if (has_arg(args, "mcp", "--mcp")) {
    auto served = tavro::mcp::run_tavro_mcp_stdio_server();
    if (!served) {
      print_line(stderr, "Tavro MCP fatal error: " + served.error());
      return 1;
    }
    return 0;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--pack-payload") continue;
    if (args.size() - i < 3) {
      print_line(stderr, "Usage: tavro-server --pack-payload <stage_dir> <out_tar_zst>");
      return 2;
    }
    const std::string& stage = args[i + 1];
    const std::string& out = args[i + 2];
    auto packed = tavro::workspace::pack_directory_to_tar_zst(stage, out, kPayloadLevel);
    if (!packed) {
      print_line(stderr, "Payload packing failed: " + packed.error());
      return 1;
    }
    print_line(stdout, "Packed " + stage + " into " + out + " (" + std::to_string(packed->size_bytes) +
                           " bytes, zstd level 19, sha256 " + packed->sha256 + ")");
    return 0;
  }
  if (has_arg(args, "-V", "--version")) {
    print_line(stdout, tavro::server::kVersionLine);
    return 0;
  }

  tavro::server::ServiceOptions options;
  options.startup_document = tavro::server::extract_cli_document_arg(args);
  // Lets a test or a constrained machine lower the body cap.
  if (auto cap = tavro::platform::env("TAVRO_MAX_BODY_BYTES")) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(cap->data(), cap->data() + cap->size(), value);
    if (ec == std::errc() && end == cap->data() + cap->size() && value > 0) options.max_body_bytes = value;
  }
  auto served = tavro::server::start_tavro_http_server(options);
  if (!served) {
    print_line(stderr, served.error());
    return 1;
  }
  return 0;
}
