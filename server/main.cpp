// tavro-server: picks one mode from the command line and runs it.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp/mcp.h"
#include "core/util/path_text.h"
#include "core/server/server.h"
#include "core/workspace/workspace.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kPayloadLevel = 19;
constexpr int kUsageExit = 2;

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

std::string usage_text() {
  auto data_dir = tavro::workspace::choose_data_dir(
      [](std::string_view name) { return tavro::platform::env(name); },
      tavro::platform::user_data_home());
  std::string text =
      "Usage: tavro-server [document | tavro://open/<path>]\n"
      "       tavro-server mcp | --mcp\n"
      "       tavro-server --pack-payload <stage_dir> <out_tar_zst>\n"
      "       tavro-server -V | --version\n"
      "       tavro-server -h | --help\n"
      "\n"
      "Modes, tested in this order:\n"
      "  -h, --help          print this text\n"
      "  mcp, --mcp          tool-protocol (MCP) server on standard input and output\n"
      "  --pack-payload      pack <stage_dir> into the installer's payload archive <out_tar_zst>\n"
      "  -V, --version       print the version line\n"
      "  otherwise           the document service on http://127.0.0.1:4399, opening the\n"
      "                      document given (a path or a tavro:// link) at start\n"
      "\n"
      "Variables:\n"
      "  TAVRO_DATA_DIR          the data folder (workspace, vault, signing key, recent files)\n"
      "  TAVRO_MAX_BODY_BYTES    largest request body and document reply, in bytes (default "
      "1073741824)\n"
      "  TAVRO_HEAP_LARGE_PAGES  0 turns off the restart with large heap pages, 1 keeps it on\n"
      "  TAVRO_TTF_PATH          TrueType font that PDF exports embed for text outside WinAnsi\n"
      "  TAVRO_STEP_PROFILE      1 writes the milliseconds of each step of every request to "
      "standard error\n"
      "  TAVRO_MCP_ROOT          folder that the tool-protocol server's paths resolve against and "
      "stay in\n"
      "  VORLA_API_URL, QUENMAR_VORLA_URL    the assistant's gateway; VORLA_API_KEY its key\n"
      "  VORLA_LLM_API_KEY, OPENAI_API_KEY   key of an OpenAI-compatible endpoint; "
      "VORLA_LLM_BASE_URL its address\n"
      "  VORLA_LLM_MODEL, VORLA_OLLAMA_MODEL, VORLA_LMSTUDIO_MODEL   model names\n"
      "\n"
      "Data folder: ";
  text += data_dir.path.string();
  text += data_dir.from_override
              ? " (from TAVRO_DATA_DIR)\n"
              : " (TAVRO_DATA_DIR, else LOCALAPPDATA or APPDATA, else the user's data home)\n";
  text +=
      "\n"
      "Exit codes: 0 done, 1 the mode failed (the reason on standard error), 2 a command line or "
      "a\n"
      "variable that cannot be used.";
  return text;
}

// The first argument that is neither an option nor an operand of one, when
// it starts with a dash: an option this program does not know.
std::optional<std::string> unknown_option(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--pack-payload") {
      i += 2;  // its operands are taken as they stand, even when they begin with a dash
      continue;
    }
    if (arg == "--mcp" || arg == "-V" || arg == "--version" || arg == "-h" || arg == "--help")
      continue;
    if (arg.starts_with('-')) return arg;
  }
  return std::nullopt;
}

int refuse(std::string_view text) {
  print_line(stderr, text);
  print_line(stderr, usage_text());
  return kUsageExit;
}

}  // namespace

int main(int argc, char** argv) {
  // Large documents are built from millions of small allocations; large
  // pages make their first touch far cheaper.
  tavro::platform::prefer_large_heap_pages(argv);
  const std::vector<std::string> args = tavro::platform::command_line_arguments(argc, argv);

  if (auto unknown = unknown_option(args)) return refuse("Unknown argument: " + *unknown);
  if (has_arg(args, "-h", "--help")) {
    print_line(stdout, usage_text());
    return 0;
  }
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
      return kUsageExit;
    }
    const std::string& stage = args[i + 1];
    const std::string& out = args[i + 2];
    auto packed = tavro::workspace::pack_directory_to_tar_zst(
        tavro::path_from_utf8(stage), tavro::path_from_utf8(out), kPayloadLevel);
    if (!packed) {
      print_line(stderr, "Payload packing failed: " + packed.error());
      return 1;
    }
    print_line(stdout, "Packed " + stage + " into " + out + " (" +
                           std::to_string(packed->size_bytes) + " bytes, zstd level 19, sha256 " +
                           packed->sha256 + ")");
    return 0;
  }
  if (has_arg(args, "-V", "--version")) {
    print_line(stdout, tavro::server::kVersionLine);
    return 0;
  }

  tavro::server::ServiceOptions options;
  options.startup_document = tavro::server::extract_cli_document_arg(args);
  if (auto refused = tavro::server::refused_document_arg(args)) return refuse(*refused);
  if (auto usable = tavro::server::apply_service_environment(options); !usable) {
    print_line(stderr, usable.error());
    return kUsageExit;
  }
  // SIGINT and SIGTERM let the requests in flight finish before the end.
  tavro::platform::watch_stop_requests([] { tavro::server::stop_tavro_http_server(); });
  auto served = tavro::server::start_tavro_http_server(options);
  tavro::platform::unwatch_stop_requests();
  if (!served) {
    print_line(stderr, served.error());
    return 1;
  }
  return 0;
}
