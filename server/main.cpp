// tavro-server: picks one mode from the command line and runs it.
#include <cstdio>
#include <string_view>

namespace {
constexpr std::string_view kVersionLine =
    "tavro-server 3.0.0 (Tavro by Quenmar - Office Document Runtime)";
}

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-V" || arg == "--version") {
      std::printf("%.*s\n", static_cast<int>(kVersionLine.size()), kVersionLine.data());
      return 0;
    }
  }
  std::fprintf(stderr, "Document service not available yet\n");
  return 1;
}
