// What a test needs from outside the tree: programs on the path, Debian's
// python3 with the packages scripts/install-deps.sh gives it, node with the
// packages of tests/interop. A check that cannot run because one of them is
// missing skips the test on a developer's machine and fails it in CI (the
// CI variable set), naming what is missing, so a machine without the tool
// never reports the check as passed. A tool that is there but fails while
// the test runs is a failure everywhere, never a skip.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tavro::test_support {

// The interpreter the install script equips (python3-uno, cryptography ...),
// whatever other python3 comes first on the path.
inline constexpr const char* kPython3 = "/usr/bin/python3";

// CI set to anything but empty, "0" or "false".
inline bool in_ci() {
  const char* value = std::getenv("CI");
  if (!value) return false;
  const std::string_view v(value);
  return !v.empty() && v != "0" && v != "false";
}

// Whether a missing tool fails the test. The Windows build's tests run under
// Wine, out of reach of the Linux programs these checks call: there a missing
// one is a skip in CI too, and the native run of the same suite holds the check.
inline bool missing_tool_fails() {
#ifdef _WIN32
  return false;
#else
  return in_ci();
#endif
}

// What a missing tool's message starts with.
inline const char* missing_tool_prefix() {
#ifdef _WIN32
  return in_ci() ? "A Linux program, out of reach of the Windows build: " : "";
#else
  return in_ci() ? "Missing in CI (the check cannot run): " : "";
#endif
}

// Whether `name` is an executable file in a folder of PATH.
inline bool have_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    const std::filesystem::path candidate =
        std::filesystem::path(dir.empty() ? "." : dir) / std::string(name);
    if (::access(candidate.string().c_str(), X_OK) == 0 &&
        !std::filesystem::is_directory(candidate))
      return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Whether Debian's python3 imports every module named.
inline bool have_python_modules(std::initializer_list<std::string_view> modules) {
  if (::access(kPython3, X_OK) != 0) return false;
  // Appended piece by piece: GCC 12 at -O2 takes `std::string + const char*`
  // here for a read past an array (a false -Warray-bounds).
  std::string command(kPython3);
  command += " -c 'import sys";
  for (auto m : modules) command.append(", ").append(m);
  command += "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Whether every npm package named is installed in `node_modules`, and node too.
inline bool have_node_packages(const std::filesystem::path& node_modules,
                               std::initializer_list<std::string_view> packages) {
  if (!have_program("node")) return false;
  for (auto p : packages) {
    if (!std::filesystem::exists(node_modules / std::string(p) / "package.json")) return false;
  }
  return true;
}

}  // namespace tavro::test_support

// Ends the test because something it needs from outside is missing: a skip
// outside CI, a failure in CI (a skip in the Windows build, see
// missing_tool_fails). Stream what is missing into it:
//   if (!have_program("soffice")) TAVRO_SKIP_OR_FAIL() << "LibreOffice (soffice) is not installed";
#define TAVRO_SKIP_OR_FAIL()                                           \
  return GTEST_MESSAGE_(::tavro::test_support::missing_tool_prefix(),  \
                        ::tavro::test_support::missing_tool_fails()    \
                            ? ::testing::TestPartResult::kFatalFailure \
                            : ::testing::TestPartResult::kSkip)
