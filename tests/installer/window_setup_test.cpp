// What the installer hands its window: the embedded page with its policy and
// script hashes, the shell's open command behind links to the web, and the
// stored icon.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "installer/assets.h"
#include "installer/page_script.h"
#include "installer/window_icon.h"
#include "platform/dialogs.h"
#include "platform/page_commands.h"
#include "platform/shell.h"
#include "platform/webview_grants.h"
#include "test_support.h"

namespace tavro::installer {
namespace {

using namespace test;

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "blob:; "
    "connect-src 'self' https:; object-src 'none'";

// OpenSSL's own SHA-256 of the bytes, as a policy source.
std::string openssl_hash_source(std::string_view bytes) {
  const fs::path dir = temp_dir("hash");
  write_file(dir / "script.js", bytes);
  const std::string command =
      "openssl dgst -sha256 -binary '" + (dir / "script.js").string() + "' | openssl base64 -A";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return "'sha256-" + out + "'";
}

TEST(InstallerAssets, TenFilesOfThePageBuildAndTheScriptHashOfTheWholeProgram) {
  std::set<std::string> keys;
  for (size_t i = 0; i < kEmbeddedAssetCount; ++i)
    keys.insert(std::string(kEmbeddedAssets[i].path));
  ASSERT_EQ(keys.size(), 10u);
  for (const char* font :
       {"/fonts/Geist-Regular.woff2", "/fonts/Geist-Medium.woff2", "/fonts/Geist-SemiBold.woff2",
        "/fonts/Geist-Bold.woff2", "/fonts/Geist-Black.woff2", "/fonts/GeistMono-Regular.woff2",
        "/fonts/GeistMono-Medium.woff2", "/index.html"}) {
    EXPECT_TRUE(keys.contains(font)) << font;
  }
  size_t scripts = 0, sheets = 0;
  for (const auto& key : keys) {
    scripts += key.starts_with("/assets/index-") && key.ends_with(".js");
    sheets += key.starts_with("/assets/index-") && key.ends_with(".css");
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(sheets, 1u);

  // One hash for the whole program, that of the script the window puts into
  // every page, and none of the page's own: it has no inline script.
  ASSERT_EQ(kGlobalScriptHashCount, 1u);
  EXPECT_EQ(kGlobalScriptHashes[0], openssl_hash_source(installer_page_script()));
  EXPECT_NE(installer_page_script().find(platform::kLinkClickScript), std::string::npos);
  EXPECT_NE(installer_page_script().find(platform::kAlertScript), std::string::npos);
  for (size_t i = 0; i < kPageScriptHashCount; ++i)
    EXPECT_NE(kPageScriptHashes[i].path, "/index.html");

  auto page = find_embedded_asset("/", kPolicy);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_NE(page->bytes.find("<div id=\"root\"></div>"), std::string::npos) << page->bytes;
  EXPECT_EQ(page->content_security_policy, "default-src 'self'; script-src 'self' " +
                                               std::string(kGlobalScriptHashes[0]) +
                                               "; style-src 'self' 'unsafe-inline'; img-src 'self' "
                                               "data: blob:; connect-src 'self' https:; "
                                               "object-src 'none'");
  auto font = find_embedded_asset("/fonts/Geist-Bold.woff2?v=1", kPolicy);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->content_type, "font/woff2");
  EXPECT_EQ(font->bytes.substr(0, 4), "wOF2");
  EXPECT_EQ(font->content_security_policy, "");
  EXPECT_FALSE(find_embedded_asset("/../index.html", kPolicy));
}

TEST(InstallerAssets, HashesGoIntoTheScriptDirectiveOfAPagePolicy) {
  const std::string hash(kGlobalScriptHashes[0]);
  struct Case {
    std::string_view policy, path;
    std::string served;
  } cases[] = {
      {"default-src 'self'; script-src 'self'", "/index.html",
       "default-src 'self'; script-src 'self' " + hash},
      {"default-src 'self' ;  script-src 'self' ;", "/index.html#x",
       "default-src 'self'; script-src 'self' " + hash},
      // No script directive: one is made from the default sources.
      {"default-src 'self'; object-src 'none'", "/index.html",
       "default-src 'self'; object-src 'none'; script-src 'self' " + hash},
      // Nothing restricts scripts, so nothing is added.
      {"object-src 'none'", "/index.html", "object-src 'none'"},
      {"default-src 'self'", "/assets/app.js", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_content_security_policy(c.policy, c.path), c.served) << c.policy;
}

// The page's calls go on only from the installer's own page, and its
// toolkit commands only when the window grants them.
TEST(InstallerPageChannel, AnswersOnlyItsOwnOriginAndItsGrant) {
  const std::string embedded = platform::url_origin(kEmbeddedPageUrl);
  const std::string development = platform::url_origin(kDevelopmentPageUrl);
  EXPECT_EQ(embedded, "quenmar://app");
  EXPECT_EQ(development, "http://127.0.0.1:1490");
  struct Case {
    std::string_view page, origin, name;
    bool allowed;
  } cases[] = {
      {"quenmar://app/index.html", embedded, "get_theme", true},
      {"quenmar://app/index.html?mode=uninstall", embedded, "start_uninstall", true},
      {"QUENMAR://APP/index.html", embedded, "plugin:window|minimize", true},
      // A name the dispatcher does not know is its to decline.
      {"quenmar://app/index.html", embedded, "Get_Theme", true},
      {"quenmar://app/index.html", embedded, "plugin:window|close", true},
      {"quenmar://app/index.html", embedded, "plugin:window|is_maximized", true},
      {"quenmar://app/index.html", embedded, "plugin:window|internal_toggle_maximize", true},
      {"quenmar://app/index.html", embedded, "plugin:dialog|message", true},
      {"quenmar://app/index.html", embedded, "plugin:process|exit", true},
      {"quenmar://app/index.html", embedded, "plugin:shell|open", true},
      {"quenmar://app/index.html", embedded, "plugin:path|join", true},
      {"quenmar://app/index.html", embedded, "plugin:window|set_title", false},
      {"quenmar://app/index.html", embedded, "plugin:window|set_size", false},
      {"quenmar://app/index.html", embedded, "plugin:shell|execute", false},
      {"quenmar://app/index.html", embedded, "plugin:process|restart", false},
      {"quenmar://app/index.html", embedded, "plugin:fs|read_file", false},
      {"https://example.org/", embedded, "get_theme", false},
      {"quenmar://other/index.html", embedded, "get_theme", false},
      {"http://127.0.0.1:1490/", embedded, "get_theme", false},
      {"", embedded, "get_theme", false},
      {"about:blank", embedded, "start_install", false},
      {"http://127.0.0.1:1490/", development, "start_install", true},
      {"http://127.0.0.1:1490/altro.html?x", development, "plugin:window|close", true},
      {"http://localhost:1490/", development, "get_theme", false},
      {"http://127.0.0.1:1491/", development, "get_theme", false},
      {"quenmar://app/index.html", development, "get_theme", false},
      {"quenmar://app/index.html", "", "get_theme", false},
  };
  for (const auto& c : cases) {
    auto allowed = check_page_call(c.page, c.origin, c.name);
    EXPECT_EQ(allowed.has_value(), c.allowed) << c.page << " " << c.name;
    if (!allowed) {
      EXPECT_TRUE(allowed.error().starts_with("Command refused: ")) << allowed.error();
    }
  }
  EXPECT_EQ(granted_page_commands().size(), 92u + 5u + 3u + 1u + 1u);
}

// The page's toolkit commands as the window carries them out, on the
// platform's (scripted) dialogs and (recording) opener, without a window.
class DialogsOnlyHost final : public platform::CommandHost {
 public:
  DialogsOnlyHost() : platform::CommandHost(page_app()) {}
  Result<platform::MessageAnswer> message(const platform::MessageDialogRequest& request) override {
    return platform::run_message_dialog(request);
  }
  Result<platform::DialogAnswer> file_dialog(const platform::FileDialogRequest& request) override {
    return platform::run_file_dialog(request);
  }
  Status open_address(std::string_view address) override {
    return platform::open_with_default_handler(address);
  }
  void close_window() override {}
  void minimise_window() override {}
  void toggle_maximised() override {}
  void focus_window() override {}
  void start_dragging() override {}
  bool is_maximised() override { return false; }
};

Result<std::string> page_call(std::string_view key, std::string_view args) {
  static DialogsOnlyHost host;
  const platform::CommandCaller caller{"main", std::string(kEmbeddedPageUrl)};
  return platform::run_page_command(host, caller, platform::url_origin(kEmbeddedPageUrl), key,
                                    args);
}

Result<std::string> run_shell_open(std::string_view args) {
  return page_call("plugin:shell|open", args);
}

Result<std::string> run_dialog_message(std::string_view args) {
  return page_call("plugin:dialog|message", args);
}

TEST(InstallerShellOpen, OnlyWebAddressesReachTheSystemsOpener) {
  const fs::path dir = temp_dir("shell");
  const fs::path log = dir / "shell.log";
  setenv(std::string(platform::kShellLogVariable).c_str(), log.c_str(), 1);
  struct Case {
    std::string_view args;
    bool opened;
  } cases[] = {
      {R"({"path":"https://example.org/a?b=1"})", true},
      {R"({"path":"http://127.0.0.1:8080/"})", true},
      {R"({"path":"mailto:info@example.org"})", false},
      {R"({"path":"tel:+390612345678"})", false},
      {R"({"path":"HTTPS://example.org/"})", false},
      {R"j({"path":"javascript:alert(1)"})j", false},
      {R"({"path":" https://example.org/"})", false},
      {R"({"path":42})", false},
      {R"({})", false},
  };
  std::string expected;
  for (const auto& c : cases) {
    auto answer = run_shell_open(c.args);
    EXPECT_EQ(answer.has_value(), c.opened) << c.args;
    if (c.opened) {
      EXPECT_EQ(*answer, "null");
      auto args = json::parse(c.args);
      expected += "{\"open\":\"" + *args->get("path")->if_string() + "\"}\n";
    } else if (!answer) {
      EXPECT_FALSE(answer.error().empty());
    }
  }
  auto refused = run_shell_open(R"({"path":"mailto:info@example.org"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Failed to open mailto:info@example.org: the address does not match ^https?://");
  unsetenv(std::string(platform::kShellLogVariable).c_str());
  EXPECT_EQ(read_file(log), expected);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(InstallerDialogMessage, ThePagesAlertBecomesAnInformationBoxWithOneButton) {
  const fs::path dir = temp_dir("alert");
  write_file(dir / "script.txt", "ok\nfail no display\n");
  setenv(std::string(platform::kDialogScriptVariable).c_str(), (dir / "script.txt").c_str(), 1);
  setenv(std::string(platform::kDialogLogVariable).c_str(), (dir / "dialogs.log").c_str(), 1);
  // The box's answer: the button pressed.
  EXPECT_EQ(run_dialog_message(R"({"message":"Spazio insufficiente"})").value_or(""), "\"ok\"");
  auto failed = run_dialog_message(R"({"message":"x","title":"Avviso"})");
  EXPECT_FALSE(failed);
  EXPECT_FALSE(run_dialog_message(R"({"message":3})"));
  unsetenv(std::string(platform::kDialogScriptVariable).c_str());
  unsetenv(std::string(platform::kDialogLogVariable).c_str());
  EXPECT_EQ(read_file(dir / "dialogs.log"),
            "{\"buttons\":\"ok\",\"dialog\":\"message\",\"level\":\"info\",\"text\":\"Spazio "
            "insufficiente\","
            "\"title\":\"Tavro Installer\"}\n"
            "{\"buttons\":\"ok\",\"dialog\":\"message\",\"level\":\"info\",\"text\":\"x\","
            "\"title\":\"Avviso\"}\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(InstallerWindowIcon, SixteenBySixteenRgbaWithTransparentCorners) {
  ASSERT_EQ(sizeof kWindowIcon, 1024u);
  auto alpha = [](int x, int y) { return kWindowIcon[static_cast<size_t>(y * 16 + x) * 4 + 3]; };
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}})
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  EXPECT_EQ(alpha(8, 8), 255);
  size_t opaque = 0;
  for (size_t i = 3; i < kWindowIcon.size(); i += 4) opaque += kWindowIcon[i] == 255;
  EXPECT_GT(opaque, 200u);
}

}  // namespace
}  // namespace tavro::installer
