// The real tavro-desktop on a virtual X display: the window maps with its
// title and size, a test page from the service's front-end folder loads,
// calls the window and reaches the service, and closing goes through the
// close guard (the real GTK message box) or straight through without
// unsaved documents. The waits are generous: a loaded two-core machine
// starts WebKit slowly.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/json.h"
#include "document_fixtures.h"
#include "http_client.h"
#include "test_files.h"

namespace tavro::desktop_test {
namespace {

namespace fs = std::filesystem;
using namespace server_test;
using namespace std::chrono_literals;

// The test page's script spells this port out in its fetch address, so the two must change
// together. The tests of this file share the port, which is why they cannot run side by side.
constexpr uint16_t kPort = 4399;
// find_window puts the title into a regular expression inside single quotes for the shell, so a
// quote or a regex sign added here would change the search.
constexpr const char* kTitle = "Tavro by Quenmar";
// It ends with the words of kTitle, so a search for the main window must match from the start of
// the title or it would find this box as well.
constexpr const char* kCloseTitle = "Modifiche non salvate - Tavro by Quenmar";
// The page paints itself this colour once its checks have passed.
constexpr const char* kPassColour = "#1F8A4C";

// The test page: it checks the window's command channel (an offered command
// answers, a refused one rejects), clicks two links that leave the window,
// tells the service whether it has unsaved documents, and paints itself green
// when all of that worked.
std::string test_page(bool dirty) {
  // The first click lands on the b element inside the link, so the window has to find the link
  // from a nested target. Both clicks come before the fetch: once the service has the flag, the
  // links have already been clicked. A failure ends up as text in the page, which then keeps its
  // grey background.
  std::string page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Pagina di prova</title></head>
<body style="margin:0;background:#777777;font:24px sans-serif"><p id="state">in corso</p>
<p><a id="out" href="https://example.org/notizie" target="_blank"><b id="inside">notizie</b></a>
<a id="short" href="tel:+390612345678" target="_blank">chiama</a></p>
<script>
(async () => {
  const state = document.getElementById("state");
  try {
    const version = await window.__TAVRO__.invoke("plugin:app|version", {});
    let refused = "";
    try { await window.__TAVRO__.invoke("plugin:window|set_title", { title: "altro" }); }
    catch (e) { refused = String(e); }
    // Links that leave the window go to the system's browser.
    document.getElementById("inside").click();
    document.getElementById("short").click();
    const reply = await fetch("http://127.0.0.1:4399/api/ooxml/os/dirty-state", {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ dirty: DIRTY, dirty_count: DIRTY ? 1 : 0 }) });
    const body = await reply.json();
    if (version === "3.0.0" && refused.startsWith("Command refused") && body.dirty === DIRTY) {
      document.body.style.background = "#1f8a4c";
      state.textContent = "pronto";
    } else {
      state.textContent = "errore: " + version + " / " + refused + " / " + JSON.stringify(body);
    }
  } catch (e) { state.textContent = "errore: " + e; }
})();
</script></body></html>
)";
  // The match is case-sensitive, so the three upper-case markers change and the JSON key dirty
  // stays. For true the body reads { dirty: true, dirty_count: true ? 1 : 0 }, which sends a count
  // of 1.
  page = std::regex_replace(page, std::regex("DIRTY"), dirty ? "true" : "false");
  return page;
}

// A plain process id with no clean-up of its own: whoever calls spawn has to end the process and
// collect it with waitpid. It stays -1 when nothing was started or fork failed.
struct Child {
  pid_t pid = -1;
};

// Starts a program in its own process group, with both output streams in one file. args leaves out
// the program's name, and env holds NAME=value entries added to the inherited environment. A
// program that cannot be started shows up as exit code 127 of the child, not in the returned
// value.
Child spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const fs::path& cwd, const fs::path& output) {
  pid_t pid = fork();
  if (pid == 0) {
    // The kernel kills this child when the test process dies, so a crashed run does not leave it
    // behind. The setting survives the exec below.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The group gets the child's own pid as its id, so kill(-pid) also reaches the processes it
    // starts, such as the X server and the program under xvfb-run.
    setpgid(0, 0);
    // Opened before the chdir, so a relative output path would be taken from the test's folder and
    // not from cwd.
    FILE* out = std::fopen(output.c_str(), "w");
    if (out) {
      // Both descriptors share one file position, so normal output and errors follow each other in
      // the file instead of overwriting one another.
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    // _exit skips the exit handlers and the unflushed stream buffers that the fork copied from the
    // test process; exit would run and write them a second time.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // execvp wants writable char pointers and the parameters are const. The copies live in this
    // scope until the exec replaces the process.
    std::vector<std::string> args_copy = args, env_copy = env;
    std::string program_copy = program;
    std::vector<char*> argv{program_copy.data()};
    for (auto& a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // putenv keeps the pointer instead of copying the text, and a later entry replaces an earlier
    // one of the same name. The caller's order therefore decides which value the program sees.
    for (auto& e : env_copy) putenv(e.data());
    execvp(program_copy.c_str(), argv.data());
    // Reached when execvp fails, since a successful one does not return.
    _exit(127);
  }
  return {pid};
}

// Asks every 100 ms until done() holds or the limit passes. The limit is not a hard one: a slow
// done(), such as one that takes a screenshot, runs to its end.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last look, because the condition may have come true during the final sleep.
  return done();
}

// Tells "no usable answer" apart from false: no reply, a status other than 200, broken JSON or a
// flag that is not a boolean all give nullopt. Comparing the result with false therefore fails
// until the service has really answered.
std::optional<bool> service_dirty_flag() {
  auto reply = server_test::request(kPort, "GET", "/api/ooxml/os/dirty-state");
  if (!reply || reply->status != 200) return std::nullopt;
  auto body = json::parse(reply->body);
  const json::Value* dirty = body ? body->get("dirty") : nullptr;
  if (!dirty || !dirty->is_bool()) return std::nullopt;
  return *dirty->if_bool();
}

// tavro-desktop inside xvfb-run, started in a folder whose dist/ holds the
// test page, so that the service in the program serves it.
class DesktopUnderXvfb {
 public:
  // `files`: more files of the program's folder, by path, written before it starts.
  explicit DesktopUnderXvfb(const std::string& page, const std::vector<std::string>& args = {},
                            const std::vector<std::string>& more_env = {},
                            const std::vector<std::pair<std::string, std::string>>& files = {}) {
    // Everything the program reads or writes in a test lives under this folder, and all of it has
    // to be in place before spawn, as the program starts right away.
    cwd = make_temp_dir("desktop-cwd");
    write_file(cwd / "dist" / "index.html", page);
    for (const auto& [path, bytes] : files) write_file(cwd / path, bytes);
    fs::create_directories(cwd / "data");
    fs::create_directories(cwd / "home");
    // These entries replace what the shell running the tests has set, so a developer's home
    // folder, dialog script or development switch does not leak into the run.
    std::vector<std::string> env = {
        "TAVRO_DATA_DIR=" + (cwd / "data").string(), "HOME=" + (cwd / "home").string(),
        "XDG_CACHE_HOME=" + (cwd / "home" / "cache").string(),
        "XDG_DATA_HOME=" + (cwd / "home" / "data").string(), "NO_AT_BRIDGE=1",
        "GSETTINGS_BACKEND=memory",
        // Xvfb has no GL: WebKit then paints without compositing.
        "WEBKIT_DISABLE_COMPOSITING_MODE=1",
        "TAVRO_DIALOG_SCRIPT=", "TAVRO_SHELL_LOG=" + (cwd / "shell.log").string(),
        "TAVRO_DESKTOP_DEV="};
    // Added after the defaults, so an entry with the same name wins:
    // TAVRO_DIALOG_SCRIPT=dialogs.txt replaces the entry above.
    env.insert(env.end(), more_env.begin(), more_env.end());
    // xvfb-run picks a free display number with -a and then runs the small shell script. The
    // script notes the display, its authority file and its own pid; exec keeps that pid, so the
    // third line is the pid of the program itself. The screen of 1600x1000 leaves room for the
    // window of 1440x900.
    std::vector<std::string> command = {"-a",
                                        "-s",
                                        "-nolisten tcp -screen 0 1600x1000x24",
                                        "sh",
                                        "-c",
                                        "printf '%s\\n%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" $$ "
                                        "> display.txt && exec \"$0\" \"$@\"",
                                        TAVRO_DESKTOP_BIN};
    // The program's path became $0 of the script, so these become $1 and on, which "$@" hands over
    // unchanged, spaces included.
    command.insert(command.end(), args.begin(), args.end());
    child_ = spawn("xvfb-run", command, env, cwd, cwd / "output.txt");
    const fs::path info = cwd / "display.txt";
    // Waits for all three lines, as the file can be seen before it is complete. An early end of
    // xvfb-run also stops the wait, so the lines are counted again to tell the two apart.
    display_ready = wait_for([&] { return read_lines(info).size() == 3 || ended(); }, 60s) &&
                    read_lines(info).size() == 3;
    if (display_ready) {
      auto lines = read_lines(info);
      // Shell assignments put in front of a command, with a blank at the end. The test process
      // keeps its own DISPLAY; just the tools started through x() see this one.
      x_env = "DISPLAY=" + lines[0] + " XAUTHORITY=" + lines[1] + " ";
      desktop_pid = std::stoi(lines[2]);
    }
  }
  // The order matters: the program is asked to end first, so that xvfb-run can stop its X server
  // and clean up, and the whole group is killed after at most ten seconds. The folder goes last,
  // when the processes that write into it have been dealt with.
  ~DesktopUnderXvfb() {
    if (desktop_pid > 0 && !ended()) kill(desktop_pid, SIGTERM);
    if (child_.pid > 0) {
      wait_for([&] { return ended(); }, 10s);
      kill(-child_.pid, SIGKILL);
      // ended() may have collected the process already, and a child can be collected once only;
      // exit_status tells which case this is.
      if (!exit_status) waitpid(child_.pid, nullptr, 0);
    }
    std::error_code ec;
    // The form with an error code does not throw for a file that cannot be removed, which in a
    // destructor would end the test run.
    fs::remove_all(cwd, ec);
  }

  // Whether xvfb-run has ended, which it does once the program has.
  bool ended() {
    // The status must be kept: after the first successful waitpid the child is gone, and another
    // call would return -1, which looks like a program that still runs.
    if (exit_status) return true;
    int status = 0;
    // With WNOHANG the call returns 0 at once while the child is running, so this can be asked
    // from a polling loop.
    if (waitpid(child_.pid, &status, WNOHANG) == child_.pid) exit_status = status;
    return exit_status.has_value();
  }
  // Runs a command line through the shell on the virtual display and returns what it prints. Error
  // messages are dropped, so a tool that fails gives an empty text.
  std::string x(const std::string& command) { return run_output(x_env + command + " 2>/dev/null"); }
  // Returns the window's id, or an empty text when there is none. The ^ and $ make the whole title
  // count: without ^ a search for the main window would also match the question box, whose title
  // ends in the same words.
  std::string find_window(const std::string& title) {
    // Only mapped windows: GTK names a window before it shows it.
    std::string found = x("xdotool search --onlyvisible --name '^" + title + "$' | head -n 1");
    return found;
  }
  // Also gives up when the program has ended, so a crash at start fails within moments instead of
  // using up the limit. Callers must check for an empty id.
  std::string wait_for_window(const std::string& title, std::chrono::seconds limit) {
    std::string found;
    wait_for([&] { return !(found = find_window(title)).empty() || ended(); }, limit);
    return found;
  }
  // Returns when the helper program is done, not when the window has reacted, so callers wait for
  // the box or for the end of the program.
  void request_close(const std::string& window) {
    x(std::string(TAVRO_CLOSE_REQUEST_BIN) + " " + window);
  }
  // Focuses the window first, because no window manager on this display hands out the focus, and
  // --sync waits until it has arrived; keys sent earlier could go elsewhere.
  void key(const std::string& window, const std::string& keys) {
    x("xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys);
  }
  // What xvfb-run and the program have printed so far, used to explain a failed check.
  std::string output() {
    std::ifstream in(cwd / "output.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path cwd;
  // Stays false when xvfb-run ended early or took over 60 seconds; REQUIRE_DISPLAY turns that into
  // a failure.
  bool display_ready = false;
  std::string x_env;
  // The program inside xvfb-run, while child_ is xvfb-run itself. It is -1 until display.txt has
  // been read, which keeps the destructor from signalling it.
  pid_t desktop_pid = -1;
  // The raw status from waitpid, set by ended(), to be read with WIFEXITED and WEXITSTATUS. It
  // belongs to xvfb-run, which passes on the exit code of its command.
  std::optional<int> exit_status;

 private:
  Child child_;
};

bool tools_present() {
  return have_program("xvfb-run") && have_program("xdotool") && have_program("xwininfo") &&
         have_program("import");
}

constexpr const char* kToolsMissing =
    "xvfb-run, xdotool, xwininfo or ImageMagick's import is missing";

// A missing tool skips (fails in CI); an Xvfb that is there and does not
// start is a failure of the run.
#define REQUIRE_DISPLAY(desktop)                               \
  if (!tools_present()) TAVRO_SKIP_OR_FAIL() << kToolsMissing; \
  ASSERT_TRUE((desktop).display_ready) << "Xvfb could not start: " << (desktop).output()

// "Width: 1440" and the like from xwininfo.
std::string window_info(DesktopUnderXvfb& desktop, const std::string& window,
                        const std::string& field) {
  // The first line with the field counts, and \S+ takes one word after the colon: "Absolute
  // upper-left X:  80" gives "80". A window that is gone gives an empty text, which std::stoi in a
  // caller would refuse with an exception.
  std::string text = desktop.x("xwininfo -id " + window);
  std::smatch match;
  if (std::regex_search(text, match, std::regex(field + ":\\s+(\\S+)"))) return match[1];
  return {};
}

TEST(DesktopWindow, OpensOnTheFrontEndReachesTheServiceAndAsksBeforeClosingWithUnsavedDocuments) {
  // The page reports unsaved documents, which is what makes the close guard ask further down.
  DesktopUnderXvfb desktop(test_page(/*dirty=*/true));
  REQUIRE_DISPLAY(desktop);

  const std::string window = desktop.wait_for_window(kTitle, 90s);
  ASSERT_FALSE(window.empty()) << "no window titled " << kTitle << "\n" << desktop.output();
  EXPECT_TRUE(wait_for([] { return Connection().open(kPort); }, 10s))
      << "the service does not answer";
  EXPECT_EQ(desktop.x("xdotool getwindowname " + window), kTitle);
  EXPECT_EQ(window_info(desktop, window, "Map State"), "IsViewable");
  EXPECT_EQ(window_info(desktop, window, "Width"), "1440");
  EXPECT_EQ(window_info(desktop, window, "Height"), "900");

  // The page has run: it called the window and told the service about its
  // unsaved documents.
  ASSERT_TRUE(wait_for([] { return service_dirty_flag() == true; }, 90s))
      << "the page never reached the service\n"
      << desktop.output();

  // It has painted itself: the screen's pixel in the window's middle has the
  // page's colour (give the paint a moment after the flag).
  const int x = std::stoi(window_info(desktop, window, "Absolute upper-left X")) + 720;
  // 720 and 450 are half of 1440 and 900. The position counts from the corner of the screen, as
  // the screenshot of the root window does: a window at 80,50 is probed at 800,500.
  const int y = std::stoi(window_info(desktop, window, "Absolute upper-left Y")) + 450;
  // Kept outside the program's folder, so the picture survives the destructor and can be looked at
  // after a failure. The next run overwrites it.
  const fs::path shot = fs::temp_directory_path() / "tavro-desktop-window.png";
  std::string pixel;
  // Takes a new screenshot each round, since an old one would not change. The result is not used
  // here: the check below fails with the last pixel in its message.
  wait_for(
      [&] {
        desktop.x("import -window root " + shot.string());
        // Cuts out one pixel and prints it as text. With -depth 8 the colour has two hex digits
        // per channel, in upper case, so it can match kPassColour although the page writes it in
        // lower case.
        pixel = run_output("convert " + shot.string() + " -crop 1x1+" + std::to_string(x) + "+" +
                           std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
        return pixel.find(kPassColour) != std::string::npos;
      },
      60s);
  EXPECT_NE(pixel.find(kPassColour), std::string::npos) << "screenshot " << shot << ": " << pixel;
  // %k is the number of different colours in the picture.
  EXPECT_GT(std::stoi(run_output("convert " + shot.string() + " -format %k info:")), 2)
      << "a blank screen";
  std::cout << "screenshot: " << shot << "\n";

  // The link with a well-formed address went to the opener; the one that
  // breaks the address rule went nowhere (and did not navigate the window).
  EXPECT_TRUE(wait_for([&] { return !read_lines(desktop.cwd / "shell.log").empty(); }, 30s));
  // Comparing the whole list, not searching it, shows that the tel: link left no entry.
  EXPECT_EQ(read_lines(desktop.cwd / "shell.log"),
            std::vector<std::string>{R"({"open":"https://example.org/notizie"})"});

  // A close request with unsaved documents asks; Escape keeps the window.
  desktop.request_close(window);
  std::string box = desktop.wait_for_window(kCloseTitle, 60s);
  ASSERT_FALSE(box.empty()) << "no question before closing\n" << desktop.output();
  desktop.key(box, "Escape");
  // The box closes before a program that is about to end has ended, so the second of sleep below
  // gives a wrong exit time to show.
  EXPECT_TRUE(wait_for([&] { return desktop.find_window(kCloseTitle).empty(); }, 30s));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(desktop.ended()) << desktop.output();
  // The same id as at the start, so this is the old window and not a newly opened one.
  EXPECT_EQ(desktop.find_window(kTitle), window);

  // Asked again, Return presses the default button, No: the window stays.
  desktop.request_close(window);
  box = desktop.wait_for_window(kCloseTitle, 60s);
  ASSERT_FALSE(box.empty()) << "the second close request did not ask";
  desktop.key(box, "Return");
  EXPECT_TRUE(wait_for([&] { return desktop.find_window(kCloseTitle).empty(); }, 30s));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(desktop.ended()) << "Return discarded the unsaved documents\n" << desktop.output();
  EXPECT_EQ(desktop.find_window(kTitle), window);

  // Only Yes, chosen on purpose (its mnemonic), closes and ends the program.
  desktop.request_close(window);
  box = desktop.wait_for_window(kCloseTitle, 60s);
  ASSERT_FALSE(box.empty()) << "the third close request did not ask";
  desktop.key(box, "alt+s");
  // An ASSERT, because the next check reads exit_status, which has no value until the program has
  // ended.
  ASSERT_TRUE(wait_for([&] { return desktop.ended(); }, 60s))
      << "the program did not end after Yes";
  EXPECT_TRUE(WIFEXITED(*desktop.exit_status) && WEXITSTATUS(*desktop.exit_status) == 0)
      << desktop.output();
}

// The reports the commands page hands over through the scripted message box.
std::vector<json::Value> page_reports(const fs::path& log) {
  // A log line is JSON whose "text" is a string that holds JSON again, hence two parses:
  // {"text":"{\"popup\":{\"ok\":null}}"} gives the report {"popup":{"ok":null}}. Other lines are
  // skipped, and so is one caught half written, which the next poll reads again. Indexes therefore
  // count reports, not lines of the log.
  std::vector<json::Value> reports;
  for (const auto& line : read_lines(log)) {
    auto entry = json::parse(line);
    const json::Value* text = entry ? entry->get("text") : nullptr;
    if (!text || !text->is_string()) continue;
    if (auto report = json::parse(*text->if_string())) reports.push_back(std::move(*report));
  }
  return reports;
}

// Keeps a missing value apart from a JSON null, which prints as null.
std::string shown(const json::Value* value) { return value ? json::to_string(*value) : "<absent>"; }

// Every command the window carries out beyond its dialogs and opener, called
// by a page in the real window: each answers the toolkit's form of what the
// window, the screen and the page's own objects are, or says why it cannot;
// a popup menu and a menu bar tell the page which item the keyboard chose.
TEST(DesktopWindow, CarriesOutTheGrantedCommandsForItsPage) {
  const fs::path icons = fs::path(TAVRO_DESKTOP_BIN).parent_path() / "icons";
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The dialog files are relative names, found in the folder the program starts in. The script
  // holds five answers, one for each report the test reads, and the dark GTK theme is what
  // window.theme is checked against.
  DesktopUnderXvfb desktop(
      read(fs::path(TAVRO_DESKTOP_TEST_DIR) / "commands_page.html"), {},
      {"TAVRO_DIALOG_SCRIPT=dialogs.txt", "TAVRO_DIALOG_LOG=dialogs.log", "GTK_THEME=Adwaita:dark"},
      {{"dialogs.txt", "ok\nok\nok\nok\nok\n"},
       {"dist/icons/32x32.png", read(icons / "32x32.png")}});
  REQUIRE_DISPLAY(desktop);
  const std::string window = desktop.wait_for_window(kTitle, 90s);
  ASSERT_FALSE(window.empty()) << desktop.output();
  const fs::path log = desktop.cwd / "dialogs.log";
  ASSERT_TRUE(wait_for([&] { return !page_reports(log).empty(); }, 90s))
      << "the page never reported\n"
      << desktop.output();
  // Copied, because the list it comes from is gone after this line. This first report holds the
  // answers by command name, each as {"ok": value} or {"err": text}.
  const json::Value r = page_reports(log)[0];
  // Returns the value as JSON text, so a string keeps its quotes. A refused or absent command
  // fails the test with its full answer and gives "<absent>".
  auto ok = [&](const std::string& name) -> std::string {
    const json::Value* answer = r.get(name);
    const json::Value* value = answer ? answer->get("ok") : nullptr;
    EXPECT_TRUE(value) << name << ": " << shown(answer);
    return shown(value);
  };
  // The counterpart for commands that must fail. Unlike ok() it returns the bare message, and an
  // empty one when the command succeeded, so a search in it fails too.
  auto err = [&](const std::string& name) -> std::string {
    const json::Value* answer = r.get(name);
    const json::Value* text = answer ? answer->get("err") : nullptr;
    EXPECT_TRUE(text && text->is_string()) << name << ": " << shown(answer);
    return text && text->is_string() ? *text->if_string() : "";
  };
  EXPECT_EQ(shown(r.get("failure")), "<absent>");
  const std::string x = window_info(desktop, window, "Absolute upper-left X");
  const std::string y = window_info(desktop, window, "Absolute upper-left Y");
  const std::string position = R"({"x":)" + x + R"(,"y":)" + y + "}";
  // Xvfb's one monitor, which it names "screen".
  const std::string screen =
      R"({"name":"screen","position":{"x":0,"y":0},"scaleFactor":1,)"
      R"("size":{"height":1000,"width":1600},)"
      R"("workArea":{"position":{"x":0,"y":0},"size":{"height":1000,"width":1600}}})";
  struct Answer {
    const char* name;
    std::string expected;
  };
  // The expected values are JSON texts compared as a whole, so the order of keys and the lack of
  // blanks count. "null" means the command answered with null, not that an answer is absent.
  const Answer answers[] = {
      {"app.bundle_type", "null"},
      {"app.toolkit_version", "\"3.0.0\""},
      {"app.name", "\"Tavro\""},
      {"app.supports_multiple_windows", "false"},
      {"event.emit", "null"},
      {"event.emit_to", "null"},
      {"event.emit_to_other", "null"},
      {"event.unlisten", "null"},
      {"window.inner_position", position},
      {"window.inner_size", R"({"height":900,"width":1440})"},
      // No window manager draws a frame on this display.
      {"window.outer_position", position},
      {"window.outer_size", R"({"height":900,"width":1440})"},
      {"window.scale_factor", "1"},
      {"window.is_always_on_top", "false"},
      {"window.is_closable", "true"},
      {"window.is_decorated", "true"},
      {"window.is_enabled", "true"},
      {"window.is_fullscreen", "false"},
      {"window.is_maximizable", "true"},
      {"window.is_minimizable", "true"},
      {"window.is_minimized", "false"},
      {"window.is_resizable", "true"},
      {"window.is_visible", "true"},
      {"window.theme", "\"dark\""},
      {"window.title", "\"Tavro by Quenmar\""},
      {"window.get_all_windows", R"(["main"])"},
      {"window.available_monitors", "[" + screen + "]"},
      {"window.current_monitor", screen},
      {"window.monitor_from_point", screen},
      {"window.monitor_from_point_outside", "null"},
      {"webview.get_all_webviews", R"([{"label":"main","windowLabel":"main"}])"},
      {"webview.webview_position", R"({"x":0,"y":0})"},
      {"webview.webview_size", R"({"height":900,"width":1440})"},
      {"webview.internal_toggle_devtools", "null"},
      {"webview.internal_toggle_devtools_again", "null"},
      {"path.basename", "\"relazione\""},
      {"path.dirname", "\"/dati\""},
      {"path.extname", "\"gz\""},
      {"path.is_absolute", "true"},
      {"path.is_relative", "false"},
      {"path.join", "\"/dati/note/a.txt\""},
      {"path.normalize", "\"/dati/note/a.txt\""},
      {"path.resolve", "\"/dati\""},
      {"path.home", "\"" + (desktop.cwd / "home").string() + "\""},
      {"path.app_data",
       "\"" + (desktop.cwd / "home" / "data" / "it.quenmar.tavro").string() + "\""},
      {"path.icon", "\"" + (icons / "32x32.png").string() + "\""},
      {"image.size", R"({"height":1,"width":2})"},
      {"image.rgba", "[255,0,0,255,0,255,0,128]"},
      {"image.from_path_size", R"({"height":32,"width":32})"},
      {"image.from_bytes_size", R"({"height":32,"width":32})"},
      {"menu.get_none", "null"},
      {"menu.text", "\"Salva\""},
      {"menu.set_text", "null"},
      {"menu.text_after", "\"Salva tutto\""},
      {"menu.is_enabled", "false"},
      {"menu.is_checked", "true"},
      {"menu.is_checked_after", "false"},
      {"menu.set_accelerator", "null"},
      {"menu.set_icon", "null"},
      {"menu.remove", "null"},
      {"menu.remove_at_past_end", "null"},
      {"tray.get_by_id_none", "null"},
      {"tray.set_icon", "null"},
      {"tray.set_icon_default", "null"},
      {"tray.set_icon_with_as_template", "null"},
      {"tray.set_menu", "null"},
      {"tray.set_tooltip", "null"},
      {"tray.set_title", "null"},
      {"tray.set_visible", "null"},
      {"tray.set_show_menu_on_left_click", "null"},
      {"tray.set_temp_dir_path", "null"},
      {"tray.remove_by_id", "null"},
      {"tray.get_by_id_removed", "null"},
      {"resources.close", "null"},
  };
  for (const auto& a : answers) EXPECT_EQ(ok(a.name), a.expected) << a.name;
  // The numbers the page got for what it made.
  EXPECT_TRUE(r.get("app.register_listener")->get("ok")->as_u64());
  // Any number will do: as_u64 gives an optional, and the check asks whether it has a value, so 0
  // would pass as well.
  EXPECT_TRUE(r.get("event.listen")->get("ok")->as_u64());
  // Who has the focus is not settled on a display without a window manager, so either boolean is
  // accepted.
  EXPECT_TRUE(ok("window.is_focused") == "true" || ok("window.is_focused") == "false");
  // The pointer where the display has it (nothing moved it since).
  std::smatch where;
  // Needs a name of its own, as the matches in where point into this text. "x:800 y:500" must come
  // back from the page as {"x":800,"y":500}.
  const std::string pointer = desktop.x("xdotool getmouselocation");
  ASSERT_TRUE(std::regex_search(pointer, where, std::regex("x:(\\d+) y:(\\d+)"))) << pointer;
  EXPECT_EQ(ok("window.cursor_position"),
            R"({"x":)" + where[1].str() + R"(,"y":)" + where[2].str() + "}");
  const std::string menu = ok("menu.new");
  EXPECT_TRUE(menu.ends_with(R"(,"principale"])")) << menu;
  // Lists the id and kind of each item and leaves out the first element, which is not known
  // beforehand: [7,"apri","MenuItem"] becomes "apri" "MenuItem". An absent or refused answer gives
  // an empty list.
  auto ids = [&](const std::string& name) {
    std::vector<std::string> out;
    const json::Value* list = r.get(name) ? r.get(name)->get("ok") : nullptr;
    for (const auto& item : list && list->is_array() ? *list->if_array() : json::Array{})
      out.push_back(shown(&(*item.if_array())[1]) + " " + shown(&(*item.if_array())[2]));
    return out;
  };
  // The separator's id is not known beforehand either, so it is taken from the answer. Using it in
  // both lists also checks that the item is still the same one after the changes.
  const std::vector<std::string> separator = {ids("menu.items")[2]};
  EXPECT_TRUE(separator[0].ends_with(R"( "Predefined")")) << separator[0];
  EXPECT_EQ(ids("menu.items"),
            (std::vector<std::string>{R"("apri" "MenuItem")", R"("griglia" "Check")", separator[0],
                                      R"("vista" "Submenu")"}));
  EXPECT_EQ(
      ids("menu.items_after"),
      (std::vector<std::string>{R"("chiudi" "MenuItem")", R"("apri" "MenuItem")",
                                R"("griglia" "Check")", separator[0], R"("vista" "Submenu")"}));
  EXPECT_TRUE(ok("menu.get").ends_with(R"(,"zoom","MenuItem"])"));
  EXPECT_TRUE(ok("menu.remove_at").ends_with(R"(,"nuovo","MenuItem"])"));
  EXPECT_EQ(ids("menu.default_items").size(), 2u);
  EXPECT_TRUE(ok("tray.new").ends_with(R"(,"vassoio"])"));
  // Looking the tray icon up by its id must give the first element of what tray.new answered.
  EXPECT_EQ(ok("tray.get_by_id"), shown(&(*r.get("tray.new")->get("ok")->if_array())[0]));

  struct Refusal {
    const char* name;
    const char* says;
  };
  // Each text is a part of the message, looked for anywhere in it. Those that end in a colon and a
  // blank are followed by details the test does not fix.
  const Refusal refusals[] = {
      {"event.emit_bad", "Invalid event name: spazio vuoto"},
      {"window.inner_size_other", "Window not found: altra"},
      {"window.activity_name", "Android"},
      {"window.scene_identifier", "iOS"},
      {"path.basename_none", "Path without a name: /"},
      {"path.extname_none", "Path without an extension: LEGGIMI"},
      {"path.unknown", "directory 99 names no folder"},
      {"image.new_short", "take 8 bytes of RGBA, not 3"},
      {"image.from_path_missing", "Image unreadable: /non/esiste.png: "},
      {"image.from_bytes_bad", "only PNG images are read"},
      {"menu.is_checked_wrong_kind", "not a check item"},
      {"menu.predefined_copy", "Copy is an editing command"},
      {"menu.predefined_quit", "Quit ends the application"},
      {"menu.menu_in_menu", "a menu is no item of another"},
      {"menu.self", "cannot hold itself"},
      {"menu.help_nsapp", "macOS"},
      {"menu.windows_nsapp", "macOS"},
      {"tray.new_same_id", "the id vassoio is taken"},
      {"tray.set_icon_as_template", "macOS"},
      {"resources.close_again", "Resource not found: "},
      {"image.size_closed", "Image not found: "},
  };
  for (const auto& refusal : refusals)
    EXPECT_NE(err(refusal.name).find(refusal.says), std::string::npos) << refusal.name;

  // The page heard its own events, and not the one sent to another window.
  EXPECT_EQ(shown(r.get("events")), R"([["saluto",{"da":"pagina","n":1}],["saluto","di nuovo"]])");

  // The popup is open over the window: the second item, chosen by keys.
  ASSERT_TRUE(wait_for([&] { return page_reports(log).size() >= 2; }, 30s)) << desktop.output();
  EXPECT_EQ(shown(page_reports(log)[1].get("popup")), R"({"ok":null})");
  // The report says that the command answered, not that the menu already takes keys; keys sent too
  // soon could be lost.
  std::this_thread::sleep_for(500ms);
  // The first Down selects the first item, the second Down the next one, and Return picks it. The
  // window is not focused again, so the keys go to the open menu.
  desktop.x("xdotool key Down Down Return");
  // Waits for two reports at once: number 2 is the picked item and number 3 the menu bar.
  ASSERT_TRUE(wait_for([&] { return page_reports(log).size() >= 4; }, 30s)) << desktop.output();
  EXPECT_EQ(shown(page_reports(log)[2].get("picked")), R"([["menu",{"id":"incolla"}]])");
  const json::Value bar = page_reports(log)[3];
  // The menu bar takes the top of the window; the web view moves below it.
  EXPECT_EQ(shown(bar.get("bar")), R"({"ok":null})");
  EXPECT_EQ(shown(bar.get("before")), R"({"ok":{"x":0,"y":0}})");
  // The commands may have been refused, so both answers are checked for null before their numbers
  // are read.
  const json::Value* after = bar.get("after") ? bar.get("after")->get("ok") : nullptr;
  const json::Value* size = bar.get("size") ? bar.get("size")->get("ok") : nullptr;
  ASSERT_TRUE(after && size) << json::to_string(bar);
  const uint64_t bar_height = after->get("y")->as_u64().value_or(0);
  EXPECT_GT(bar_height, 10u) << json::to_string(bar);
  // Bar and web view must fill the window's height without a gap or an overlap: a bar of 26 leaves
  // 874 for the web view.
  EXPECT_EQ(*size->get("height")->as_u64() + bar_height, 900u) << json::to_string(bar);
  // F10 opens the bar on its first item, which Return activates.
  desktop.key(window, "F10");
  std::this_thread::sleep_for(300ms);
  desktop.x("xdotool key Return");
  ASSERT_TRUE(wait_for([&] { return page_reports(log).size() >= 5; }, 30s)) << desktop.output();
  EXPECT_EQ(shown(page_reports(log)[4].get("bar_picked")), R"([["menu",{"id":"chiudi"}]])");
}

TEST(DesktopWindow,
     HandsTheDocumentOfItsCommandLineToThePageAndClosesAtOnceWithoutUnsavedDocuments) {
  const fs::path documents = make_temp_dir("desktop-documents");
  const fs::path report = documents / "Relazione.docx";
  write_file(report, server_test::docx_bytes({"Relazione trimestrale"}));
  DesktopUnderXvfb desktop(test_page(/*dirty=*/false),
                           {"--verbose", "tavro://open/" + report.string()});
  REQUIRE_DISPLAY(desktop);
  const std::string window = desktop.wait_for_window(kTitle, 90s);
  ASSERT_FALSE(window.empty()) << desktop.output();
  // An unanswered request gives nullopt, which is not equal to false, so this also waits for the
  // service to be up.
  ASSERT_TRUE(wait_for([] { return service_dirty_flag() == false; }, 60s));
  auto startup = server_test::request(kPort, "GET", "/api/ooxml/cli-startup-file");
  ASSERT_TRUE(startup);
  EXPECT_EQ(startup->status, 200) << startup->body;
  EXPECT_NE(startup->body.find("Relazione trimestrale"), std::string::npos) << startup->body;
  std::error_code ec;
  fs::remove_all(documents, ec);

  desktop.request_close(window);
  // No box blocks the window: the program ends by itself.
  ASSERT_TRUE(wait_for([&] { return desktop.ended(); }, 60s)) << desktop.output();
  EXPECT_TRUE(WIFEXITED(*desktop.exit_status) && WEXITSTATUS(*desktop.exit_status) == 0)
      << desktop.output();
}

TEST(DesktopWindow, AsksTheServiceItTalksToWhenAnotherProcessHoldsThePort) {
  // Checked here already, because REQUIRE_DISPLAY needs the desktop object, and by then the other
  // service would be running.
  if (!tools_present()) TAVRO_SKIP_OR_FAIL() << kToolsMissing;
  // Another service already serves the port and the test page.
  const fs::path other = make_temp_dir("desktop-other");
  // This page says true and the program's own page below says false, so the flag shows whose page
  // the window loaded.
  write_file(other / "dist" / "index.html", test_page(true));
  fs::create_directories(other / "data");
  // Whatever held the port before (an earlier test's program) has gone.
  ASSERT_TRUE(wait_for([] { return !Connection().open(kPort); }, 30s)) << "the port is still held";
  Child service = spawn(TAVRO_SERVER_BIN, {}, {"TAVRO_DATA_DIR=" + (other / "data").string()},
                        other, other / "output.txt");
  // The other service must hold the port before the program starts, or the program's own service
  // could take it.
  ASSERT_TRUE(wait_for([] { return Connection().open(kPort); }, 30s));
  // Reads the file when called, so a failed check shows the output up to that moment.
  const auto other_output = [&] {
    std::ifstream in(other / "output.txt");
    return "\nother service: " + std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    // The inner block makes the destructor end the program before the service it talks to is
    // stopped.
    DesktopUnderXvfb desktop(test_page(/*dirty=*/false));
    REQUIRE_DISPLAY(desktop);
    const std::string window = desktop.wait_for_window(kTitle, 90s);
    ASSERT_FALSE(window.empty()) << desktop.output();
    // The page came from the other service and told it about unsaved documents.
    ASSERT_TRUE(wait_for([] { return service_dirty_flag() == true; }, 90s))
        << desktop.output() << other_output();
    desktop.request_close(window);
    const std::string box = desktop.wait_for_window(kCloseTitle, 60s);
    ASSERT_FALSE(box.empty()) << "closed without asking the service that holds the documents\n"
                              << desktop.output() << other_output();
    desktop.key(box, "alt+s");
    EXPECT_TRUE(wait_for([&] { return desktop.ended(); }, 60s));
  }
  kill(-service.pid, SIGTERM);
  // Blocks until the service has ended, so it no longer writes into the folder removed below and
  // the port is given up.
  waitpid(service.pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(other, ec);
}

TEST(DesktopStartUp, EndsWithItsFatalTextAndCode101WithoutADisplay) {
  const fs::path cwd = make_temp_dir("desktop-nodisplay");
  fs::create_directories(cwd / "data");
  // Started directly, without xvfb-run. The two display entries replace those of the session
  // running the tests, so no window opens on a developer's screen.
  Child desktop =
      spawn(TAVRO_DESKTOP_BIN, {},
            {"DISPLAY=", "WAYLAND_DISPLAY=", "TAVRO_DATA_DIR=" + (cwd / "data").string()}, cwd,
            cwd / "output.txt");
  int status = 0;
  // The poll itself collects the process. wait_for stops at the first success and does not ask
  // again, so status keeps the value of that call.
  bool ended = wait_for([&] { return waitpid(desktop.pid, &status, WNOHANG) == desktop.pid; }, 60s);
  // Comes before the ASSERT, which leaves the test at once and would let a hanging program run on.
  if (!ended) kill(-desktop.pid, SIGKILL);
  ASSERT_TRUE(ended);
  std::ifstream in(cwd / "output.txt");
  const std::string output(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << output;
  EXPECT_NE(output.find("Failed running Tavro by Quenmar native desktop runtime: Web view "
                        "unavailable: no display"),
            std::string::npos)
      << output;
  std::error_code ec;
  fs::remove_all(cwd, ec);
}

}  // namespace
}  // namespace tavro::desktop_test
