// Starts the real tavro-server on a temporary data directory and speaks HTTP
// to it on 127.0.0.1:4399.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/docx/docx.h"
#include "core/pptx/pptx.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "core/util/zip.h"
#include "core/xlsx/xlsx.h"
#include "document_fixtures.h"
#include "http_client.h"

namespace tavro::server_test {
namespace {

namespace fs = std::filesystem;
constexpr uint16_t kPort = 4399;

fs::path make_temp_dir(const char* tag) {
  std::string pattern = (fs::temp_directory_path() / (std::string("tavro-") + tag + "-XXXXXX")).string();
  return fs::path(mkdtemp(pattern.data()));
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // stdout and stderr together
};

// The child dies with the test program, so a crashed test leaves no server
// holding the port.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& cwd) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string program = TAVRO_SERVER_BIN;
    argv.push_back(program.data());
    std::vector<std::string> args_copy = args, env_copy = env;
    for (auto& a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_copy) putenv(e.data());
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

struct Finished {
  int exit_code = -1;
  std::string output;
};

// Runs the program to its end (killed after 5 s).
Finished run_program(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  Child c = spawn(args, env, fs::temp_directory_path());
  Finished f;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(c.pid, SIGKILL);
      break;
    }
    pollfd p{c.out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(c.out, buffer, sizeof buffer);
    if (n <= 0) break;
    f.output.append(buffer, static_cast<size_t>(n));
  }
  close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  f.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

// A running service; killed when the object goes, whatever the test did.
class Server {
 public:
  // `prepare` sees the data directory before the program starts.
  Server(std::vector<std::string> args = {}, std::vector<std::string> env = {},
         const std::function<void(const fs::path&)>& prepare = {}) {
    data_dir = make_temp_dir("data");
    cwd = make_temp_dir("cwd");
    if (prepare) prepare(data_dir);
    write_file(cwd / "dist" / "index.html", "<html>index</html>");
    write_file(cwd / "dist" / "app.js", "console.log(1)");
    write_file(cwd / "dist" / "APP.JS", "upper");
    write_file(cwd / "dist" / "assets" / "logo.svg", "<svg/>");
    env.push_back("TAVRO_DATA_DIR=" + data_dir.string());
    child_ = spawn(args, env, cwd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      Connection probe;
      if (probe.open(kPort)) {
        ready = true;
        break;
      }
      if (waitpid(child_.pid, nullptr, WNOHANG) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Server() {
    if (child_.pid > 0) {
      kill(child_.pid, SIGKILL);
      waitpid(child_.pid, nullptr, 0);
    }
    if (child_.out >= 0) close(child_.out);
    std::error_code ec;
    fs::remove_all(data_dir, ec);
    fs::remove_all(cwd, ec);
  }
  fs::path workspace() const { return data_dir / "workspace_files"; }

  bool ready = false;
  fs::path data_dir;
  fs::path cwd;

 private:
  Child child_;
};

HttpReply must(std::optional<HttpReply> reply) {
  EXPECT_TRUE(reply.has_value()) << "no reply";
  return reply.value_or(HttpReply{});
}

HttpReply get(std::string_view target, std::string_view extra = {}) {
  return must(request(kPort, "GET", target, {}, extra));
}
HttpReply post(std::string_view target, std::string_view body, std::string_view extra = {}) {
  return must(request(kPort, "POST", target, body, extra));
}

class Service : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ready) << "tavro-server did not start"; }
  static void clear_workspace() {
    for (const auto& entry : fs::directory_iterator(server_->workspace())) fs::remove_all(entry.path());
  }
  static Server* server_;
};
Server* Service::server_ = nullptr;

const std::vector<std::string> kCorsNoOrigin = {"Access-Control-Allow-Methods", "Access-Control-Allow-Headers",
                                                "Content-Type", "Content-Length", "Connection"};
const std::vector<std::string> kCorsWithOrigin = {"Access-Control-Allow-Origin", "Vary",
                                                  "Access-Control-Allow-Methods",
                                                  "Access-Control-Allow-Headers", "Content-Type",
                                                  "Content-Length", "Connection"};

TEST_F(Service, OriginsTrustedAndRefused) {
  struct Case {
    std::string origin;
    bool trusted;
  } cases[] = {
      {"HTTP://LOCALHOST:5173", true},     {"  http://127.0.0.1:4399  ", true},
      {"http://127.0.0.1:", true},         {"https://localhost", true},
      {"tauri://localhost", true},         {"http://tauri.localhost", true},
      {"asset://localhost", true},         {"asset://localhost:1", false},
      {"http://localhost:80a", false},     {"http://localhost/", false},
      {"http://localhost.evil.com", false}, {"null", false},
      {"http://[::1]:4399", false},        {"https://evil.example", false},
  };
  for (const auto& c : cases) {
    auto reply = get("/api/ooxml/status", "Origin: " + c.origin + "\r\n");
    std::string trimmed = c.origin.substr(c.origin.find_first_not_of(' '));
    trimmed = trimmed.substr(0, trimmed.find_last_not_of(' ') + 1);
    if (c.trusted) {
      EXPECT_EQ(reply.status, 200) << c.origin;
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), trimmed) << c.origin;
      EXPECT_EQ(reply.header_names(), kCorsWithOrigin) << c.origin;
    } else {
      EXPECT_EQ(reply.status, 403) << c.origin;
      EXPECT_EQ(reply.body, "{\"error\":\"Origin non autorizzata ('" + trimmed +
                                "'): accesso consentito esclusivamente da loopback locale o WebView "
                                "tauri.\",\"ok\":false}")
          << c.origin;
      EXPECT_EQ(reply.header_names(), kCorsNoOrigin) << c.origin;
    }
  }
  // Blank origin counts as none.
  auto blank = get("/api/ooxml/status", "Origin:    \r\n");
  EXPECT_EQ(blank.status, 200);
  EXPECT_EQ(blank.header_names(), kCorsNoOrigin);
}

TEST_F(Service, PreflightAnswersBeforeAnythingElse) {
  auto plain = must(request(kPort, "OPTIONS", "/api/ooxml/docx/import"));
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, R"({"ok":true})");
  EXPECT_EQ(plain.header_names(), kCorsNoOrigin);
  auto from_page = must(request(kPort, "OPTIONS", "/anything", {}, "Origin: http://localhost:5173\r\n"));
  EXPECT_EQ(from_page.status, 200);
  EXPECT_EQ(from_page.header("Vary"), "Origin");
  EXPECT_EQ(must(request(kPort, "OPTIONS", "/", {}, "Origin: http://evil.com\r\n")).status, 403);
}

TEST_F(Service, HostMustNameTheLoopbackService) {
  struct Case {
    std::string host_line;
    int status;
  } cases[] = {
      {"Host: 127.0.0.1:4399\r\n", 200},      {"Host: LOCALHOST:4399\r\n", 200},
      {"Host: rebound.example:4399\r\n", 403}, {"Host: 127.0.0.1\r\n", 403},
      {"Host: localhost:4398\r\n", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get("/api/ooxml/status", c.host_line).status, c.status) << c.host_line;
  }
  auto refused = get("/api/ooxml/status", "Host: rebound.example:4399\r\n");
  EXPECT_EQ(refused.body,
            R"({"error":"Host non autorizzato ('rebound.example:4399'): il servizio risponde solo a 127.0.0.1 e localhost","ok":false})");
  // HTTP/1.0 without any Host.
  Connection c;
  ASSERT_TRUE(c.open(kPort));
  c.send("GET /api/ooxml/status HTTP/1.0\r\n\r\n");
  EXPECT_EQ(must(c.read_reply()).status, 403);
}

TEST_F(Service, RoutingByMethodAndExactPath) {
  const std::string not_found = R"({"error":"Endpoint not found","ok":false})";
  struct Case {
    std::string method, target;
    int status;
    std::string body_start;
  } cases[] = {
      {"GET", "/api/ooxml/status?x=1&y", 200, "{\"compiler\":"},
      {"GET", "/api/ooxml/status/", 404, not_found},
      {"GET", "/API/ooxml/status", 200, "<html>index</html>"},
      {"GET", "/api", 200, "<html>index</html>"},
      {"GET", "/api/nothing", 404, not_found},
      {"GET", "/api/ooxml/docx/import", 404, not_found},
      {"POST", "/api/ooxml/status", 404, not_found},
      {"POST", "/index.html", 404, not_found},
      {"HEAD", "/api/ooxml/status", 404, not_found},
      {"PUT", "/api/ooxml/status", 404, not_found},
      {"BREW", "/api/ooxml/status", 404, not_found},
      {"GET", "/api/vorla/stream", 404, not_found},
      {"POST", "/api/vorla/stream", 501, R"({"error":"Not available yet: assistant event stream)"},
      {"POST", "/api/ooxml/odf/export-odt", 501, R"({"error":"Not available yet: ODT export)"},
      {"GET", "/api/ooxml/os/recent-files", 501, R"({"error":"Not available yet: recent disk files)"},
      {"POST", "/api/ooxml/xlsx/batch", 400, R"({"error":"missing field `workbook` at line 1 column 2")"},
      {"GET", "/api/ooxml/vorla/probe", 501, R"({"error":"Not available yet: assistant provider probe)"},
  };
  for (const auto& c : cases) {
    auto reply = must(request(kPort, c.method, c.target, c.method == "POST" ? "{}" : ""));
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body.substr(0, c.body_start.size()), c.body_start) << c.method << " " << c.target;
    if (c.status == 501) {
      EXPECT_TRUE(reply.body.ends_with(R"(,"ok":false})")) << reply.body;
    }
  }
}

TEST_F(Service, StatusReply) {
  auto reply = get("/api/ooxml/status");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"engine\":\"tavro-core v3.0.0 (Tavro by Quenmar \xC2\xB7 Office Document Runtime)\",\"online\":true,\"specs\":[\"Tavro Write"),
            std::string::npos)
      << reply.body;
  EXPECT_EQ(reply.body.find("\"ok\""), std::string::npos);
}

TEST_F(Service, StaticFilesAndFallback) {
  struct Case {
    std::string target;
    int status;
    std::string body;
    std::string type;
  } cases[] = {
      {"/", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"///app.js", 200, "console.log(1)", "application/javascript; charset=utf-8"},
      {"/APP.JS", 200, "upper", "text/html; charset=utf-8"},
      {"/assets/logo.svg", 200, "<svg/>", "image/svg+xml"},
      {"/editor/42", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"/assets", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"/%2e%2e/secret", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"/a..b.js", 400, R"({"error":"Invalid static asset path","ok":false})", "application/json; charset=utf-8"},
      {"/../etc/passwd", 400, R"({"error":"Invalid static asset path","ok":false})", "application/json; charset=utf-8"},
      {"/x\\y", 400, R"({"error":"Invalid static asset path","ok":false})", "application/json; charset=utf-8"},
      {"/C:/x", 400, R"({"error":"Invalid static asset path","ok":false})", "application/json; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(reply.header("Content-Type"), c.type) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(reply.header_names(), (std::vector<std::string>{"Content-Type", "Content-Length", "Connection"}));
    }
  }
}

TEST_F(Service, DirtyStateFlag) {
  EXPECT_EQ(get("/api/ooxml/os/dirty-state").body, R"({"dirty":false,"ok":true})");
  struct Case {
    std::string body;
    int status;
    std::string reply;
    std::string flag_after;
  } cases[] = {
      {R"({"dirty":true})", 200, R"({"dirty":true,"dirty_count":1,"ok":true})", "true"},
      {R"({"dirty":false})", 200, R"({"dirty":false,"dirty_count":0,"ok":true})", "false"},
      {R"({"dirty":true,"dirty_count":7})", 200, R"({"dirty":true,"dirty_count":7,"ok":true})", "true"},
      {"", 400, R"({"error":"EOF while parsing a value at line 1 column 0","ok":false})", "true"},
      {R"({"dirty_count":3})", 400, R"({"error":"missing field `dirty` at line 1 column 17","ok":false})", "true"},
      {R"({"dirty":false,"dirty_count":3})", 200, R"({"dirty":false,"dirty_count":3,"ok":true})", "false"},
      {R"({"dirty":true,"dirty_count":-1})", 400,
       R"({"error":"invalid value: integer `-1`, expected u64 at line 1 column 30","ok":false})", "false"},
      {"[true]", 200, R"({"dirty":true,"dirty_count":1,"ok":true})", "true"},
      // Not UTF-8: the route sees an empty body.
      {"{\"dirty\":\xFF}", 400, R"({"error":"EOF while parsing a value at line 1 column 0","ok":false})", "true"},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/os/dirty-state", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
    EXPECT_EQ(get("/api/ooxml/os/dirty-state").body, "{\"dirty\":" + c.flag_after + ",\"ok\":true}") << c.body;
  }
  post("/api/ooxml/os/dirty-state", R"({"dirty":false})");
}

TEST_F(Service, WorkspaceRoutes) {
  clear_workspace();
  write_file(server_->workspace() / "a.docx", "AAA");
  write_file(server_->workspace() / "b.xlsx", "BB");
  fs::last_write_time(server_->workspace() / "a.docx", fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::create_directories(server_->workspace() / "sub");

  auto files = get("/api/ooxml/workspace/files?ignored=1");
  EXPECT_EQ(files.status, 200);
  auto b_at = files.body.find("\"filename\":\"b.xlsx\"");
  auto a_at = files.body.find("\"filename\":\"a.docx\"");
  EXPECT_NE(b_at, std::string::npos) << files.body;
  EXPECT_LT(b_at, a_at) << "newest first: " << files.body;
  EXPECT_EQ(files.body.find("sub"), std::string::npos);
  EXPECT_NE(files.body.find(R"("kind":"xlsx","modified_epoch_secs":)"), std::string::npos) << files.body;

  struct Case {
    std::string route, body;
    int status;
    std::string reply_start;
  } cases[] = {
      {"open", R"({})", 400, R"({"error":"missing field `filename` at line 1 column 2","ok":false})"},
      {"open", R"({"filename":"a/b.docx"})", 400,
       R"x({"error":"Percorso file non consentito (path traversal bloccato): a/b.docx","ok":false})x"},
      {"open", R"({"filename":"   "})", 400, R"({"error":"Nome file vuoto non valido","ok":false})"},
      {"open", R"({"filename":"CON.docx"})", 400, R"x({"error":"Nome file non consentito (nome riservato di sistema): CON.docx","ok":false})x"},
      {"open", R"({"filename":"missing.docx"})", 404, R"({"error":"Failed reading missing.docx: )"},
      {"open", R"([" a.docx "])", 400, R"({"error":"Invalid .docx ZIP archive: )"},
      {"open", R"(["a.docx", 1])", 400, R"({"error":"trailing characters at line 1 column 12","ok":false})"},
      {"delete", R"({"filename":"nothing.docx"})", 200, R"({"files":[{"filename":"b.xlsx")"},
      {"delete", R"({"filename":"b.xlsx"})", 200, R"({"files":[{"filename":"a.docx")"},
      {"delete", R"(["a.docx"])", 200, R"({"files":[],"ok":true})"},
      {"delete", R"({"filename":"..")", 400, R"({"error":"EOF while parsing an object at line 1 column 16")"},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/workspace/" + c.route, c.body);
    EXPECT_EQ(reply.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(reply.body.substr(0, c.reply_start.size()), c.reply_start) << c.route << " " << c.body;
  }
}

TEST_F(Service, RequestBodiesChunkedAndWithContinue) {
  auto chunked = post("/api/ooxml/os/dirty-state", "5\r\n{\"dir\r\n9\r\nty\":false\r\n1\r\n}\r\n0\r\n\r\n",
                      "Transfer-Encoding: chunked\r\n");
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.body, R"({"dirty":false,"dirty_count":0,"ok":true})");

  Connection c;
  ASSERT_TRUE(c.open(kPort));
  std::string body = R"({"dirty":false})";
  c.send("POST /api/ooxml/os/dirty-state HTTP/1.1\r\nHost: localhost:4399\r\nExpect: 100-continue\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  auto go_on = c.read_reply();
  ASSERT_TRUE(go_on);
  EXPECT_EQ(go_on->status, 100);
  c.send(body);
  auto reply = must(c.read_reply());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"dirty":false,"dirty_count":0,"ok":true})");
}

TEST_F(Service, KeptAliveAndIdleConnectionsDoNotBlockOthers) {
  Connection kept;
  ASSERT_TRUE(kept.open(kPort));
  for (int i = 0; i < 3; ++i) {
    kept.send("GET /api/ooxml/status HTTP/1.1\r\nHost: 127.0.0.1:4399\r\n\r\n");
    EXPECT_EQ(must(kept.read_reply()).status, 200);
  }
  Connection idle_silent;  // connected, never sends
  ASSERT_TRUE(idle_silent.open(kPort));
  Connection half_head;  // sends half a head and stalls
  ASSERT_TRUE(half_head.open(kPort));
  half_head.send("GET /api/ooxml/status HTTP/1.1\r\nHost: 127.0");
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(get("/api/ooxml/status").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  kept.send("GET /api/ooxml/status HTTP/1.1\r\nHost: 127.0.0.1:4399\r\n\r\n");
  EXPECT_EQ(must(kept.read_reply()).status, 200);
}

TEST_F(Service, SecondInstanceCannotBind) {
  auto second = run_program({}, {"TAVRO_DATA_DIR=" + server_->data_dir.string()});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.output, "Failed to bind Tavro Loom server on 127.0.0.1:4399: Address already in use\n");
}

TEST(ServiceLimits, BodyOverTheCapGets413) {
  Server server({}, {"TAVRO_MAX_BODY_BYTES=1000"});
  ASSERT_TRUE(server.ready);
  const std::string too_large =
      R"x({"error":"Request body too large: more than 1000 bytes (body size limit, set by TAVRO_MAX_BODY_BYTES)","ok":false})x";
  // Declared length over the cap: refused from the head, without the body.
  auto declared = must(request(kPort, "POST", "/api/ooxml/os/dirty-state", {}, "Content-Length: 5000\r\n"));
  EXPECT_EQ(declared.status, 413);
  EXPECT_EQ(declared.body, too_large);
  // Chunked: refused once the chunks pass the cap.
  std::string chunk(600, ' ');
  std::string chunked = "258\r\n" + chunk + "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n";
  auto streamed = post("/api/ooxml/os/dirty-state", chunked, "Transfer-Encoding: chunked\r\n");
  EXPECT_EQ(streamed.status, 413);
  EXPECT_EQ(streamed.body, too_large);
  // At the cap the body is read whole.
  std::string padded = R"({"dirty":true})" + std::string(1000 - 14, ' ');
  EXPECT_EQ(post("/api/ooxml/os/dirty-state", padded).status, 200);
}

TEST(ServiceStartup, StartupFileIsHandedOutOnce) {
  auto docs = make_temp_dir("docs");
  write_file(docs / "report.docx", "PK");
  write_file(docs / "gone.xlsx", "PK");
  {
    Server server({"--verbose", "\"" + (docs / "report.docx").string() + "\""});
    ASSERT_TRUE(server.ready);
    auto first = get("/api/ooxml/cli-startup-file");
    EXPECT_EQ(first.status, 400);
    EXPECT_TRUE(first.body.starts_with(R"({"error":"Invalid .docx ZIP archive: )")) << first.body;
    EXPECT_TRUE(first.body.ends_with(R"(","has_file":false,"ok":false})")) << first.body;
    // Copied into the workspace before it was read.
    EXPECT_TRUE(fs::is_regular_file(server.workspace() / "report.docx"));
    EXPECT_EQ(get("/api/ooxml/cli-startup-file").body, R"({"has_file":false,"ok":true})");
  }
  {
    Server server({(docs / "gone.xlsx").string()});
    ASSERT_TRUE(server.ready);
    fs::remove(docs / "gone.xlsx");
    auto first = get("/api/ooxml/cli-startup-file");
    EXPECT_EQ(first.status, 400);
    EXPECT_EQ(first.body, R"({"error":"File non trovato su disco: )" + fs::canonical(docs).string() +
                              R"(/gone.xlsx","has_file":false,"ok":false})");
  }
  {
    Server server;
    ASSERT_TRUE(server.ready);
    EXPECT_EQ(get("/api/ooxml/cli-startup-file").body, R"({"has_file":false,"ok":true})");
  }
  fs::remove_all(docs);
}

TEST(ServerModes, ModesInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  } cases[] = {
      {{"-V"}, 0, "tavro-server 3.0.0 (Tavro by Quenmar - Office Document Runtime)\n"},
      {{"x.docx", "--version"}, 0, "tavro-server 3.0.0 (Tavro by Quenmar - Office Document Runtime)\n"},
      {{"--pack-payload", "stage"}, 2, "Usage: tavro-server --pack-payload <stage_dir> <out_tar_zst>\n"},
      {{"--version", "--pack-payload", "a", "b"}, 1,
       "Payload packing failed: Not available yet: payload archive (module package)\n"},
      {{"--pack-payload", "a", "b", "--mcp"}, 1,
       "Tavro MCP fatal error: Not available yet: tool protocol server (module mcp)\n"},
      {{"report.docx", "mcp"}, 1, "Tavro MCP fatal error: Not available yet: tool protocol server (module mcp)\n"},
  };
  for (const auto& c : cases) {
    auto done = run_program(c.args);
    EXPECT_EQ(done.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(done.output, c.output) << c.args[0];
  }
}

// --- Documents through the service -------------------------------------------------

constexpr std::string_view kSampleDocx = "Tavro_Q4_Strategic_Architecture_2026.docx";
constexpr std::string_view kSampleXlsx = "Quenmar_FY26_Financial_Telemetry.xlsx";
constexpr std::string_view kSamplePptx = "Tavro_by_Quenmar_Keynote.pptx";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

json::Value parsed(const HttpReply& reply) {
  auto value = json::parse(reply.body);
  EXPECT_TRUE(value) << reply.body.substr(0, 300);
  return value.value_or(json::Value());
}

std::vector<std::string> keys_of(const json::Value& value) {
  std::vector<std::string> keys;
  if (const auto* object = value.if_object()) {
    for (const auto& [key, member] : *object) keys.push_back(key);
  }
  return keys;
}

const json::Value& at(const json::Value& value, std::initializer_list<std::string_view> path) {
  static const json::Value missing;
  const json::Value* here = &value;
  for (auto key : path) {
    here = here->get(key);
    if (!here) return missing;
  }
  return *here;
}

std::string text(const json::Value& value, std::initializer_list<std::string_view> path) {
  const auto* found = at(value, path).if_string();
  return found ? *found : std::string("<none>");
}

std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \r\n") - first + 1));
}

std::string import_body(std::string_view filename, std::string_view base64) {
  json::Value body;
  body["filename"] = filename;
  body["base64"] = base64;
  return json::to_string(body);
}

TEST_F(Service, BootstrapBuildsTheSamplesAfresh) {
  clear_workspace();
  auto first = get("/api/ooxml/bootstrap");
  auto second = get("/api/ooxml/bootstrap");
  ASSERT_EQ(first.status, 200) << first.body.substr(0, 300);
  EXPECT_EQ(first.body, second.body);
  auto reply = parsed(first);
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"docx", "docx_base64", "docx_inspection", "ok", "pptx",
                                                      "pptx_base64", "pptx_inspection", "recent_files",
                                                      "workspace_files", "xlsx", "xlsx_base64",
                                                      "xlsx_inspection"}));
  struct Case {
    std::string_view family, title;
  } cases[] = {{"docx", kSampleDocx}, {"xlsx", kSampleXlsx}, {"pptx", kSamplePptx}};
  for (const auto& c : cases) {
    const std::string family(c.family);
    EXPECT_EQ(text(reply, {c.family, "title"}), c.title);
    auto bytes = base64_decode(text(reply, {family + "_base64"}));
    ASSERT_TRUE(bytes) << family;
    EXPECT_TRUE(bytes->starts_with("PK")) << family;
    EXPECT_EQ(text(reply, {family + "_inspection", "filename"}), c.title);
  }
  EXPECT_EQ(at(reply, {"workspace_files"}), json::Value(json::Array{}));
  EXPECT_EQ(at(reply, {"recent_files"}), json::Value(json::Array{}));
  // The bootstrap does not store what it builds.
  EXPECT_TRUE(fs::is_empty(server_->workspace()));
}

TEST_F(Service, ImportRoutes) {
  clear_workspace();
  const std::string docx = docx_bytes({"Primo paragrafo", "Secondo"});
  const std::string xlsx = xlsx_bytes({{"Conti", {{"A1", "20"}, {"B1", "=A1*2"}}}});
  const std::string pptx = pptx_bytes({"Apertura", "Chiusura"});
  const std::string docx64 = base64_encode(docx);
  struct Case {
    std::string route, filename, base64;
    int status;
    std::string model_key;  // for a 200
    std::string error;      // for a failure: the start of the text
  } cases[] = {
      {"docx/import", "  Report Q3.docx  ", docx64, 200, "document", ""},
      {"docx/import", "Wrapped.docx", "\n  " + docx64 + " \r\n", 200, "document", ""},
      {"odf/import-odt", "Letter.docx", docx64, 200, "document", ""},
      {"xlsx/import", "Plan.XLSX", base64_encode(xlsx), 200, "workbook", ""},
      {"odf/import-odp", "Deck.pptx", base64_encode(pptx), 200, "presentation", ""},
      // The family comes from the route, the format from the name only.
      {"pptx/import", "sheet.xlsx", base64_encode(xlsx), 200, "presentation", ""},
      {"docx/import", "Letter.ODT", docx64, 501, "", "Not available yet: ODT import (module odf)"},
      {"odf/import-ods", "Plan.ods", docx64, 501, "", "Not available yet: ODS import (module odf)"},
      {"pptx/import", "deck.odp", docx64, 501, "", "Not available yet: ODP import (module odf)"},
      {"docx/import", "empty.docx", "", 400, "", "Invalid .docx ZIP archive: "},
      {"xlsx/import", "text.xlsx", base64_encode("just text"), 400, "", "Invalid .xlsx ZIP archive: "},
      {"docx/import", "   ", docx64, 400, "", "Nome file vuoto non valido"},
      {"docx/import", "..hidden.docx", "%%%", 400, "", "Percorso file non consentito (path traversal bloccato): ..hidden.docx"},
      {"docx/import", "a\\b.docx", docx64, 400, "", "Percorso file non consentito (path traversal bloccato): a\\b.docx"},
      {"docx/import", "c:x.docx", docx64, 400, "", "Percorso file non consentito (path traversal bloccato): c:x.docx"},
      {"docx/import", "wrap.docx", docx64.substr(0, 8) + "\n" + docx64.substr(8), 400, "", "Invalid symbol 10, offset 8."},
      {"docx/import", "pad.docx", "YWJjZA", 400, "", "Invalid padding"},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/" + c.route, import_body(c.filename, c.base64));
    EXPECT_EQ(reply.status, c.status) << c.route << " " << c.filename << ": " << reply.body.substr(0, 200);
    auto value = parsed(reply);
    if (c.status != 200) {
      EXPECT_TRUE(text(value, {"error"}).starts_with(c.error)) << c.filename << ": " << reply.body;
      continue;
    }
    auto keys = std::vector<std::string>{c.model_key, "inspection", "ok"};
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys_of(value), keys) << c.filename;
    const std::string trimmed = c.filename.substr(c.filename.find_first_not_of(' '),
                                                  c.filename.find_last_not_of(' ') - c.filename.find_first_not_of(' ') + 1);
    EXPECT_EQ(text(value, {"inspection", "filename"}), trimmed);
    EXPECT_EQ(read_file(server_->workspace() / trimmed), *base64_decode(trim(c.base64))) << trimmed;
    if (c.model_key == "document") {
      EXPECT_EQ(text(value, {"document", "title"}), trimmed);
    }
  }
  // What the readers made of the content.
  auto book = parsed(post("/api/ooxml/xlsx/import", import_body("calc.xlsx", base64_encode(xlsx))));
  const auto& sheets = *at(book, {"workbook", "sheets"}).if_array();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(text(sheets[0], {"cells", "B1", "display"}), "40");
  auto deck = parsed(post("/api/ooxml/pptx/import", import_body("d.pptx", base64_encode(pptx))));
  const auto& slides = *at(deck, {"presentation", "slides"}).if_array();
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_EQ(text(slides[1], {"title"}), "Chiusura");
  // A request that fails writes nothing.
  EXPECT_FALSE(fs::exists(server_->workspace() / "empty.docx"));
  EXPECT_FALSE(fs::exists(server_->workspace() / "Letter.ODT"));

  auto unread = post("/api/ooxml/docx/import", R"({"filename":"a.docx"})");
  EXPECT_EQ(unread.status, 400);
  EXPECT_EQ(unread.body, R"({"error":"missing field `base64` at line 1 column 21","ok":false})");
}

TEST_F(Service, ExportRoutesStoreWhatTheyWrite) {
  clear_workspace();
  struct Case {
    std::string route, body, stored;
    std::vector<std::string> keys;
  } cases[] = {
      {"docx/export", json::to_json(docx_payload("Report.docx", {"Uno due tre", "|table", "Quattro"})), "Report.docx",
       {"base64", "inspection", "ok", "size", "stats", "workspace_files"}},
      {"xlsx/export", json::to_json(workbook("Budget.xlsx", {{"Anno", {{"A1", "2"}, {"A2", "=A1+1"}}}})), "Budget.xlsx",
       {"base64", "inspection", "ok", "size", "workspace_files"}},
      {"pptx/export", json::to_json(presentation("Deck.pptx", {"Titolo"})), "Deck.pptx",
       {"base64", "inspection", "ok", "size", "workspace_files"}},
      // A title without an extension gives a file without one.
      {"docx/export", json::to_json(docx_payload("Bozza", {"x"})), "Bozza",
       {"base64", "inspection", "ok", "size", "stats", "workspace_files"}},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/" + c.route, c.body);
    ASSERT_EQ(reply.status, 200) << c.route << ": " << reply.body.substr(0, 300);
    auto value = parsed(reply);
    EXPECT_EQ(keys_of(value), c.keys) << c.route;
    auto bytes = base64_decode(text(value, {"base64"}));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(at(value, {"size"}), json::Value(bytes->size()));
    EXPECT_EQ(read_file(server_->workspace() / c.stored), *bytes) << c.stored;
    EXPECT_EQ(text(value, {"inspection", "filename"}), c.stored);
    EXPECT_NE(reply.body.find("\"filename\":\"" + c.stored + "\""), std::string::npos) << "listed after the store";
  }
  auto docx = parsed(post("/api/ooxml/docx/export", cases[0].body));
  EXPECT_EQ(at(docx, {"stats", "paragraphs"}), json::Value(2));
  EXPECT_EQ(at(docx, {"stats", "tables"}), json::Value(1));
  EXPECT_EQ(at(docx, {"stats", "words"}), json::Value(5));  // the table cell counts too

  // What was exported opens again from the workspace.
  struct Open {
    std::string name, kind, model_key;
  } opens[] = {{"Report.docx", "docx", "document"}, {"Budget.xlsx", "xlsx", "workbook"},
               {"Deck.pptx", "pptx", "presentation"}, {"Bozza", "docx", "document"}};
  for (const auto& o : opens) {
    auto reply = post("/api/ooxml/workspace/open", "{\"filename\":\" " + o.name + " \"}");
    ASSERT_EQ(reply.status, 200) << o.name << ": " << reply.body.substr(0, 300);
    auto value = parsed(reply);
    auto keys = std::vector<std::string>{"filename", "format", "inspection", "kind", "ok", o.model_key};
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys_of(value), keys) << o.name;
    EXPECT_EQ(text(value, {"kind"}), o.kind);
    EXPECT_EQ(text(value, {"format"}), "ooxml");
    EXPECT_EQ(text(value, {"filename"}), o.name);
  }
  auto report = parsed(post("/api/ooxml/workspace/open", R"(["Report.docx"])"));
  EXPECT_EQ(text(report, {"document", "title"}), "Report.docx");
  EXPECT_EQ(at(report, {"document", "blocks"}).if_array()->size(), 3u);
  auto budget = parsed(post("/api/ooxml/workspace/open", R"(["Budget.xlsx"])"));
  EXPECT_EQ(text(*at(budget, {"workbook", "sheets"}).if_array()->data(), {"cells", "A2", "display"}), "3");

  struct Failure {
    std::string route, body;
    int status;
    std::string error_start;
  } failures[] = {
      {"docx/export", R"({"title":"x.docx"})", 400, "Invalid JSON: missing field `author` at line 1 column 18"},
      {"docx/export", "", 400, "Invalid JSON: EOF while parsing a value at line 1 column 0"},
      {"xlsx/export", "{}", 400, "missing field `title` at line 1 column 2"},
      {"pptx/export", "[]", 400, "invalid length 0, expected struct PptxPresentation"},
      {"xlsx/export", json::to_json(workbook("Bad.xlsx", {{"a/b", {}}})), 400, "Invalid sheet name"},
  };
  for (const auto& f : failures) {
    auto reply = post("/api/ooxml/" + f.route, f.body);
    EXPECT_EQ(reply.status, f.status) << f.route << " " << f.body;
    EXPECT_TRUE(text(parsed(reply), {"error"}).starts_with(f.error_start)) << reply.body;
  }
  EXPECT_FALSE(fs::exists(server_->workspace() / "Bad.xlsx"));

  write_file(server_->workspace() / "Notes.odt", "PK");
  write_file(server_->workspace() / "broken.pptx", "PK");
  auto odt = post("/api/ooxml/workspace/open", R"(["Notes.odt"])");
  EXPECT_EQ(odt.status, 501);
  EXPECT_EQ(odt.body, R"x({"error":"Not available yet: ODT reading (module odf)","ok":false})x");
  auto broken = post("/api/ooxml/workspace/open", R"(["broken.pptx"])");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(text(parsed(broken), {"error"}).starts_with("Invalid .pptx ZIP archive: ")) << broken.body;
}

TEST_F(Service, WorkspaceSearchIndexesWhatReads) {
  clear_workspace();
  auto empty = get("/api/ooxml/workspace/search?q=ignored");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"chunks":[],"indexed_count":0,"ok":true})");

  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(3);
  write_file(server_->workspace() / "Memo.DOCX", docx_bytes({" ", "Oggetto", "Testo"}));
  fs::last_write_time(server_->workspace() / "Memo.DOCX", old_time);
  write_file(server_->workspace() / "Conti.xlsx", xlsx_bytes({{"Q1", {{"A2", "Nord"}}}}));
  fs::last_write_time(server_->workspace() / "Conti.xlsx", old_time + std::chrono::hours(1));
  write_file(server_->workspace() / "export.pdf", "%PDF-1.4");
  write_file(server_->workspace() / "broken.docx", "not a package");
  write_file(server_->workspace() / "two..dots.docx", docx_bytes({"mai"}));
  auto reply = get("/api/ooxml/workspace/search");
  ASSERT_EQ(reply.status, 200);
  auto value = parsed(reply);
  EXPECT_EQ(at(value, {"indexed_count"}), json::Value(2));
  const auto& chunks = *at(value, {"chunks"}).if_array();
  ASSERT_EQ(chunks.size(), 2u) << reply.body;
  EXPECT_EQ(text(chunks[0], {"filename"}), "Conti.xlsx");
  EXPECT_EQ(text(chunks[0], {"summary"}), "1 fogli (Q1)");
  EXPECT_EQ(text(chunks[0], {"snippet"}), "A2: Nord");
  EXPECT_EQ(text(chunks[1], {"filename"}), "Memo.DOCX");
  EXPECT_EQ(text(chunks[1], {"kind"}), "docx");
  EXPECT_EQ(text(chunks[1], {"snippet"}), "Oggetto \xC2\xB7 Testo");
  EXPECT_EQ(text(chunks[1], {"sha256_short"}).size(), 12u);
}

TEST_F(Service, PackageToolsFallBackToTheSamples) {
  clear_workspace();
  struct Case {
    std::string name, family;
  } cases[] = {{"Nuovo.xlsx", "SpreadsheetML"}, {"Nuovo.pptx", "PresentationML"}, {"Nuovo.txt", "WordprocessingML"}};
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/sanitize", "{\"filename\":\"" + c.name + "\"}");
    ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body.substr(0, 300);
    auto value = parsed(reply);
    EXPECT_NE(text(value, {"inspection", "format_family"}).find(c.family), std::string::npos) << c.name;
    EXPECT_EQ(read_file(server_->workspace() / c.name), *base64_decode(text(value, {"base64"})));
  }
}

TEST(ServiceStartup, SamplesAreSeededOnlyWhenAbsent) {
  Server server({}, {}, [](const fs::path& data) {
    write_file(data / "workspace_files" / std::string(kSampleDocx), "my edited copy");
  });
  ASSERT_TRUE(server.ready);
  EXPECT_EQ(read_file(server.workspace() / std::string(kSampleDocx)), "my edited copy");
  for (auto name : {kSampleXlsx, kSamplePptx}) {
    EXPECT_TRUE(read_file(server.workspace() / std::string(name)).starts_with("PK")) << name;
  }
  // The bootstrap's samples do not depend on the workspace.
  auto bootstrap = parsed(get("/api/ooxml/bootstrap"));
  EXPECT_EQ(text(bootstrap, {"docx", "title"}), kSampleDocx);
}

TEST(ServiceStartup, StartupDocumentOpensOnce) {
  auto docs = make_temp_dir("docs");
  write_file(docs / "Piano.xlsx", xlsx_bytes({{"S", {{"A1", "1"}}}}));
  const std::string path = fs::canonical(docs / "Piano.xlsx").string();
  {
    Server server({path});
    ASSERT_TRUE(server.ready);
    auto first = get("/api/ooxml/cli-startup-file");
    ASSERT_EQ(first.status, 200) << first.body.substr(0, 300);
    auto value = parsed(first);
    EXPECT_EQ(keys_of(value), (std::vector<std::string>{"filename", "format", "has_file", "inspection", "kind",
                                                        "ok", "path", "workbook"}));
    EXPECT_EQ(text(value, {"path"}), path);
    EXPECT_EQ(text(value, {"filename"}), "Piano.xlsx");
    EXPECT_TRUE(fs::is_regular_file(server.workspace() / "Piano.xlsx"));
    EXPECT_EQ(get("/api/ooxml/cli-startup-file").body, R"({"has_file":false,"ok":true})");
  }
  fs::remove_all(docs);
}

}  // namespace
}  // namespace tavro::server_test

namespace tavro::server_test {
namespace {

// The package with the central directory's inflated size of `entry` set to
// `size`: the reader decides from that record before it inflates anything.
std::string with_declared_size(std::string bytes, std::string_view entry, uint32_t size) {
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    const size_t name_length = static_cast<uint8_t>(bytes[at + 28]) | static_cast<uint8_t>(bytes[at + 29]) << 8;
    if (std::string_view(bytes).substr(at + 46, name_length) != entry) continue;
    for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>(size >> (8 * i));
  }
  return bytes;
}

TEST_F(Service, PartsOverALimitAreErrorsNamingThePartAndTheLimit) {
  constexpr uint32_t kDeclared = 600u << 20;  // over every per-entry limit, under nothing else
  struct Case {
    std::string route, filename, bytes, error;
  } cases[] = {
      {"xlsx/import", "big.xlsx",
       with_declared_size(xlsx_bytes({{"Dati", {{"A1", "1"}}}}), "xl/worksheets/sheet1.xml", kDeclared),
       "Cannot read the .xlsx package: Zip entry too large: xl/worksheets/sheet1.xml declares 629145600 "
       "bytes, limit 536870912"},
      {"docx/import", "big.docx", with_declared_size(docx_bytes({"Testo"}), "word/document.xml", kDeclared),
       "Cannot read the .docx package: Zip entry too large: word/document.xml declares 629145600 bytes, "
       "limit 268435456"},
      {"pptx/import", "big.pptx", with_declared_size(pptx_bytes({"Uno"}), "ppt/slides/slide1.xml", kDeclared),
       "Cannot read the .pptx package: Zip entry too large: ppt/slides/slide1.xml declares 629145600 "
       "bytes, limit 536870912"},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/" + c.route, import_body(c.filename, base64_encode(c.bytes)));
    EXPECT_EQ(reply.status, 400) << c.route;
    EXPECT_EQ(text(parsed(reply), {"error"}), c.error) << c.route;
    EXPECT_FALSE(fs::exists(server_->workspace() / c.filename));
  }
}

TEST_F(Service, ManyInflatingEntriesAreRefusedBeforeAnythingIsInflated) {
  // 200 unreferenced entries of 8 MiB of zeros each: a 1.6 MB package that
  // would inflate to 1.6 GiB. One Deflate piece serves every entry.
  auto piece = zip::deflate_piece(std::string(size_t{8} << 20, '\0'), 6);
  ASSERT_TRUE(piece) << piece.error();
  const std::string base = xlsx_bytes({{"Dati", {{"A1", "1"}}}});
  auto archive = zip::Archive::open(base);
  ASSERT_TRUE(archive);
  zip::Writer writer;
  for (size_t i = 0; i < archive->size(); ++i) {
    ASSERT_TRUE(writer.add(archive->entry(i).name, archive->read(i).value()));
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(writer.add_deflated_pieces("zeros/z" + std::to_string(i) + ".bin", {&*piece, 1}));
  }
  auto bomb = writer.finish();
  ASSERT_TRUE(bomb);
  auto reply = post("/api/ooxml/xlsx/import", import_body("bomb.xlsx", base64_encode(*bomb)));
  EXPECT_EQ(reply.status, 400);
  const std::string error = text(parsed(reply), {"error"});
  EXPECT_TRUE(error.starts_with("Invalid .xlsx ZIP archive: Zip archive too large: its entries inflate to "))
      << error;
  EXPECT_NE(error.find("over the total inflation budget of 268435456 bytes"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(server_->workspace() / "bomb.xlsx"));
}

// A workbook of `rows` rows of five cells.
std::string rows_workbook(int rows) {
  std::vector<std::pair<std::string, std::string>> cells;
  for (int r = 1; r <= rows; ++r) {
    for (char c = 'A'; c <= 'E'; ++c) cells.emplace_back(c + std::to_string(r), std::to_string(r * 10 + (c - 'A')));
  }
  return xlsx_bytes({{"Dati", cells}});
}

TEST(ServiceLimits, WhatTheServiceHandsOutComesBackUnderTheSameLimit) {
  constexpr uint64_t kLimit = 400000;
  Server server({}, {"TAVRO_MAX_BODY_BYTES=" + std::to_string(kLimit)});
  ASSERT_TRUE(server.ready);
  // Near the limit: the import reply fits, its workbook goes back, and the
  // saved file reads again as the same workbook.
  auto imported = post("/api/ooxml/xlsx/import", import_body("near.xlsx", base64_encode(rows_workbook(300))));
  ASSERT_EQ(imported.status, 200) << imported.body.substr(0, 300);
  EXPECT_LE(imported.body.size(), kLimit);
  EXPECT_GT(imported.body.size(), kLimit / 2);
  auto book = json::from_json<xlsx::XlsxWorkbook>(json::to_string(at(parsed(imported), {"workbook"})));
  ASSERT_TRUE(book) << book.error();
  auto exported = post("/api/ooxml/xlsx/export", json::to_json(*book));
  ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 300);
  auto saved = base64_decode(text(parsed(exported), {"base64"}));
  ASSERT_TRUE(saved);
  auto again = post("/api/ooxml/xlsx/import", import_body("near.xlsx", base64_encode(*saved)));
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(at(parsed(again), {"workbook"}), at(parsed(imported), {"workbook"}));

  // Over it: the reply is refused whole, naming the limit and its variable.
  auto over = post("/api/ooxml/xlsx/import", import_body("over.xlsx", base64_encode(rows_workbook(900))));
  EXPECT_EQ(over.status, 413);
  const std::string error = text(parsed(over), {"error"});
  EXPECT_TRUE(error.starts_with("Document too large for the service: its reply would be ")) << error;
  EXPECT_TRUE(error.ends_with("more than 400000 bytes (body size limit, set by TAVRO_MAX_BODY_BYTES)")) << error;
}

}  // namespace
}  // namespace tavro::server_test
