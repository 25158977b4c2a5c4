// The installer program itself on a virtual display: its window opens on the
// embedded page, which loads the product description through the real
// command channel and paints its state; its links to the web go to the
// system's opener, its alert to the window's message box, and the window
// carries the program's icon.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <regex>
#include <set>
#include <sstream>

#include "installer/window_icon.h"
#include "support/outside_tools.h"
#include "test_support.h"

namespace tavro::installer {
namespace {

using namespace test;
using test_support::have_program;
using test_support::kPython3;

std::string field(const std::string& text, const std::string& name) {
  size_t at = text.find(name);
  if (at == std::string::npos) return "";
  std::string rest = text.substr(at + name.size());
  return rest.substr(0, rest.find('\n'));
}

TEST(InstallerWindow, OpensCentredFramelessOnTheEmbeddedPage) {
#ifndef QUENMAR_INSTALLER_PATH
  TAVRO_SKIP_OR_FAIL() << "the installer program is not built (no WebKitGTK 4.1)";
#else
  for (const char* tool : {"xvfb-run", "xdotool", "xwininfo", "import"}) {
    if (!have_program(tool)) TAVRO_SKIP_OR_FAIL() << tool << " is missing";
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
  const std::string command =
      "xvfb-run -a -s '-screen 0 1280x800x24' " + std::string(TAVRO_INSTALLER_TEST_DIR) +
      "/window_check.sh '" + (bin / "quenmar-installer").string() + "' '" + (dir / "out").string() +
      "' > '" + (dir / "out" / "xvfb.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir / "out" / "xvfb.log");
  const std::string result = read_file(dir / "out" / "result.txt");
  ASSERT_NE(result, "no window\n")
      << read_file(dir / "out" / "installer.log") << read_file(dir / "out" / "xvfb.log");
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

  // The page clicked a link to the web (on an element inside it) and one to
  // mail, both with target "_blank": only the web address reached the
  // system's opener, the mail one was refused, and the page stayed (it
  // painted its colour after the clicks).
  EXPECT_EQ(read_file(dir / "out" / "shell.log"), "{\"open\":\"https://example.org/notizie\"}\n")
      << read_file(dir / "out" / "installer.log");

  // The page's alert became the window's own message box.
  EXPECT_EQ(read_file(dir / "out" / "dialogs.log"),
            "{\"buttons\":\"ok\",\"dialog\":\"message\",\"level\":\"info\",\"text\":\"Benvenuto in "
            "Tavro Write\","
            "\"title\":\"Tavro Installer\"}\n");

  // The icon as the X server holds it: 16 x 16, then one ARGB number a pixel.
  std::vector<unsigned long> icon;
  const std::string icon_text = read_file(dir / "out" / "icon.txt");
  const std::regex number("\\b\\d+\\b");
  for (auto it = std::sregex_iterator(icon_text.begin(), icon_text.end(), number);
       it != std::sregex_iterator(); ++it) {
    icon.push_back(std::stoul(it->str()));
  }
  ASSERT_EQ(icon.size(), 2u + 256u) << icon_text;
  EXPECT_EQ(icon[0], 16u);
  EXPECT_EQ(icon[1], 16u);
  for (size_t i = 0; i < 256; ++i) {
    const unsigned char* p = kWindowIcon.data() + i * 4;
    const unsigned long argb = (static_cast<unsigned long>(p[3]) << 24) |
                               (static_cast<unsigned long>(p[0]) << 16) |
                               (static_cast<unsigned long>(p[1]) << 8) | p[2];
    // A transparent pixel's colour does not matter.
    if (p[3] == 0) {
      EXPECT_EQ(icon[2 + i] >> 24, 0u) << "pixel " << i;
    } else {
      EXPECT_EQ(icon[2 + i], argb) << "pixel " << i;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
#endif
}

// A development build opens the page from the development server on the
// loopback interface, port 1490 (here a server of the test's own): the
// page's calls are answered for that origin, within the grant, and refused
// once the window shows a page of another origin.
TEST(InstallerWindow, DevelopmentBuildOpensTheDevelopmentServerAndAnswersOnlyItsOrigin) {
#ifndef QUENMAR_INSTALLER_DEVELOPMENT_PATH
  TAVRO_SKIP_OR_FAIL() << "the installer program is not built (no WebKitGTK 4.1)";
#else
  for (const char* tool : {"xvfb-run", "xdotool"}) {
    if (!have_program(tool)) TAVRO_SKIP_OR_FAIL() << tool << " is missing";
  }
  if (!test_support::have_python_modules({})) TAVRO_SKIP_OR_FAIL() << kPython3 << " is missing";
  const fs::path dir = temp_dir("development");
  const fs::path bin = dir / "bin";
  fs::create_directories(dir / "out");
  fs::create_directories(bin);
  fs::copy_file(QUENMAR_INSTALLER_DEVELOPMENT_PATH, bin / "quenmar-installer");
  write_file(bin / "resources" / "theme.json",
             R"({"productId":"write","productName":"Tavro Write","productTagline":"Documenti",
                 "identifier":"com.quenmar.write","version":"3.0.0",
                 "installDir":{"windows":"W","macos":"W","linux":"w"}})");
  fs::permissions(bin / "quenmar-installer", fs::perms::owner_all, fs::perm_options::add);
  const std::string command =
      "xvfb-run -a -s '-screen 0 1280x800x24' " + std::string(TAVRO_INSTALLER_TEST_DIR) +
      "/dev_window_check.sh '" + (bin / "quenmar-installer").string() + "' " + kPython3 + " '" +
      (dir / "out").string() + "' > '" + (dir / "out" / "xvfb.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir / "out" / "xvfb.log");
  const std::string asked = read_file(dir / "out" / "server.log");
  ASSERT_NE(asked.find("/?mode=uninstall\n"), std::string::npos)
      << "the window did not open the development server: " << asked
      << read_file(dir / "out" / "server.out") << read_file(dir / "out" / "installer.log");
  EXPECT_EQ(read_file(dir / "out" / "name.txt"), "Tavro by Quenmar - Installer v3.0.0\n");

  // What the page at the window's own origin got.
  const std::string dialogs = read_file(dir / "out" / "dialogs.log");
  auto entry = json::parse(dialogs.substr(0, dialogs.find('\n')));
  ASSERT_TRUE(entry) << dialogs;
  auto r = json::parse(*entry->get("text")->if_string());
  ASSERT_TRUE(r) << dialogs;
  EXPECT_EQ(json::to_string(*r->get("search")), R"("?mode=uninstall")");
  EXPECT_EQ(json::to_string(*r->get("theme")), R"("Tavro Write")");
  EXPECT_EQ(json::to_string(*r->get("maximised")), R"({"ok":false})");
  EXPECT_EQ(
      json::to_string(*r->get("unoffered")),
      R"({"err":"Command unavailable: plugin:path|join is not offered by the installer's window"})");
  EXPECT_EQ(
      json::to_string(*r->get("refused")),
      R"j({"err":"Command refused: plugin:window|set_title (not granted to the window main)"})j");
  EXPECT_EQ(json::to_string(*r->get("unknown")), R"({"err":"Command get_Theme not found"})");

  // The page of another origin was refused.
  EXPECT_NE(asked.find("/report?Command refused: get_theme (the page is not the installer's own)"),
            std::string::npos)
      << asked;
  std::error_code ec;
  fs::remove_all(dir, ec);
#endif
}

// A large installation in the program's own window (40,001 files): at every
// moment sampled the bar on the screen stands where the percentage beside it
// says, and the percentage moves on while the files are unpacked.
TEST(InstallerWindow, ProgressBarAgreesWithItsNumberThroughALargeInstall) {
#ifndef QUENMAR_INSTALLER_WITH_PAGE_PATH
  TAVRO_SKIP_OR_FAIL() << "the installer program with its page is not built (no WebKitGTK 4.1, or "
                          "no npm with installer/ui/node_modules)";
#else
  for (const char* tool : {"xvfb-run", "xdotool", "zstd"}) {
    if (!have_program(tool)) TAVRO_SKIP_OR_FAIL() << tool << " is missing";
  }
  if (!test_support::have_python_modules({})) TAVRO_SKIP_OR_FAIL() << kPython3 << " is missing";
  const fs::path dir = temp_dir("progress");
  const std::string command = "xvfb-run -a -s '-screen 0 1280x800x24' " + std::string(kPython3) +
                              " '" + std::string(TAVRO_INSTALLER_TEST_DIR) +
                              "/window_progress.py' '" + QUENMAR_INSTALLER_WITH_PAGE_PATH + "' '" +
                              dir.string() + "' '" + (dir / "result.json").string() + "' > '" +
                              (dir / "xvfb.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir / "xvfb.log");
  auto result = json::parse(read_file(dir / "result.json"));
  ASSERT_TRUE(result) << read_file(dir / "xvfb.log");
  const auto* error = result->get("error");
  ASSERT_TRUE(error && error->is_null())
      << json::to_string(*result) << read_file(dir / "installer.log");
  EXPECT_TRUE(*result->get("done")->if_bool()) << json::to_string(*result);
  // The payload, the uninstaller with its description, the two lists.
  EXPECT_EQ(*result->get("installed_files")->as_u64(), 40001u + 2u + 2u);
  EXPECT_NE(*result->get("program_mode")->as_u64() & 0111u, 0u);

  // Moments in the middle of the unpacking, each read while the page held
  // still on the frame it had just drawn and the window showed that frame:
  // the bar on the screen and the bar as laid out stand where the number
  // says. A bar that never shows where the page laid it out leaves fewer
  // than three moments.
  std::set<double> numbers;
  size_t moments = 0;
  for (const auto& sample : *result->get("samples")->if_array()) {
    const double percent = *sample.get("percent")->as_f64();
    if (percent <= 0 || percent >= 85 || !*sample.get("still")->if_bool()) continue;
    ++moments;
    numbers.insert(percent);
    const std::string shown = json::to_string(sample);
    EXPECT_NEAR(*sample.get("bar")->as_f64(), percent, 1.5) << shown;
    EXPECT_NEAR(*sample.get("layout")->as_f64(), percent, 1.0) << shown;
  }
  EXPECT_GE(moments, 3u) << json::to_string(*result);
  // The number moves on while the files are unpacked.
  EXPECT_GE(numbers.size(), 3u) << json::to_string(*result);

  // Before the click, while the form waited: the page, not the web view,
  // moved its endless motions, each still moving on its own clock. The
  // drifts took a step every one to two seconds; the shimmer was drawn a few
  // times while it crossed the button (10 % to 25 % of its cycle).
  const json::Value* motions = result->get("motions");
  ASSERT_TRUE(motions) << json::to_string(*result);
  const std::string seen = json::to_string(*motions);
  EXPECT_EQ(json::to_string(*motions->get("playing")), "[]") << seen;
  EXPECT_EQ(
      json::to_string(*motions->get("names")),
      R"(["blob-drift","dot-drift","glow-breathe","gradient-shift","shimmer","watermark-scroll"])")
      << seen;
  const auto& drift_steps = *motions->get("drift_steps")->if_array();
  EXPECT_GE(drift_steps.size(), 1u) << seen;
  for (const auto& step : drift_steps) {
    EXPECT_GE(*step.as_f64(), 900.0) << seen;
    EXPECT_LE(*step.as_f64(), 2300.0) << seen;
  }
  size_t crossing = 0;
  for (const auto& share : *motions->get("shimmer_shares")->if_array()) {
    if (*share.as_f64() >= 0.095 && *share.as_f64() <= 0.255) ++crossing;
  }
  EXPECT_GE(crossing, 3u) << seen;
  std::error_code ec;
  fs::remove_all(dir, ec);
#endif
}

// Without a display the window cannot be made: one line saying that running
// the application failed, and the exit status of a fatal stop.
TEST(InstallerWindow, StopsWithOneLineAndStatus101WhenTheWindowCannotBeMade) {
#ifndef QUENMAR_INSTALLER_PATH
  TAVRO_SKIP_OR_FAIL() << "the installer program is not built (no WebKitGTK 4.1)";
#else
  const fs::path dir = temp_dir("nodisplay");
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" +
                              std::string(QUENMAR_INSTALLER_PATH) + "' 2> '" +
                              (dir / "err.txt").string() + "' > /dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(read_file(dir / "err.txt"),
            "error while running the installer application: Web view unavailable: no display "
            "(DISPLAY and "
            "WAYLAND_DISPLAY are not set)\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
#endif
}

}  // namespace
}  // namespace tavro::installer
