// The installer program itself on a virtual display: its window opens on the
// embedded page, which loads the product description through the real
// command channel and paints its state.
#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace tavro::installer {
namespace {

using namespace test;

bool have(const std::string& program) {
  return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

std::string field(const std::string& text, const std::string& name) {
  size_t at = text.find(name);
  if (at == std::string::npos) return "";
  std::string rest = text.substr(at + name.size());
  return rest.substr(0, rest.find('\n'));
}

TEST(InstallerWindow, OpensCentredFramelessOnTheEmbeddedPage) {
#ifndef QUENMAR_INSTALLER_PATH
  GTEST_SKIP() << "the installer program is not built (no WebKitGTK)";
#else
  for (const char* tool : {"xvfb-run", "xdotool", "xwininfo", "import"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is missing";
  }
  const fs::path dir = temp_dir("window");
  const fs::path bin = dir / "bin";
  fs::create_directories(dir / "out");
  fs::create_directories(bin / "resources");
  fs::copy_file(QUENMAR_INSTALLER_PATH, bin / "quenmar-installer");
  fs::permissions(bin / "quenmar-installer", fs::perms::owner_all, fs::perm_options::add);
  write_file(bin / "resources" / "theme.json",
             R"({"productId":"write","productName":"Tavro Write","productTagline":"Documenti",
                 "identifier":"com.quenmar.write","version":"3.0.0",
                 "installDir":{"windows":"W","macos":"W","linux":"w"}})");
  const std::string command = "xvfb-run -a -s '-screen 0 1280x800x24' " + std::string(TAVRO_INSTALLER_TEST_DIR) +
                              "/window_check.sh '" + (bin / "quenmar-installer").string() + "' '" +
                              (dir / "out").string() + "' > '" + (dir / "out" / "xvfb.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir / "out" / "xvfb.log");
  const std::string result = read_file(dir / "out" / "result.txt");
  ASSERT_NE(result, "no window\n") << read_file(dir / "out" / "installer.log") << read_file(dir / "out" / "xvfb.log");
  // Green: the page received the description from get_theme.
  EXPECT_EQ(result, "#14532D\n") << read_file(dir / "out" / "installer.log");
  EXPECT_EQ(read_file(dir / "out" / "name.txt"), "Tavro by Quenmar - Installer v3.0.0\n");
  const std::string info = read_file(dir / "out" / "xwininfo.txt");
  EXPECT_EQ(field(info, "Width: "), "860");
  EXPECT_EQ(field(info, "Height: "), "560");
  // Centred on the 1280 x 800 screen, with no frame around the page.
  EXPECT_EQ(field(info, "Absolute upper-left X:  "), "210");
  EXPECT_EQ(field(info, "Absolute upper-left Y:  "), "120");
  const std::string shot = read_file(dir / "out" / "shot.png");
  EXPECT_GT(shot.size(), 1000u);
  std::error_code ec;
  fs::remove_all(dir, ec);
#endif
}

}  // namespace
}  // namespace tavro::installer
