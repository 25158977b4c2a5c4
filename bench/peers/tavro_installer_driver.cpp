// Unpacks a payload archive the way an installation does (the whole archive
// read and checked, unpacked into a staging folder, moved into place), so that
// payload_peers.sh can put it beside GNU tar unpacking the same archive.
//   tavro_installer_driver ARCHIVE DEST [SHA256]   prints "ms entries"
// The bench_installer_driver target; payload_peers.sh builds it.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "installer/installer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tavro_installer_driver ARCHIVE DEST [SHA256]\n");
    return 2;
  }
  tavro::installer::InstallerApp app;
  std::optional<std::string> digest;
  if (argc > 3) digest = argv[3];
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> placed;
  auto done = tavro::installer::extract_payload(app, argv[1], argv[2], digest, &placed);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  std::printf("%lld %zu\n", static_cast<long long>(ms), placed.size());
  return 0;
}
