// The assistant's routes through the real HTTP transport, on an ephemeral
// port: the event stream read by curl, the chat replies and their errors,
// and the service answering other requests while a chat waits on a model.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "assistant_env.h"
#include "core/server/http.h"
#include "core/server/server.h"
#include "core/util/json.h"
#include "fake_model_server.h"
#include "http_client.h"
#include "support/command.h"

namespace tavro::server {
namespace {

using test_support::output_of;

using vorla_test::AssistantEnv;
using vorla_test::FakeModelServer;

// Drives the assistant's routes over real sockets: SetUp binds a listener on a loopback port and
// serves it from a background thread, while the test body is the client, through curl or a small
// request helper. The handlers and state are filled in before that thread starts because it reads
// them, and TearDown stops the listener before joining it. Expected headers, JSON key order and
// error texts are matched literally, while the elapsed time, which varies between runs, is cut out
// of comparisons. The last two tests point the service at a fake model by setting VORLA_API_URL
// while it is already running.
class AssistantRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 asks the operating system for a free port, so the number is known only after the bind
    // and has to be read back from the listener.
    auto bound = bind_http_listener("127.0.0.1:0", kDefaultMaxBodyBytes);
    ASSERT_TRUE(bound) << bound.error();
    listener_ = std::move(*bound);
    state_.port = listener_->port();
    // The front end's development server, which these requests come from.
    state_.development = true;
    // Both handlers capture this and use state_ by reference from the serving thread, so the
    // fixture has to stay alive until TearDown has joined that thread.
    handlers_.on_head = [this](const RequestHead& head) { return answer_head(state_, head); };
    handlers_.on_request = [this](const RequestHead& head, std::string body) {
      return answer_request(state_, head, std::move(body));
    };
    // serve() holds its thread until the listener is stopped, hence the separate thread; the
    // handlers must be complete by this point.
    thread_ = std::thread([this] { (void)listener_->serve(handlers_); });
  }
  void TearDown() override {
    // Stop comes first: joining a thread whose serve() is still running would block the test for
    // good. The join is also required, since destroying a joinable std::thread terminates the
    // process.
    listener_->stop();
    thread_.join();
  }
  uint16_t port() const { return listener_->port(); }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }

  // Sends the development front end's Origin unless told otherwise. Text given in extra goes in as
  // raw header lines, so each needs its own \r\n; an empty string sends no Origin. Callers assert
  // on the optional before they read the reply.
  std::optional<server_test::HttpReply> post(
      std::string_view path, std::string_view body,
      std::string_view extra = "Origin: http://localhost:5173\r\n") {
    return server_test::request(port(), "POST", path, body, extra);
  }

  // Declared first and therefore destroyed last, after the listener and the state. Tests change
  // settings through it after SetUp, so they pass only if the service looks the model's address up
  // per request and not once at startup.
  AssistantEnv env_;
  ServiceState state_;
  std::unique_ptr<HttpListener> listener_;
  HttpHandlers handlers_;
  std::thread thread_;
};

TEST_F(AssistantRoutes, EventStreamReadByCurl) {
  // The body is placed between single quotes in a shell command, so it must not contain an
  // apostrophe. The escaped double quotes around Mercato Nord are part of the JSON.
  const std::string body = R"({"prompt":"Crea una relazione e una slide per \"Mercato Nord\""})";
  // --raw keeps the chunked framing, so each chunk can be matched to a frame.
  const std::string raw = output_of(
      "curl -sN --raw --noproxy '*' -H 'Origin: http://localhost:5173' -D - -X POST --data '" +
      body + "' " + url("/api/ooxml/vorla/stream"));
  // With -D - curl writes the response head to the same output as the body, so the first blank
  // line separates the two.
  const size_t head_end = raw.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << raw;
  // Compares the whole head, so an added, missing or reordered header fails here. The last line
  // has no \r\n because the cut is made just before the blank line.
  EXPECT_EQ(raw.substr(0, head_end),
            "HTTP/1.1 200 OK\r\n"
            "Access-Control-Allow-Origin: http://localhost:5173\r\n"
            "Vary: Origin\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
            "Content-Type: text/event-stream; charset=utf-8\r\n"
            "Cache-Control: no-cache, no-transform\r\n"
            "X-Accel-Buffering: no\r\n"
            "Transfer-Encoding: chunked");
  // Unchunk: every chunk is exactly one frame.
  std::vector<std::string> chunks;
  // Skips the four bytes of \r\n\r\n to land on the first chunk's size line.
  size_t pos = head_end + 4;
  for (;;) {
    size_t line_end = raw.find("\r\n", pos);
    ASSERT_NE(line_end, std::string::npos);
    // Chunk sizes are hexadecimal. For 5\r\nhello\r\n starting at 0, line_end is 1, the data
    // starts at 3 and the next size line at 1+2+5+2 = 10. A size of zero marks the end of the
    // body.
    size_t size = std::stoul(raw.substr(pos, line_end - pos), nullptr, 16);
    if (size == 0) break;
    chunks.push_back(raw.substr(line_end + 2, size));
    pos = line_end + 2 + size + 2;
  }
  // The least a reply with text and tool calls can give: meta, one delta, tool_calls and done. The
  // indexing from the end further down relies on this.
  ASSERT_GE(chunks.size(), 4u);
  std::vector<std::string> events;
  std::string deltas;
  for (const auto& chunk : chunks) {
    ASSERT_TRUE(chunk.starts_with("event: ")) << chunk;
    ASSERT_TRUE(chunk.ends_with("\n\n")) << chunk;
    // The event name runs from offset 7, past "event: ", to the first newline. The JSON starts at
    // nl + 7, which skips that newline and the six characters of "data: ".
    size_t nl = chunk.find('\n');
    events.push_back(chunk.substr(7, nl - 7));
    ASSERT_TRUE(chunk.substr(nl + 1).starts_with("data: ")) << chunk;
    auto data = json::parse(std::string_view(chunk).substr(nl + 7));
    ASSERT_TRUE(data) << chunk;
    if (events.back() == "delta") deltas += *data->get("delta")->if_string();
  }
  EXPECT_EQ(events.front(), "meta");
  EXPECT_EQ(events[events.size() - 2], "tool_calls");
  EXPECT_EQ(events.back(), "done");
  // Everything between the first frame and the last two must be a delta: with five events, i takes
  // 1 and 2, leaving 3 for tool_calls and 4 for done.
  for (size_t i = 1; i + 2 < events.size(); ++i) EXPECT_EQ(events[i], "delta");
  EXPECT_EQ(deltas,
            "Eseguita orchestrazione **Cross-Suite** su **`Mercato Nord`** con **`2` tool call "
            "coordinate** "
            "in un singolo turno transazionale (`Tavro Sheet` + `Tavro Write` + `Tavro Deck`).");
  // Keys inside this frame are in alphabetical order, so html leads. The done frame checked below
  // lists the same call with tool first, so the two need separate expectations.
  EXPECT_TRUE(chunks[chunks.size() - 2].starts_with(
      "event: tool_calls\ndata: {\"tool_calls\":[{\"html\":\"<h2>Mercato Nord \xE2\x80\x94 Nota "
      "Esecutiva</h2>"))
      << chunks[chunks.size() - 2];
  EXPECT_TRUE(chunks.back().starts_with(
      "event: done\ndata: {\"ok\":true,\"provider\":\"vorla-runtime-native\","
      "\"model\":\"Ulmet\",\"reply_markdown\":"));
  EXPECT_NE(chunks.back().find(
                "\"tool_calls\":[{\"tool\":\"write_append_html\",\"title\":\"Mercato Nord\","),
            std::string::npos);

  // The plain stream, as an event-stream client reads it, is the frames joined.
  const std::string plain =
      output_of("curl -sN --noproxy '*' -X POST --data '" + body + "' " + url("/api/vorla/stream"));
  std::string joined;
  for (const auto& c : chunks) joined += c;
  // elapsed_ms comes last in the done frame, so cutting at its last occurrence keeps everything
  // else. This request also uses the shorter path and sends no Origin, and the frames must not
  // change for it.
  auto cut = [](const std::string& s) { return s.substr(0, s.rfind("\"elapsed_ms\"")); };
  EXPECT_EQ(cut(plain), cut(joined));
}

TEST_F(AssistantRoutes, ChatRepliesAndErrors) {
  auto chat =
      post("/api/vorla/chat", R"({"prompt":"Esporta il foglio in PDF","model_tier":"Pro"})");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->status, 200);
  EXPECT_EQ(chat->header("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(chat->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(chat->body.starts_with(R"({"elapsed_ms":)")) << chat->body;
  EXPECT_NE(
      chat->body.find(
          R"(,"model":"Pro","ok":true,"provider":"vorla-runtime-native","reasoning_steps":[)"),
      std::string::npos)
      << chat->body;
  EXPECT_TRUE(chat->body.ends_with(R"("tool_calls":[{"target":"xlsx","tool":"export_pdf"}]})"))
      << chat->body;
  auto alias =
      post("/api/ooxml/vorla/chat", R"({"prompt":"Esporta il foglio in PDF","model_tier":"Pro"})");
  ASSERT_TRUE(alias);
  // Here elapsed_ms is the first key, so the comparison starts at model instead. If that key were
  // absent, substr would throw on npos rather than compare nothing.
  auto cut = [](const std::string& s) { return s.substr(s.find(",\"model\"")); };
  EXPECT_EQ(cut(alias->body), cut(chat->body));

  // Columns count from 1: in {"prompt":1} the digit is the 11th character. The stream routes are
  // included because a bad body must get a plain JSON 400 and not an event stream.
  struct Case {
    std::string path, body, error;
  } cases[] = {
      {"/api/vorla/chat", "{}", "missing field `prompt` at line 1 column 2"},
      {"/api/ooxml/vorla/chat", "[]",
       "invalid length 0, expected struct VorlaChatRequest with 17 elements at line 1 column 2"},
      {"/api/vorla/stream", "not json", "expected ident at line 1 column 2"},
      {"/api/ooxml/vorla/stream", R"({"prompt":1})",
       "invalid type: integer `1`, expected a string at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto reply = post(c.path, c.body);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, 400) << c.path;
    EXPECT_EQ(reply->header("Content-Type"), "application/json; charset=utf-8") << c.path;
    auto value = json::parse(reply->body);
    ASSERT_TRUE(value) << reply->body;
    EXPECT_EQ(*value->get("ok"), json::Value(false));
    EXPECT_EQ(*value->get("error"), json::Value(c.error)) << reply->body;
  }
  // A GET on these POST routes is answered as an unknown path, 404 and not 405.
  for (std::string path : {"/api/vorla/chat", "/api/vorla/stream", "/api/ooxml/vorla/stream"}) {
    auto get = server_test::request(port(), "GET", path);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 404) << path;
  }
  // The origin is matched without regard to case, yet echoed exactly as it was sent, not in lower
  // case.
  auto probe = server_test::request(port(), "GET", "/api/vorla/probe", {},
                                    "Origin: HTTP://LOCALHOST:5173\r\n");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
  EXPECT_EQ(probe->header("Access-Control-Allow-Origin"), "HTTP://LOCALHOST:5173");
  EXPECT_TRUE(probe->body.starts_with(
      R"({"bridge_online":true,"bridge_token":"vorla-service-handshake-127.0.0.1:4399")"));
}

// A provider that fails is named in the reply beside the rules' answer, and in
// the service's error output, in the chat and in its event stream alike.
TEST_F(AssistantRoutes, AFailingProviderIsInTheReplyAndTheLog) {
  FakeModelServer model;
  ASSERT_TRUE(model.listening());
  model.reply_with(429, R"({"error":"rate limited"})");
  env_.set("VORLA_API_URL", "http://127.0.0.1:" + std::to_string(model.port()));
  // The message carries only the HTTP status; the model's own "rate limited" text is not in it.
  // Keys are alphabetical here, while the done frame below puts provider before error.
  const std::string failure =
      R"("provider_failure":{"error":"Gateway HTTP error: HTTP status 429","provider":"vorla-enterprise-gateway"})";
  // The capture redirects the standard error of the whole process, which is why it also sees what
  // the serving thread writes. It has to start before the first request.
  testing::internal::CaptureStderr();
  auto chat = post("/api/vorla/chat", R"({"prompt":"Esporta il foglio in PDF"})");
  auto stream = post("/api/vorla/stream", R"({"prompt":"Esporta il foglio in PDF"})");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(chat && stream);
  EXPECT_EQ(chat->status, 200);
  EXPECT_NE(chat->body.find(failure), std::string::npos) << chat->body;
  EXPECT_NE(chat->body.find(R"("provider":"vorla-runtime-native")"), std::string::npos)
      << chat->body;
  EXPECT_NE(
      stream->body.find(
          R"(,"provider_failure":{"provider":"vorla-enterprise-gateway","error":"Gateway HTTP error: HTTP status 429"}})"),
      std::string::npos)
      << stream->body;
  const std::string line =
      "Tavro: assistant provider vorla-enterprise-gateway failed, the rule engine answered: "
      "Gateway HTTP error: HTTP status 429\n";
  // Searching again from first + 1 requires a second copy of the line, one from the chat and one
  // from the stream.
  const size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;  // once for each
}

// A chat that waits on a model that does not answer holds only itself: the
// service goes on answering, and the chat ends with the rule engine's answer
// once the model's connection drops.
TEST_F(AssistantRoutes, ServiceAnswersWhileAChatWaitsOnTheModel) {
  // Held by pointer so that the test can destroy the server, and with it the open connection, at a
  // chosen moment.
  auto model = std::make_unique<FakeModelServer>();
  ASSERT_TRUE(model->listening());
  model->set_answer(vorla_test::Answer::kSilent);
  env_.set("VORLA_API_URL", "http://127.0.0.1:" + std::to_string(model->port()));
  // launch::async forces a real thread; a deferred task would not send the request until get(),
  // and the wait below would see nothing.
  auto pending = std::async(std::launch::async, [this] {
    return post("/api/vorla/chat",
                R"({"prompt":"Rimuovi i metadati","inspector_filename":"a.docx"})", "");
  });
  // Waits up to 500 × 10 ms = 5 seconds for the model to receive the chat, so that the requests
  // below really overlap with it.
  for (int i = 0; i < 500 && model->requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(model->requests().size(), 1u);
  for (int i = 0; i < 3; ++i) {
    auto status = server_test::request(port(), "GET", "/api/ooxml/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_TRUE(status->body.starts_with("{\"compiler\":")) << status->body;
  }
  auto probe = server_test::request(port(), "GET", "/api/vorla/probe");
  ASSERT_TRUE(probe);
  EXPECT_NE(probe->body.find(R"("cloud_configured":true)"), std::string::npos) << probe->body;
  // A zero wait only polls. Timeout shows the chat was still pending after the other replies had
  // arrived, so they did not simply queue behind it.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  model.reset();  // the model's connection closes without an answer
  auto reply = pending.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_NE(reply->body.find(R"("provider":"vorla-runtime-native")"), std::string::npos)
      << reply->body;
  EXPECT_NE(reply->body.find(
                R"({"filename":"a.docx","switch_workspace":true,"tool":"inspect_sanitize_dlp"})"),
            std::string::npos);
}

}  // namespace
}  // namespace tavro::server
