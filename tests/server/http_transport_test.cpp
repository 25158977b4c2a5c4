// The HTTP layer with its own handlers on an ephemeral port: framing of
// streamed replies and the order of the headers we send.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "core/server/http.h"
#include "http_client.h"

namespace tavro::server {
namespace {

using server_test::Connection;

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = bind_http_listener("127.0.0.1:0", 64);
    ASSERT_TRUE(bound) << bound.error();
    listener_ = std::move(*bound);
    handlers_.on_head = [](const RequestHead& head) -> std::optional<Reply> {
      if (head.target == "/early") return Reply{202, {{"X-Early", "1"}}, "early", {}};
      return std::nullopt;
    };
    handlers_.on_request = [](const RequestHead& head, std::string body) {
      if (head.target == "/stream") {
        Reply reply{
            200,
            {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Cache-Control", "no-cache"}},
            {},
            {}};
        reply.stream = [](const ChunkSink& send) {
          send("data: one\n\n");
          send("");
          send("data: two\n\n");
        };
        return reply;
      }
      if (head.target == "/stretched") {
        // The text is "head" and "tail"; the room between is no part of it.
        Reply reply{200, {{"Content-Type", "text/plain"}}, "head......tail!", {}};
        reply.body_stretches = {{0, 4}, {10, 4}};
        return reply;
      }
      return Reply{200,
                   {{"Z-Last", "z"}, {"A-First", "a"}},
                   head.method + " " + head.target + " " + body,
                   {}};
    };
    thread_ = std::thread([this] { served_ = listener_->serve(handlers_); });
  }
  void TearDown() override {
    if (listener_) listener_->stop();
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return listener_->port(); }

  std::unique_ptr<HttpListener> listener_;
  HttpHandlers handlers_;
  std::thread thread_;
  Status served_;
};

TEST_F(Transport, HeadersInOurOrderAndRawTarget) {
  auto reply = server_test::request(port(), "PATCH", "/a/%2e%2e/b?q=1", "xy");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "PATCH /a/%2e%2e/b?q=1 xy");
  EXPECT_EQ(reply->header_names(),
            (std::vector<std::string>{"Z-Last", "A-First", "Content-Length", "Connection"}));
}

TEST_F(Transport, StreamedReplyIsChunked) {
  Connection c;
  ASSERT_TRUE(c.open(port()));
  c.send("POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(reply->header("Content-Length"), std::nullopt);
  EXPECT_EQ(reply->body, "data: one\n\ndata: two\n\n");
  // The connection stays usable after the last chunk.
  c.send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  auto next = c.read_reply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "GET /after ");
}

// A body given as stretches of its buffer is sent as their text alone, with
// its length, and the connection goes on after it.
TEST_F(Transport, StretchedBodySendsItsTextAlone) {
  Connection c;
  ASSERT_TRUE(c.open(port()));
  c.send("GET /stretched HTTP/1.1\r\nHost: x\r\n\r\n");
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Content-Length"), "8");
  EXPECT_EQ(reply->body, "headtail");
  c.send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  auto next = c.read_reply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "GET /after ");
}

TEST_F(Transport, EarlyReplyLeavesBodyUnreadAndCloses) {
  Connection c;
  ASSERT_TRUE(c.open(port()));
  c.send("POST /early HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789");
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 202);
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(c.closed_by_peer(std::chrono::seconds(2)));
}

TEST_F(Transport, BodyCapAndBrokenHeads) {
  auto over = server_test::request(port(), "POST", "/x", std::string(65, 'a'));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  auto at = server_test::request(port(), "POST", "/x", std::string(64, 'a'));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->status, 200);
  Connection garbage;
  ASSERT_TRUE(garbage.open(port()));
  garbage.send("\x01\x02 not http\r\n\r\n");
  EXPECT_TRUE(garbage.closed_by_peer(std::chrono::seconds(2)));
  EXPECT_TRUE(server_test::request(port(), "GET", "/still-serving"));
}

// Two Host headers leave open which host the request is for: 400, and the
// connection ends. An HTTP/1.0 request that asks to be kept open is told
// that it is, and one that does not ask is closed after its reply.
TEST_F(Transport, TwoHostsAndHttp10KeepAlive) {
  struct Step {
    std::string request;
    int status;
    std::string body;
    std::optional<std::string> connection;  // the reply's Connection header
  };
  const Step two_hosts[] = {
      {"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400,
       R"({"error":"Malformed request: more than one Host header","ok":false})", "close"}};
  const Step http10[] = {
      {"GET /one HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "GET /one ", "keep-alive"},
      {"GET /two HTTP/1.0\r\n\r\n", 200, "GET /two ", "close"}};
  for (std::span<const Step> steps :
       {std::span<const Step>(two_hosts), std::span<const Step>(http10)}) {
    Connection c;
    ASSERT_TRUE(c.open(port()));
    for (const Step& step : steps) {
      SCOPED_TRACE(step.request);
      c.send(step.request);
      auto reply = c.read_reply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, step.status);
      EXPECT_EQ(reply->body, step.body);
      EXPECT_EQ(reply->header("Connection"), step.connection);
    }
    EXPECT_TRUE(c.closed_by_peer(std::chrono::seconds(2)));
  }
}

// A body of declared length arriving with its head, in pieces, or with the
// next request right behind it; a chunked body still goes through the parser.
TEST_F(Transport, BodiesOfDeclaredLengthAndChunked) {
  Connection c;
  ASSERT_TRUE(c.open(port()));
  c.send("POST /one HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nab");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.send("c");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.send("de");
  auto one = c.read_reply();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->body, "POST /one abcde");
  // Two requests in one send: the bytes after the first body start the second.
  c.send(
      "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz"
      "POST /three HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n12");
  auto two = c.read_reply();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->body, "POST /two xyz");
  auto three = c.read_reply();
  ASSERT_TRUE(three);
  EXPECT_EQ(three->body, "POST /three 12");
  c.send(
      "POST /four HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
      "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  auto four = c.read_reply();
  ASSERT_TRUE(four);
  EXPECT_EQ(four->body, "POST /four abcde");
  EXPECT_TRUE(server_test::request(port(), "GET", "/still-serving"));
}

// Large bodies and replies hand their buffer on to the next large body: each
// handler must see exactly its own bytes, whatever the request before left.
class LargeBodies : public ::testing::Test {
 protected:
  static constexpr uint64_t kCap = 8 << 20;
  void SetUp() override {
    auto bound = bind_http_listener("127.0.0.1:0", kCap);
    ASSERT_TRUE(bound) << bound.error();
    listener_ = std::move(*bound);
    handlers_.on_head = [](const RequestHead&) -> std::optional<Reply> { return std::nullopt; };
    handlers_.on_request = [](const RequestHead& head, std::string& body) {
      if (head.target.starts_with("/reply/")) {
        return Reply{200, {}, pattern(std::stoul(head.target.substr(7)), 'r'), {}};
      }
      // A handler may change the body it is given.
      const std::string seen =
          describe(body) + (body.c_str()[body.size()] == '\0' ? " ended" : " unended");
      body.assign(body.size(), 'x');
      return Reply{200, {}, seen, {}};
    };
    thread_ = std::thread([this] { served_ = listener_->serve(handlers_); });
  }
  void TearDown() override {
    if (listener_) listener_->stop();
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return listener_->port(); }

  // Bytes that differ with their place and with `seed`.
  static std::string pattern(size_t size, char seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
      out[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return out;
  }
  static std::string describe(std::string_view body) {
    uint64_t h = 1469598103934665603ull;
    for (char c : body) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return std::to_string(body.size()) + " " + std::to_string(h);
  }

  std::unique_ptr<HttpListener> listener_;
  HttpHandlers handlers_;
  std::thread thread_;
  Status served_;
};

TEST_F(LargeBodies, EachRequestSeesOnlyItsOwnBytes) {
  struct Step {
    size_t size;
    char seed;
    bool chunked;
  };
  // Shrinking within the kept buffer, growing past it, a tiny body between,
  // a chunked one, and a body right after a larger reply.
  const Step steps[] = {{3 << 20, 'a', false}, {2 << 20, 'b', false}, {(2 << 20) - 1, 'c', false},
                        {5, 'd', false},       {6 << 20, 'e', false}, {(3 << 20) + 1, 'f', true},
                        {1 << 20, 'g', false}};
  Connection c;
  ASSERT_TRUE(c.open(port()));
  for (const auto& step : steps) {
    const std::string body = pattern(step.size, step.seed);
    std::string head = "POST /sum HTTP/1.1\r\nHost: x\r\n";
    if (step.chunked) {
      c.send(head + "Transfer-Encoding: chunked\r\n\r\n");
      for (size_t at = 0; at < body.size(); at += 1 << 20) {
        const std::string piece = body.substr(at, 1 << 20);
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        c.send(size + piece + "\r\n");
      }
      c.send("0\r\n\r\n");
    } else {
      c.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    auto reply = c.read_reply(std::chrono::seconds(30));
    ASSERT_TRUE(reply) << step.size;
    EXPECT_EQ(reply->body, describe(body) + " ended") << step.size;
  }
  auto large_reply = server_test::request(port(), "GET", "/reply/" + std::to_string(7 << 20), "");
  ASSERT_TRUE(large_reply);
  EXPECT_EQ(large_reply->body, pattern(7 << 20, 'r'));
  for (size_t size : {size_t{(5 << 20) + 3}, size_t{(4 << 20)}}) {
    const std::string body = pattern(size, 'h');
    auto reply = server_test::request(port(), "POST", "/sum", body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, describe(body) + " ended");
  }
}

}  // namespace
}  // namespace tavro::server
