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
#include "platform/tray_state.h"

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

// A screen of two monitors, the second at 150 %, and a window on it, as a
// host reports them; what the page gets are the toolkit's forms.
class ScreenHost final : public CommandHost {
 public:
  Result<platform::MessageAnswer> message(const platform::MessageDialogRequest&) override {
    messages += 1;
    return platform::MessageAnswer::kOk;
  }
  Result<platform::DialogAnswer> file_dialog(const platform::FileDialogRequest&) override {
    return platform::DialogAnswer{};
  }
  Status open_address(std::string_view) override { return {}; }
  void close_window() override { actions.push_back("close"); }
  void minimise_window() override { actions.push_back("minimise"); }
  void toggle_maximised() override { actions.push_back("toggle"); }
  void focus_window() override {}
  void start_dragging() override {}
  bool is_maximised() override { return false; }
  void emit(std::string_view event, std::string_view payload) override {
    emitted.push_back(std::string(event) + " " + std::string(payload));
  }
  Result<platform::WindowGeometry> geometry() override {
    return platform::WindowGeometry{{{1930, 60}, {2160, 1350}}, {{1920, 20}, {2180, 1400}}, 1.5};
  }
  Result<bool> window_state(platform::WindowState state) override {
    return state == platform::WindowState::kResizable;
  }
  Result<std::vector<platform::MonitorInfo>> monitors() override { return {{left, right}}; }
  Result<std::optional<platform::MonitorInfo>> primary_monitor() override { return left; }
  Result<std::optional<platform::MonitorInfo>> current_monitor() override { return right; }
  Result<std::optional<platform::MonitorInfo>> monitor_at(platform::PhysicalPosition p) override {
    if (p.x >= 0 && p.x < 1920) return left;
    if (p.x >= 1920 && p.x < 5760) return right;
    return std::optional<platform::MonitorInfo>{};
  }
  Status popup_menu(const std::vector<platform::MenuEntry>& entries,
                    std::optional<platform::PhysicalPosition> at,
                    platform::MenuActivation on_activate) override {
    popups.push_back({entries, at});
    // The user picks the last item at once.
    if (!entries.empty()) on_activate(entries.back().command);
    return {};
  }

  platform::MonitorInfo left{"DP-1", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1};
  platform::MonitorInfo right{"DP-2", {{1920, 0}, {3840, 2160}}, {{1920, 0}, {3840, 2100}}, 1.5};
  std::vector<std::string> actions, emitted;
  std::vector<
      std::pair<std::vector<platform::MenuEntry>, std::optional<platform::PhysicalPosition>>>
      popups;
  int messages = 0;
};

TEST(DesktopCommands, AnswerInTheToolkitsFormsWhatTheHostReports) {
  ScreenHost host;
  const std::string right =
      R"({"name":"DP-2","position":{"x":1920,"y":0},"scaleFactor":1.5,"size":{"height":2160,"width":3840},)"
      R"("workArea":{"position":{"x":1920,"y":0},"size":{"height":2100,"width":3840}}})";
  struct Case {
    const char* key;
    const char* args;
    std::string answer;
  } cases[] = {
      {"plugin:window|inner_position", "{}", R"({"x":1930,"y":60})"},
      {"plugin:window|inner_size", R"({"label":"main"})", R"({"height":1350,"width":2160})"},
      {"plugin:window|outer_position", "{}", R"({"x":1920,"y":20})"},
      {"plugin:window|outer_size", "{}", R"({"height":1400,"width":2180})"},
      {"plugin:window|scale_factor", "{}", "1.5"},
      {"plugin:window|is_resizable", "{}", "true"},
      {"plugin:window|is_fullscreen", "{}", "false"},
      {"plugin:window|current_monitor", "{}", right},
      {"plugin:window|monitor_from_point", R"({"x":2000.7,"y":5})", right},
      {"plugin:window|monitor_from_point", R"({"x":-1,"y":5})", "null"},
      {"plugin:window|monitor_from_point", R"({"x":1e300,"y":5})", "null"},
      {"plugin:window|available_monitors", "{}",
       R"([{"name":"DP-1","position":{"x":0,"y":0},"scaleFactor":1.0,"size":{"height":1080,"width":1920},)"
       R"("workArea":{"position":{"x":0,"y":0},"size":{"height":1040,"width":1920}}},)" +
           right + "]"},
      {"plugin:window|title", "{}", R"("Tavro by Quenmar")"},
      {"plugin:app|toolkit_version", "{}", R"("3.0.0")"},
      {"plugin:webview|get_all_webviews", "{}", R"([{"label":"main","windowLabel":"main"}])"},
      {"plugin:path|join", R"({"paths":["/a","b","..","c","d.txt"]})", R"("/a/c/d.txt")"},
      {"plugin:path|join", R"({"paths":["a","/b"]})", R"("/b")"},
      {"plugin:path|join", R"({"paths":[]})", R"(".")"},
      {"plugin:path|normalize", R"({"path":"a/../../b/./c"})", R"("../b/c")"},
      {"plugin:path|dirname", R"({"path":"file.txt"})", R"(".")"},
      {"plugin:path|basename", R"({"path":"/a/b.tar.gz","ext":"gz"})", R"("b.tar.")"},
      {"plugin:path|basename", R"({"path":"/a/.docx","ext":".docx"})", R"(".docx")"},
      {"plugin:image|new", R"({"rgba":{"0":1,"1":2,"2":3,"3":4},"width":1,"height":1})", "1"},
      {"plugin:image|rgba", R"({"rid":1})", "[1,2,3,4]"},
  };
  for (const auto& c : cases) {
    auto answer = call(host, c.key, c.args);
    EXPECT_EQ(answer.value_or("error: " + (answer ? "" : answer.error().text())), c.answer)
        << c.key << " " << c.args;
  }

  // A popup at a logical point opens at the physical one; the item picked
  // acts (a predefined one) and tells the page its id, a check item flips.
  auto menu = call(
      host, "plugin:menu|new",
      R"({"kind":"Menu","options":{"items":[{"id":"griglia","text":"Griglia","checked":false},)"
      R"({"item":"Minimize","id":"riduci"}]}})");
  ASSERT_TRUE(menu) << menu.error();
  const uint32_t rid = static_cast<uint32_t>(*json::parse(*menu)->if_array()->at(0).as_u64());
  ASSERT_TRUE(call(
      host, "plugin:menu|popup",
      R"({"rid":)" + std::to_string(rid) + R"(,"kind":"Menu","at":{"Logical":{"x":100,"y":40}}})"));
  ASSERT_EQ(host.popups.size(), 1u);
  EXPECT_EQ(host.popups[0].second->x, 150);
  EXPECT_EQ(host.popups[0].second->y, 60);
  ASSERT_EQ(host.popups[0].first.size(), 2u);
  EXPECT_EQ(host.popups[0].first[0].kind, platform::MenuEntryKind::kCheck);
  EXPECT_EQ(host.popups[0].first[1].text, "Riduci a icona");
  EXPECT_EQ(host.actions, std::vector<std::string>{"minimise"});
  EXPECT_EQ(host.emitted, std::vector<std::string>{R"(tavro://menu {"id":"riduci"})"});
  // Deeper menus are refused, never built without end.
  std::string nested = R"({"text":"x"})";
  for (int i = 0; i < 40; ++i) nested = R"({"text":"s","items":[)" + nested + "]}";
  auto deep =
      call(host, "plugin:menu|new", R"({"kind":"Menu","options":{"items":[)" + nested + "]}}");
  ASSERT_TRUE(deep) << deep.error();
  const uint32_t deep_rid = static_cast<uint32_t>(*json::parse(*deep)->if_array()->at(0).as_u64());
  auto popup = call(host, "plugin:menu|popup", R"({"rid":)" + std::to_string(deep_rid) + "}");
  ASSERT_FALSE(popup);
  EXPECT_NE(popup.error().find("nest too deep"), std::string::npos) << popup.error();
}

// Whatever a page sends to whichever command, the answer is a value or an
// error: a host that offers no window, no monitors and no icons says so.
TEST(DesktopCommands, EveryGrantedCommandAnswersAnyArgumentsWithAValueOrAnError) {
  ScriptedPlatform scripted("any-arguments", "");
  RecordingHost host;
  const char* argument_sets[] = {
      "{}",
      R"({"rid":0,"kind":"Menu","path":7,"paths":"x","label":"altra","event":"","items":[[1]],)"
      R"("options":[],"rgba":[256],"width":-1,"bytes":{"x":1},"directory":0,"x":"a","at":{"Logical":{}}})",
      R"({"rid":4294967296,"kind":null,"path":"","paths":[1],"label":null,"event":"a b","items":{},)"
      R"("options":{"items":[{"item":{"About":null}},{"item":"Nulla"}]},"icon":[1,2],"id":3,"target":7})",
  };
  size_t answered = 0;
  for (const auto& key : granted_commands()) {
    if (key == "plugin:window|close" || key.starts_with("plugin:dialog|") ||
        key.starts_with("plugin:shell|")) {
      continue;  // these act on the recording host or the scripted platform, tested above
    }
    for (const char* args : argument_sets) {
      auto answer = call(host, key, args);
      if (answer) {
        EXPECT_TRUE(json::parse(*answer)) << key << " " << *answer;
        ++answered;
      } else {
        EXPECT_FALSE(answer.error().empty()) << key;
        EXPECT_EQ(answer.error().find("Command refused"), std::string::npos) << key;
      }
    }
  }
  EXPECT_GT(answered, 0u);
  // Without a window the window's queries say why.
  auto size = call(host, "plugin:window|inner_size");
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), "Window geometry unavailable: this window does not offer it");
  EXPECT_TRUE(scripted.dialogs().empty());
  EXPECT_TRUE(scripted.opened().empty());
}

// A status-area icon's rule, which both window back ends follow: every
// click is told to the program, and the menu opens on a right click, on a
// left one when asked to, never without entries or on a double click.
TEST(DesktopTrayIcon, ClicksReachTheProgramAndOpenTheMenuAsSet) {
  struct Case {
    platform::TrayClick click;
    bool has_menu, on_left, opens;
  } cases[] = {
      {platform::TrayClick::kRight, true, false, true},
      {platform::TrayClick::kRight, true, true, true},
      {platform::TrayClick::kLeft, true, true, true},
      {platform::TrayClick::kLeft, true, false, false},
      {platform::TrayClick::kDouble, true, true, false},
      {platform::TrayClick::kRight, false, true, false},
      {platform::TrayClick::kLeft, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.click)) + " menu " + std::to_string(c.has_menu) +
                 " left " + std::to_string(c.on_left));
    std::vector<platform::TrayClick> heard;
    std::vector<uint32_t> chosen;
    platform::TrayIconState state(
        platform::TrayEvents{[&](platform::TrayClick click, platform::PhysicalPosition at) {
                               heard.push_back(click);
                               EXPECT_EQ(at.x, 12);
                               EXPECT_EQ(at.y, 34);
                             },
                             [&](uint32_t command) { chosen.push_back(command); }});
    std::vector<platform::MenuEntry> entries;
    if (c.has_menu) entries.push_back({platform::MenuEntryKind::kItem, 7, "Apri"});
    state.set_menu(entries, c.on_left);
    EXPECT_EQ(state.clicked(c.click, {12, 34}), c.opens);
    EXPECT_EQ(heard, (std::vector<platform::TrayClick>{c.click}));
    EXPECT_EQ(state.menu().size(), entries.size());
    ASSERT_TRUE(state.on_menu());
    state.on_menu()(7);
    EXPECT_EQ(chosen, (std::vector<uint32_t>{7}));
  }
  // Without a program listening, a click still decides the menu.
  platform::TrayIconState silent{platform::TrayEvents{}};
  EXPECT_FALSE(silent.clicked(platform::TrayClick::kRight, {}));
  silent.set_menu({{platform::MenuEntryKind::kItem, 1, "Esci"}}, true);
  EXPECT_TRUE(silent.clicked(platform::TrayClick::kLeft, {}));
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
