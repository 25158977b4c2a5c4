// The desktop shell without a window: the page's grant and commands through
// the scripted dialogs and the recording opener, the address rule, the close
// guard's question, and where it reads the unsaved-documents flag.
#include <gtest/gtest.h>

// Asio 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/server/server.h"
#include "core/util/json.h"
#include "desktop/desktop.h"
#include "platform/dialogs.h"
#include "platform/shell.h"

namespace tavro::desktop {
namespace {

namespace fs = std::filesystem;

fs::path temp_dir(const std::string& tag) {
  fs::path dir =
      fs::temp_directory_path() / ("tavro-desktop-" + tag + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<json::Value> read_log(const fs::path& path) {
  std::vector<json::Value> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto value = json::parse(line);
    EXPECT_TRUE(value) << line;
    if (value) lines.push_back(*value);
  }
  return lines;
}

// The scripted dialogs and the recording opener, set up for one test.
class ScriptedPlatform {
 public:
  explicit ScriptedPlatform(const std::string& tag, const std::string& answers)
      : dir_(temp_dir(tag)) {
    std::ofstream(dir_ / "script") << answers;
    setenv("TAVRO_DIALOG_SCRIPT", (dir_ / "script").c_str(), 1);
    setenv("TAVRO_DIALOG_LOG", (dir_ / "dialogs.log").c_str(), 1);
    setenv("TAVRO_SHELL_LOG", (dir_ / "shell.log").c_str(), 1);
  }
  ~ScriptedPlatform() {
    unsetenv("TAVRO_DIALOG_SCRIPT");
    unsetenv("TAVRO_DIALOG_LOG");
    unsetenv("TAVRO_SHELL_LOG");
    fs::remove_all(dir_);
  }
  std::vector<json::Value> dialogs() const { return read_log(dir_ / "dialogs.log"); }
  std::vector<json::Value> opened() const { return read_log(dir_ / "shell.log"); }

 private:
  fs::path dir_;
};

// The platform's dialogs and opener, and a window that records what it was asked.
class RecordingHost final : public CommandHost {
 public:
  Result<platform::MessageAnswer> message(const platform::MessageDialogRequest& request) override {
    return platform::run_message_dialog(request);
  }
  Result<platform::DialogAnswer> file_dialog(const platform::FileDialogRequest& request) override {
    return platform::run_file_dialog(request);
  }
  Status open_address(std::string_view address) override {
    return platform::open_with_default_handler(address);
  }
  void close_window() override { actions.push_back("close"); }
  void minimise_window() override { actions.push_back("minimise"); }
  void toggle_maximised() override {
    actions.push_back("toggle");
    maximised = !maximised;
  }
  void focus_window() override { actions.push_back("focus"); }
  void start_dragging() override { actions.push_back("drag"); }
  bool is_maximised() override { return maximised; }

  std::vector<std::string> actions;
  bool maximised = false;
};

constexpr std::string_view kLocal = "http://127.0.0.1:4399";
const CommandCaller kMainPage{"main", "http://127.0.0.1:4399/index.html#/editor"};

Result<std::string> call(CommandHost& host, std::string_view key, std::string_view args = "{}",
                         const CommandCaller& caller = kMainPage) {
  return run_page_command(host, caller, kLocal, key, args);
}

TEST(DesktopGrant, HoldsTheWindowsQueriesActionsDialogsAndOpenerOnly) {
  const auto& keys = granted_commands();
  EXPECT_EQ(keys.size(), 101u);
  for (const auto& key : keys) EXPECT_TRUE(key.starts_with("plugin:")) << key;
  for (const char* key :
       {"plugin:window|close", "plugin:window|minimize", "plugin:window|set_focus",
        "plugin:window|start_dragging", "plugin:window|toggle_maximize", "plugin:window|title",
        "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save", "plugin:shell|open",
        "plugin:app|name", "plugin:app|version", "plugin:event|listen", "plugin:menu|popup"}) {
    EXPECT_TRUE(is_granted(key)) << key;
  }
}

TEST(DesktopGrant, RefusesEveryOtherCommandWithoutRunningIt) {
  ScriptedPlatform scripted("refused", "yes\n");
  RecordingHost host;
  for (const char* key : {"plugin:window|set_size",
                          "plugin:window|set_title",
                          "plugin:window|hide",
                          "plugin:window|show",
                          "plugin:window|set_position",
                          "plugin:window|create",
                          "plugin:webview|create_webview_window",
                          "plugin:webview|print",
                          "plugin:app|exit",
                          "plugin:process|exit",
                          "plugin:shell|execute",
                          "plugin:shell|spawn",
                          "plugin:shell|kill",
                          "plugin:shell|stdin_write",
                          "plugin:fs|read_file",
                          "plugin:dialog|ask",
                          "plugin:window|close ",
                          "plugin:Window|close",
                          "window|close",
                          "close",
                          ""}) {
    auto answer = call(
        host, key, R"({"program":"sh","args":["-c","touch /tmp/x"],"path":"https://example.org"})");
    ASSERT_FALSE(answer) << key;
    EXPECT_TRUE(answer.error().starts_with("Command refused: ")) << answer.error();
  }
  EXPECT_TRUE(host.actions.empty());
  EXPECT_TRUE(scripted.dialogs().empty());
  EXPECT_TRUE(scripted.opened().empty());
}

TEST(DesktopGrant, HoldsOnlyForTheMainWindowOnTheProgramsOwnPages) {
  RecordingHost host;
  struct Case {
    CommandCaller caller;
    bool allowed;
  };
  const Case cases[] = {
      {{"main", "http://127.0.0.1:4399/"}, true},
      {{"main", "HTTP://127.0.0.1:4399/other/page?x=1"}, true},
      {{"second", "http://127.0.0.1:4399/"}, false},
      {{"", "http://127.0.0.1:4399/"}, false},
      {{"main", "https://example.org/"}, false},
      {{"main", "http://127.0.0.1:43990/"}, false},
      {{"main", "http://localhost:5173/"}, false},
      {{"main", "http://127.0.0.1:4399@evil.example/"}, false},
      {{"main", "about:blank"}, false},
      {{"main", ""}, false},
  };
  for (const auto& c : cases) {
    auto answer = call(host, "plugin:window|minimize", "{}", c.caller);
    EXPECT_EQ(answer.has_value(), c.allowed) << c.caller.window_label << " " << c.caller.page_url;
  }
  EXPECT_EQ(host.actions, (std::vector<std::string>{"minimise", "minimise"}));
}

TEST(DesktopGrant, EachOfferedCommandWorksThroughTheScriptedPlatform) {
  ScriptedPlatform scripted("allowed", "no\n/home/u/Relazione.docx\ncancel\n/home/u/Copia.xlsx\n");
  RecordingHost host;
  EXPECT_EQ(call(host, "plugin:app|name").value_or("?"), "\"Tavro\"");
  EXPECT_EQ(call(host, "plugin:app|version").value_or("?"), "\"3.0.0\"");
  EXPECT_EQ(call(host, "plugin:window|title").value_or("?"), "\"Tavro by Quenmar\"");

  EXPECT_EQ(
      call(host, "plugin:dialog|message",
           R"({"message":"Salvare prima?","title":"Tavro","kind":"warning","buttons":"yes_no"})")
          .value_or("?"),
      "\"no\"");
  EXPECT_EQ(call(host, "plugin:dialog|open",
                 R"({"title":"Apri","filters":[{"name":"Documenti","extensions":["docx","odt"]}]})")
                .value_or("?"),
            "\"/home/u/Relazione.docx\"");
  EXPECT_EQ(call(host, "plugin:dialog|open", "{}").value_or("?"), "null");
  EXPECT_EQ(call(host, "plugin:dialog|save", R"({"title":"Salva","defaultPath":"Copia.xlsx"})")
                .value_or("?"),
            "\"/home/u/Copia.xlsx\"");
  const auto dialogs = scripted.dialogs();
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_EQ(
      json::to_string(dialogs[0]),
      R"({"buttons":"yes_no","dialog":"message","level":"warning","text":"Salvare prima?","title":"Tavro"})");
  EXPECT_EQ(
      json::to_string(dialogs[1]),
      R"({"dialog":"open","file_name":null,"filters":[{"extensions":["docx","odt"],"label":"Documenti"}],"title":"Apri"})");
  EXPECT_EQ(json::to_string(dialogs[3]),
            R"({"dialog":"save","file_name":"Copia.xlsx","filters":[],"title":"Salva"})");

  EXPECT_EQ(
      call(host, "plugin:shell|open", R"({"path":"https://example.org/a?b=1"})").value_or("?"),
      "null");
  EXPECT_EQ(
      call(host, "plugin:shell|open", R"({"path":"mailto:info@quenmar.example"})").value_or("?"),
      "null");
  const auto opened = scripted.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(json::to_string(opened[0]), R"({"open":"https://example.org/a?b=1"})");
  EXPECT_EQ(json::to_string(opened[1]), R"({"open":"mailto:info@quenmar.example"})");

  for (const char* key :
       {"plugin:window|close", "plugin:window|minimize", "plugin:window|toggle_maximize",
        "plugin:window|set_focus", "plugin:window|start_dragging"}) {
    EXPECT_EQ(call(host, key).value_or("?"), "null") << key;
  }
  EXPECT_EQ(host.actions,
            (std::vector<std::string>{"close", "minimise", "toggle", "focus", "drag"}));
  EXPECT_EQ(call(host, "plugin:window|is_maximized").value_or("?"), "true");
}

TEST(DesktopGrant, BadArgumentsAndUnofferedCommandsAreErrorsNotCrashes) {
  ScriptedPlatform scripted("arguments", "");
  RecordingHost host;
  const std::pair<const char*, const char*> cases[] = {
      {"plugin:dialog|message", "{}"},
      {"plugin:dialog|message", R"({"message":7})"},
      {"plugin:dialog|message", R"({"message":"x","buttons":"maybe"})"},
      {"plugin:dialog|open", R"({"filters":"docx"})"},
      {"plugin:dialog|open", R"({"filters":[{"name":"x","extensions":[1]}]})"},
      {"plugin:dialog|save", R"({"defaultPath":3})"},
      {"plugin:shell|open", "{}"},
      {"plugin:shell|open", R"({"path":["https://example.org"]})"},
      {"plugin:shell|open", "[\"https://example.org\"]"},
      {"plugin:shell|open", "{\"path\":"},
      {"plugin:menu|popup", "{}"},
  };
  for (const auto& [key, args] : cases) {
    auto answer = call(host, key, args);
    EXPECT_FALSE(answer) << key << " " << args;
  }
  EXPECT_TRUE(scripted.dialogs().empty());
  EXPECT_TRUE(scripted.opened().empty());
}

TEST(DesktopShellOpen, OpensOnlyWellFormedMailPhoneAndWebAddresses) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org", true},
      {"http://ex", true},
      {"https://ab", true},
      {"https://example.org:8443/a/b?c=d&e=%20f#g", true},
      {"http://[::1]:8080/", false},  // the rule wants a word character first
      {"mailto:ab", true},
      {"mailto:info@quenmar.example?subject=Ciao%20Tavro", true},
      {"tel:0612345678", true},
      {"tel:_1", true},
      {"https://a", false},          // one character after the slashes
      {"mailto:a", false},           // one character after the colon
      {"tel:+390612345678", false},  // a plus sign is no word character
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"HTTPS://example.org", false},
      {"https:example.org", false},
      {"https:///example.org", false},
      {" https://example.org", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n--help", false},
      {"https://example.org/\"$(id)\"", false},
      {"https://example.org/`id`", false},
      {"https://example.org\\@evil", false},
      {"https://user:pw@example.org/", false},
      {"https://bank.example@evil.example/", false},
      {"https://exa mple.org", false},
      {"https://example.org:99999/", false},
      {"https://example.org:/", false},
      {"https://%65xample.org", false},
      {"https://esempio.it/\xc3\xa8", false},  // unescaped non-ASCII
      {"", false},
      {"-https://example.org", false},
      {"tel:06 1234", false},
  };
  for (const auto& c : cases) {
    auto checked = check_openable_address(c.address);
    EXPECT_EQ(checked.has_value(), c.allowed)
        << "[" << c.address << "] " << (checked ? "" : checked.error().text());
    if (!checked) {
      EXPECT_TRUE(checked.error().starts_with("Address refused: ")) << checked.error();
    }
  }
}

TEST(DesktopShellOpen, ARefusedAddressNeverReachesTheOpener) {
  ScriptedPlatform scripted("shell", "");
  RecordingHost host;
  for (const char* address :
       {"file:///etc/passwd", "https://a", "tel:+39", "https://x.example/ ; rm -rf ~"}) {
    json::Value args;
    args["path"] = address;
    auto answer = call(host, "plugin:shell|open", json::to_string(args));
    ASSERT_FALSE(answer) << address;
    EXPECT_TRUE(answer.error().starts_with("Address refused: ")) << answer.error();
  }
  EXPECT_TRUE(scripted.opened().empty());
}

TEST(DesktopCloseGuard, AsksOnlyWithUnsavedDocumentsAndClosesOnlyOnYes) {
  struct Case {
    const char* answer;
    bool closes;
  };
  const Case cases[] = {
      {"yes", true}, {"no", false}, {"cancel", false}, {"", false}, {"fail no display", false},
      {"ok", false},
  };
  for (const auto& c : cases) {
    ScriptedPlatform scripted("guard", std::string(c.answer) + "\n");
    EXPECT_EQ(close_guard(true), c.closes) << c.answer;
    const auto dialogs = scripted.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(
        json::to_string(dialogs[0]),
        R"({"buttons":"yes_no","default":"no","dialog":"message","level":"warning","text":"Ci sono documenti con modifiche non salvate in Tavro.\nChiudere comunque senza salvare?","title":"Modifiche non salvate - Tavro by Quenmar"})");
  }
  ScriptedPlatform scripted("guard-clean", "no\n");
  EXPECT_TRUE(close_guard(false));
  EXPECT_TRUE(scripted.dialogs().empty());
  // Stateless: every request asks again.
  ScriptedPlatform again("guard-again", "no\nno\nyes\n");
  EXPECT_FALSE(close_guard(true));
  EXPECT_FALSE(close_guard(true));
  EXPECT_TRUE(close_guard(true));
  EXPECT_EQ(again.dialogs().size(), 3u);
}

uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// A loopback listener that answers every connection with fixed bytes.
class FixedAnswer {
 public:
  explicit FixedAnswer(std::string reply)
      : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    port = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, reply = std::move(reply)] {
      boost::system::error_code error;
      auto socket = acceptor_.accept(error);
      if (error) return;
      char buffer[4096];
      socket.read_some(boost::asio::buffer(buffer), error);
      boost::asio::write(socket, boost::asio::buffer(reply), error);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    });
  }
  ~FixedAnswer() { thread_.join(); }
  uint16_t port = 0;

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(DesktopUnsavedFlag, IsReadOverHttpFromTheServiceOnThePort) {
  const fs::path data = temp_dir("flag-data");
  setenv("TAVRO_DATA_DIR", data.c_str(), 1);
  const uint16_t port = free_port();
  std::thread([port] {
    (void)server::start_tavro_http_server("127.0.0.1:" + std::to_string(port), std::nullopt, false);
  }).detach();
  ASSERT_TRUE(wait_until_listening(port, std::chrono::seconds(20)));
  server::set_unsaved_dirty_tabs(true);
  auto dirty = read_service_flag(port, kFlagReadTimeout);
  ASSERT_TRUE(dirty) << dirty.error();
  EXPECT_EQ(*dirty, std::optional<bool>(true));
  server::set_unsaved_dirty_tabs(false);
  dirty = read_service_flag(port, kFlagReadTimeout);
  ASSERT_TRUE(dirty) << dirty.error();
  EXPECT_EQ(*dirty, std::optional<bool>(false));
}

TEST(DesktopUnsavedFlag, NothingListeningIsNoFlagAndAStrangeAnswerIsAnError) {
  const uint16_t port = free_port();
  auto none = read_service_flag(port, kFlagReadTimeout);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(wait_until_listening(port, std::chrono::milliseconds(100)));

  for (const char* reply :
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n{\"ok\":1}\n",
        "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
        "not http at all\r\n\r\n"}) {
    FixedAnswer other(reply);
    auto flag = read_service_flag(other.port, kFlagReadTimeout);
    EXPECT_FALSE(flag) << reply;
  }
}

TEST(DesktopFrontEnd, ComesFromTheServiceUnlessTheDevelopmentSettingSaysOtherwise) {
  unsetenv("TAVRO_DESKTOP_DEV");
  EXPECT_EQ(front_end_url(), "http://127.0.0.1:4399/");
  setenv("TAVRO_DESKTOP_DEV", "yes", 1);
  EXPECT_EQ(front_end_url(), "http://127.0.0.1:4399/");
  setenv("TAVRO_DESKTOP_DEV", "1", 1);
  EXPECT_EQ(front_end_url(), "http://localhost:5173/");
  unsetenv("TAVRO_DESKTOP_DEV");
  EXPECT_EQ(url_origin("http://localhost:5173/"), "http://localhost:5173");
  EXPECT_EQ(url_origin("HTTP://127.0.0.1:4399/x?y#z"), "http://127.0.0.1:4399");
  EXPECT_EQ(url_origin("about:blank"), "");
  EXPECT_EQ(kContentSecurityPolicy.size(), 287u);
}

}  // namespace
}  // namespace tavro::desktop
