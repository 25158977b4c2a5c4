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
#include <string>
#include <thread>
#include <vector>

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
  Server(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    data_dir = make_temp_dir("data");
    cwd = make_temp_dir("cwd");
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
      {"POST", "/api/ooxml/docx/import", 501, R"({"error":"Not available yet: DOCX and ODT import)"},
      {"GET", "/api/ooxml/bootstrap", 501, R"({"error":"Not available yet: sample documents)"},
      {"POST", "/api/ooxml/xlsx/batch", 501, R"({"error":"Not available yet: workbook batch)"},
      {"GET", "/api/ooxml/vorla/probe", 501, R"({"error":"Not available yet: assistant provider probe)"},
  };
  for (const auto& c : cases) {
    auto reply = must(request(kPort, c.method, c.target, c.method == "POST" ? "{}" : ""));
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body.substr(0, c.body_start.size()), c.body_start) << c.method << " " << c.target;
    if (c.status == 501) EXPECT_TRUE(reply.body.ends_with(R"(,"ok":false})")) << reply.body;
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
      {"open", R"([" a.docx "])", 501, R"({"error":"Not available yet: document conversion)"},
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
      R"x({"error":"Request body too large: more than 1000 bytes (body size limit)","ok":false})x";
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
    EXPECT_EQ(first.status, 501);
    EXPECT_NE(first.body.find(R"("has_file":false,"ok":false)"), std::string::npos) << first.body;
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

}  // namespace
}  // namespace tavro::server_test
