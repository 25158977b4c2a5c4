// Starts the real tavro-server on a temporary data directory and speaks HTTP
// to it on 127.0.0.1:4399.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/docx/docx.h"
#include "core/pptx/pptx.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "core/util/sha256.h"
#include "core/util/zip.h"
#include "core/xlsx/xlsx.h"
#include "document_fixtures.h"
#include "http_client.h"
#include "service_process.h"
#include "support/links.h"
#include "test_files.h"

namespace tavro::server_test {
namespace {

namespace fs = std::filesystem;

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

// What the program prints as `lines`: its standard output and error are text
// streams, whose lines end in CR LF on Windows.
std::string printed(std::string_view lines) {
#ifdef _WIN32
  std::string out;
  for (char c : lines) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return std::string(lines);
#endif
}

// A text as it stands inside a JSON string (a Windows path's backslashes
// are escaped there).
std::string json_text(std::string_view text) {
  const std::string quoted = json::to_string(json::Value(std::string(text)));
  return quoted.substr(1, quoted.size() - 2);
}

class Service : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ready) << "tavro-server did not start: " << server_->output();
  }
  static void clear_workspace() {
    for (const auto& entry : fs::directory_iterator(server_->workspace()))
      fs::remove_all(entry.path());
  }
  static Server* server_;
};
Server* Service::server_ = nullptr;

const std::vector<std::string> kCorsNoOrigin = {"Access-Control-Allow-Methods",
                                                "Access-Control-Allow-Headers", "Content-Type",
                                                "Content-Length", "Connection"};
const std::vector<std::string> kCorsWithOrigin = {"Access-Control-Allow-Origin",
                                                  "Vary",
                                                  "Access-Control-Allow-Methods",
                                                  "Access-Control-Allow-Headers",
                                                  "Content-Type",
                                                  "Content-Length",
                                                  "Connection"};

// A page may use the service only from the service's own origin (the front
// end it serves, which the desktop window shows too). A page from another
// port of this machine, another account's server say, is refused before any
// route runs: it can neither read the workspace nor write a file.
TEST_F(Service, OriginsTrustedAndRefused) {
  struct Case {
    std::string origin;
    bool trusted;
  } cases[] = {
      {"  http://127.0.0.1:4399  ", true},
      {"HTTP://LOCALHOST:4399", true},
      {"http://localhost:5173", false},
      {"http://127.0.0.1:8080", false},
      {"http://localhost:3000", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:", false},
      {"https://localhost:4399", false},
      {"tauri://localhost", false},
      {"http://tauri.localhost", false},
      {"asset://localhost", false},
      {"http://localhost:80a", false},
      {"http://localhost/", false},
      {"http://localhost.evil.com", false},
      {"null", false},
      {"http://[::1]:4399", false},
      {"https://evil.example", false},
  };
  const fs::path written = make_temp_dir("origin") / "scritto.docx";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    const std::string origin_line = "Origin: " + c.origin + "\r\n";
    auto reply = get("/api/ooxml/status", origin_line);
    std::string trimmed = c.origin.substr(c.origin.find_first_not_of(' '));
    trimmed = trimmed.substr(0, trimmed.find_last_not_of(' ') + 1);
    auto preflight =
        must(request(kPort, "OPTIONS", "/api/ooxml/os/save-path", {},
                     origin_line + "Access-Control-Request-Method: POST\r\n"
                                   "Access-Control-Request-Headers: content-type\r\n"));
    auto listing = get("/api/ooxml/workspace/files", origin_line);
    json::Value page_save;
    page_save["path"] = written.string();
    page_save["base64"] = base64_encode("di un'altra pagina");
    auto save = post("/api/ooxml/os/save-path", json::to_string(page_save),
                     origin_line + "Content-Type: text/plain\r\n");
    if (c.trusted) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), trimmed);
      EXPECT_EQ(reply.header_names(), kCorsWithOrigin);
      EXPECT_EQ(preflight.status, 200);
      EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), trimmed);
      EXPECT_EQ(listing.status, 200);
      EXPECT_EQ(save.status, 200);
      EXPECT_TRUE(fs::exists(written));
      // What the save left goes, so the suite's other tests find what they expect.
      fs::remove(written);
      fs::remove(server_->workspace() / "scritto.docx");
      fs::remove(server_->data_dir / "recent_files.json");
      continue;
    }
    const std::string refusal = "{\"error\":\"Origin non autorizzata ('" + trimmed +
                                "'): accesso consentito esclusivamente da loopback locale o "
                                "WebView tauri.\",\"ok\":false}";
    for (const HttpReply* refused : {&reply, &preflight, &listing, &save}) {
      EXPECT_EQ(refused->status, 403);
      EXPECT_EQ(refused->body, refusal);
      // No Access-Control-Allow-Origin: the page cannot even read the refusal.
      EXPECT_EQ(refused->header_names(), kCorsNoOrigin);
    }
    EXPECT_FALSE(fs::exists(written));
  }
  fs::remove_all(written.parent_path());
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
  auto from_page =
      must(request(kPort, "OPTIONS", "/anything", {}, "Origin: http://127.0.0.1:4399\r\n"));
  EXPECT_EQ(from_page.status, 200);
  EXPECT_EQ(from_page.header("Vary"), "Origin");
  EXPECT_EQ(must(request(kPort, "OPTIONS", "/", {}, "Origin: http://evil.com\r\n")).status, 403);
}

// TAVRO_DESKTOP_DEV=1, as the desktop's development mode sets it: the
// front-end development server's page is trusted too, and only then.
TEST(ServiceOrigins, DevelopmentServerOnlyInDevelopmentMode) {
  for (const char* mode : {"1", "0", ""}) {
    SCOPED_TRACE(std::string("TAVRO_DESKTOP_DEV=") + mode);
    Server server({}, {std::string("TAVRO_DESKTOP_DEV=") + mode});
    ASSERT_TRUE(server.ready) << server.output();
    const bool developing = std::string_view(mode) == "1";
    auto status = get("/api/ooxml/status", "Origin: http://localhost:5173\r\n");
    EXPECT_EQ(status.status, developing ? 200 : 403);
    EXPECT_EQ(status.header("Access-Control-Allow-Origin").value_or(""),
              developing ? "http://localhost:5173" : "");
    auto preflight =
        must(request(kPort, "OPTIONS", "/api/ooxml/docx/import", {},
                     "Origin: http://localhost:5173\r\nAccess-Control-Request-Method: POST\r\n"));
    EXPECT_EQ(preflight.status, developing ? 200 : 403);
    // Any other port stays refused.
    EXPECT_EQ(get("/api/ooxml/status", "Origin: http://127.0.0.1:5173\r\n").status, 403);
    EXPECT_EQ(get("/api/ooxml/status", "Origin: http://localhost:8080\r\n").status, 403);
    EXPECT_EQ(get("/api/ooxml/status", "Origin: http://127.0.0.1:4399\r\n").status, 200);
  }
}

TEST_F(Service, HostMustNameTheLoopbackService) {
  struct Case {
    std::string host_line;
    int status;
  } cases[] = {
      {"Host: 127.0.0.1:4399\r\n", 200},       {"Host: LOCALHOST:4399\r\n", 200},
      {"Host: rebound.example:4399\r\n", 403}, {"Host: 127.0.0.1\r\n", 403},
      {"Host: localhost:4398\r\n", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get("/api/ooxml/status", c.host_line).status, c.status) << c.host_line;
  }
  auto refused = get("/api/ooxml/status", "Host: rebound.example:4399\r\n");
  EXPECT_EQ(
      refused.body,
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
      {"POST", "/api/vorla/stream", 400,
       R"({"error":"missing field `prompt` at line 1 column 2","ok":false})"},
      {"POST", "/api/ooxml/vorla/chat", 400,
       R"({"error":"missing field `prompt` at line 1 column 2","ok":false})"},
      {"GET", "/api/vorla/chat", 404, not_found},
      {"POST", "/api/ooxml/odf/export-odt", 400,
       R"({"error":"Invalid JSON: missing field `title`)"},
      {"GET", "/api/ooxml/os/recent-files", 200, R"({"files":[],"ok":true})"},
      {"POST", "/api/ooxml/xlsx/batch", 400,
       R"({"error":"missing field `workbook` at line 1 column 2")"},
      {"GET", "/api/ooxml/vorla/probe", 200, R"({"bridge_online":true,)"},
  };
  for (const auto& c : cases) {
    auto reply = must(request(kPort, c.method, c.target, c.method == "POST" ? "{}" : ""));
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body.substr(0, c.body_start.size()), c.body_start)
        << c.method << " " << c.target;
    if (c.status == 501) {
      EXPECT_TRUE(reply.body.ends_with(R"(,"ok":false})")) << reply.body;
    }
  }
}

TEST_F(Service, StatusReply) {
  auto reply = get("/api/ooxml/status");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"engine\":\"tavro-core v3.0.0 (Tavro by Quenmar \xC2\xB7 Office "
                            "Document Runtime)\",\"online\":true,\"specs\":[\"Tavro Write"),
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
      // The type is that of the name as asked; where letter case does not
      // tell files apart, the name finds app.js.
      {"/APP.JS", 200, kCaseSeparatesFiles ? "upper" : "console.log(1)",
       "text/html; charset=utf-8"},
      {"/assets/logo.svg", 200, "<svg/>", "image/svg+xml"},
      {"/editor/42", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"/assets", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"/%2e%2e/secret", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"/a..b.js", 400, R"({"error":"Invalid static asset path","ok":false})",
       "application/json; charset=utf-8"},
      {"/../etc/passwd", 400, R"({"error":"Invalid static asset path","ok":false})",
       "application/json; charset=utf-8"},
      {"/x\\y", 400, R"({"error":"Invalid static asset path","ok":false})",
       "application/json; charset=utf-8"},
      {"/C:/x", 400, R"({"error":"Invalid static asset path","ok":false})",
       "application/json; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(reply.header("Content-Type"), c.type) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(reply.header_names(),
                (std::vector<std::string>{"Content-Type", "Content-Length", "Connection"}));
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
      {R"({"dirty":true,"dirty_count":7})", 200, R"({"dirty":true,"dirty_count":7,"ok":true})",
       "true"},
      {"", 400, R"({"error":"EOF while parsing a value at line 1 column 0","ok":false})", "true"},
      {R"({"dirty_count":3})", 400,
       R"({"error":"missing field `dirty` at line 1 column 17","ok":false})", "true"},
      {R"({"dirty":false,"dirty_count":3})", 200, R"({"dirty":false,"dirty_count":3,"ok":true})",
       "false"},
      {R"({"dirty":true,"dirty_count":-1})", 400,
       R"({"error":"invalid value: integer `-1`, expected u64 at line 1 column 30","ok":false})",
       "false"},
      {"[true]", 200, R"({"dirty":true,"dirty_count":1,"ok":true})", "true"},
      // Not UTF-8: the route sees an empty body.
      {"{\"dirty\":\xFF}", 400,
       R"({"error":"EOF while parsing a value at line 1 column 0","ok":false})", "true"},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/os/dirty-state", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
    EXPECT_EQ(get("/api/ooxml/os/dirty-state").body, "{\"dirty\":" + c.flag_after + ",\"ok\":true}")
        << c.body;
  }
  post("/api/ooxml/os/dirty-state", R"({"dirty":false})");
}

TEST_F(Service, WorkspaceRoutes) {
  clear_workspace();
  write_file(server_->workspace() / "a.docx", "AAA");
  write_file(server_->workspace() / "b.xlsx", "BB");
  fs::last_write_time(server_->workspace() / "a.docx",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::create_directories(server_->workspace() / "sub");

  auto files = get("/api/ooxml/workspace/files?ignored=1");
  EXPECT_EQ(files.status, 200);
  auto b_at = files.body.find("\"filename\":\"b.xlsx\"");
  auto a_at = files.body.find("\"filename\":\"a.docx\"");
  EXPECT_NE(b_at, std::string::npos) << files.body;
  EXPECT_LT(b_at, a_at) << "newest first: " << files.body;
  EXPECT_EQ(files.body.find("sub"), std::string::npos);
  EXPECT_NE(files.body.find(R"("kind":"xlsx","modified_epoch_secs":)"), std::string::npos)
      << files.body;

  struct Case {
    std::string route, body;
    int status;
    std::string reply_start;
  } cases[] = {
      {"open", R"({})", 400,
       R"({"error":"missing field `filename` at line 1 column 2","ok":false})"},
      {"open", R"({"filename":"a/b.docx"})", 400,
       R"x({"error":"Percorso file non consentito (path traversal bloccato): a/b.docx","ok":false})x"},
      {"open", R"({"filename":"   "})", 400,
       R"({"error":"Nome file vuoto non valido","ok":false})"},
      {"open", R"({"filename":"CON.docx"})", 400,
       R"x({"error":"Nome file non consentito (nome riservato di sistema): CON.docx","ok":false})x"},
      {"open", R"({"filename":"missing.docx"})", 404, R"({"error":"Failed reading missing.docx: )"},
      {"open", R"([" a.docx "])", 400, R"({"error":"Invalid .docx ZIP archive: )"},
      {"open", R"(["a.docx", 1])", 400,
       R"({"error":"trailing characters at line 1 column 12","ok":false})"},
      {"delete", R"({"filename":"nothing.docx"})", 200, R"({"files":[{"filename":"b.xlsx")"},
      {"delete", R"({"filename":"b.xlsx"})", 200, R"({"files":[{"filename":"a.docx")"},
      {"delete", R"(["a.docx"])", 200, R"({"files":[],"ok":true})"},
      {"delete", R"({"filename":"..")", 400,
       R"({"error":"EOF while parsing an object at line 1 column 16")"},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/workspace/" + c.route, c.body);
    EXPECT_EQ(reply.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(reply.body.substr(0, c.reply_start.size()), c.reply_start)
        << c.route << " " << c.body;
  }
}

TEST_F(Service, RequestBodiesChunkedAndWithContinue) {
  auto chunked =
      post("/api/ooxml/os/dirty-state", "5\r\n{\"dir\r\n9\r\nty\":false\r\n1\r\n}\r\n0\r\n\r\n",
           "Transfer-Encoding: chunked\r\n");
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.body, R"({"dirty":false,"dirty_count":0,"ok":true})");

  Connection c;
  ASSERT_TRUE(c.open(kPort));
  std::string body = R"({"dirty":false})";
  c.send(
      "POST /api/ooxml/os/dirty-state HTTP/1.1\r\nHost: localhost:4399\r\nExpect: 100-continue\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n");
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
  EXPECT_EQ(
      second.output,
      printed("Failed to bind Tavro Loom server on 127.0.0.1:4399: Address already in use\n"));
}

TEST(ServiceLimits, BodyOverTheCapGets413) {
  Server server({}, {"TAVRO_MAX_BODY_BYTES=1000"});
  ASSERT_TRUE(server.ready);
  const std::string too_large =
      R"x({"error":"Request body too large: more than 1000 bytes (body size limit, set by TAVRO_MAX_BODY_BYTES)","ok":false})x";
  // Declared length over the cap: refused from the head, without the body.
  auto declared =
      must(request(kPort, "POST", "/api/ooxml/os/dirty-state", {}, "Content-Length: 5000\r\n"));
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

#ifndef _WIN32
// The most memory the process has held so far, in KiB (VmHWM).
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A chunked body is refused as soon as it passes the cap, having held no more
// than the cap: it does not double its buffer past it.
TEST(ServiceLimits, ChunkedBodyPastTheCapHoldsNoMoreThanTheCap) {
  constexpr long kCap = 64 << 20;
  Server server({}, {"TAVRO_MAX_BODY_BYTES=" + std::to_string(kCap)});
  ASSERT_TRUE(server.ready);
  ASSERT_EQ(get("/api/ooxml/status").status, 200);
  const long before = peak_kib(server.pid());
  ASSERT_GT(before, 0);
  Connection c;
  ASSERT_TRUE(c.open(kPort));
  c.send(
      "POST /api/ooxml/os/dirty-state HTTP/1.1\r\nHost: 127.0.0.1:4399\r\n"
      "Transfer-Encoding: chunked\r\n\r\n");
  // Past the cap by less than the service reads off after refusing, so that
  // the reply is not lost to a reset.
  const std::string piece(1 << 20, ' ');
  const std::string chunk = "100000\r\n" + piece + "\r\n";
  for (long sent = 0; sent < kCap + (16 << 20); sent += 1 << 20) c.send(chunk);
  auto reply = c.read_reply(std::chrono::seconds(60));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413) << reply->body;
  const long after = peak_kib(server.pid());
  // The cap and a generous half of it again for everything else; a buffer
  // doubled past the cap would hold twice the cap.
  EXPECT_LT(after - before, (kCap + kCap / 2) / 1024) << before << " KiB before, " << after;
}
#endif

TEST(ServiceStartup, StartupFileIsHandedOutOnce) {
  auto docs = make_temp_dir("docs");
  write_file(docs / "report.docx", "PK");
  write_file(docs / "gone.xlsx", "PK");
  {
    Server server({"\"" + (docs / "report.docx").string() + "\""});
    ASSERT_TRUE(server.ready);
    auto first = get("/api/ooxml/cli-startup-file");
    EXPECT_EQ(first.status, 400);
    EXPECT_TRUE(first.body.starts_with(R"({"error":"Invalid .docx ZIP archive: )")) << first.body;
    EXPECT_TRUE(first.body.ends_with(R"(","has_file":false,"ok":false})")) << first.body;
    // What does not read as a document leaves no trace.
    EXPECT_FALSE(fs::exists(server.workspace() / "report.docx"));
    EXPECT_EQ(get("/api/ooxml/os/recent-files").body, R"({"files":[],"ok":true})");
    EXPECT_EQ(get("/api/ooxml/cli-startup-file").body, R"({"has_file":false,"ok":true})");
  }
  {
    Server server({(docs / "gone.xlsx").string()});
    ASSERT_TRUE(server.ready);
    fs::remove(docs / "gone.xlsx");
    auto first = get("/api/ooxml/cli-startup-file");
    EXPECT_EQ(first.status, 400);
    EXPECT_EQ(first.body, R"({"error":"File non trovato su disco: )" +
                              json_text((fs::canonical(docs) / "gone.xlsx").string()) +
                              R"(","has_file":false,"ok":false})");
  }
  {
    Server server;
    ASSERT_TRUE(server.ready);
    EXPECT_EQ(get("/api/ooxml/cli-startup-file").body, R"({"has_file":false,"ok":true})");
  }
  fs::remove_all(docs);
}

// The data, workspace and vault folders are there as soon as the port takes
// a connection: none appears under a client that connected at once.
TEST(ServiceStartup, FoldersAreThereWhenThePortFirstAccepts) {
  Server server;
  ASSERT_TRUE(server.ready) << server.output();
  for (const fs::path& folder : {server.data_dir, server.data_dir / "workspace_files",
                                 server.data_dir / "workspace_vault"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
}

TEST(ServerModes, ModesInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  } cases[] = {
      {{"-V"}, 0, "tavro-server 3.0.0 (Tavro by Quenmar - Office Document Runtime)\n"},
      {{"x.docx", "--version"},
       0,
       "tavro-server 3.0.0 (Tavro by Quenmar - Office Document Runtime)\n"},
      {{"--pack-payload", "stage"},
       2,
       "Usage: tavro-server --pack-payload <stage_dir> <out_tar_zst>\n"},
      {{"--version", "--pack-payload", "no-such-stage-dir", "b"},
       1,
       "Payload packing failed: Directory stage non trovata: no-such-stage-dir\n"},
      // The tool-protocol server wins; with nothing on its input it ends at once.
      {{"--pack-payload", "a", "b", "--mcp"}, 0, ""},
      {{"report.docx", "mcp"}, 0, ""},
  };
  for (const auto& c : cases) {
    auto done = run_program(c.args);
    EXPECT_EQ(done.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(done.output, printed(c.output)) << c.args[0];
  }
}

#ifndef _WIN32
// The value of one variable in a running process's environment.
std::optional<std::string> environment_of(pid_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string prefix = std::string(name) + "=";
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

// Where the system gives large pages only on request, the service starts
// itself anew with the C library's setting for them, unless the caller set it
// or turned it off. (The C library rewrites the variable's original text
// when it holds several settings, so only single settings can be read back
// from outside.)
TEST(ServiceStartup, HeapOnLargePagesWhereTheSystemOffersThem) {
  std::ifstream mode_file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(mode_file, mode);
  const bool on_request = mode.find("[madvise]") != std::string::npos;
  struct Case {
    std::vector<std::string> env;
    std::string expected;
  } cases[] = {
      {{"GLIBC_TUNABLES="}, on_request ? "glibc.malloc.hugetlb=1" : ""},
      {{"GLIBC_TUNABLES=", "TAVRO_HEAP_LARGE_PAGES=0"}, ""},
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}, "glibc.malloc.hugetlb=0"},
  };
  for (const auto& c : cases) {
    Server server({}, c.env);
    ASSERT_TRUE(server.ready) << c.env.back();
    EXPECT_EQ(environment_of(server.pid(), "GLIBC_TUNABLES").value_or("<unset>"), c.expected)
        << c.env.back();
    EXPECT_EQ(get("/api/ooxml/status").status, 200);
    // Started anew or not, the process keeps its name, so `pgrep tavro-server` finds it.
    std::ifstream comm("/proc/" + std::to_string(server.pid()) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "tavro-server") << c.env.back();
  }
}

#else
TEST(ServiceStartup, HeapOnLargePagesWhereTheSystemOffersThem) {
  GTEST_SKIP() << "Linux only: the C library's large-page setting, read back from /proc";
}
#endif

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

std::string import_body(std::string_view filename, std::string_view base64) {
  json::Value body;
  body["filename"] = filename;
  body["base64"] = base64;
  return json::to_string(body);
}

#ifndef _WIN32
// Told to stop (SIGTERM or SIGINT), the service takes no more connections,
// answers the import whose body is still arriving, and ends with 0.
TEST(ServiceStop, ImportInFlightIsAnsweredBeforeTheEnd) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Server server;
    ASSERT_TRUE(server.ready) << server.output();
    const std::string body =
        import_body("In volo.docx", base64_encode(docx_bytes({"Arriva durante la chiusura"})));
    Connection c;
    ASSERT_TRUE(c.open(kPort));
    // A first request answered on it: the service has taken the connection.
    c.send("GET /api/ooxml/status HTTP/1.1\r\nHost: 127.0.0.1:4399\r\n\r\n");
    auto status = c.read_reply();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->status, 200);
    c.send(
        "POST /api/ooxml/docx/import HTTP/1.1\r\nHost: 127.0.0.1:4399\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2));
    ASSERT_EQ(kill(server.pid(), signal), 0);
    bool closed = false;
    for (int i = 0; i < 1000 && !closed; ++i) {
      Connection probe;
      closed = !probe.open(kPort);
      if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(closed) << "the port still takes connections";
    c.send(body.substr(body.size() / 2));
    auto reply = c.read_reply(std::chrono::seconds(30));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body.substr(0, 300);
    EXPECT_EQ(reply->header("Connection"), "close");
    EXPECT_EQ(text(parsed(*reply), {"inspection", "filename"}), "In volo.docx");
    EXPECT_EQ(server.wait_for_exit(std::chrono::seconds(30)), 0) << server.output();
  }
}
#endif

TEST_F(Service, BootstrapBuildsTheSamplesAfresh) {
  clear_workspace();
  auto first = get("/api/ooxml/bootstrap");
  auto second = get("/api/ooxml/bootstrap");
  ASSERT_EQ(first.status, 200) << first.body.substr(0, 300);
  EXPECT_EQ(first.body, second.body);
  auto reply = parsed(first);
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{
                                "docx", "docx_base64", "docx_inspection", "ok", "pptx",
                                "pptx_base64", "pptx_inspection", "recent_files", "workspace_files",
                                "xlsx", "xlsx_base64", "xlsx_inspection"}));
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
  const std::string odt64 = base64_encode(odt_bytes("Lettera interna", {"Caro collega", "Saluti"}));
  const std::string odp64 = base64_encode(odp_bytes("Riunione", {"Agenda", "Fine"}));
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
      // The family comes from the route, the format from what the package is:
      // another family's file is refused, saying what it is.
      {"pptx/import", "sheet.xlsx", base64_encode(xlsx), 415, "",
       "Formato non corrispondente: sheet.xlsx \xC3\xA8 una cartella di lavoro XLSX, non una "
       "presentazione"},
      {"docx/import", "Letter.ODT", odt64, 200, "document", ""},
      {"odf/import-odt", "memo.odt", odt64, 200, "document", ""},
      {"pptx/import", "deck.odp", odp64, 200, "presentation", ""},
      {"odf/import-odp", "Riunione.ODP", odp64, 200, "presentation", ""},
      {"odf/import-ods", "Plan.ods", docx64, 415, "",
       "Formato non corrispondente: Plan.ods \xC3\xA8 un documento di testo DOCX, non un foglio di "
       "calcolo"},
      {"odf/import-odp", "text.odp", base64_encode("just text"), 400, "",
       "Invalid .odp ZIP archive: "},
      {"docx/import", "empty.docx", "", 400, "", "Invalid .docx ZIP archive: "},
      {"xlsx/import", "text.xlsx", base64_encode("just text"), 400, "",
       "Invalid .xlsx ZIP archive: "},
      {"docx/import", "   ", docx64, 400, "", "Nome file vuoto non valido"},
      {"docx/import", "..hidden.docx", "%%%", 400, "",
       "Percorso file non consentito (path traversal bloccato): ..hidden.docx"},
      {"docx/import", "a\\b.docx", docx64, 400, "",
       "Percorso file non consentito (path traversal bloccato): a\\b.docx"},
      {"docx/import", "c:x.docx", docx64, 400, "",
       "Percorso file non consentito (path traversal bloccato): c:x.docx"},
      {"docx/import", "wrap.docx", docx64.substr(0, 8) + "\n" + docx64.substr(8), 400, "",
       "Invalid symbol 10, offset 8. (`base64` holds a line feed there, which is no Base64 "
       "character)"},
      {"docx/import", "pad.docx", "YWJjZA", 400, "",
       "Invalid padding (`base64` is 6 characters long; Base64 comes in groups of 4, the last "
       "padded with \"=\")"},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/" + c.route, import_body(c.filename, c.base64));
    EXPECT_EQ(reply.status, c.status)
        << c.route << " " << c.filename << ": " << reply.body.substr(0, 200);
    auto value = parsed(reply);
    if (c.status != 200) {
      EXPECT_TRUE(text(value, {"error"}).starts_with(c.error)) << c.filename << ": " << reply.body;
      continue;
    }
    auto keys = std::vector<std::string>{c.model_key, "inspection", "ok", "saved"};
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys_of(value), keys) << c.filename;
    const std::string trimmed =
        c.filename.substr(c.filename.find_first_not_of(' '),
                          c.filename.find_last_not_of(' ') - c.filename.find_first_not_of(' ') + 1);
    EXPECT_EQ(text(value, {"inspection", "filename"}), trimmed);
    EXPECT_EQ(read_file(server_->workspace() / trimmed), *base64_decode(trim(c.base64))) << trimmed;
    if (c.model_key == "document") {
      // The ODT reader keeps the title of the file's metadata.
      const bool odt =
          trimmed.size() > 4 && (trimmed.ends_with(".odt") || trimmed.ends_with(".ODT"));
      EXPECT_EQ(text(value, {"document", "title"}), odt ? "Lettera interna" : trimmed);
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
  auto odt = parsed(post("/api/ooxml/odf/import-odt", import_body("m.odt", odt64)));
  const auto& blocks = *at(odt, {"document", "blocks"}).if_array();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(text(*at(blocks[1], {"runs"}).if_array()->data(), {"text"}), "Saluti");
  auto odp = parsed(post("/api/ooxml/odf/import-odp", import_body("r.odp", odp64)));
  EXPECT_EQ(text(odp, {"presentation", "title"}), "Riunione");
  const auto& odp_slides = *at(odp, {"presentation", "slides"}).if_array();
  ASSERT_EQ(odp_slides.size(), 2u);
  EXPECT_EQ(text(odp_slides[0], {"title"}), "Agenda");
  // A request that fails writes nothing.
  EXPECT_FALSE(fs::exists(server_->workspace() / "empty.docx"));
  EXPECT_FALSE(fs::exists(server_->workspace() / "sheet.xlsx"));
  // A document under the other extension of its family is read as what it is, and the reply says
  // so.
  auto renamed = parsed(post("/api/ooxml/docx/import", import_body("Docx inside.odt", docx64)));
  EXPECT_EQ(text(renamed, {"document", "title"}), "Docx inside.odt");
  EXPECT_EQ(at(renamed, {"warnings"}),
            json::Value(json::Array{
                json::Value("Docx inside.odt: il nome indica un documento di testo ODT ma il "
                            "contenuto \xC3\xA8 un documento di testo DOCX; letto come docx")}));

  auto unread = post("/api/ooxml/docx/import", R"({"filename":"a.docx"})");
  EXPECT_EQ(unread.status, 400);
  EXPECT_EQ(unread.body, R"({"error":"missing field `base64` at line 1 column 21","ok":false})");
}

// A workbook formatted elsewhere keeps its formatting through import and
// export: the reply's styles and displays, and the style sheet written back.
// Two clients that declare a body of 1 GiB each (the whole body budget
// between them) and send a trickle of it hold nothing of the budget: an
// import of 100 KiB beside them is read and answered at once, where it used
// to wait for room and get 503.
TEST_F(Service, DeclaredBodiesHoldNoBudgetUntilTheyArrive) {
  std::vector<std::unique_ptr<Connection>> greedy;
  for (int i = 0; i < 2; ++i) {
    greedy.push_back(std::make_unique<Connection>());
    ASSERT_TRUE(greedy.back()->open(kPort));
    greedy.back()->send(
        "POST /api/ooxml/docx/import HTTP/1.1\r\nHost: 127.0.0.1:4399\r\n"
        "Content-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n"
        "{\"filename\":\"lento.docx\",\"base64\":\"");
  }
  ASSERT_EQ(get("/api/ooxml/status").status, 200);
  const std::string bytes = docx_bytes({std::string(100 * 1024, 'x')});
  const auto started = std::chrono::steady_clock::now();
  auto beside = post("/api/ooxml/docx/import", import_body("Accanto.docx", base64_encode(bytes)));
  EXPECT_EQ(beside.status, 200) << beside.body.substr(0, 300);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  fs::remove(server_->workspace() / "Accanto.docx");
}

TEST_F(Service, WorkbookFormattingSurvivesImportAndExport) {
  zip::Writer zip;
  ASSERT_TRUE(
      zip.add("xl/workbook.xml",
              R"(<workbook><sheets><sheet name="Conti" sheetId="1"/></sheets></workbook>)"));
  ASSERT_TRUE(zip.add("xl/styles.xml", R"(<styleSheet>
<numFmts><numFmt numFmtId="164" formatCode="&quot;&#8364;&quot;#,##0.00"/></numFmts>
<fonts><font><sz val="11"/></font><font><i/><color rgb="FFFF0000"/></font></fonts>
<fills><fill><patternFill/></fill><fill><patternFill patternType="gray125"/></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/></patternFill></fill></fills>
<borders><border/><border><left style="thin"/><right style="thin"/><top style="thin"/><bottom style="thin"/></border></borders>
<cellXfs><xf/><xf numFmtId="164" fontId="1" fillId="2" borderId="1"><alignment horizontal="center"/></xf>
<xf numFmtId="14"/><xf numFmtId="9"/></cellXfs></styleSheet>)"));
  ASSERT_TRUE(zip.add("xl/worksheets/sheet1.xml",
                      R"(<worksheet><sheetData><row r="1"><c r="A1" s="1"><v>1234.5</v></c>)"
                      R"(<c r="B1" s="2"><v>45322</v></c><c r="C1" s="3"><v>0.25</v></c>)"
                      R"(<c r="D1"><v>7</v></c></row></sheetData></worksheet>)"));
  auto xlsx = zip.finish();
  ASSERT_TRUE(xlsx);
  auto reply = post("/api/ooxml/xlsx/import", import_body("formati.xlsx", base64_encode(*xlsx)));
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
  auto book = parsed(reply);
  const json::Value& sheet = (*at(book, {"workbook", "sheets"}).if_array())[0];
  EXPECT_EQ(text(sheet, {"cells", "A1", "display"}), "\u20AC1,234.50");
  EXPECT_EQ(text(sheet, {"cells", "B1", "display"}), "2024-01-31");
  EXPECT_EQ(text(sheet, {"cells", "C1", "display"}), "25%");  // as its code, 0%, shows it
  EXPECT_EQ(text(sheet, {"cells", "D1", "display"}), "7");
  EXPECT_EQ(text(sheet, {"cells", "A1", "style", "format"}), "currency");
  EXPECT_EQ(text(sheet, {"cells", "A1", "style", "fg"}), "#FF0000");
  EXPECT_EQ(text(sheet, {"cells", "A1", "style", "bg"}), "#FFFF00");
  EXPECT_EQ(text(sheet, {"cells", "A1", "style", "border"}), "thin");
  EXPECT_EQ(text(sheet, {"cells", "A1", "style", "align"}), "center");
  EXPECT_EQ(at(sheet, {"cells", "A1", "style", "italic"}), json::Value(true));
  EXPECT_EQ(text(sheet, {"cells", "B1", "style", "format"}), "date");
  EXPECT_EQ(at(sheet, {"cells", "D1", "style", "format"}), json::Value(nullptr));

  auto exported = post("/api/ooxml/xlsx/export", json::to_string(at(book, {"workbook"})));
  ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 300);
  auto bytes = base64_decode(text(parsed(exported), {"base64"}));
  ASSERT_TRUE(bytes);
  auto archive = zip::Archive::open(*bytes);
  ASSERT_TRUE(archive);
  auto styles = archive->read(*archive->find("xl/styles.xml"));
  ASSERT_TRUE(styles);
  for (std::string_view part :
       {"numFmtId=\"164\"", "<i/>", "FFFF0000", "<fgColor rgb=\"FFFFFF00\"/>", "style=\"thin\"",
        "horizontal=\"center\"", "numFmtId=\"14\"", "numFmtId=\"9\""}) {
    EXPECT_NE(styles->find(part), std::string::npos) << part << "\n" << *styles;
  }
}

TEST_F(Service, ExportRoutesStoreWhatTheyWrite) {
  clear_workspace();
  struct Case {
    std::string route, body, stored;
    std::vector<std::string> keys;
  } cases[] = {
      {"docx/export",
       json::to_json(docx_payload("Report.docx", {"Uno due tre", "|table", "Quattro"})),
       "Report.docx",
       {"base64", "inspection", "ok", "saved", "size", "stats", "workspace_files"}},
      {"xlsx/export",
       json::to_json(workbook("Budget.xlsx", {{"Anno", {{"A1", "2"}, {"A2", "=A1+1"}}}})),
       "Budget.xlsx",
       {"base64", "inspection", "ok", "saved", "size", "workspace_files"}},
      {"pptx/export",
       json::to_json(presentation("Deck.pptx", {"Titolo"})),
       "Deck.pptx",
       {"base64", "inspection", "ok", "saved", "size", "workspace_files"}},
      // A title without an extension gives a file without one.
      {"docx/export",
       json::to_json(docx_payload("Bozza", {"x"})),
       "Bozza",
       {"base64", "inspection", "ok", "saved", "size", "stats", "workspace_files"}},
      // The OpenDocument routes name the file by the title's stem and their extension.
      {"odf/export-odt",
       json::to_json(docx_payload("Report.docx", {"Uno due tre", "|table", "Quattro"})),
       "Report.odt",
       {"base64", "filename", "inspection", "ok", "saved", "sha256", "size", "stats",
        "workspace_files"}},
      {"odf/export-odp",
       json::to_json(presentation("dir/Deck.pptx", {"Titolo", "Altro"})),
       "Deck.odp",
       {"base64", "filename", "inspection", "ok", "saved", "sha256", "size", "workspace_files"}},
      {"odf/export-odt",
       json::to_json(docx_payload("  ", {"y"})),
       "Tavro_Write_Document.odt",
       {"base64", "filename", "inspection", "ok", "saved", "sha256", "size", "stats",
        "workspace_files"}},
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
    EXPECT_NE(reply.body.find("\"filename\":\"" + c.stored + "\""), std::string::npos)
        << "listed after the store";
    if (c.route.starts_with("odf/")) {
      EXPECT_EQ(text(value, {"filename"}), c.stored);
      EXPECT_EQ(text(value, {"sha256"}), sha256_hex(*bytes));
      EXPECT_EQ(bytes->substr(30, 8), "mimetype");
    }
  }
  auto docx = parsed(post("/api/ooxml/docx/export", cases[0].body));
  EXPECT_EQ(at(docx, {"stats", "paragraphs"}), json::Value(2));
  EXPECT_EQ(at(docx, {"stats", "tables"}), json::Value(1));
  EXPECT_EQ(at(docx, {"stats", "words"}), json::Value(5));  // the table cell counts too

  // What was exported opens again from the workspace.
  struct Open {
    std::string name, kind, model_key, format = "ooxml";
  } opens[] = {
      {"Report.docx", "docx", "document"},       {"Budget.xlsx", "xlsx", "workbook"},
      {"Deck.pptx", "pptx", "presentation"},     {"Bozza", "docx", "document"},
      {"Report.odt", "docx", "document", "odf"}, {"Deck.odp", "pptx", "presentation", "odf"}};
  for (const auto& o : opens) {
    auto reply = post("/api/ooxml/workspace/open", "{\"filename\":\" " + o.name + " \"}");
    ASSERT_EQ(reply.status, 200) << o.name << ": " << reply.body.substr(0, 300);
    auto value = parsed(reply);
    auto keys =
        std::vector<std::string>{"filename", "format", "inspection", "kind", "ok", o.model_key};
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys_of(value), keys) << o.name;
    EXPECT_EQ(text(value, {"kind"}), o.kind);
    EXPECT_EQ(text(value, {"format"}), o.format);
    EXPECT_EQ(text(value, {"filename"}), o.name);
  }
  auto report = parsed(post("/api/ooxml/workspace/open", R"(["Report.docx"])"));
  EXPECT_EQ(text(report, {"document", "title"}), "Report.docx");
  EXPECT_EQ(at(report, {"document", "blocks"}).if_array()->size(), 3u);
  auto budget = parsed(post("/api/ooxml/workspace/open", R"(["Budget.xlsx"])"));
  EXPECT_EQ(
      text(*at(budget, {"workbook", "sheets"}).if_array()->data(), {"cells", "A2", "display"}),
      "3");

  struct Failure {
    std::string route, body;
    int status;
    std::string error_start;
  } failures[] = {
      {"docx/export", R"({"title":"x.docx"})", 400,
       "Invalid JSON: missing field `author` at line 1 column 18"},
      {"docx/export", "", 400, "Invalid JSON: EOF while parsing a value at line 1 column 0"},
      {"xlsx/export", "{}", 400, "missing field `title` at line 1 column 2"},
      {"pptx/export", "[]", 400, "invalid length 0, expected struct PptxPresentation"},
      {"xlsx/export", json::to_json(workbook("Bad.xlsx", {{"a/b", {}}})), 400,
       "Invalid sheet name"},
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
  EXPECT_EQ(odt.status, 400);
  EXPECT_TRUE(text(parsed(odt), {"error"}).starts_with("Invalid .odt ZIP archive: ")) << odt.body;
  auto odt_report = parsed(post("/api/ooxml/workspace/open", R"(["Report.odt"])"));
  // An ODT keeps its metadata's title here as on import (the export wrote "Report.docx").
  EXPECT_EQ(text(odt_report, {"document", "title"}), "Report.docx");
  EXPECT_EQ(at(odt_report, {"document", "blocks"}).if_array()->size(), 3u);
  auto odp_deck = parsed(post("/api/ooxml/workspace/open", R"(["Deck.odp"])"));
  EXPECT_EQ(at(odp_deck, {"presentation", "slides"}).if_array()->size(), 2u);
  auto broken = post("/api/ooxml/workspace/open", R"(["broken.pptx"])");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(text(parsed(broken), {"error"}).starts_with("Invalid .pptx ZIP archive: "))
      << broken.body;
}

TEST_F(Service, OdsRoutesImportExportOpenAndSearch) {
  clear_workspace();
  const std::string ods =
      ods_bytes({{"Conti", {{"A2", "20"}, {"B2", "=A2*2"}, {"E5", "=SUM(A2:B2)"}}}});
  for (const std::string route : {"xlsx/import", "odf/import-ods"}) {
    auto reply = post("/api/ooxml/" + route, import_body("Plan.ODS", base64_encode(ods)));
    ASSERT_EQ(reply.status, 200) << route << ": " << reply.body.substr(0, 300);
    auto value = parsed(reply);
    EXPECT_EQ(keys_of(value), (std::vector<std::string>{"inspection", "ok", "saved", "workbook"}));
    EXPECT_EQ(text(value, {"workbook", "title"}), "fixture.ods");  // the title in meta.xml
    const auto& sheet = (*at(value, {"workbook", "sheets"}).if_array())[0];
    EXPECT_EQ(text(sheet, {"cells", "B2", "raw"}), "=A2*2");
    EXPECT_EQ(text(sheet, {"cells", "B2", "display"}), "40");
    EXPECT_EQ(text(sheet, {"cells", "E5", "display"}), "60");
    EXPECT_EQ(read_file(server_->workspace() / "Plan.ODS"), ods);
  }

  // The export names its file after the title's stem.
  const std::string body =
      json::to_json(workbook("a/b/Budget.xlsx", {{"Anno", {{"A1", "2"}, {"A2", "=A1+1"}}}}));
  auto reply = post("/api/ooxml/odf/export-ods", body);
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
  auto value = parsed(reply);
  EXPECT_EQ(keys_of(value),
            (std::vector<std::string>{"base64", "filename", "inspection", "ok", "saved", "sha256",
                                      "size", "workspace_files"}));
  EXPECT_EQ(text(value, {"filename"}), "Budget.ods");
  EXPECT_EQ(text(value, {"sha256"}).size(), 64u);
  auto bytes = base64_decode(text(value, {"base64"}));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(read_file(server_->workspace() / "Budget.ods"), *bytes);
  const struct {
    std::string title, filename;
  } names[] = {{"", "Tavro_Sheet_Workbook.ods"},
               {"  .xlsx", "Tavro_Sheet_Workbook.ods"},
               {" Plan .xlsx", " Plan .ods"},
               {" ", "Tavro_Sheet_Workbook.ods"},
               {"archive.tar.gz", "archive.tar.ods"},
               {"..", "Tavro_Sheet_Workbook.ods"},
               {"dir\\Piano", "Piano.ods"}};
  for (const auto& n : names) {
    auto named =
        parsed(post("/api/ooxml/odf/export-ods", json::to_json(workbook(n.title, {{"S", {}}}))));
    EXPECT_EQ(text(named, {"filename"}), n.filename) << n.title;
  }
  // A crossing names what the format written leaves out; a plain export
  // carries no warnings.
  {
    workbook::XlsxWorkbook pivot = workbook("Pivot.ods", {{"S", {{"A1", "1"}}}});
    pivot.kept.emplace().xml["table:data-pilot-tables"] =
        "<table:data-pilot-tables><table:data-pilot-table table:name=\"Vendite\"/>"
        "</table:data-pilot-tables>";
    auto crossed = parsed(post("/api/ooxml/xlsx/export", json::to_json(pivot)));
    ASSERT_TRUE(at(crossed, {"warnings"}).if_array());
    EXPECT_EQ(json::to_string(at(crossed, {"warnings"})),
              "[\"Tabella pivot lasciata fuori: l'XLSX non tiene la tabella pivot \\\"Vendite\\\" "
              "dell'ODS; le sue celle restano valori\"]");
    EXPECT_EQ(parsed(post("/api/ooxml/odf/export-ods", json::to_json(pivot))).get("warnings"),
              nullptr);
  }
  auto bad = post("/api/ooxml/odf/export-ods", "{}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(text(parsed(bad), {"error"}).starts_with("missing field `title`")) << bad.body;

  auto opened = parsed(post("/api/ooxml/workspace/open", R"(["Budget.ods"])"));
  EXPECT_EQ(text(opened, {"kind"}), "xlsx");
  EXPECT_EQ(text(opened, {"format"}), "odf");
  EXPECT_EQ(
      text(*at(opened, {"workbook", "sheets"}).if_array()->data(), {"cells", "A2", "display"}),
      "3");

  auto search = parsed(get("/api/ooxml/workspace/search"));
  bool found = false;
  for (const auto& chunk : *at(search, {"chunks"}).if_array()) {
    if (text(chunk, {"filename"}) != "Plan.ODS") continue;
    found = true;
    EXPECT_EQ(text(chunk, {"kind"}), "xlsx");
    EXPECT_EQ(text(chunk, {"summary"}), "1 fogli (Conti)");
    EXPECT_EQ(text(chunk, {"snippet"}), "A2: 20 | B2: 40 | E5: 60");
  }
  EXPECT_TRUE(found) << json::to_json(search);
}

TEST_F(Service, PdfExportRoutes) {
  clear_workspace();
  struct Case {
    std::string route, body, filename;
    uint64_t pages;
  } cases[] = {
      {"docx/export-pdf",
       json::to_json(docx_payload("Report.docx", {"Uno due tre", "|table", "Quattro"})),
       "Report.pdf", 1},
      {"xlsx/export-pdf", json::to_json(workbook("", {{"Anno", {{"A1", "2"}, {"A2", "=A1+1"}}}})),
       "Tavro_Sheet_Workbook.pdf", 1},
      {"pptx/export-pdf", json::to_json(presentation("dir/Deck.v2.pptx", {"Uno", "Due"})),
       "Deck.v2.pdf", 2},
      {"docx/export-pdf", json::to_json(docx_payload("  ", {"x"})), "Tavro_Write_Document.pdf", 1},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/" + c.route, c.body);
    ASSERT_EQ(reply.status, 200) << c.route << ": " << reply.body.substr(0, 300);
    auto value = parsed(reply);
    EXPECT_EQ(keys_of(value), (std::vector<std::string>{"base64", "filename", "ok", "pages",
                                                        "producer", "saved", "sha256", "size"}));
    auto bytes = base64_decode(text(value, {"base64"}));
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->starts_with("%PDF-1.4\n"));
    EXPECT_EQ(text(value, {"filename"}), c.filename);
    EXPECT_EQ(at(value, {"pages"}), json::Value(c.pages)) << c.route;
    EXPECT_EQ(at(value, {"size"}), json::Value(bytes->size()));
    EXPECT_EQ(text(value, {"sha256"}), sha256_hex(*bytes));
    EXPECT_NE(bytes->find("/Producer (" + text(value, {"producer"}) + ")"), std::string::npos);
    EXPECT_EQ(read_file(server_->workspace() / c.filename), *bytes) << c.filename;
  }
  struct Failure {
    std::string route, body, error_start;
  } failures[] = {
      {"docx/export-pdf", "", "Invalid JSON: EOF while parsing a value"},
      {"xlsx/export-pdf", "{}", "missing field `title`"},
      {"pptx/export-pdf", "[]", "invalid length 0"},
  };
  for (const auto& f : failures) {
    auto reply = post("/api/ooxml/" + f.route, f.body);
    EXPECT_EQ(reply.status, 400) << f.route;
    EXPECT_TRUE(text(parsed(reply), {"error"}).starts_with(f.error_start)) << reply.body;
  }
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

// The package tools work on stored files only: a name the workspace does not
// hold is 404, and no sample is stored under it.
TEST_F(Service, PackageToolsWorkOnStoredFilesOnly) {
  clear_workspace();
  struct Case {
    std::string name, family, bytes;
  } cases[] = {{"Nuovo.xlsx", "SpreadsheetML", xlsx_bytes({{"Dati", {{"A1", "1"}}}})},
               {"Nuovo.pptx", "PresentationML", pptx_bytes({"Uno"})},
               {"Nuovo.txt", "WordprocessingML", docx_bytes({"Testo"})}};
  for (const auto& c : cases) {
    auto missing = post("/api/ooxml/sanitize", "{\"filename\":\"" + c.name + "\"}");
    EXPECT_EQ(missing.status, 404) << c.name;
    EXPECT_EQ(text(parsed(missing), {"error"}),
              "Failed reading " + c.name + ": No such file or directory");
    EXPECT_FALSE(fs::exists(server_->workspace() / c.name)) << c.name;
    write_file(server_->workspace() / c.name, c.bytes);
    auto reply = post("/api/ooxml/sanitize", "{\"filename\":\"" + c.name + "\"}");
    ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body.substr(0, 300);
    auto value = parsed(reply);
    EXPECT_NE(text(value, {"inspection", "format_family"}).find(c.family), std::string::npos)
        << c.name;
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
    EXPECT_EQ(keys_of(value),
              (std::vector<std::string>{"filename", "format", "has_file", "inspection", "kind",
                                        "ok", "path", "saved", "workbook"}));
    EXPECT_EQ(text(value, {"path"}), path);
    EXPECT_EQ(text(value, {"filename"}), "Piano.xlsx");
    EXPECT_TRUE(fs::is_regular_file(server.workspace() / "Piano.xlsx"));
    EXPECT_NE(get("/api/ooxml/os/recent-files").body.find("\"path\":\"" + json_text(path) + "\""),
              std::string::npos);
    EXPECT_EQ(get("/api/ooxml/cli-startup-file").body, R"({"has_file":false,"ok":true})");
  }
  // OpenDocument files open at start-up too.
  write_file(docs / "Verbale.odt", odt_bytes("Verbale", {"Presenti"}));
  const std::string odt_path = fs::canonical(docs / "Verbale.odt").string();
  {
    Server server({odt_path});
    ASSERT_TRUE(server.ready);
    auto first = get("/api/ooxml/cli-startup-file");
    ASSERT_EQ(first.status, 200) << first.body.substr(0, 300);
    auto value = parsed(first);
    EXPECT_EQ(text(value, {"kind"}), "docx");
    EXPECT_EQ(text(value, {"format"}), "odf");
    EXPECT_EQ(text(value, {"document", "title"}), "Verbale");  // its metadata's title
  }
  fs::remove_all(docs);
}

// --- Payload packing and the vault --------------------------------------------------

TEST(ServerModes, PackPayloadWritesTheArchive) {
  auto dir = make_temp_dir("pack");
  write_file(dir / "stage" / "bin" / "app.dll", std::string(5000, 'z'));
  write_file(dir / "stage" / "setup.exe", "MZ");
  const std::string stage = (dir / "stage").string();
  const std::string out = (dir / "dist" / "payload.tar.zst").string();
  auto done = run_program({"--pack-payload", stage, out, "ignored-third"});
  EXPECT_EQ(done.exit_code, 0) << done.output;
  const std::string archive = read_file(out);
  EXPECT_EQ(done.output,
            printed("Packed " + stage + " into " + out + " (" + std::to_string(archive.size()) +
                    " bytes, zstd level 19, sha256 " + sha256_hex(archive) + ")\n"));
  EXPECT_TRUE(archive.starts_with("\x28\xB5\x2F\xFD"));  // a Zstandard frame
  // An output inside the stage is refused and nothing is written there.
  auto inside = run_program({"--pack-payload", stage, stage + "/self.tar.zst"});
  EXPECT_EQ(inside.exit_code, 1);
  EXPECT_TRUE(inside.output.starts_with("Payload packing failed: Impossibile creare " + stage +
                                        "/self.tar.zst: "))
      << inside.output;
  EXPECT_FALSE(fs::exists(dir / "stage" / "self.tar.zst"));
  fs::remove_all(dir);
}

const std::vector<std::string> kCheckedKeys = {
    "ed25519_public_key_hex", "merkle_root_sha256", "ok",
    "signature_algorithm",    "signature_payload",  "signature_valid"};
// A checked report that fails says why.
const std::vector<std::string> kRefusedKeys = {
    "ed25519_public_key_hex", "merkle_root_sha256", "ok", "reason", "signature_algorithm",
    "signature_payload",      "signature_valid"};

std::vector<fs::path> snapshot_folders(const fs::path& data) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "workspace_vault", ec))
    folders.push_back(e.path());
  return folders;
}

TEST(VaultRoutes, SnapshotThenVerify) {
  Server server;
  ASSERT_TRUE(server.ready);
  const std::string verify = "/api/ooxml/workspace/verify-vault";

  // Nothing to check yet: an empty body takes no snapshot of its own.
  auto none = post(verify, "");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(text(parsed(none), {"error"}),
            "Nessuno snapshot del vault da verificare: eseguire prima una sincronizzazione");
  EXPECT_TRUE(snapshot_folders(server.data_dir).empty());

  auto sync = post("/api/ooxml/workspace/sync-vault", "ignored body");
  ASSERT_EQ(sync.status, 200) << sync.body;
  auto synced = parsed(sync);
  EXPECT_EQ(keys_of(synced), (std::vector<std::string>{"ok", "vault"}));
  const json::Value report = at(synced, {"vault"});
  EXPECT_EQ(keys_of(report),
            (std::vector<std::string>{"ed25519_public_key_hex", "ed25519_signature_hex",
                                      "epoch_secs", "merkle_root_sha256", "signature_payload",
                                      "snapshot_id", "synced_files", "total_bytes", "vault_path"}));
  EXPECT_EQ(at(report, {"synced_files"}), json::Value(3));  // the three samples
  const std::string payload = text(report, {"signature_payload"});
  const fs::path folder = server.data_dir / "workspace_vault" / text(report, {"snapshot_id"});
  EXPECT_EQ(text(report, {"vault_path"}), folder.string());

  auto with = [&](const std::function<void(json::Value&)>& change) {
    json::Value changed = report;
    change(changed);
    return changed;
  };
  auto wrapped = [](json::Value r) {
    json::Value body;
    body["vault"] = std::move(r);
    return json::to_string(body);
  };
  struct Case {
    std::string what, body;
    bool valid;
    std::string reason;  // empty: none in the reply
  } cases[] = {
      {"wrapped", wrapped(report), true, ""},
      {"bare", json::to_string(report), true, ""},
      {"empty body: the newest snapshot", "", true, ""},
      {"braces with blanks around", "  {}  ", true, ""},
      {"synced_files changed", wrapped(with([](json::Value& r) { r["synced_files"] = 4; })), false,
       ""},
      {"signature_payload changed",
       wrapped(with([](json::Value& r) { r["signature_payload"] = "forged"; })), true, ""},
      {"odd signature", wrapped(with([](json::Value& r) { r["ed25519_signature_hex"] = "abc"; })),
       false, "Lunghezza esadecimale dispari non valida"},
      {"short key",
       wrapped(with([](json::Value& r) { r["ed25519_public_key_hex"] = std::string(62, 'a'); })),
       false, "Chiave pubblica Ed25519 non valida (attesi 32 byte)"},
  };
  for (const auto& c : cases) {
    auto reply = post(verify, c.body);
    ASSERT_EQ(reply.status, 200) << c.what << ": " << reply.body;
    auto value = parsed(reply);
    EXPECT_EQ(at(value, {"signature_valid"}), json::Value(c.valid)) << c.what << ": " << reply.body;
    if (c.reason.empty()) {
      EXPECT_EQ(keys_of(value), c.valid ? kCheckedKeys : kRefusedKeys) << c.what;
      if (!c.valid) {
        EXPECT_TRUE(text(value, {"reason"})
                        .starts_with("La firma Ed25519 non corrisponde ai campi del report"))
            << reply.body;
      }
      EXPECT_EQ(text(value, {"signature_algorithm"}), "Ed25519");
      if (c.valid) {
        EXPECT_EQ(text(value, {"signature_payload"}), payload) << c.what;  // the rebuilt text
      }
    } else {
      EXPECT_EQ(keys_of(value), (std::vector<std::string>{"merkle_root_sha256", "ok", "reason",
                                                          "signature_valid"}));
      EXPECT_EQ(text(value, {"reason"}), c.reason);
    }
  }
  EXPECT_EQ(snapshot_folders(server.data_dir).size(), 1u);  // verifying took no snapshot

  struct Bad {
    std::string body, error_start;
  } bad[] = {
      {"{ }", "Invalid VaultSnapshotReport payload: missing field `snapshot_id`"},
      {"[]",
       "Invalid VaultSnapshotReport payload: invalid length 0, expected struct VaultSnapshotReport "
       "with 9 elements"},
      {R"({"other": 1})", "Invalid VaultSnapshotReport payload: missing field `snapshot_id`"},
  };
  for (const auto& b : bad) {
    auto reply = post(verify, b.body);
    EXPECT_EQ(reply.status, 400) << b.body;
    EXPECT_TRUE(text(parsed(reply), {"error"}).starts_with(b.error_start)) << reply.body;
  }

  // One copied byte changed on disk: the signature still holds, the copies do not.
  const fs::path copy = folder / "Tavro_Q4_Strategic_Architecture_2026.docx";
  std::string bytes = read_file(copy);
  bytes[10] ^= 1;
  write_file(copy, bytes);
  auto tampered = parsed(post(verify, wrapped(report)));
  EXPECT_EQ(at(tampered, {"signature_valid"}), json::Value(false));
  EXPECT_TRUE(text(tampered, {"reason"})
                  .starts_with("Contenuto dello snapshot " + text(report, {"snapshot_id"}) +
                               " non corrispondente al manifest: radice Merkle "))
      << text(tampered, {"reason"});
  bytes[10] ^= 1;
  write_file(copy, bytes);

  // One line of the stored manifest changed, then the signature, then the JSON itself.
  const fs::path manifest = folder / "manifest_sha256.json";
  const std::string original = read_file(manifest);
  auto replaced = [&](std::string from, std::string to) {
    std::string changed = original;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  const std::string signature = text(report, {"ed25519_signature_hex"});
  std::string flipped = signature;
  flipped[0] = flipped[0] == 'a' ? 'b' : 'a';
  std::string total_line = "\"total_bytes\": " + json::to_string(at(report, {"total_bytes"}));
  for (const auto& changed :
       {replaced(total_line, total_line + "1"), replaced(signature, flipped)}) {
    write_file(manifest, changed);
    auto reply = parsed(post(verify, ""));
    EXPECT_EQ(at(reply, {"signature_valid"}), json::Value(false)) << changed;
    EXPECT_EQ(keys_of(reply), kRefusedKeys);
    EXPECT_NE(text(reply, {"reason"}), "");
  }
  write_file(manifest, "{ not json");
  auto broken = post(verify, "");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(text(parsed(broken), {"error"}).starts_with("Invalid vault manifest JSON: "))
      << broken.body;
  write_file(manifest, original);
  EXPECT_EQ(at(parsed(post(verify, "")), {"signature_valid"}), json::Value(true));
}

// --- Disk documents, recent files and dialogs ------------------------------------

std::string save_body(std::string_view path, std::string_view base64) {
  json::Value body;
  body["path"] = path;
  body["base64"] = base64;
  return json::to_string(body);
}

std::string open_body(std::string_view path) {
  json::Value body;
  body["path"] = path;
  return json::to_string(body);
}

std::vector<std::string> recent_paths(const json::Value& list) {
  std::vector<std::string> paths;
  if (const auto* array = list.if_array()) {
    for (const auto& entry : *array) paths.push_back(text(entry, {"path"}));
  }
  return paths;
}

// A service with its own data directory and a scripted dialog stand-in whose
// answers the test writes in `script` before each dialog route.
class Disk : public ::testing::Test {
 protected:
  void SetUp() override {
    docs = fs::canonical(make_temp_dir("docs"));
    script = docs / "dialog-answers.txt";
    dialog_log = docs / "dialog-calls.jsonl";
    write_file(script, "");
    server = std::make_unique<Server>(
        std::vector<std::string>{},
        std::vector<std::string>{"TAVRO_DIALOG_SCRIPT=" + script.string(),
                                 "TAVRO_DIALOG_LOG=" + dialog_log.string()});
    ASSERT_TRUE(server->ready) << "tavro-server did not start: " << server->output();
  }
  void TearDown() override {
    server.reset();
    fs::remove_all(docs);
  }
  // The answer of the next dialog call; earlier lines are already used.
  void answer_next_dialog(std::string_view answer) {
    std::ofstream(script, std::ios::app) << answer << "\n";
  }
  json::Value recent() { return at(parsed(get("/api/ooxml/os/recent-files")), {"files"}); }
  fs::path manifest() const { return server->data_dir / "recent_files.json"; }

  fs::path docs, script, dialog_log;
  std::unique_ptr<Server> server;
};

TEST_F(Disk, EveryFamilySavedToDiskOpensAgain) {
  struct Case {
    std::string name, kind, model_key, bytes;
    std::function<void(const json::Value&)> check;
  } cases[] = {
      {"Relazione.docx", "docx", "document", docx_bytes({"Primo paragrafo", "Secondo"}),
       [](const json::Value& v) {
         EXPECT_EQ(text(v, {"document", "title"}), "Relazione.docx");
         EXPECT_NE(text(v, {"document", "html"}).find("Secondo"), std::string::npos);
       }},
      {"Conti.xlsx", "xlsx", "workbook", xlsx_bytes({{"Q1", {{"A1", "20"}, {"B1", "=A1*2"}}}}),
       [](const json::Value& v) {
         EXPECT_EQ(
             text(*at(v, {"workbook", "sheets"}).if_array()->data(), {"cells", "B1", "display"}),
             "40");
       }},
      {"Presentazione.PPTX", "pptx", "presentation", pptx_bytes({"Apertura", "Chiusura"}),
       [](const json::Value& v) {
         const auto& slides = *at(v, {"presentation", "slides"}).if_array();
         ASSERT_EQ(slides.size(), 2u);
         EXPECT_EQ(text(slides[1], {"title"}), "Chiusura");
       }},
  };
  for (const auto& c : cases) {
    // The folder chain does not exist yet.
    const fs::path path = docs / "nuova cartella" / c.kind / c.name;
    auto saved = post("/api/ooxml/os/save-path",
                      save_body("  " + path.string() + "\n", base64_encode(c.bytes)));
    ASSERT_EQ(saved.status, 200) << c.name << ": " << saved.body.substr(0, 300);
    auto value = parsed(saved);
    EXPECT_EQ(keys_of(value),
              (std::vector<std::string>{"ok", "path", "recent_files", "saved", "sha256", "size"}));
    EXPECT_EQ(text(value, {"path"}), path.string());
    EXPECT_EQ(at(value, {"size"}), json::Value(c.bytes.size()));
    EXPECT_EQ(text(value, {"sha256"}), sha256_hex(c.bytes));
    EXPECT_EQ(read_file(path), c.bytes) << c.name;
    EXPECT_EQ(read_file(server->workspace() / c.name), c.bytes) << c.name;
    EXPECT_EQ(recent_paths(at(value, {"recent_files"})).front(), path.string());

    auto opened = post("/api/ooxml/os/open-path", open_body(" " + path.string() + " "));
    ASSERT_EQ(opened.status, 200) << c.name << ": " << opened.body.substr(0, 300);
    auto document = parsed(opened);
    auto keys =
        std::vector<std::string>{"filename", "format", "has_file",     "inspection", "kind",
                                 "ok",       "path",   "recent_files", "saved",      c.model_key};
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys_of(document), keys) << c.name;
    EXPECT_EQ(text(document, {"kind"}), c.kind);
    EXPECT_EQ(text(document, {"format"}), "ooxml");
    EXPECT_EQ(text(document, {"filename"}), c.name);
    EXPECT_EQ(text(document, {"path"}), path.string());
    EXPECT_EQ(at(document, {"has_file"}), json::Value(true));
    EXPECT_EQ(text(document, {"inspection", "filename"}), c.name);
    c.check(document);
    const auto& first = at(document, {"recent_files"}).if_array()->front();
    EXPECT_EQ(text(first, {"path"}), path.string());
    EXPECT_EQ(text(first, {"kind"}), c.kind);
    EXPECT_EQ(at(first, {"size_bytes"}), json::Value(c.bytes.size()));
    EXPECT_EQ(at(first, {"exists"}), json::Value(true));
  }
  // Opened twice (saved, then opened) each file is listed once.
  EXPECT_EQ(recent_paths(recent()).size(), 3u);
  // The bootstrap carries the same list.
  EXPECT_EQ(at(parsed(get("/api/ooxml/bootstrap")), {"recent_files"}), recent());
}

TEST_F(Disk, OpeningWhatIsNotADocumentLeavesNoTrace) {
  write_file(docs / "notes.docx", "just some text");
  write_file(docs / "sheet.xlsx", "PK but not a package");
  fs::create_directories(docs / "folder.docx");
  // Sparse: one byte over the limit costs no disk.
  write_file(docs / "huge.xlsx", "");
  fs::resize_file(docs / "huge.xlsx", (uint64_t{1} << 30) + 1);
  struct Case {
    std::string body;
    int status;
    std::string error;  // the whole text, or its start when it ends in ": "
  } cases[] = {
      {open_body((docs / "huge.xlsx").string()), 404,
       "Errore lettura file " + (docs / "huge.xlsx").string() +
           ": more than 1073741824 bytes (disk document size limit)"},
      {open_body((docs / "notes.docx").string()), 404, "Invalid .docx ZIP archive: "},
      {open_body((docs / "sheet.xlsx").string()), 404, "Invalid .xlsx ZIP archive: "},
      {open_body((docs / "folder.docx").string()), 404,
       "File non trovato su disco: " + (docs / "folder.docx").string()},
      {open_body((docs / "missing.pptx").string()), 404,
       "File non trovato su disco: " + (docs / "missing.pptx").string()},
      {open_body(""), 400, "Percorso su disco non consentito (percorso non assoluto): "},
      {"{}", 400, "missing field `path` at line 1 column 2"},
      {R"({"path":"a","path":"b"})", 400, "duplicate field `path` at line 1 column 18"},
      {R"(["a","b"])", 400, "trailing characters at line 1 column 6"},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/os/open-path", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    const std::string error = text(parsed(reply), {"error"});
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(c.error)) << c.body << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.body;
    }
  }
  EXPECT_FALSE(fs::exists(server->workspace() / "notes.docx"));
  EXPECT_FALSE(fs::exists(server->workspace() / "sheet.xlsx"));
  EXPECT_FALSE(fs::exists(server->workspace() / "huge.xlsx"));
  EXPECT_EQ(recent(), json::Value(json::Array{}));
  EXPECT_FALSE(fs::exists(manifest()));
}

TEST_F(Disk, SavingToAPath) {
  write_file(docs / "existing.docx", "old");
  struct Case {
    std::string path, base64;
    int status;
    std::string error;
  } cases[] = {
      // Surrounding white space is trimmed from the Base64 text; inside it is refused.
      {(docs / "a.docx").string(), " \r\naGVsbG8=\t", 200, ""},
      {(docs / "b.docx").string(), "aGVs\nbG8=", 400,
       "Invalid symbol 10, offset 4. (`base64` holds a line feed there, which is no Base64 "
       "character)"},
      {(docs / "c.docx").string(), "aGVsbG8", 400,
       "Invalid padding (`base64` is 7 characters long; Base64 comes in groups of 4, the last "
       "padded with \"=\")"},
      {(docs / "empty.xlsx").string(), "", 200, ""},
      {docs.string(), "aGVsbG8=", 500, "Is a directory"},
      // Windows finds no such path (rather than a file where a folder should be).
      {(docs / "existing.docx" / "under-a-file.docx").string(), "aGVsbG8=", 500,
#ifdef _WIN32
       "No such file or directory"},
#else
       "Not a directory"},
#endif
      {(docs / "existing.docx").string(), base64_encode("new"), 200, ""},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/os/save-path", save_body(c.path, c.base64));
    EXPECT_EQ(reply.status, c.status) << c.path << ": " << reply.body.substr(0, 300);
    if (c.status != 200) {
      EXPECT_EQ(text(parsed(reply), {"error"}), c.error) << c.path;
    }
  }
  EXPECT_EQ(read_file(docs / "a.docx"), "hello");
  EXPECT_FALSE(fs::exists(docs / "b.docx"));
  EXPECT_FALSE(fs::exists(docs / "c.docx"));
  EXPECT_EQ(read_file(docs / "existing.docx"), "new");
  auto empty =
      parsed(post("/api/ooxml/os/save-path", save_body((docs / "empty.xlsx").string(), "")));
  EXPECT_EQ(at(empty, {"size"}), json::Value(0));
  EXPECT_EQ(text(empty, {"sha256"}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(fs::is_regular_file(docs / "empty.xlsx"));
  EXPECT_EQ(fs::file_size(docs / "empty.xlsx"), 0u);

  // A PDF is stored in the workspace but never listed among the recent files.
  auto pdf = post("/api/ooxml/os/save-path",
                  save_body((docs / "Report.pdf").string(), base64_encode("%PDF-1.4")));
  EXPECT_EQ(pdf.status, 200);
  EXPECT_EQ(read_file(server->workspace() / "Report.pdf"), "%PDF-1.4");
  // empty.xlsx was saved again above.
  EXPECT_EQ(recent_paths(recent()), (std::vector<std::string>{(docs / "empty.xlsx").string(),
                                                              (docs / "existing.docx").string(),
                                                              (docs / "a.docx").string()}));
  // Nothing but the saved files is left beside them.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(docs))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Report.pdf", "a.docx", "dialog-answers.txt",
                                             "empty.xlsx", "existing.docx"}));
}

// A link keeps pointing at its file, which takes the bytes.
TEST_F(Disk, SavingThroughALinkWritesItsFile) {
  ASSERT_EQ(
      post("/api/ooxml/os/save-path", save_body((docs / "a.docx").string(), "aGVsbG8=")).status,
      200);
  if (test_support::make_link(docs / "a.docx", docs / "link.docx")) {
    GTEST_SKIP() << "no link can be made here (Wine makes none)";
  }
  EXPECT_EQ(post("/api/ooxml/os/save-path",
                 save_body((docs / "link.docx").string(), base64_encode("via link")))
                .status,
            200);
  EXPECT_TRUE(test_support::is_link(docs / "link.docx"));
  EXPECT_EQ(read_file(docs / "a.docx"), "via link");
  // The list names the file itself, once.
  EXPECT_EQ(recent_paths(recent()), (std::vector<std::string>{(docs / "a.docx").string()}));
}

// Saves of one path from many clients at once: each reply names its own
// bytes, and the file on disk and its workspace copy are each wholly one of
// the versions, with nothing left beside them.
TEST_F(Disk, SavesOfOneFileAtOnceLeaveWholeVersions) {
  constexpr int kClients = 6;
  const fs::path target = docs / "Condiviso.docx";
  std::vector<std::string> versions, digests;
  for (int v = 0; v < kClients; ++v) {
    versions.push_back(std::string((512 << 10) + v * 977, static_cast<char>('A' + v)));
    digests.push_back(sha256_hex(versions.back()));
  }
  std::vector<std::string> problems(kClients);
  std::vector<std::thread> clients;
  for (int v = 0; v < kClients; ++v) {
    clients.emplace_back([&, v] {
      const std::string body = save_body(target.string(), base64_encode(versions[v]));
      for (int round = 0; round < 3; ++round) {
        auto reply = request(kPort, "POST", "/api/ooxml/os/save-path", body);
        if (!reply || reply->status != 200) {
          problems[v] = reply ? reply->body.substr(0, 200) : "no reply";
          return;
        }
        const std::string digest = text(parsed(*reply), {"sha256"});
        if (digest != digests[v]) problems[v] = "reply names " + digest;
      }
    });
  }
  for (auto& c : clients) c.join();
  for (int v = 0; v < kClients; ++v) EXPECT_EQ(problems[v], "") << "client " << v;
  auto is_version = [&](const std::string& bytes) {
    return std::find(versions.begin(), versions.end(), bytes) != versions.end();
  };
  EXPECT_TRUE(is_version(read_file(target)));
  EXPECT_TRUE(is_version(read_file(server->workspace() / "Condiviso.docx")));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(docs))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Condiviso.docx", "dialog-answers.txt"}));
  EXPECT_EQ(recent_paths(recent()), (std::vector<std::string>{target.string()}));
}

// Disk paths that hold a NUL character (the system would take them only up
// to it), that are not absolute (they would land wherever the service was
// started) or that are longer than the system takes are refused with 400 on every route that takes
// one, the dialogs' answers included, and touch nothing.
TEST_F(Disk, UnsafeDiskPathsAreRefusedOnEveryRoute) {
  const std::string sentinel = docx_bytes({"Sentinella"});
  write_file(docs / "sentinel.docx", sentinel);
  write_file(server->cwd / "relative.docx", sentinel);
  const auto cwd_before = fs::directory_iterator(server->cwd);
  std::vector<std::string> in_cwd;
  for (const auto& entry : cwd_before) in_cwd.push_back(entry.path().filename().string());
  const std::string nul_text = "Percorso su disco non consentito (carattere NUL): ";
  const std::string relative_text = "Percorso su disco non consentito (percorso non assoluto): ";
  // Longer than the system takes: the request's fault, not the service's.
  const std::string long_path = docs.string() + "/" + std::string(5000, 'p') + ".docx";
  const std::string long_name = (docs / (std::string(300, 'n') + ".docx")).string();
  const std::string long_path_text =
      "Percorso su disco non consentito (più lungo di 4095 byte, il limite di lunghezza dei "
      "percorsi del sistema): ";
  const std::string long_name_text =
      "Percorso su disco non consentito (un nome più lungo di 255 byte, il limite di lunghezza "
      "dei nomi del sistema): ";
  const std::string with_nul = (docs / "sentinel.docx").string() + std::string("\0.txt", 5);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {with_nul, nul_text + with_nul},
      {std::string("\0", 1), nul_text + std::string("\0", 1)},
      {"relative.docx", relative_text + "relative.docx"},
      {"./relative.docx", relative_text + "./relative.docx"},
      {"sub/nuovo.docx", relative_text + "sub/nuovo.docx"},
      {"~/relative.docx", relative_text + "~/relative.docx"},
#ifndef _WIN32
      {long_path, long_path_text + long_path},
      {long_name, long_name_text + long_name},
#endif
#ifdef _WIN32
      {"\\relative.docx", relative_text + "\\relative.docx"},
      {"C:relative.docx", relative_text + "C:relative.docx"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::to_string(json::Value(c.path)));
    auto opened = post("/api/ooxml/os/open-path", open_body(c.path));
    auto saved = post("/api/ooxml/os/save-path", save_body(c.path, base64_encode("nuovo")));
    answer_next_dialog(c.path);
    auto picked = post("/api/ooxml/os/pick-open", "{}");
    answer_next_dialog(c.path);
    auto picked_save =
        post("/api/ooxml/os/pick-save", R"({"default_filename":"a.docx","base64":"eA=="})");
    for (const HttpReply* reply : {&opened, &saved, &picked, &picked_save}) {
      EXPECT_EQ(reply->status, 400) << reply->body;
      EXPECT_EQ(text(parsed(*reply), {"error"}), c.error);
    }
  }
  EXPECT_EQ(read_file(docs / "sentinel.docx"), sentinel);
  EXPECT_EQ(read_file(server->cwd / "relative.docx"), sentinel);
  std::vector<std::string> in_cwd_after;
  for (const auto& entry : fs::directory_iterator(server->cwd))
    in_cwd_after.push_back(entry.path().filename().string());
  EXPECT_EQ(in_cwd_after, in_cwd);
  for (const char* name : {"sentinel.docx", "relative.docx", "nuovo.docx", "a.docx"})
    EXPECT_FALSE(fs::exists(server->workspace() / name)) << name;
  EXPECT_EQ(recent(), json::Value(json::Array{}));
}

#ifndef _WIN32
// A save aimed at a FIFO or a device, by path, through a link or from the
// save dialog, leaves it what it is, says what it is with 400, and writes
// nothing beside it.
TEST_F(Disk, SavesLeaveFifosAndDevicesAsTheyAre) {
  ASSERT_EQ(::mkfifo((docs / "pipe.docx").c_str(), 0644), 0);
  fs::create_symlink(docs / "pipe.docx", docs / "via-link.docx");
  // A device of our own where we may make one (root), else the system's
  // /dev/null, which an unprivileged save could not replace anyway.
  fs::path device = docs / "null.docx";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
  auto refusal = [](const fs::path& path, std::string_view what) {
    return "Not a regular file: " + path.string() + " is " + std::string(what) +
           ", which a save leaves as it is";
  };
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(docs))
    before.push_back(entry.path().filename().string());
  std::sort(before.begin(), before.end());
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {docs / "pipe.docx", refusal(docs / "pipe.docx", "a FIFO (named pipe)")},
      {docs / "via-link.docx", refusal(docs / "pipe.docx", "a FIFO (named pipe)")},
      {device, refusal(device, "a character device")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto saved = post("/api/ooxml/os/save-path", save_body(c.path.string(), "eA=="));
    EXPECT_EQ(saved.status, 400);
    EXPECT_EQ(text(parsed(saved), {"error"}), c.error);
    answer_next_dialog(c.path.string());
    auto picked =
        post("/api/ooxml/os/pick-save", R"({"default_filename":"a.docx","base64":"eA=="})");
    EXPECT_EQ(picked.status, 400);
    EXPECT_EQ(text(parsed(picked), {"error"}), c.error);
  }
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(docs / "pipe.docx")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(docs / "via-link.docx")));
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(docs))
    after.push_back(entry.path().filename().string());
  std::sort(after.begin(), after.end());
  std::erase(after, "dialog-calls.jsonl");  // the stand-in's log of the dialogs shown
  EXPECT_EQ(after, before);
  for (const char* name : {"pipe.docx", "via-link.docx", "null.docx", "a.docx"})
    EXPECT_FALSE(fs::exists(server->workspace() / name)) << name;
  EXPECT_EQ(recent(), json::Value(json::Array{}));
}

// A link at the save's target that another account planted in a folder that
// others may write is refused with 400 naming it, and the file it names keeps
// its bytes; a link of the user's, or of the folder's owner, or one in a
// folder only its owner writes, is followed as before.
TEST_F(Disk, LinksOfOtherAccountsInSharedFoldersAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a link of another account needs root";
  constexpr uid_t kOther = 65534;
  struct Case {
    std::string name;
    fs::perms folder_mode;
    uid_t folder_owner, link_owner;
    bool refused;
  } cases[] = {
      {"sticky-other-link", fs::perms::all | fs::perms::sticky_bit, 0, kOther, true},
      {"open-other-link", fs::perms::all, 0, kOther, true},
      {"sticky-own-link", fs::perms::all | fs::perms::sticky_bit, 0, 0, false},
      {"sticky-owner-link", fs::perms::all | fs::perms::sticky_bit, kOther, kOther, false},
      {"private-other-link", fs::perms::owner_all, 0, kOther, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = docs / c.name;
    const fs::path victim = docs / (c.name + "-mine.docx");
    write_file(victim, "segreto");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(folder);
    fs::permissions(folder, c.folder_mode);
    ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    const fs::path link = folder / "x.docx";
    fs::create_symlink(victim, link);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    auto saved = post("/api/ooxml/os/save-path", save_body(link.string(), base64_encode("nuovo")));
    answer_next_dialog(link.string());
    auto picked =
        post("/api/ooxml/os/pick-save", R"({"default_filename":"a.docx","base64":"bnVvdm8="})");
    for (const HttpReply* reply : {&saved, &picked}) {
      if (c.refused) {
        EXPECT_EQ(reply->status, 400) << reply->body;
        EXPECT_EQ(text(parsed(*reply), {"error"}),
                  "Percorso su disco non consentito (collegamento di un altro utente in una "
                  "cartella scrivibile da altri: " +
                      link.string() + "): " + link.string());
      } else {
        EXPECT_EQ(reply->status, 200) << reply->body;
      }
    }
    EXPECT_EQ(read_file(victim), c.refused ? "segreto" : "nuovo");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  }
}

// Another account's links and writable files planted at every name that the
// counted temporary files of this process would have taken: the saves never
// open them, the file the links name keeps its bytes, and each saved
// document is a regular file of the user's with the usual mode.
TEST_F(Disk, WhatIsPlantedBesideASaveIsNeverFollowed) {
  const fs::path victim = docs / "altrui" / "victim.txt";
  write_file(victim, "segreto");
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  const std::string pid = std::to_string(server->pid());
  auto counted = [&](int n, std::string_view name) {
    return docs / (".tavro-save-" + pid + "." + std::to_string(n) + "-" + std::string(name));
  };
  for (int n = 0; n < 64; ++n) {
    fs::create_symlink(victim, counted(n, "Bilancio.xlsx"));
    write_file(counted(n, "Nota.docx"), "piantato");
    fs::permissions(counted(n, "Nota.docx"), fs::perms::all);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (int round = 0; round < 3; ++round) {
    for (const char* name : {"Bilancio.xlsx", "Nota.docx"}) {
      auto saved =
          post("/api/ooxml/os/save-path", save_body((docs / name).string(), base64_encode(name)));
      ASSERT_EQ(saved.status, 200) << saved.body;
    }
  }
  EXPECT_EQ(read_file(victim), "segreto");
  for (int n = 0; n < 64; ++n) {
    EXPECT_EQ(fs::read_symlink(counted(n, "Bilancio.xlsx")), victim);
    EXPECT_EQ(read_file(counted(n, "Nota.docx")), "piantato");
  }
  for (const char* name : {"Bilancio.xlsx", "Nota.docx"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((docs / name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_uid, ::geteuid()) << name;
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << name;
    EXPECT_EQ(read_file(docs / name), name);
  }
}

uint32_t mode_bits(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

// A data folder that the service makes is the user's alone, and so is all
// it writes there; a folder that it finds open to others is told once on
// standard error and left as it is.
TEST(ServicePrivacy, TheDataFolderIsMadePrivateAndAnOpenOneIsTold) {
  const fs::path docs = fs::canonical(make_temp_dir("docs"));
  {
    Server server({}, {}, [](const fs::path& data) { fs::remove_all(data); });
    ASSERT_TRUE(server.ready) << server.output();
    ASSERT_EQ(post("/api/ooxml/docx/import",
                   import_body("Relazione.docx", base64_encode(docx_bytes({"Testo"}))))
                  .status,
              200);
    ASSERT_EQ(post("/api/ooxml/os/save-path", save_body((docs / "Su disco.docx").string(), "eA=="))
                  .status,
              200);
    auto synced = parsed(post("/api/ooxml/workspace/sync-vault", ""));
    const fs::path snapshot =
        server.data_dir / "workspace_vault" / text(synced, {"vault", "snapshot_id"});
    std::vector<std::pair<fs::path, uint32_t>> expected = {
        {server.data_dir, 0700},
        {server.workspace(), 0700},
        {server.data_dir / "workspace_vault", 0700},
        {snapshot, 0700},
        {server.data_dir / "recent_files.json", 0600},
        {server.data_dir / "dataroom_ed25519.key", 0600},
        {snapshot / "manifest_sha256.json", 0600},
    };
    for (const auto& entry : fs::directory_iterator(server.workspace()))
      expected.emplace_back(entry.path(), 0600);
    for (const auto& entry : fs::directory_iterator(snapshot))
      expected.emplace_back(entry.path(), 0600);
    EXPECT_GE(expected.size(), 7u + 4 + 4) << "the samples and the two documents";
    for (const auto& [path, mode] : expected) EXPECT_EQ(mode_bits(path), mode) << path;
    EXPECT_EQ(server.output().find("open to other users"), std::string::npos) << server.output();
  }
  {
    Server server({}, {}, [](const fs::path& data) {
      fs::create_directories(data / "workspace_files");
      ::chmod(data.c_str(), 0755);
      ::chmod((data / "workspace_files").c_str(), 0775);
    });
    ASSERT_TRUE(server.ready) << server.output();
    ASSERT_EQ(get("/api/ooxml/status").status, 200);
    const std::string said = server.output();
    auto count = [&](const std::string& line) {
      size_t n = 0;
      for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("Tavro: the data folder " + server.data_dir.string() +
                    " is open to other users (mode 0755): they may read the documents in it; "
                    "it is left as it is\n"),
              1u)
        << said;
    EXPECT_EQ(count("Tavro: the workspace " + server.workspace().string() +
                    " is open to other users (mode 0775): they may read the documents in it; "
                    "it is left as it is\n"),
              1u)
        << said;
    EXPECT_EQ(count("open to other users"), 2u) << said;
    EXPECT_EQ(mode_bits(server.data_dir), 0755u);
    EXPECT_EQ(mode_bits(server.workspace()), 0775u);
    EXPECT_EQ(mode_bits(server.data_dir / "workspace_vault"), 0700u);
  }
  fs::remove_all(docs);
}
#endif

#ifndef _WIN32
TEST(DiskWrites, AFailedSaveKeepsTheOldFile) {
  auto docs = fs::canonical(make_temp_dir("docs"));
  const std::string old_bytes(100, 'o');
  write_file(docs / "Bilancio.xlsx", old_bytes);
  {
    // Files of this service may not grow past 1000 bytes.
    Server server({}, {}, {}, [] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{1000, 1000};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(server.ready);
    auto reply = post("/api/ooxml/os/save-path", save_body((docs / "Bilancio.xlsx").string(),
                                                           base64_encode(std::string(5000, 'n'))));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(text(parsed(reply), {"error"}), "File too large");
    EXPECT_EQ(read_file(docs / "Bilancio.xlsx"), old_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(docs), fs::directory_iterator()), 1)
        << "no temporary file left";
    EXPECT_FALSE(fs::exists(server.workspace() / "Bilancio.xlsx"));
    EXPECT_EQ(get("/api/ooxml/os/recent-files").body, R"({"files":[],"ok":true})");
  }
  fs::remove_all(docs);
}
#else
TEST(DiskWrites, AFailedSaveKeepsTheOldFile) {
  GTEST_SKIP() << "POSIX only: the file-size limit (setrlimit) is set in the child before the "
                  "program starts";
}
#endif

TEST_F(Disk, RecentFilesOrderLimitAndKinds) {
  EXPECT_EQ(get("/api/ooxml/os/recent-files").body, R"({"files":[],"ok":true})");
  std::vector<std::string> saved;
  for (int i = 0; i < 21; ++i) {
    const std::string path = (docs / ("file" + std::to_string(i) + ".docx")).string();
    ASSERT_EQ(post("/api/ooxml/os/save-path", save_body(path, "eA==")).status, 200);
    saved.push_back(path);
  }
  // The 20 newest, newest first.
  std::vector<std::string> expected(saved.rbegin(), saved.rbegin() + 20);
  EXPECT_EQ(recent_paths(recent()), expected);
  // A listed file moves to the front without growing the list.
  ASSERT_EQ(post("/api/ooxml/os/save-path", save_body(saved[5], "eA==")).status, 200);
  auto paths = recent_paths(recent());
  EXPECT_EQ(paths.size(), 20u);
  EXPECT_EQ(paths.front(), saved[5]);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), saved[5]), 1);

  // Where letter case separates two files, it separates two entries; where
  // it does not, the second name is the same file and its entry takes the
  // first one's place.
  struct Kind {
    std::string name, kind;
  } kinds[] = {{"Plan.xlsx", "xlsx"}, {"plan.XLSX", "xlsx"}, {"Notes.odt", "docx"},
               {"Deck.odp", "pptx"},  {"Sheet.ODS", "xlsx"}, {"data.csv", "docx"},
               {"noext", "docx"}};
  for (const auto& k : kinds) {
    ASSERT_EQ(post("/api/ooxml/os/save-path", save_body((docs / k.name).string(), "eA==")).status,
              200);
  }
  const std::vector<Kind> listed(std::begin(kinds) + (kCaseSeparatesFiles ? 0 : 1),
                                 std::end(kinds));
  auto list = recent();
  const auto& entries = *list.if_array();
  ASSERT_EQ(entries.size(), 20u);
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto& entry = entries[listed.size() - 1 - i];
    EXPECT_EQ(text(entry, {"filename"}), listed[i].name);
    EXPECT_EQ(text(entry, {"kind"}), listed[i].kind) << listed[i].name;
    EXPECT_EQ(keys_of(entry),
              (std::vector<std::string>{"exists", "filename", "kind", "last_opened_epoch_secs",
                                        "path", "size_bytes"}));
  }
  // A file deleted afterwards stays listed, no longer existing (under either
  // name where the two are one file).
  fs::remove(docs / "Plan.xlsx");
  const auto after_removal = recent();
  for (const auto& entry : *after_removal.if_array()) {
    const std::string name = text(entry, {"filename"});
    const bool removed = name == "Plan.xlsx" || (!kCaseSeparatesFiles && name == "plan.XLSX");
    EXPECT_EQ(at(entry, {"exists"}), json::Value(!removed)) << text(entry, {"path"});
  }

  // The manifest is indented, in declaration order, without a final newline.
  auto stored = json::parse(read_file(manifest()));
  ASSERT_TRUE(stored);
  const auto& last = stored->if_array()->front();
  std::string expected_text =
      "[\n  {\n    \"path\": \"" + json_text((docs / "noext").string()) +
      "\",\n    \"filename\": \"noext\",\n    \"kind\": \"docx\",\n    \"size_bytes\": 1,\n"
      "    \"last_opened_epoch_secs\": " +
      std::to_string(*at(last, {"last_opened_epoch_secs"}).as_u64()) +
      ",\n    \"exists\": true\n  },\n";
  EXPECT_EQ(read_file(manifest()).substr(0, expected_text.size()), expected_text);
  EXPECT_TRUE(read_file(manifest()).ends_with("\n  }\n]"));
}

TEST_F(Disk, RecentFilesManifestWrittenByHand) {
  // 25 entries, one without `exists`: returned whole until the next recording.
  std::string manifest_text = "[";
  for (int i = 0; i < 25; ++i) {
    manifest_text += std::string(i ? "," : "") + "{\"path\":\"" +
                     json_text((docs / ("h" + std::to_string(i) + ".pptx")).string()) +
                     "\",\"filename\":\"h.pptx\",\"kind\":\"pptx\",\"size_bytes\":3,\"last_opened_"
                     "epoch_secs\":7" +
                     (i == 3 ? "" : ",\"exists\":true") + "}";
  }
  manifest_text += "]";
  write_file(manifest(), manifest_text);
  write_file(docs / "h0.pptx", "abc");
  auto list = parsed(get("/api/ooxml/os/recent-files"));
  EXPECT_EQ(keys_of(list), (std::vector<std::string>{"files", "ok"}));
  const auto& files = *at(list, {"files"}).if_array();
  ASSERT_EQ(files.size(), 25u);
  EXPECT_EQ(at(files[0], {"exists"}), json::Value(true));   // recomputed: the file is there
  EXPECT_EQ(at(files[1], {"exists"}), json::Value(false));  // recomputed: it is not
  ASSERT_EQ(post("/api/ooxml/os/save-path", save_body((docs / "new.docx").string(), "eA==")).status,
            200);
  auto paths = recent_paths(recent());
  ASSERT_EQ(paths.size(), 20u);
  EXPECT_EQ(paths[0], (docs / "new.docx").string());
  EXPECT_EQ(paths[19], (docs / "h18.pptx").string());
}

TEST_F(Disk, DamagedManifestIsKeptAsideNotEmptied) {
  const std::string good = "{\"path\":\"" + json_text((docs / "kept.docx").string()) +
                           "\",\"filename\":\"kept.docx\",\"kind\":\"docx\",\"size_bytes\":1,"
                           "\"last_opened_epoch_secs\":5,\"exists\":true}";
  struct Case {
    std::string manifest;
    std::vector<std::string> readable;  // what still reads
    std::string damage;                 // the start of the report
  } cases[] = {
      // Torn in the middle of a write.
      {"[" + good + ",{\"path\":\"/x",
       {},
       "Recent files manifest damaged: EOF while parsing a string at line 1"},
      {"{\"files\":[]}", {}, "Recent files manifest damaged: not a JSON array"},
      // One entry without `path` does not cost the others.
      {"[" + good +
           ",{\"filename\":\"x.docx\",\"kind\":\"docx\",\"size_bytes\":1,\"last_opened_epoch_"
           "secs\":5}]",
       {(docs / "kept.docx").string()},
       "Recent files manifest damaged: entry 2: missing field `path`"},
  };
  for (const auto& c : cases) {
    for (const auto& entry : fs::directory_iterator(server->data_dir)) {
      if (entry.path().filename().string().starts_with("recent_files")) fs::remove(entry.path());
    }
    write_file(manifest(), c.manifest);
    auto list = parsed(get("/api/ooxml/os/recent-files"));
    EXPECT_EQ(recent_paths(at(list, {"files"})), c.readable) << c.manifest;
    EXPECT_TRUE(text(list, {"manifest_error"}).starts_with(c.damage))
        << text(list, {"manifest_error"});
    EXPECT_EQ(recent_paths(at(parsed(get("/api/ooxml/bootstrap")), {"recent_files"})), c.readable);

    // The next recording keeps the damaged manifest aside and what still read.
    ASSERT_EQ(
        post("/api/ooxml/os/save-path", save_body((docs / "next.xlsx").string(), "eA==")).status,
        200);
    std::vector<std::string> expected{(docs / "next.xlsx").string()};
    expected.insert(expected.end(), c.readable.begin(), c.readable.end());
    auto after = parsed(get("/api/ooxml/os/recent-files"));
    EXPECT_EQ(recent_paths(at(after, {"files"})), expected);
    EXPECT_EQ(after.get("manifest_error"), nullptr);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(server->data_dir)) {
      if (entry.path().filename().string().starts_with("recent_files.damaged-"))
        aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u) << c.manifest;
    EXPECT_EQ(read_file(aside[0]), c.manifest);
  }
}

TEST_F(Disk, OpenDialogThroughTheStandIn) {
  const std::string all =
      R"x([{"extensions":["docx","xlsx","pptx","odt","ods","odp"],"label":"Tutti i documenti Tavro (.docx, .xlsx, .pptx, .odt, .ods, .odp)"},{"extensions":["docx","odt"],"label":"Tavro Write (.docx, .odt)"},{"extensions":["xlsx","ods"],"label":"Tavro Sheet (.xlsx, .ods)"},{"extensions":["pptx","odp"],"label":"Tavro Deck (.pptx, .odp)"}])x";
  struct Case {
    std::string body, filters;
  } cases[] = {
      {R"x({"filter_kind":"xlsx"})x",
       R"x([{"extensions":["xlsx","ods"],"label":"Tavro Sheet (.xlsx, .ods)"}])x"},
      {R"x({"filter_kind":"docx"})x",
       R"x([{"extensions":["docx","odt"],"label":"Tavro Write (.docx, .odt)"}])x"},
      {R"x(["pptx"])x", R"x([{"extensions":["pptx","odp"],"label":"Tavro Deck (.pptx, .odp)"}])x"},
      {R"({"filter_kind":"XLSX"})", all},
      {R"({"filter_kind":"odt"})", all},
      {R"({"filter_kind":null})", all},
      {"", all},
      {"[]", all},
      {"not json", all},
  };
  for (const auto& c : cases) {
    answer_next_dialog("cancel");
    auto reply = post("/api/ooxml/os/pick-open", c.body);
    EXPECT_EQ(reply.status, 200) << c.body;
    EXPECT_EQ(reply.body, R"({"cancelled":true,"has_file":false,"ok":true})") << c.body;
  }
  auto calls = read_lines(dialog_log);
  ASSERT_EQ(calls.size(), std::size(cases));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i], R"({"dialog":"open","file_name":null,"filters":)" + cases[i].filters +
                            R"(,"title":"Apri documento locale - Tavro by Quenmar"})")
        << cases[i].body;
  }

  // A chosen document opens as from its path.
  const std::string book = xlsx_bytes({{"S", {{"A1", "2"}, {"A2", "=A1*21"}}}});
  write_file(docs / "Scelto.xlsx", book);
  answer_next_dialog((docs / "Scelto.xlsx").string());
  auto chosen = post("/api/ooxml/os/pick-open", R"({"filter_kind":"xlsx"})");
  ASSERT_EQ(chosen.status, 200) << chosen.body.substr(0, 300);
  auto value = parsed(chosen);
  EXPECT_EQ(keys_of(value),
            (std::vector<std::string>{"cancelled", "filename", "format", "has_file", "inspection",
                                      "kind", "ok", "path", "recent_files", "saved", "workbook"}));
  EXPECT_EQ(at(value, {"cancelled"}), json::Value(false));
  EXPECT_EQ(text(value, {"path"}), (docs / "Scelto.xlsx").string());
  EXPECT_EQ(text(*at(value, {"workbook", "sheets"}).if_array()->data(), {"cells", "A2", "display"}),
            "42");
  EXPECT_EQ(recent_paths(at(value, {"recent_files"})),
            (std::vector<std::string>{(docs / "Scelto.xlsx").string()}));
  EXPECT_EQ(read_file(server->workspace() / "Scelto.xlsx"), book);

  // A chosen file that is not a document, and a dialog that cannot be shown.
  write_file(docs / "testo.pptx", "text");
  answer_next_dialog((docs / "testo.pptx").string());
  auto refused = post("/api/ooxml/os/pick-open", "{}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(text(parsed(refused), {"error"}).starts_with("Invalid .pptx ZIP archive: "))
      << refused.body;
  EXPECT_FALSE(fs::exists(server->workspace() / "testo.pptx"));
  answer_next_dialog("fail Native dialog unavailable: scripted");
  auto failed = post("/api/ooxml/os/pick-open", "{}");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Native dialog unavailable: scripted","ok":false})");
}

TEST_F(Disk, SaveDialogThroughTheStandIn) {
  struct Case {
    std::string default_filename, label, extension;
  } cases[] = {
      {"Bilancio.xlsx", "Excel Workbook (.xlsx)", "xlsx"},
      {"Bilancio.ods", "OpenDocument Spreadsheet (.ods)", "ods"},
      {"Deck.pptx", "PowerPoint Presentation (.pptx)", "pptx"},
      {"Deck.odp", "OpenDocument Presentation (.odp)", "odp"},
      {"Lettera.ODT", "OpenDocument Text (.odt)", "odt"},
      {"Export.pdf", "Documento PDF (.pdf)", "pdf"},
      {"Lettera.docx", "Word Document (.docx)", "docx"},
      {"Senza estensione", "Word Document (.docx)", "docx"},
      {"note.txt", "Word Document (.docx)", "docx"},
  };
  for (const auto& c : cases) {
    answer_next_dialog("cancel");
    json::Value body;
    body["default_filename"] = c.default_filename;
    body["base64"] = "eA==";
    auto reply = post("/api/ooxml/os/pick-save", json::to_string(body));
    EXPECT_EQ(reply.status, 200) << c.default_filename;
    EXPECT_EQ(reply.body, R"({"cancelled":true,"ok":true})");
  }
  // Refused bodies show no dialog.
  EXPECT_EQ(
      post("/api/ooxml/os/pick-save", R"({"default_filename":"a.docx","base64":"e A=="})").status,
      400);
  EXPECT_EQ(post("/api/ooxml/os/pick-save", R"({"default_filename":"a.docx"})").body,
            R"({"error":"missing field `base64` at line 1 column 29","ok":false})");
  auto calls = read_lines(dialog_log);
  ASSERT_EQ(calls.size(), std::size(cases));
  for (size_t i = 0; i < calls.size(); ++i) {
    auto call = json::parse(calls[i]);
    ASSERT_TRUE(call);
    EXPECT_EQ(calls[i], R"({"dialog":"save","file_name":)" +
                            json::to_string(json::Value(cases[i].default_filename)) +
                            R"(,"filters":[{"extensions":[")" + cases[i].extension +
                            R"("],"label":")" + cases[i].label +
                            R"("}],"title":"Salva documento su disco - Tavro by Quenmar"})");
  }

  // A chosen path is written, stored and listed.
  const std::string deck = pptx_bytes({"Uno"});
  const fs::path target = docs / "salvati" / "Deck finale.pptx";
  answer_next_dialog(target.string());
  json::Value body;
  body["default_filename"] = "Deck.pptx";
  body["base64"] = base64_encode(deck);
  auto saved = post("/api/ooxml/os/pick-save", json::to_string(body));
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto value = parsed(saved);
  EXPECT_EQ(keys_of(value), (std::vector<std::string>{"cancelled", "filename", "ok", "path",
                                                      "recent_files", "saved", "sha256", "size"}));
  EXPECT_EQ(at(value, {"cancelled"}), json::Value(false));
  EXPECT_EQ(text(value, {"filename"}), "Deck finale.pptx");
  EXPECT_EQ(text(value, {"path"}), target.string());
  EXPECT_EQ(text(value, {"sha256"}), sha256_hex(deck));
  EXPECT_EQ(read_file(target), deck);
  EXPECT_EQ(read_file(server->workspace() / "Deck finale.pptx"), deck);
  EXPECT_EQ(recent_paths(at(value, {"recent_files"})), (std::vector<std::string>{target.string()}));
  // The written deck opens again.
  auto opened = parsed(post("/api/ooxml/os/open-path", open_body(target.string())));
  EXPECT_EQ(text(*at(opened, {"presentation", "slides"}).if_array()->data(), {"title"}), "Uno");

  // A chosen path that cannot be written.
  answer_next_dialog(docs.string());
  auto failed = post("/api/ooxml/os/pick-save", json::to_string(body));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Is a directory","ok":false})");
}

#ifndef _WIN32
TEST(DiskDialogs, WithoutADisplayTheDialogsFailClearly) {
  Server server({}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  ASSERT_TRUE(server.ready);
  const std::string no_display =
      R"x({"error":"Native dialog unavailable: no display (DISPLAY and WAYLAND_DISPLAY are not set)","ok":false})x";
  auto open = post("/api/ooxml/os/pick-open", "{}");
  EXPECT_EQ(open.status, 500);
  EXPECT_EQ(open.body, no_display);
  auto save = post("/api/ooxml/os/pick-save", R"({"default_filename":"a.docx","base64":"eA=="})");
  EXPECT_EQ(save.status, 500);
  EXPECT_EQ(save.body, no_display);
  // The service goes on serving.
  EXPECT_EQ(get("/api/ooxml/status").status, 200);
}

TEST(DiskDialogs, ADisplayThatCannotBeOpenedFailsClearly) {
  Server server({}, {"DISPLAY=:4321", "WAYLAND_DISPLAY="});
  ASSERT_TRUE(server.ready);
  for (int i = 0; i < 2; ++i) {
    auto open = post("/api/ooxml/os/pick-open", "{}");
    EXPECT_EQ(open.status, 500);
    const std::string error = text(parsed(open), {"error"});
    EXPECT_TRUE(error == "Native dialog unavailable: GTK cannot open the display" ||
                error.starts_with("Native dialog unavailable: GTK 3 is not installed"))
        << error;
  }
}

// --- The GTK file chooser under a virtual X display -----------------------------

// tavro-server inside xvfb-run, in a process group of its own so that the
// X server goes with it.
class XvfbServer {
 public:
  XvfbServer() {
    data_dir = make_temp_dir("data");
    cwd = make_temp_dir("cwd");
    const fs::path info = cwd / "display.txt";
    child_ = spawn(
        {"-a", "-s", "-nolisten tcp -screen 0 1280x1024x24", "sh", "-c",
         "printf '%s\\n%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" $$ > display.txt && exec \"$0\"",
         TAVRO_SERVER_BIN},
        {"TAVRO_DATA_DIR=" + data_dir.string(), "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"}, cwd,
        [] { setpgid(0, 0); }, "xvfb-run");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      Connection probe;
      if (fs::exists(info) && probe.open(kPort)) {
        ready = true;
        break;
      }
      if (waitpid(child_.pid, nullptr, WNOHANG) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto lines = read_lines(info);
    if (lines.size() == 3) {
      x_env = "DISPLAY=" + lines[0] + " XAUTHORITY=" + lines[1] + " ";
      server_pid_ = std::stoi(lines[2]);
    }
  }
  ~XvfbServer() {
    // The service ends first, so that xvfb-run stops its X server and
    // tidies up; whatever is left of the group goes after a while.
    if (server_pid_ > 0) kill(server_pid_, SIGTERM);
    if (child_.pid > 0) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(child_.pid, nullptr, WNOHANG) == 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      kill(-child_.pid, SIGKILL);
      waitpid(child_.pid, nullptr, WNOHANG);
    }
    if (child_.out >= 0) close(child_.out);
    std::error_code ec;
    fs::remove_all(data_dir, ec);
    fs::remove_all(cwd, ec);
  }
  // The X window whose title is `title`, waited for up to `seconds`; empty when none shows.
  std::string wait_for_window(const std::string& title, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string found =
          run_output(x_env + "xdotool search --name '^" + title + "$' 2>/dev/null | head -n 1");
      if (!found.empty()) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }
  std::string xdotool(const std::string& args) {
    return run_output(x_env + "xdotool " + args + " 2>&1");
  }

  bool ready = false;
  std::string x_env;
  fs::path data_dir, cwd;

 private:
  Child child_;
  pid_t server_pid_ = -1;
};

TEST(NativeDialogs, GtkFileChooserOpensUnderXvfb) {
  if (!have_program("xvfb-run") || !have_program("xdotool")) {
    TAVRO_SKIP_OR_FAIL() << "xvfb-run or xdotool is not installed";
  }
  XvfbServer server;
  // The tools are there: a display that does not start is a failure.
  ASSERT_TRUE(server.ready && !server.x_env.empty()) << "no virtual X display could be started";

  // The request waits while the dialog is open.
  std::optional<HttpReply> open_reply;
  std::thread open_request([&] {
    Connection c;
    if (!c.open(kPort)) return;
    const std::string body = R"({"filter_kind":"docx"})";
    c.send("POST /api/ooxml/os/pick-open HTTP/1.1\r\nHost: 127.0.0.1:4399\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
    open_reply = c.read_reply(std::chrono::seconds(60));
  });
  const std::string open_title = "Apri documento locale - Tavro by Quenmar";
  const std::string window = server.wait_for_window(open_title, 30);
  if (window.empty()) {
    open_request.join();
    if (open_reply && open_reply->body.find("GTK 3 is not installed") != std::string::npos) {
      TAVRO_SKIP_OR_FAIL() << "GTK 3 is not installed";
    }
    FAIL() << "no dialog window appeared; reply: " << (open_reply ? open_reply->body : "none");
  }
  EXPECT_EQ(server.xdotool("getwindowname " + window), open_title);
  // A dialog still being set up on a busy machine can miss the key: it is
  // pressed again while the dialog stays on screen.
  for (int tries = 0; tries < 10; ++tries) {
    server.xdotool("windowfocus --sync " + window + " key --clearmodifiers Escape");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (server.wait_for_window(open_title, 1).empty()) break;
  }
  open_request.join();
  ASSERT_TRUE(open_reply);
  EXPECT_EQ(open_reply->status, 200);
  EXPECT_EQ(open_reply->body, R"({"cancelled":true,"has_file":false,"ok":true})");
  EXPECT_TRUE(server.wait_for_window(open_title, 1).empty()) << "the dialog stayed on screen";

  // The save dialog, answered by typing a path into it.
  const fs::path target = server.cwd / "Bilancio scelto.xlsx";
  std::optional<HttpReply> save_reply;
  std::thread save_request([&] {
    Connection c;
    if (!c.open(kPort)) return;
    const std::string body = R"({"default_filename":"Bilancio.xlsx","base64":"aGVsbG8="})";
    c.send("POST /api/ooxml/os/pick-save HTTP/1.1\r\nHost: 127.0.0.1:4399\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
    save_reply = c.read_reply(std::chrono::seconds(60));
  });
  const std::string save_window =
      server.wait_for_window("Salva documento su disco - Tavro by Quenmar", 30);
  EXPECT_FALSE(save_window.empty());
  if (!save_window.empty()) {
    // GTK selects the suggested name's stem once the dialog is shown; a
    // select-all made before that would leave ".xlsx" after the typed path.
    server.xdotool("sleep 1 windowfocus --sync " + save_window + " key --clearmodifiers ctrl+a");
    server.xdotool("windowfocus --sync " + save_window + " type --delay 5 '" + target.string() +
                   "'");
    server.xdotool("windowfocus --sync " + save_window + " key --clearmodifiers Return");
  }
  save_request.join();
  ASSERT_TRUE(save_reply);
  EXPECT_EQ(save_reply->status, 200) << save_reply->body;
  auto saved = parsed(*save_reply);
  EXPECT_EQ(text(saved, {"path"}), target.string());
  EXPECT_EQ(read_file(target), "hello");
}
#else
// Windows always has a desktop to show a dialog on: these would open one.
TEST(DiskDialogs, WithoutADisplayTheDialogsFailClearly) {
  GTEST_SKIP() << "Linux only: DISPLAY and WAYLAND_DISPLAY tell whether a dialog can be shown";
}
TEST(DiskDialogs, ADisplayThatCannotBeOpenedFailsClearly) {
  GTEST_SKIP() << "Linux only: the GTK dialogs on an X display";
}
TEST(NativeDialogs, GtkFileChooserOpensUnderXvfb) {
  GTEST_SKIP() << "Linux only: the GTK file chooser under Xvfb";
}
#endif

}  // namespace
}  // namespace tavro::server_test

namespace tavro::server_test {
namespace {

// The package with the central directory's inflated size of `entry` set to
// `size`: the reader decides from that record before it inflates anything.
std::string with_declared_size(std::string bytes, std::string_view entry, uint32_t size) {
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4)) {
    const size_t name_length =
        static_cast<uint8_t>(bytes[at + 28]) | static_cast<uint8_t>(bytes[at + 29]) << 8;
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
       with_declared_size(xlsx_bytes({{"Dati", {{"A1", "1"}}}}), "xl/worksheets/sheet1.xml",
                          kDeclared),
       "Cannot read the .xlsx package: Zip entry too large: xl/worksheets/sheet1.xml declares "
       "629145600 "
       "bytes, limit 536870912"},
      {"docx/import", "big.docx",
       with_declared_size(docx_bytes({"Testo"}), "word/document.xml", kDeclared),
       "Cannot read the .docx package: Zip entry too large: word/document.xml declares 629145600 "
       "bytes, "
       "limit 268435456"},
      {"pptx/import", "big.pptx",
       with_declared_size(pptx_bytes({"Uno"}), "ppt/slides/slide1.xml", kDeclared),
       "Cannot read the .pptx package: Zip entry too large: ppt/slides/slide1.xml declares "
       "629145600 "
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
  EXPECT_TRUE(error.starts_with(
      "Invalid .xlsx ZIP archive: Zip archive too large: its entries inflate to "))
      << error;
  EXPECT_NE(error.find("over the total inflation budget of 268435456 bytes"), std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(server_->workspace() / "bomb.xlsx"));
}

// A workbook of `rows` rows of five cells.
std::string rows_workbook(int rows) {
  std::vector<std::pair<std::string, std::string>> cells;
  for (int r = 1; r <= rows; ++r) {
    for (char c = 'A'; c <= 'E'; ++c)
      cells.emplace_back(c + std::to_string(r), std::to_string(r * 10 + (c - 'A')));
  }
  return xlsx_bytes({{"Dati", cells}});
}

TEST(ServiceLimits, WhatTheServiceHandsOutComesBackUnderTheSameLimit) {
  constexpr uint64_t kLimit = 400000;
  Server server({}, {"TAVRO_MAX_BODY_BYTES=" + std::to_string(kLimit)});
  ASSERT_TRUE(server.ready);
  // Near the limit: the import reply fits, its workbook goes back, and the
  // saved file reads again as the same workbook.
  auto imported =
      post("/api/ooxml/xlsx/import", import_body("near.xlsx", base64_encode(rows_workbook(300))));
  ASSERT_EQ(imported.status, 200) << imported.body.substr(0, 300);
  EXPECT_LE(imported.body.size(), kLimit);
  EXPECT_GT(imported.body.size(), kLimit / 2);
  auto book =
      json::from_json<workbook::XlsxWorkbook>(json::to_string(at(parsed(imported), {"workbook"})));
  ASSERT_TRUE(book) << book.error();
  auto exported = post("/api/ooxml/xlsx/export", json::to_json(*book));
  ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 300);
  auto saved = base64_decode(text(parsed(exported), {"base64"}));
  ASSERT_TRUE(saved);
  auto again = post("/api/ooxml/xlsx/import", import_body("near.xlsx", base64_encode(*saved)));
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(at(parsed(again), {"workbook"}), at(parsed(imported), {"workbook"}));

  // Over it: the reply is refused whole, naming the limit and its variable.
  auto over =
      post("/api/ooxml/xlsx/import", import_body("over.xlsx", base64_encode(rows_workbook(900))));
  EXPECT_EQ(over.status, 413);
  const std::string error = text(parsed(over), {"error"});
  EXPECT_TRUE(error.starts_with("Document too large for the service: its reply would be "))
      << error;
  EXPECT_TRUE(
      error.ends_with("more than 400000 bytes (body size limit, set by TAVRO_MAX_BODY_BYTES)"))
      << error;
}

}  // namespace
}  // namespace tavro::server_test
