// What one client may take of the HTTP layer, on an ephemeral port with
// narrowed limits: requests served side by side, the budget of the bodies
// being received, slow and greedy clients, the connection cap, the chat
// queue, malformed requests and connections from another account.
#include <gtest/gtest.h>

#include <unistd.h>

// Asio 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/server/http.h"
#include "http_client.h"
#include "platform/peer.h"
#include "support/command.h"
#include "support/outside_tools.h"

namespace tavro::server {
namespace {

using server_test::Connection;
using server_test::HttpReply;
using namespace std::chrono_literals;

// A gate that handlers wait at until the test opens it; counts who waits.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // True once `n` are waiting (within a few seconds).
  bool waiting(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

class Limits : public ::testing::Test {
 protected:
  void start(HttpLimits limits) {
    auto bound = bind_http_listener("127.0.0.1:0", limits);
    ASSERT_TRUE(bound) << bound.error();
    listener_ = std::move(*bound);
    handlers_.on_head = [this](const RequestHead&) -> std::optional<Reply> {
      ++heads_;
      return std::nullopt;
    };
    handlers_.answers_at_once = [](const RequestHead& head) { return head.target == "/at-once"; };
    handlers_.on_request = [this](const RequestHead& head, std::string& body) {
      ++requests_;
      if (head.target == "/block") gate_.wait();
      if (head.target == "/alloc") throw std::bad_alloc();
      if (head.target == "/defer") {
        Reply reply;
        reply.deferred = [this] {
          gate_.wait();
          return Reply{200, {}, "deferred", {}, {}};
        };
        return reply;
      }
      if (head.target == "/stream") {
        Reply reply{200, {{"Content-Type", "text/plain"}}, {}, {}, {}};
        reply.stream = [](const ChunkSink& send) {
          for (int i = 0; i < 256; ++i) {
            if (!send(std::string(16 * 1024, static_cast<char>('a' + i % 26)))) return;
          }
        };
        return reply;
      }
      return Reply{200, {}, head.target + " " + std::to_string(body.size()), {}, {}};
    };
    thread_ = std::thread([this] { (void)listener_->serve(handlers_); });
  }
  void TearDown() override {
    gate_.open();
    if (listener_) listener_->stop();
    if (thread_.joinable()) thread_.join();
    listener_.reset();
  }
  uint16_t port() const { return listener_->port(); }
  std::optional<HttpReply> get(std::string_view target) {
    return server_test::request(port(), "GET", target);
  }
  // Opens a connection and sends a POST head declaring `length` body bytes,
  // then `sent` of them.
  std::unique_ptr<Connection> post_part(std::string_view target, size_t length, size_t sent) {
    auto c = std::make_unique<Connection>();
    EXPECT_TRUE(c->open(port()));
    c->send("POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
            std::to_string(length) + "\r\n\r\n" + std::string(sent, 'b'));
    return c;
  }

  std::unique_ptr<HttpListener> listener_;
  HttpHandlers handlers_;
  std::thread thread_;
  Gate gate_;
  std::atomic<int> heads_{0}, requests_{0};
};

// Two requests are inside their handlers at the same moment, and one that
// answers at once still does while every worker is taken.
TEST_F(Limits, RequestsAreServedSideBySide) {
  HttpLimits limits;
  limits.request_workers = 2;
  start(limits);
  auto one = std::async(std::launch::async, [&] { return get("/block"); });
  auto two = std::async(std::launch::async, [&] { return get("/block"); });
  ASSERT_TRUE(gate_.waiting(2)) << "the second request waited for the first";
  auto quick = get("/at-once");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body, "/at-once 0");
  // A third one waits for a worker, then is served.
  auto three = std::async(std::launch::async, [&] { return get("/after"); });
  EXPECT_EQ(three.wait_for(200ms), std::future_status::timeout);
  gate_.open();
  for (auto* reply : {&one, &two, &three}) {
    auto r = reply->get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
}

// A body takes room from the budget as its buffer grows with the bytes that
// came: one whose growth finds no room is not read further and waits, then is
// served once room comes, or gets 503 with Retry-After when it does not come
// in time. Small bodies are not counted, and chunked bodies count alike.
TEST_F(Limits, BodyBudget) {
  HttpLimits limits;
  limits.max_body_bytes = 256 * 1024;
  limits.body_budget_bytes = 256 * 1024;
  limits.budget_wait = 2s;
  start(limits);
  // 150 KiB of a 192 KiB body have come: its buffer of 192 KiB holds room.
  const size_t held = 192 * 1024, sent = 150 * 1024;
  auto holder = post_part("/sum", held, sent);
  ASSERT_FALSE(holder->read_reply(100ms)) << "the first body is still arriving";
  ASSERT_TRUE(get("/after-holder")) << "the service read what came before";

  // 128 KiB more do not fit beside it: past its first 64 KiB the request
  // waits (its body is sent aside, since nothing reads it meanwhile)...
  auto waiting = post_part("/sum", 128 * 1024, 0);
  auto sending =
      std::async(std::launch::async, [&] { waiting->send(std::string(128 * 1024, 'w')); });
  EXPECT_FALSE(waiting->read_reply(300ms));
  // ...while a small body passes at once.
  auto small = server_test::request(port(), "POST", "/small", std::string(1000, 's'));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "/small 1000");
  // The first body ends, and the waiting one is read and answered.
  holder->send(std::string(held - sent, 'b'));
  auto first = holder->read_reply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "/sum " + std::to_string(held));
  sending.get();
  auto second = waiting->read_reply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "/sum " + std::to_string(128 * 1024));

  // Held too long: the waiting request is turned away, and so is a chunked
  // body that grows past the room left.
  auto holder2 = post_part("/sum", held, sent);
  ASSERT_TRUE(get("/after-holder")) << "the service read what came before";
  auto refused = post_part("/sum", 128 * 1024, 128 * 1024);
  auto busy = refused->read_reply(5s);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->header("Retry-After"), std::to_string(kRetryAfterSecs));
  EXPECT_NE(busy->body.find("(body budget)"), std::string::npos) << busy->body;
  Connection chunked;
  ASSERT_TRUE(chunked.open(port()));
  chunked.send("POST /sum HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string piece(32 * 1024, 'c');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  for (int i = 0; i < 4; ++i) chunked.send(size + piece + "\r\n");
  auto grown = chunked.read_reply(5s);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->status, 503);
}

// With the service's own limits: two clients that declare 1 GiB each (the
// whole budget between them) and send a trickle hold nothing of it, so a
// 100 KiB body beside them is read and answered at once instead of waiting
// for room and getting 503.
TEST_F(Limits, DeclaredLengthsHoldNoBudget) {
  start(HttpLimits{});
  std::vector<std::unique_ptr<Connection>> greedy;
  for (int i = 0; i < 2; ++i) greedy.push_back(post_part("/sum", size_t{1} << 30, 10));
  ASSERT_TRUE(get("/after-greedy"));
  const auto started = std::chrono::steady_clock::now();
  auto beside = server_test::request(port(), "POST", "/beside", std::string(100 * 1024, 'x'));
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->status, 200);
  EXPECT_EQ(beside->body, "/beside " + std::to_string(100 * 1024));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "it waited for room";
  for (auto& c : greedy) EXPECT_FALSE(c->read_reply(10ms)) << "still arriving";
}

size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Declaring a large body costs nothing until its bytes come: the buffer
// grows with what was received.
TEST_F(Limits, DeclaredLengthIsNotHeldBeforeItArrives) {
  if (resident_bytes() == 0) GTEST_SKIP() << "no /proc/self/status";
  HttpLimits limits;
  limits.max_body_bytes = 256 << 20;
  limits.body_budget_bytes = 1 << 30;
  start(limits);
  const size_t before = resident_bytes();
  std::vector<std::unique_ptr<Connection>> greedy;
  for (int i = 0; i < 4; ++i) greedy.push_back(post_part("/sum", 256 << 20, 10));
  // Bodies past the first large growth, whose buffer then reserves the whole
  // declared length: only what came may be resident.
  for (int i = 0; i < 4; ++i) greedy.push_back(post_part("/sum", 256 << 20, (3 << 20) + 5));
  // Each head has been read once the service answers a request sent after them.
  auto later = get("/after");
  ASSERT_TRUE(later);
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(resident_bytes(), before + (96 << 20))
      << "eight bodies declaring 256 MiB, four of 10 bytes and four of 3 MiB";
}

// A failed allocation ends its own request with 500; the service goes on.
TEST_F(Limits, AllocationFailureEndsOnlyItsRequest) {
  start(HttpLimits{});
  auto failed = get("/alloc");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, R"({"error":"Internal error: out of memory","ok":false})");
  auto next = get("/next");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

// A head that dribbles is dropped after the head time-out; a body below the
// least rate gets 408 once its grace is over, and so does one that came fast
// and then stalls: the rate is measured over each stretch, so a fast start
// buys no time to hold its room.
TEST_F(Limits, SlowClientsAreDropped) {
  HttpLimits limits;
  limits.head_timeout = 200ms;
  limits.body_grace = 200ms;
  limits.min_body_bytes_per_sec = 1 << 20;
  start(limits);
  Connection head;
  ASSERT_TRUE(head.open(port()));
  head.send("GET /slow HTTP/1.1\r\nHo");
  EXPECT_TRUE(head.closed_by_peer(3s));
  auto body = post_part("/sum", 100000, 10);
  auto reply = body->read_reply(3s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 408);
  EXPECT_NE(reply->body.find("(least body rate)"), std::string::npos) << reply->body;
  EXPECT_EQ(requests_, 0);
  // 4 MiB at once would have paid for four seconds at the least rate on
  // average; stalled, the body is ended at the end of the next stretch.
  const auto started = std::chrono::steady_clock::now();
  auto stalled = post_part("/sum", 64 << 20, 4 << 20);
  auto ended = stalled->read_reply(3s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 408);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(requests_, 0);
}

// At the cap, the oldest connection still waiting for its head makes room,
// so a client that sends its request at once gets in; when every connection
// is busy with a request, a new one gets 503 at once.
TEST_F(Limits, ConnectionCapMakesRoomForWholeRequests) {
  HttpLimits limits;
  limits.max_connections = 4;
  start(limits);
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<Connection>());
    ASSERT_TRUE(idle.back()->open(port()));
    idle.back()->send("GET /idle HTTP/1.1\r\nHo");
  }
  auto served = get("/whole");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_TRUE(idle.front()->closed_by_peer(2s)) << "the oldest made room";
  EXPECT_FALSE(idle.back()->closed_by_peer(100ms)) << "the newest stays";
  idle.clear();

  std::vector<std::future<std::optional<HttpReply>>> busy;
  for (int i = 0; i < 4; ++i)
    busy.push_back(std::async(std::launch::async, [&] { return get("/block"); }));
  ASSERT_TRUE(gate_.waiting(4));
  auto refused = get("/more");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->header("Retry-After"), std::to_string(kRetryAfterSecs));
  gate_.open();
  for (auto& f : busy) {
    auto r = f.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
}

// A client that goes away while its request waits for a worker or is being
// answered gives its connection's slot and its body's budget back at once,
// and a request of its not yet started never runs: after a burst of 300 such
// clients, with every worker still held, the next clients are served.
TEST_F(Limits, AbandonedRequestsGiveTheirSlotAndBudgetBack) {
  HttpLimits limits;
  limits.max_connections = 8;
  limits.request_workers = 4;
  limits.max_body_bytes = 256 * 1024;
  limits.body_budget_bytes = 256 * 1024;
  limits.budget_wait = 2s;
  // A client gone before its connection is taken is refused there, as its
  // account can no longer be told; these must reach their handlers.
  limits.own_user_only = false;
  start(limits);
  // A body that holds most of the budget, left while it is being answered:
  // the next one is read at once.
  {
    auto holder = post_part("/block", 200 * 1024, 200 * 1024);
    ASSERT_TRUE(gate_.waiting(1));
  }
  auto body = server_test::request(port(), "POST", "/sum", std::string(200 * 1024, 's'));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->status, 200) << body->body;
  EXPECT_EQ(body->body, "/sum " + std::to_string(200 * 1024));
  for (int i = 0; i < 300; ++i) {
    Connection abandoned;
    ASSERT_TRUE(abandoned.open(port()));
    abandoned.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Time for the service to read the rest of the burst, not a deadline: a
  // slot that a gone client still held would stay taken until the gate opens.
  std::this_thread::sleep_for(1s);
  auto served = get("/at-once");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200) << served->body;
  gate_.open();
  // Behind the abandoned requests in the workers' queue: once it is
  // answered, each of them has been taken up, and only those that a worker
  // had started (one each at most) ran.
  auto after = get("/after");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_LE(requests_.load(), 1 + 1 + 4 + 1 + 1) << "abandoned requests ran";
}

// A graceful stop takes no more connections and lets the requests in flight
// go on for the grace; a request still being answered then, and a body still
// arriving, get 503 saying so, and serve() returns while the handler that
// cannot be stopped still runs.
TEST_F(Limits, GracefulStopCutsWhatOutlivesTheGrace) {
  start(HttpLimits{});
  auto blocked = std::async(std::launch::async, [&] { return get("/block"); });
  ASSERT_TRUE(gate_.waiting(1));
  auto arriving = post_part("/sum", 1000, 10);
  ASSERT_TRUE(get("/after-arriving")) << "the service read what came before";
  const uint16_t at = port();
  listener_->stop_gracefully(500ms);
  bool refused = false;
  for (int i = 0; i < 500 && !refused; ++i) {
    Connection probe;
    refused = !probe.open(at);
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused) << "a connection was still taken";
  for (auto reply : {blocked.get(), arriving->read_reply(10s)}) {
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body,
              R"x({"error":"Service stopping: the request was not answered within 500 ms of the )x"
              R"x(stop (stop grace)","ok":false})x");
  }
  thread_.join();
  EXPECT_TRUE(listener_->handler_still_running());
  gate_.open();
}

// Chats beyond their workers wait in a bounded queue; one more gets 503.
TEST_F(Limits, DeferredRepliesQueueThenRefuse) {
  HttpLimits limits;
  limits.deferred_workers = 1;
  limits.deferred_queue = 1;
  start(limits);
  auto running = std::async(std::launch::async, [&] { return get("/defer"); });
  ASSERT_TRUE(gate_.waiting(1));
  auto queued = std::async(std::launch::async, [&] { return get("/defer"); });
  // The second is queued once its handler ran and handed its chat over.
  for (int i = 0; i < 500 && requests_ < 2; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  auto refused = get("/defer");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->header("Retry-After"), std::to_string(kRetryAfterSecs));
  EXPECT_NE(refused->body.find("(chat queue limit)"), std::string::npos) << refused->body;
  EXPECT_TRUE(get("/at-once"));
  gate_.open();
  for (auto* f : {&running, &queued}) {
    auto r = f->get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "deferred");
  }
}

// A streamed reply that its client does not read holds no one else up, and
// arrives whole once it is read.
TEST_F(Limits, UnreadStreamHoldsOnlyItsConnection) {
  start(HttpLimits{});
  Connection stalled;
  ASSERT_TRUE(stalled.open(port()));
  stalled.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(get("/other"));
  auto reply = stalled.read_reply(10s);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->body.size(), 256u * 16 * 1024);
  for (size_t i = 0; i < 256; ++i) {
    ASSERT_EQ(reply->body[i * 16 * 1024], static_cast<char>('a' + i % 26)) << i;
  }
}

// A malformed request is answered before the connection closes.
TEST_F(Limits, MalformedRequestsGetTheirStatus) {
  start(HttpLimits{});
  const struct {
    std::string name, bytes;
    int status;
  } cases[] = {
      {"bad chunk size",
       "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       400},
      {"head too large",
       "GET /x HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n", 431},
      {"two lengths",
       "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcde", 400},
      {"length and chunked",
       "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400},
      {"other transfer coding", "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       400},
      {"bad length", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5x\r\n\r\nabcde", 400},
      {"no target", "GET\r\n\r\n", 400},
      {"not http", "\x01\x02 not http\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    Connection conn;
    ASSERT_TRUE(conn.open(port()));
    conn.send(c.bytes);
    auto reply = conn.read_reply();
    ASSERT_TRUE(reply) << c.name << ": no answer";
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_TRUE(reply->body.starts_with(R"({"error":")")) << c.name << ": " << reply->body;
    EXPECT_EQ(reply->header("Connection"), "close") << c.name;
    EXPECT_TRUE(conn.closed_by_peer(2s)) << c.name;
  }
  EXPECT_EQ(requests_, 0);
  EXPECT_TRUE(get("/still-serving"));
}

platform::TcpEndpoint loopback(uint16_t port) {
  platform::TcpEndpoint end;
  end.address = {127, 0, 0, 1};
  end.port = port;
  return end;
}

// The owner of a loopback peer, both ways round: this process's own
// connection is its user's; a port that no connection uses is an error.
TEST(PeerUser, OwnConnectionIsOursAndUnknownOnesAreErrors) {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  net::ip::tcp::socket client(io), served(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(served);
  const auto here = loopback(served.local_endpoint().port());
  const auto there = loopback(served.remote_endpoint().port());
  auto same = platform::tcp_peer_is_current_user(here, there);
  ASSERT_TRUE(same) << same.error();
  EXPECT_TRUE(*same);
  auto reverse = platform::tcp_peer_is_current_user(there, here);
  ASSERT_TRUE(reverse) << reverse.error();
  EXPECT_TRUE(*reverse);
  client.close();
  served.close();
  EXPECT_FALSE(platform::tcp_peer_is_current_user(here, there)) << "the connection is gone";
}

using test_support::output_of;

// A process of another account is refused before any handler sees its
// request; this user's processes get in.
TEST_F(Limits, AnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another account needs root";
  if (!test_support::have_program("setpriv") || !test_support::have_program("curl")) {
    TAVRO_SKIP_OR_FAIL() << "setpriv or curl is missing (scripts/install-deps.sh)";
  }
  start(HttpLimits{});
  const std::string url = "http://127.0.0.1:" + std::to_string(port()) + "/secret";
  const std::string curl = "curl -s --noproxy '*' -w '\\n%{http_code}' " + url;
  const std::string foreign =
      output_of("setpriv --reuid=65534 --regid=65534 --clear-groups " + curl);
  EXPECT_TRUE(foreign.ends_with("\n403")) << foreign;
  EXPECT_NE(foreign.find("appartiene a un altro utente del sistema"), std::string::npos) << foreign;
  EXPECT_EQ(heads_, 0);
  EXPECT_EQ(requests_, 0);
  EXPECT_EQ(output_of(curl), "/secret 0\n200");
}

}  // namespace
}  // namespace tavro::server
