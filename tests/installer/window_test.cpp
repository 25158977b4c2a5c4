// The installer program itself on a virtual display: its window opens on the
// embedded page, which loads the product description through the real
// command channel and paints its state; its links to the web go to the
// system's opener, its alert to the window's message box, and the window
// carries the program's icon.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <optional>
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

#if defined(QUENMAR_INSTALLER_PATH) || defined(QUENMAR_INSTALLER_DEVELOPMENT_PATH)
// `program` as bin/quenmar-installer under `dir`, with a product
// description beside it; answers the copy.
fs::path place_installer(const fs::path& dir, const fs::path& program) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin / "resources");
  fs::copy_file(program, bin / "quenmar-installer");
  fs::permissions(bin / "quenmar-installer", fs::perms::owner_all, fs::perm_options::add);
  write_file(bin / "resources" / "theme.json",
             R"({"productId":"write","productName":"Tavro Write","productTagline":"Documenti",
                 "identifier":"com.quenmar.write","version":"3.0.0",
                 "installDir":{"windows":"W","macos":"W","linux":"w"}})");
  return bin / "quenmar-installer";
}
#endif

#ifdef QUENMAR_INSTALLER_DEVELOPMENT_PATH
// The development build, run on a virtual display against the test's
// development server of `page` (the folder dev_page by default); what it
// left is in `dir`/out.
int run_development_window(const fs::path& dir, const std::optional<fs::path>& page) {
  const fs::path installer = place_installer(dir, QUENMAR_INSTALLER_DEVELOPMENT_PATH);
  const std::string command = "xvfb-run -a -s '-screen 0 1280x800x24' " +
                              std::string(TAVRO_INSTALLER_TEST_DIR) + "/dev_window_check.sh '" +
                              installer.string() + "' " + kPython3 + " '" + (dir / "out").string() +
                              "'" + (page ? " '" + page->string() + "'" : std::string()) + " > '" +
                              (dir / "out" / "xvfb.log").string() + "' 2>&1";
  return std::system(command.c_str());
}
#endif

TEST(InstallerWindow, OpensCentredFramelessOnTheEmbeddedPage) {
#ifndef QUENMAR_INSTALLER_PATH
  TAVRO_SKIP_OR_FAIL() << "the installer program is not built (no WebKitGTK 4.1)";
#else
  for (const char* tool : {"xvfb-run", "xdotool", "xwininfo", "import"}) {
    if (!have_program(tool)) TAVRO_SKIP_OR_FAIL() << tool << " is missing";
  }
  const fs::path dir = temp_dir("window");
  fs::create_directories(dir / "out");
  const fs::path installer = place_installer(dir, QUENMAR_INSTALLER_PATH);
  const std::string command = "xvfb-run -a -s '-screen 0 1280x800x24' " +
                              std::string(TAVRO_INSTALLER_TEST_DIR) + "/window_check.sh '" +
                              installer.string() + "' '" + (dir / "out").string() + "' > '" +
                              (dir / "out" / "xvfb.log").string() + "' 2>&1";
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
  fs::create_directories(dir / "out");
  ASSERT_EQ(run_development_window(dir, std::nullopt), 0) << read_file(dir / "out" / "xvfb.log");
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
  // A granted toolkit command is carried out.
  EXPECT_EQ(json::to_string(*r->get("granted")), R"({"ok":"a"})");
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
// Every toolkit command the window grants, called by a page of its own
// origin, is carried out by the same window operations as the desktop
// program's, or answers why this window cannot; what it does not grant stays
// refused. The page ends the program with the process's exit or the window's
// close.
TEST(InstallerWindow, CarriesOutEveryCommandItGrants) {
#ifndef QUENMAR_INSTALLER_DEVELOPMENT_PATH
  TAVRO_SKIP_OR_FAIL() << "the installer program is not built (no WebKitGTK 4.1)";
#else
  for (const char* tool : {"xvfb-run", "xdotool"}) {
    if (!have_program(tool)) TAVRO_SKIP_OR_FAIL() << tool << " is missing";
  }
  if (!test_support::have_python_modules({})) TAVRO_SKIP_OR_FAIL() << kPython3 << " is missing";
  struct Ending {
    const char* mode;
    const char* status;
  } endings[] = {{"exit", "7\n"}, {"close", "0\n"}};
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.mode);
    const fs::path dir = temp_dir(std::string("commands-") + ending.mode);
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "page");
    fs::copy_file(fs::path(TAVRO_INSTALLER_TEST_DIR) / "commands_page" / "index.html",
                  dir / "page" / "index.html");
    write_file(dir / "page" / "mode.txt", ending.mode);
    // The message box, the open and save dialogs, the report's box.
    write_file(dir / "out" / "dialogs.txt", "ok\n/tmp/scelto.docx\ncancel\nok\n");
    ASSERT_EQ(run_development_window(dir, dir / "page"), 0) << read_file(dir / "out" / "xvfb.log");
    const std::string dialogs = read_file(dir / "out" / "dialogs.log");
    std::vector<json::Value> boxes;
    std::istringstream lines(dialogs);
    for (std::string line; std::getline(lines, line);) {
      auto entry = json::parse(line);
      ASSERT_TRUE(entry) << line;
      boxes.push_back(std::move(*entry));
    }
    ASSERT_EQ(boxes.size(), 4u) << dialogs << read_file(dir / "out" / "installer.log")
                                << read_file(dir / "out" / "server.log");
    EXPECT_EQ(
        json::to_string(boxes[0]),
        R"({"buttons":"ok","dialog":"message","level":"info","text":"Prova","title":"Avviso"})");
    EXPECT_EQ(*boxes[1].get("dialog"), json::Value("open"));
    EXPECT_EQ(*boxes[2].get("dialog"), json::Value("save"));
    EXPECT_EQ(*boxes[2].get("file_name"), json::Value("nota.txt"));
    auto r = json::parse(*boxes[3].get("text")->if_string());
    ASSERT_TRUE(r) << dialogs;
    EXPECT_EQ(r->get("failure"), nullptr) << json::to_string(*r->get("failure"));

    // Every granted command was called; none is a command the window does
    // not carry out.
    for (const auto& key : granted_page_commands()) {
      if (key == "plugin:window|close" || key == "plugin:process|exit") continue;
      if (key == "plugin:menu|popup" && std::string_view(ending.mode) == "close") continue;
      const json::Value* answer = r->get(key);
      ASSERT_NE(answer, nullptr) << key << " was not called";
      if (const json::Value* err = answer->get("err")) {
        const std::string& text = *err->if_string();
        EXPECT_EQ(text.find("is not offered by"), std::string::npos) << key << ": " << text;
        EXPECT_FALSE(text.starts_with("Command refused")) << key << ": " << text;
      }
    }
    struct Reply {
      const char* key;
      const char* answer;  // the reply as JSON: {"ok": value} or {"err": text}
    } replies[] = {
        {"plugin:app|name", R"({"ok":"Tavro Installer"})"},
        {"plugin:app|version", R"({"ok":"3.0.0"})"},
        {"plugin:app|identifier", R"({"ok":"it.quenmar.installer"})"},
        {"plugin:app|supports_multiple_windows", R"({"ok":false})"},
        {"plugin:window|title", R"({"ok":"Tavro by Quenmar - Installer v3.0.0"})"},
        {"plugin:window|get_all_windows", R"({"ok":["main"]})"},
        {"plugin:window|is_decorated", R"({"ok":false})"},
        {"plugin:window|is_resizable", R"({"ok":true})"},
        {"plugin:window|minimize", R"({"ok":null})"},
        {"plugin:window|set_focus", R"({"ok":null})"},
        {"plugin:window|start_dragging", R"({"ok":null})"},
        {"plugin:path|basename", R"({"ok":"relazione"})"},
        {"plugin:path|join", R"({"ok":"/dati/note/a.txt"})"},
        {"plugin:path|normalize", R"({"ok":"/dati/note/a.txt"})"},
        {"plugin:path|extname", R"({"ok":"gz"})"},
        {"plugin:image|size", R"({"ok":{"height":1,"width":2}})"},
        {"plugin:image|rgba", R"({"ok":[255,0,0,255,0,255,0,128]})"},
        {"plugin:menu|text", R"({"ok":"Salva"})"},
        {"plugin:menu|is_enabled", R"({"ok":false})"},
        {"plugin:menu|is_checked", R"({"ok":true})"},
        {"plugin:resources|close", R"({"ok":null})"},
        {"plugin:dialog|message", R"({"ok":"ok"})"},
        {"plugin:dialog|open", R"({"ok":"/tmp/scelto.docx"})"},
        {"plugin:dialog|save", R"({"ok":null})"},
        {"plugin:shell|open", R"({"ok":null})"},
        {"plugin:shell|open mailto",
         R"({"err":"Failed to open mailto:info@example.org: the address does not match ^https?://"})"},
        {"plugin:window|set_title",
         R"j({"err":"Command refused: plugin:window|set_title (not granted to the window main)"})j"},
        {"plugin:window|set_size",
         R"j({"err":"Command refused: plugin:window|set_size (not granted to the window main)"})j"},
        {"plugin:shell|execute",
         R"j({"err":"Command refused: plugin:shell|execute (not granted to the window main)"})j"},
        {"plugin:process|restart",
         R"j({"err":"Command refused: plugin:process|restart (not granted to the window main)"})j"},
        {"plugin:fs|read_file",
         R"j({"err":"Command refused: plugin:fs|read_file (not granted to the window main)"})j"},
    };
    for (const auto& reply : replies) {
      const json::Value* answer = r->get(reply.key);
      ASSERT_NE(answer, nullptr) << reply.key;
      EXPECT_EQ(json::to_string(*answer), reply.answer) << reply.key;
    }
    // A code that is no exit status is refused, and the program goes on.
    const json::Value* bad_exit = r->get("plugin:process|exit bad");
    ASSERT_NE(bad_exit, nullptr);
    ASSERT_NE(bad_exit->get("err"), nullptr) << json::to_string(*bad_exit);
    EXPECT_EQ(read_file(dir / "out" / "shell.log"), "{\"open\":\"https://example.org/notizie\"}\n");
    EXPECT_EQ(read_file(dir / "out" / "exit.txt"), ending.status)
        << read_file(dir / "out" / "installer.log");
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
#endif
}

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
