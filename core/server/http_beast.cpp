// The HTTP/1.1 transport over Boost.Beast and Asio. Beast parses request
// heads (and chunked bodies); replies are written as we build them, so the
// header order is ours and the only header added here is the framing
// (Content-Length or chunked, and Connection: close).
//
// One reactor thread owns every socket and timer and all the bookkeeping
// below: it waits for bytes, reads heads and bodies, and writes replies.
// Route handlers run on a pool of request workers, and chats (deferred
// replies that may wait long on a model endpoint) on a smaller pool of their
// own behind a bounded queue; replies come back to the reactor to be
// written. Only the few routes that answer at once (the status, the
// unsaved-documents flag) run on the reactor itself. So neither a slow
// client nor a long route holds back another client.
#include "core/server/http.h"

// Asio 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/server/server.h"
#include "core/server/step_profile.h"
#include "core/util/unicode.h"
#include "platform/peer.h"
#include "platform/platform.h"

namespace tavro::server {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// A body's buffer starts at this size (or its declared length when smaller)
// and doubles as bytes arrive.
constexpr size_t kFirstBodyBufferBytes = 64 * 1024;
// The routes that answer at once run on the reactor only with a body this
// small; a larger one goes to the workers like any other request.
constexpr size_t kInlineBodyBytes = 64 * 1024;
// Buffers from this size on are grown and freed on a worker: copying or
// unmapping megabytes would hold up every other connection.
constexpr size_t kWorkerBufferBytes = 1 << 20;
// A streamed reply's producer waits while this much is written but not yet
// sent.
constexpr size_t kStreamWindowBytes = 1 << 20;
// The first read of a request waits for this much at most.
constexpr size_t kFirstReadBytes = 16 * 1024;

std::string status_line(uint16_t status) {
  std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
  auto reason = http::obsolete_reason(http::int_to_status(status));
  line.append(reason.data(), reason.size());
  line += "\r\n";
  return line;
}

// An HTTP/1.0 connection is kept open only when the reply says so.
std::string reply_head(const Reply& reply, std::optional<uint64_t> length, bool chunked,
                       bool keep_alive, bool http10 = false) {
  std::string out = status_line(reply.status);
  for (const auto& h : reply.headers) out += h.name + ": " + h.value + "\r\n";
  if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
  if (chunked) out += "Transfer-Encoding: chunked\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  if (keep_alive && http10) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  return out;
}

std::string chunk_of(std::string_view piece) {
  char size[20];
  auto end = std::to_chars(size, size + sizeof size, piece.size(), 16).ptr;
  std::string chunk(size, end);
  chunk += "\r\n";
  chunk += piece;
  chunk += "\r\n";
  return chunk;
}

// Gives a buffer's memory back. Assigning an empty string would not: it
// keeps the buffer it replaces.
void let_go(std::string& buffer) { std::string().swap(buffer); }

Reply internal_error_reply(std::string_view what) {
  return error_reply(500, "Internal error: " + std::string(what), std::nullopt);
}

Reply out_of_memory_reply() { return internal_error_reply("out of memory"); }

// A refusal that a client may try again after a while.
Reply busy_reply(std::string_view text, const std::optional<std::string>& origin) {
  Reply reply = error_reply(503, text, origin);
  reply.headers.push_back({"Retry-After", std::to_string(kRetryAfterSecs)});
  return reply;
}

// A request that the stop's grace cut off.
Reply stopping_reply(std::chrono::milliseconds grace, const std::optional<std::string>& origin) {
  const std::string within = grace.count() % 1000 == 0
                                 ? std::to_string(grace.count() / 1000) + " seconds"
                                 : std::to_string(grace.count()) + " ms";
  return busy_reply("Service stopping: the request was not answered within " + within +
                        " of the stop (stop grace)",
                    origin);
}

template <class Make>
Reply guarded(Make&& make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return out_of_memory_reply();
  } catch (const std::exception& e) {
    return internal_error_reply(e.what());
  } catch (...) {
    return internal_error_reply("unknown failure");
  }
}

platform::TcpEndpoint endpoint_of(const tcp::endpoint& endpoint) {
  platform::TcpEndpoint out;
  out.port = endpoint.port();
  if (endpoint.address().is_v6()) {
    out.ipv6 = true;
    auto bytes = endpoint.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  } else {
    auto bytes = endpoint.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  }
  return out;
}

// The 403 for a connection that another account opened, or whose account
// cannot be told; nullopt lets it in.
std::optional<Reply> peer_refusal(const tcp::socket& socket) {
  error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (ec) return error_reply(403, "Connessione rifiutata: " + ec.message(), std::nullopt);
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return error_reply(403, "Connessione rifiutata: " + ec.message(), std::nullopt);
  auto same = platform::tcp_peer_is_current_user(endpoint_of(local), endpoint_of(remote));
  if (!same) {
    return error_reply(
        403,
        "Connessione rifiutata: impossibile verificare l'utente del processo che si collega (" +
            same.error() + ")",
        std::nullopt);
  }
  if (!*same) {
    return error_reply(
        403,
        "Connessione rifiutata: il processo che si collega appartiene a un altro utente del "
        "sistema; il servizio risponde solo all'utente che lo esegue",
        std::nullopt);
  }
  return std::nullopt;
}

// Errors of the head or body parser that the client's bytes caused, as
// opposed to a connection that ended or timed out.
bool is_malformed(const error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
  switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::need_more:
    case http::error::need_buffer:
    case http::error::end_of_chunk:
    case http::error::stale_parser:
    case http::error::short_read: return false;
    default: return true;
  }
}

Reply malformed_reply(const error_code& ec) {
  if (ec == http::error::header_limit) {
    return error_reply(431,
                       "Request head too large: more than " + std::to_string(kMaxHeaderBytes) +
                           " bytes (request head size limit)",
                       std::nullopt);
  }
  return error_reply(400, "Malformed request: " + ec.message(), std::nullopt);
}

// What a streamed reply's producer hands to the reactor: pieces waiting to
// be written, with room for kStreamWindowBytes of them. The producer runs on
// a worker and waits while the window is full.
struct StreamPipe {
  std::mutex mutex;
  std::condition_variable room;
  std::deque<std::string> pieces;
  size_t queued = 0;
  bool writing = false;   // the reactor is writing, or has been asked to
  bool gone = false;      // the client went away: the producer stops
  bool finished = false;  // the producer is done
  bool complete = false;  // ... and did not fail
};

class BeastListener;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(BeastListener& owner, tcp::socket socket, std::optional<Reply> refusal);
  ~Session();
  void start() { wait_head(); }
  // At the connection cap: closed to make room for a newer connection.
  void evict();
  // The body budget has room for the growth this body waits for now.
  void admit();
  // The listener stops taking requests: a connection without one closes,
  // and one with a request ends after its reply.
  void on_stop();
  // The stop's grace is over: a request still arriving or being answered
  // gets 503.
  void cut();
  // A request of this connection is arriving or being answered.
  bool in_flight() const;

 private:
  enum class Phase : uint8_t { kHead, kBudget, kBody, kHandling, kReplying, kDraining, kClosed };

  void wait_head();
  void next_request();
  void read_head();
  void on_head(error_code ec);
  void start_body();
  void read_body();
  void read_sized_body();
  void read_chunked_body();
  void on_body_error(error_code ec);
  void make_room(size_t wanted, void (Session::*next)());
  void wait_for_room(uint64_t more, size_t size, void (Session::*next)());
  void grow(size_t size, void (Session::*next)());
  void allocate(size_t size, void (Session::*next)());
  void watch_rate(Clock::duration after);
  void take_early_bytes();
  void grown(std::string buffer, size_t size, void (Session::*next)());
  void no_memory();
  void check_rate(error_code ec);
  void dispatch();
  void watch_client();
  void stop_watching();
  void client_gone();
  void after_handler(Reply reply);
  void defer(std::function<Reply()> make);
  void write(Reply reply);
  void after_write(error_code ec);
  void stream(Reply reply);
  void write_stream();
  void end_of_request();
  void fail_request(Reply reply);
  void close();
  void drain();

  BeastListener& owner_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  Phase phase_ = Phase::kHead;
  std::optional<Reply> refusal_;
  RequestHead head_;
  std::optional<std::string> origin_;
  bool keep_alive_ = false;
  bool http10_ = false;
  bool chunked_ = false;
  uint64_t declared_ = 0;
  bool drain_ = false;    // an unread body remains: read it off before closing
  bool counted_ = false;  // a request of this connection is in flight
  bool too_slow_ = false;
  bool growing_ = false;     // a worker is making the body's larger buffer
  bool handling_ = false;    // a worker has head_ and body_ (the handler's)
  bool watching_ = false;    // waiting to learn that the client went away
  uint32_t watch_ = 0;       // which wait that is (an earlier one may still end)
  bool cut_ = false;         // the stop's grace ran out on this request
  bool head_begun_ = false;  // bytes of the next request's head have come
  // The client went away: a handler not yet started is skipped.
  std::atomic<bool> abandoned_{false};
  uint64_t drained_ = 0;
  std::array<char, 16 * 1024> discard_{};

  // The body as it arrives: body_ holds `received_` bytes; during a read its
  // size is its capacity (the bytes past `received_` are not yet written).
  std::string body_;
  size_t received_ = 0;
  uint64_t held_ = 0;  // budget bytes this body holds
  // While waiting for room: the bytes asked of the budget, and the growth
  // that goes on once they are given.
  uint64_t wanted_ = 0;
  size_t wanted_size_ = 0;
  void (Session::*after_room_)() = nullptr;
  // The stretch of the body's arrival that the least rate is measured over:
  // when it began and what had come by then; unset during the first grace.
  std::optional<std::pair<Clock::time_point, size_t>> rate_window_;
  net::steady_timer timer_;  // the body's least rate, or the wait for budget

  Reply reply_;
  std::string reply_head_;
  // The steps of this request, when the service profiles them.
  std::optional<StepProfile> profile_;
  std::shared_ptr<StreamPipe> pipe_;
  std::string stream_piece_;

  friend class BeastListener;
  std::list<Session*>::iterator listed_;  // in the listener's list of evictable sessions
  bool is_listed_ = false;
  std::list<Session*>::iterator waiting_;  // in the listener's budget queue
  bool is_waiting_ = false;
  std::list<Session*>::iterator registered_;  // in the listener's list of sessions
  bool connected_ = true;                     // counted among the open connections
};

class BeastListener final : public HttpListener {
 public:
  explicit BeastListener(const HttpLimits& limits)
      : limits_(limits),
        pool_(std::max<uint32_t>(
            1, limits.request_workers ? limits.request_workers : request_worker_count())),
        chats_(std::max<uint32_t>(1, limits.deferred_workers)) {}

  ~BeastListener() override {
    // The workers first: what they still finish is posted to the reactor,
    // whose queue then goes with it.
    chats_.join();
    pool_.join();
  }

  Status open(std::string_view address) {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos)
      return fail("address without a port: " + std::string(address));
    std::string host(address.substr(0, colon));
    std::string service(address.substr(colon + 1));
    error_code ec;
    tcp::resolver resolver(io_);
    auto endpoints = resolver.resolve(host, service, tcp::resolver::numeric_service, ec);
    if (ec) return fail(ec.message());
    error_code last = make_error_code(net::error::host_not_found);
    for (const auto& entry : endpoints) {
      tcp::acceptor acceptor(io_);
      if (acceptor.open(entry.endpoint().protocol(), ec)) {
        last = ec;
        continue;
      }
      if (platform::listener_may_reuse_address()) {
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
      }
      if (acceptor.bind(entry.endpoint(), ec) ||
          acceptor.listen(net::socket_base::max_listen_connections, ec)) {
        last = ec;
        continue;
      }
      acceptor_.emplace(std::move(acceptor));
      return {};
    }
    if (last.category() == boost::system::system_category())
      return fail(platform::socket_error_text(last.value(), last.message()));
    return fail(last.message());
  }

  uint16_t port() const override { return acceptor_->local_endpoint().port(); }

  Status serve(const HttpHandlers& handlers) override {
    handlers_ = &handlers;
    accept_next();
    for (;;) {
      try {
        io_.run();
        return {};
      } catch (...) {
        // Every step guards its own failures; one that still escapes costs
        // at most its connection, never the service.
      }
    }
  }

  void stop() override { io_.stop(); }

  void stop_gracefully(std::chrono::milliseconds grace) override {
    net::post(io_, [this, grace] { begin_stop(grace); });
  }

  bool handler_still_running() const override { return running_handlers_.load() > 0; }

  // Around every handler a worker runs.
  void handler_started() { ++running_handlers_; }
  void handler_ended() { --running_handlers_; }
  bool stopping() const { return stopping_; }
  std::chrono::milliseconds stop_grace() const { return grace_; }

  void register_session(Session* s) { s->registered_ = sessions_.insert(sessions_.end(), s); }
  void unregister_session(Session* s) { sessions_.erase(s->registered_); }

  const HttpHandlers& handlers() const { return *handlers_; }
  const HttpLimits& limits() const { return limits_; }
  net::io_context& io() { return io_; }
  net::thread_pool& workers() { return pool_; }

  bool answers_at_once(const RequestHead& head) const {
    return handlers_->answers_at_once && handlers_->answers_at_once(head);
  }

  // --- Sessions that may make room at the cap: the oldest first ---
  void list_evictable(Session* s) {
    if (s->is_listed_) return;
    s->listed_ = evictable_.insert(evictable_.end(), s);
    s->is_listed_ = true;
  }
  void unlist_evictable(Session* s) {
    if (!s->is_listed_) return;
    evictable_.erase(s->listed_);
    s->is_listed_ = false;
  }
  void connection_gone(Session* s) {
    if (!s->connected_) return;
    s->connected_ = false;
    --open_connections_;
  }

  // --- A graceful stop ---
  void begin_stop(std::chrono::milliseconds grace) {
    if (stopping_) return;
    stopping_ = true;
    grace_ = grace;
    cut_at_ = Clock::now() + grace;
    error_code ignored;
    if (acceptor_) acceptor_->close(ignored);
    retry_.cancel();
    release_.cancel();
    // on_stop may close a session, which then leaves the list.
    const std::vector<Session*> sessions(sessions_.begin(), sessions_.end());
    for (Session* s : sessions) s->on_stop();
    check_stop();
  }
  // Looked at every little while until nothing is in flight (and no handler
  // runs, so that a save whose client left still ends whole), or the grace
  // and then the moment for the 503s have passed.
  void check_stop() {
    const bool busy =
        running_handlers_.load() > 0 ||
        std::any_of(sessions_.begin(), sessions_.end(), [](Session* s) { return s->in_flight(); });
    const auto now = Clock::now();
    if (!busy) return io_.stop();
    if (!cut_done_ && now >= cut_at_) {
      cut_done_ = true;
      cut_at_ = now + std::chrono::seconds(kStopReplySecs);
      const std::vector<Session*> sessions(sessions_.begin(), sessions_.end());
      for (Session* s : sessions) s->cut();
    } else if (cut_done_ && now >= cut_at_) {
      return io_.stop();
    }
    stop_timer_.expires_after(std::chrono::milliseconds(50));
    stop_timer_.async_wait([this](error_code ec) {
      if (!ec) check_stop();
    });
  }

  // --- Body budget ---
  bool take_budget(uint64_t bytes) {
    if (bytes > budget_total() - budget_used_) return false;
    budget_used_ += bytes;
    return true;
  }
  uint64_t budget_total() const {
    return std::max(limits_.body_budget_bytes, limits_.max_body_bytes);
  }
  void give_budget(uint64_t bytes) {
    budget_used_ -= std::min(bytes, budget_used_);
    // Strictly in arrival order, so that a large body is not passed over for
    // ever by smaller ones.
    while (!budget_queue_.empty()) {
      Session* next = budget_queue_.front();
      if (!take_budget(next->wanted_)) break;
      leave_budget_queue(next);
      next->held_ += std::exchange(next->wanted_, 0);
      next->admit();
    }
  }
  void wait_for_budget(Session* s) {
    s->waiting_ = budget_queue_.insert(budget_queue_.end(), s);
    s->is_waiting_ = true;
  }
  void leave_budget_queue(Session* s) {
    if (!s->is_waiting_) return;
    budget_queue_.erase(s->waiting_);
    s->is_waiting_ = false;
  }

  // --- Deferred replies: running ones plus those waiting for a worker ---
  bool enter_deferred() {
    if (deferred_ >= limits_.deferred_workers + limits_.deferred_queue) return false;
    ++deferred_;
    return true;
  }
  void leave_deferred() { --deferred_; }
  net::thread_pool& chats() { return chats_; }

  // --- Requests in flight, and the memory kept between them ---
  void request_started() { ++in_flight_; }
  // The memory kept for the next request goes back once none has been in
  // flight for a while. One timer serves, looked at again when it fires,
  // rather than set anew at every request.
  void request_finished() {
    if (in_flight_ > 0) --in_flight_;
    last_finished_ = Clock::now();
    if (!release_armed_) arm_release(std::chrono::seconds(kKeptMemoryIdleSecs));
  }
  void arm_release(Clock::duration after) {
    release_armed_ = true;
    release_.expires_after(after);
    release_.async_wait([this](error_code ec) {
      release_armed_ = false;
      if (ec || in_flight_ > 0) return;  // the next request to finish sets it again
      const auto quiet = Clock::now() - last_finished_;
      const auto idle = std::chrono::seconds(kKeptMemoryIdleSecs);
      if (quiet < idle) return arm_release(idle - quiet);
      dispose(spare_);
      platform::release_freed_memory();
    });
  }

  // Frees a buffer; a large one on a worker.
  void dispose(std::string& buffer) {
    if (buffer.capacity() < kWorkerBufferBytes) return let_go(buffer);
    net::post(pool_, [gone = std::move(buffer)] {});
    let_go(buffer);
  }

  // One large buffer (a finished body or reply) is kept for the next large
  // body of declared length, which then fills memory already in place
  // instead of fresh pages. A large body that it does not fit lets it go
  // first, so that the kept buffer never doubles what a request holds.
  std::string take_buffer(size_t size) {
    std::string buffer;
    if (size < kMinKeptBufferBytes) return buffer;
    if (spare_.capacity() >= size && spare_.capacity() / 2 <= size) buffer.swap(spare_);
    dispose(spare_);
    // A reply written in parts may have touched pages past the body's end,
    // where the body will never write: they go back, so that the body holds
    // no more memory than its own length.
    if (buffer.capacity() > size)
      platform::release_pages(buffer.data() + size, buffer.capacity() - size);
    return buffer;
  }
  void keep_buffer(std::string&& buffer) {
    const size_t capacity = buffer.capacity();
    const bool worth_keeping = capacity >= kMinKeptBufferBytes && capacity > spare_.capacity();
    if (!worth_keeping || capacity > limits_.max_body_bytes + kMaxHeaderBytes) return;
    buffer.clear();
    spare_.swap(buffer);
    dispose(buffer);
  }

 private:
  void accept_next() {
    acceptor_->async_accept([this](error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly instead of spinning.
        retry_.expires_after(std::chrono::milliseconds(50));
        retry_.async_wait([this](error_code) { accept_next(); });
        return;
      }
      try {
        admit_connection(std::move(socket));
      } catch (...) {
        // Could not even set the connection up: it is closed with its socket.
      }
      accept_next();
    });
  }

  void admit_connection(tcp::socket socket) {
    if (open_connections_ >= limits_.max_connections) {
      if (evictable_.empty()) return refuse_busy(socket);
      evictable_.front()->evict();
    }
    std::optional<Reply> refusal;
    if (limits_.own_user_only) refusal = peer_refusal(socket);
    ++open_connections_;
    std::make_shared<Session>(*this, std::move(socket), std::move(refusal))->start();
  }

  // Every connection is busy with a request: this one is told so at once.
  void refuse_busy(tcp::socket& socket) {
    Reply reply = busy_reply("Service busy: " + std::to_string(limits_.max_connections) +
                                 " connections are sending or awaiting requests (connection limit)",
                             std::nullopt);
    const std::string bytes = reply_head(reply, reply.body.size(), false, false) + reply.body;
    error_code ec;
    socket.non_blocking(true, ec);
    socket.write_some(net::buffer(bytes), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  // Declared before io_, so that sessions that go with the reactor's queue
  // still find them.
  HttpLimits limits_;
  const HttpHandlers* handlers_ = nullptr;
  std::list<Session*> evictable_;
  std::list<Session*> budget_queue_;
  uint64_t budget_used_ = 0;
  uint32_t open_connections_ = 0;
  uint32_t deferred_ = 0;
  uint32_t in_flight_ = 0;
  Clock::time_point last_finished_;
  std::list<Session*> sessions_;
  std::atomic<uint32_t> running_handlers_{0};
  bool stopping_ = false;
  bool cut_done_ = false;
  std::chrono::milliseconds grace_{0};
  Clock::time_point cut_at_;
  bool release_armed_ = false;
  std::string spare_;

  net::io_context io_{1};
  std::optional<tcp::acceptor> acceptor_;
  net::steady_timer retry_{io_};
  net::steady_timer release_{io_};
  net::steady_timer stop_timer_{io_};
  net::thread_pool pool_;
  net::thread_pool chats_;
};

Session::Session(BeastListener& owner, tcp::socket socket, std::optional<Reply> refusal)
    : owner_(owner),
      stream_(std::move(socket)),
      refusal_(std::move(refusal)),
      timer_(stream_.get_executor()) {
  owner_.register_session(this);
}

Session::~Session() {
  owner_.unregister_session(this);
  owner_.unlist_evictable(this);
  owner_.leave_budget_queue(this);
  owner_.connection_gone(this);
}

// Waits for the first byte of the next request (an idle kept-alive
// connection, or a new one), then for its whole head.
void Session::wait_head() {
  phase_ = Phase::kHead;
  head_begun_ = false;
  owner_.list_evictable(this);
  if (buffer_.size() > 0) return read_head();  // the next request came with the last one
  stream_.expires_after(std::chrono::milliseconds(owner_.limits().idle_timeout));
  stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                          [self = shared_from_this()](error_code ec, size_t n) {
                            self->buffer_.commit(n);
                            if (ec) return self->close();
                            self->read_head();
                          });
}

void Session::read_head() {
  head_begun_ = true;
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBytes);
  // The length is checked against our cap once the head is known.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  // The first read usually brings the whole head: then it is taken at once,
  // without another wait.
  error_code ec;
  const size_t used = parser_->put(buffer_.data(), ec);
  buffer_.consume(used);
  if (!ec && parser_->is_header_done()) return on_head({});
  if (ec && ec != http::error::need_more) return on_head(ec);
  stream_.expires_after(std::chrono::milliseconds(owner_.limits().head_timeout));
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](error_code ec, size_t) { self->on_head(ec); });
}

void Session::on_head(error_code ec) {
  if (phase_ == Phase::kClosed) return;
  owner_.unlist_evictable(this);
  if (ec) {
    if (is_malformed(ec)) return fail_request(malformed_reply(ec));
    return close();
  }
  stream_.expires_never();
  if (step_profile_on()) profile_.emplace();
  const auto& request = parser_->get();
  head_ = RequestHead{};
  head_.method = std::string(request.method_string());
  head_.target = std::string(request.target());
  for (const auto& field : request) {
    head_.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  auto length = parser_->content_length();
  chunked_ = parser_->chunked();
  declared_ = chunked_ ? 0 : length.value_or(0);
  head_.has_body = chunked_ || declared_ > 0;
  keep_alive_ = request.keep_alive();
  http10_ = request.version() < 11;
  origin_ = request_origin(head_.headers);
  // Our HEAD replies carry the JSON body; a client reading no body after a
  // HEAD must not take it for the next reply, so the connection ends there.
  if (request.method() == http::verb::head) keep_alive_ = false;
  if (owner_.stopping()) keep_alive_ = false;

  // Another account's connection gets no further than its head.
  if (refusal_) return fail_request(std::move(*refusal_));
  // Two hosts leave it open which one the request is for.
  if (request.count(http::field::host) > 1) {
    return fail_request(
        error_reply(400, "Malformed request: more than one Host header", std::nullopt));
  }
  // A body framed some other way than chunked cannot be told from the next
  // request.
  if (!chunked_ && request.find(http::field::transfer_encoding) != request.end()) {
    return fail_request(
        error_reply(400, "Malformed request: unsupported Transfer-Encoding (only chunked is read)",
                    std::nullopt));
  }
  // Status 0 stands for no early answer.
  Reply early = guarded([&]() -> Reply {
    auto answer = owner_.handlers().on_head(head_);
    if (!answer) return Reply{.status = 0};
    return std::move(*answer);
  });
  if (early.status != 0) {
    if (head_.has_body) {
      keep_alive_ = false;  // the unread body would be taken for the next request
      drain_ = true;
    }
    return write(std::move(early));
  }
  if (declared_ > owner_.limits().max_body_bytes) {
    return fail_request(error_reply(
        413, "Request body too large: more than " + body_limit_text(owner_.limits().max_body_bytes),
        origin_));
  }
  // The body takes room from the budget only as its bytes arrive (make_room),
  // so a length declared and never sent holds nothing.
  start_body();
}

// Called while the budget is being handed out, so the body goes on from the
// reactor's queue rather than inside that loop. The time spent waiting was
// the service's: the least rate is measured afresh from here.
void Session::admit() {
  timer_.cancel();
  phase_ = Phase::kBody;
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->phase_ != Phase::kBody) return;
    self->rate_window_.emplace(Clock::now(), self->received_);
    self->watch_rate(self->owner_.limits().body_grace);
    self->grow(self->wanted_size_, self->after_room_);
  });
}

void Session::start_body() {
  phase_ = Phase::kBody;
  auto expect = find_header(head_.headers, "Expect");
  if (expect && head_.has_body && !http10_ &&
      ascii_lower(trim_white_space(*expect)) == "100-continue") {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(std::chrono::seconds(kWriteTimeoutSecs));
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](error_code write_ec, size_t) {
                       if (write_ec) return self->close();
                       self->stream_.expires_never();
                       self->read_body();
                     });
    return;
  }
  read_body();
}

void Session::read_body() {
  let_go(body_);
  received_ = 0;
  if (!head_.has_body) return dispatch();
  too_slow_ = false;
  rate_window_.reset();
  watch_rate(owner_.limits().body_grace);
  if (chunked_) {
    parser_->body_limit(owner_.limits().max_body_bytes);
    return read_chunked_body();
  }
  // A body of declared length skips the parser: it is read in place, in
  // reads as large as the socket offers. The kept buffer serves when it fits.
  body_ = owner_.take_buffer(static_cast<size_t>(declared_));
  body_.clear();
  // What came in with the head; anything after the body stays for the next
  // request.
  make_room(std::max(std::min<size_t>(buffer_.size(), declared_),
                     std::min<size_t>(declared_, kFirstBodyBufferBytes)),
            &Session::take_early_bytes);
}

void Session::take_early_bytes() {
  const size_t early = std::min<size_t>(buffer_.size(), declared_);
  net::buffer_copy(net::buffer(body_.data(), early), buffer_.data());
  buffer_.consume(early);
  received_ = early;
  read_sized_body();
}

// Makes the buffer hold at least `wanted` bytes, doubling it, then goes on
// with `next`; a buffer of declared length never grows past that length. The
// growth takes its room from the body budget first (a buffer of up to
// kUnbudgetedBodyBytes takes none), so what a body holds follows the bytes
// that came, whatever length it declared. When there is no memory the request
// is answered instead; when there is no room it waits for some (wait_for_room).
// The buffer's size is the room the budget gave; its capacity may be more
// (memory reserved but not yet touched, see allocate).
void Session::make_room(size_t wanted, void (Session::*next)()) {
  if (body_.size() >= wanted) return (this->*next)();
  size_t size = std::max({wanted, body_.size() * 2, kFirstBodyBufferBytes});
  size = std::min<size_t>(size, chunked_ ? owner_.limits().max_body_bytes : declared_);
  if (size > kUnbudgetedBodyBytes) {
    const uint64_t more = size - std::min<uint64_t>(size, held_);
    if (more > 0 && !owner_.take_budget(more)) return wait_for_room(more, size, next);
    held_ += more;
  }
  grow(size, next);
}

// The budget gave room for `size` bytes: the buffer takes it in place when
// its capacity allows, else in a new buffer.
void Session::grow(size_t size, void (Session::*next)()) {
  if (body_.capacity() >= size) {
    body_.resize_and_overwrite(size, [](char*, size_t n) { return n; });
    return (this->*next)();
  }
  allocate(size, next);
}

// No room in the budget for the growth: the body is not read meanwhile (its
// sender waits), for up to the budget wait, then the request gets 503.
void Session::wait_for_room(uint64_t more, size_t size, void (Session::*next)()) {
  phase_ = Phase::kBudget;
  wanted_ = more;
  wanted_size_ = size;
  after_room_ = next;
  owner_.wait_for_budget(this);
  timer_.expires_after(owner_.limits().budget_wait);
  timer_.async_wait([self = shared_from_this()](error_code wait_ec) {
    if (wait_ec || self->phase_ != Phase::kBudget) return;
    self->owner_.leave_budget_queue(self.get());
    self->wanted_ = 0;
    self->fail_request(busy_reply("Service busy: the request bodies being received hold " +
                                      std::to_string(self->owner_.budget_total()) +
                                      " bytes (body budget); try again shortly",
                                  self->origin_));
  });
}

// A new buffer of `size` bytes holding what came so far. It is advised onto
// large pages before it is first touched, and a large one is made and filled
// on a worker. A large body of declared length reserves its whole length at
// that first large growth: memory the system hands out only as it is first
// written (the bytes that come), so that the later growths, which the budget
// still gives step by step, neither copy what came nor stop the reads.
//
// A chunked body, whose length nobody knows, reserves the body limit the same
// way: its growths then never copy, and what it holds never passes the limit
// (a copy at the last doubling would hold half as much again). Where the
// system will not reserve that much, it reserves only what it grows to.
void Session::allocate(size_t size, void (Session::*next)()) {
  const size_t reserved =
      size < kWorkerBufferBytes
          ? size
          : std::max<size_t>(size, chunked_ ? owner_.limits().max_body_bytes : declared_);
  auto make = [reserved, size](const std::string& old, size_t used) {
    std::string buffer;
    try {
      buffer.reserve(reserved);
    } catch (const std::length_error&) {
      buffer.reserve(size);
    } catch (const std::bad_alloc&) {
      buffer.reserve(size);
    }
    platform::advise_large_buffer(buffer.data(), buffer.capacity());
    buffer.append(old.data(), used);
    return buffer;
  };
  if (size < kWorkerBufferBytes) {
    std::string buffer;
    try {
      buffer = make(body_, received_);
    } catch (const std::bad_alloc&) {
      return no_memory();
    }
    return grown(std::move(buffer), size, next);
  }
  // The worker alone reads body_ until the new buffer comes back. It also
  // touches the new room, so that the page faults (and the compaction that
  // large pages may need) fall on it rather than on the reactor's reads.
  growing_ = true;
  net::post(owner_.workers(), [self = shared_from_this(), make, size, next]() mutable {
    std::optional<std::string> buffer;
    try {
      buffer = make(self->body_, self->received_);
      const size_t used = self->received_;
      buffer->resize_and_overwrite(size, [used](char* p, size_t n) {
        for (size_t at = used; at < n; at += 4096) p[at] = 0;
        return n;
      });
    } catch (const std::bad_alloc&) {
      buffer.reset();
    }
    auto& io = self->owner_.io();
    net::post(io, [self = std::move(self), buffer = std::move(buffer), size, next]() mutable {
      self->growing_ = false;
      if (self->phase_ != Phase::kBody) return;
      if (!buffer) return self->no_memory();
      self->grown(std::move(*buffer), size, next);
    });
  });
}

void Session::grown(std::string buffer, size_t size, void (Session::*next)()) {
  body_.swap(buffer);
  owner_.dispose(buffer);
  body_.resize_and_overwrite(size, [](char*, size_t n) { return n; });
  (this->*next)();
}

void Session::no_memory() {
  owner_.dispose(body_);
  fail_request(out_of_memory_reply());
}

void Session::read_sized_body() {
  if (cut_) return on_body_error(net::error::operation_aborted);
  if (received_ == declared_) {
    body_.resize(received_);
    return dispatch();
  }
  if (received_ == body_.size()) return make_room(received_ + 1, &Session::read_sized_body);
  const size_t room = std::min<size_t>(body_.size(), declared_) - received_;
  stream_.socket().async_read_some(net::buffer(body_.data() + received_, room),
                                   [self = shared_from_this()](error_code ec, size_t n) {
                                     self->received_ += n;
                                     if (ec) return self->on_body_error(ec);
                                     self->read_sized_body();
                                   });
}

void Session::read_chunked_body() {
  if (cut_) return on_body_error(net::error::operation_aborted);
  if (parser_->is_done()) {
    body_.resize(received_);
    return dispatch();
  }
  // A body at the limit takes no more room: the parser refuses a chunk
  // that would pass the limit from its size line, before any of its bytes,
  // so only the last chunk may still come, and it brings no data. The
  // scratch room only keeps the parser from asking for a buffer.
  const bool at_limit = received_ >= owner_.limits().max_body_bytes;
  if (received_ == body_.size() && !at_limit)
    return make_room(received_ + 1, &Session::read_chunked_body);
  auto& room = parser_->get().body();
  room.data = at_limit ? discard_.data() : body_.data() + received_;
  room.size = at_limit ? 1 : body_.size() - received_;
  room.more = true;
  http::async_read_some(
      stream_, buffer_, *parser_, [self = shared_from_this(), at_limit](error_code ec, size_t) {
        auto& left = self->parser_->get().body();
        if (ec == http::error::need_buffer) ec = {};
        if (at_limit) {
          if (!ec && left.data != self->discard_.data()) ec = http::error::body_limit;
        } else {
          self->received_ = static_cast<size_t>(static_cast<char*>(left.data) - self->body_.data());
        }
        if (ec) return self->on_body_error(ec);
        self->read_chunked_body();
      });
}

void Session::on_body_error(error_code ec) {
  if (phase_ == Phase::kClosed) return;
  owner_.dispose(body_);
  received_ = 0;
  if (cut_) return fail_request(stopping_reply(owner_.stop_grace(), origin_));
  if (too_slow_) {
    drain_ = true;
    return fail_request(error_reply(
        408,
        "Request body too slow: less than " +
            std::to_string(owner_.limits().min_body_bytes_per_sec) +
            " bytes per second after the first " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(owner_.limits().body_grace)
                    .count()) +
            " seconds (least body rate)",
        origin_));
  }
  if (ec == http::error::body_limit) {
    drain_ = true;
    return fail_request(error_reply(
        413, "Request body too large: more than " + body_limit_text(owner_.limits().max_body_bytes),
        origin_));
  }
  if (is_malformed(ec)) return fail_request(malformed_reply(ec));
  // A client that breaks off mid-body gets no answer: it is gone.
  close();
}

void Session::watch_rate(Clock::duration after) {
  timer_.expires_after(after);
  timer_.async_wait([self = shared_from_this()](error_code ec) { self->check_rate(ec); });
}

// A body must keep arriving at the least rate once its grace has passed,
// measured over each stretch as long as the grace: one that slows below it
// for that long is broken off, so that it cannot hold its budget and its
// connection for ever, nor bank a fast start against a stall.
void Session::check_rate(error_code ec) {
  if (ec || phase_ != Phase::kBody) return;
  const auto& limits = owner_.limits();
  // No read is pending while the buffer grows; look again shortly.
  if (growing_) return watch_rate(std::chrono::milliseconds(100));
  const auto now = Clock::now();
  if (rate_window_) {
    const auto [since, had] = *rate_window_;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
    const uint64_t least = limits.min_body_bytes_per_sec *
                           static_cast<uint64_t>(std::max<int64_t>(0, elapsed.count())) / 1000;
    if (received_ - had < least) {
      too_slow_ = true;
      error_code ignored;
      stream_.socket().cancel(ignored);
      return;
    }
  }
  rate_window_.emplace(now, received_);
  watch_rate(limits.body_grace);
}

void Session::dispatch() {
  timer_.cancel();
  phase_ = Phase::kHandling;
  if (profile_) profile_->mark("body read");
  counted_ = true;
  owner_.request_started();
  if (owner_.answers_at_once(head_) && body_.size() <= kInlineBodyBytes) {
    return after_handler(guarded([&] { return owner_.handlers().on_request(head_, body_); }));
  }
  // The worker alone touches head_ and body_ until its reply is posted back,
  // and hands its reference on with it, so the session is only ever
  // released on the reactor. A request whose client goes away meanwhile is
  // not started, and its connection's slot and budget are given back at
  // once (watch_client).
  handling_ = true;
  watch_client();
  net::post(owner_.workers(), [self = shared_from_this()]() mutable {
    std::optional<StepProfileScope> profiled;
    if (self->profile_) {
      self->profile_->mark("to a worker");
      profiled.emplace(&*self->profile_);
    }
    Reply reply;
    if (!self->abandoned_.load()) {
      self->owner_.handler_started();
      reply = guarded([&] { return self->owner_.handlers().on_request(self->head_, self->body_); });
      self->owner_.handler_ended();
    }
    profiled.reset();
    auto& io = self->owner_.io();
    net::post(io, [self = std::move(self), reply = std::move(reply)]() mutable {
      self->handling_ = false;
      if (self->phase_ != Phase::kHandling) {
        // The client went away, or the stop's 503 answered instead.
        self->owner_.dispose(self->body_);
        self->owner_.dispose(reply.body);
        if (self->phase_ == Phase::kClosed) self->end_of_request();
        return;
      }
      if (self->profile_) self->profile_->mark("back to the reactor");
      self->after_handler(std::move(reply));
    });
  });
}

// While a request is being answered nothing is read from its connection; a
// wait for it to become readable tells when the client closes it, so that
// its slot does not stay taken until the answer is made for nobody.
void Session::watch_client() {
  watching_ = true;
  const uint32_t watch = ++watch_;
  stream_.socket().async_wait(
      tcp::socket::wait_read, [self = shared_from_this(), watch](error_code ec) {
        if (watch != self->watch_) return;  // an earlier request's wait
        self->watching_ = false;
        if (ec == net::error::operation_aborted || self->phase_ != Phase::kHandling) return;
        error_code probe;
        const size_t ready = self->stream_.socket().available(probe);
        // Bytes of the next request sent ahead: they wait in the socket, and
        // whether the client is still there shows when the reply is written.
        if (!ec && !probe && ready > 0) return;
        self->client_gone();
      });
}

void Session::stop_watching() {
  if (!watching_) return;
  watching_ = false;
  ++watch_;
  error_code ignored;
  stream_.socket().cancel(ignored);
}

// The client closed its connection while its request was being answered:
// the slot and the budget go back now; the worker, if it has started, ends
// the request when it is done (dispatch).
void Session::client_gone() {
  abandoned_ = true;
  phase_ = Phase::kClosed;
  timer_.cancel();
  owner_.unlist_evictable(this);
  owner_.leave_budget_queue(this);
  if (held_ > 0) owner_.give_budget(std::exchange(held_, 0));
  if (!handling_) end_of_request();
  owner_.connection_gone(this);
  error_code ignored;
  stream_.socket().close(ignored);
}

bool Session::in_flight() const {
  return (phase_ == Phase::kHead && head_begun_) || phase_ == Phase::kBudget ||
         phase_ == Phase::kBody || phase_ == Phase::kHandling || phase_ == Phase::kReplying;
}

void Session::on_stop() {
  // A reply already on its way has said whether the connection stays open:
  // where it said so, the client may have read it and sent its next request,
  // which is still answered (next_request). Replies not begun say it closes.
  if (phase_ != Phase::kReplying) keep_alive_ = false;
  if (phase_ == Phase::kHead) {
    // A request whose first bytes have come, read or not, is in flight.
    error_code probe;
    if (head_begun_ || stream_.socket().available(probe) > 0) {
      head_begun_ = true;
      return;
    }
  } else if (phase_ != Phase::kDraining) {
    return;
  }
  // No request yet (or only one already answered): nothing to wait for.
  owner_.unlist_evictable(this);
  owner_.connection_gone(this);
  error_code ignored;
  stream_.socket().close(ignored);  // the pending read ends and closes the rest
}

void Session::cut() {
  switch (phase_) {
    case Phase::kBudget:
      timer_.cancel();
      owner_.leave_budget_queue(this);
      wanted_ = 0;
      return fail_request(stopping_reply(owner_.stop_grace(), origin_));
    case Phase::kBody: {
      // The pending read ends, and its end answers (on_body_error).
      cut_ = true;
      error_code ignored;
      stream_.socket().cancel(ignored);
      return;
    }
    case Phase::kHandling:
      abandoned_ = true;
      profile_.reset();  // it would read the head that the worker has
      return fail_request(stopping_reply(owner_.stop_grace(), origin_));
    case Phase::kReplying:
      // A streamed reply's producer waits for room: it is told to stop.
      if (pipe_) close();
      return;
    default: return;
  }
}

void Session::after_handler(Reply reply) {
  owner_.keep_buffer(std::move(body_));
  owner_.dispose(body_);
  if (held_ > 0) owner_.give_budget(std::exchange(held_, 0));
  if (reply.deferred) return defer(std::move(reply.deferred));
  if (reply.stream) return stream(std::move(reply));
  write(std::move(reply));
}

// The reply is made on the chat workers, or waits for one in the bounded
// queue; this connection reads nothing more until then.
void Session::defer(std::function<Reply()> make) {
  if (!owner_.enter_deferred()) {
    return write(busy_reply(
        "Service busy: " +
            std::to_string(owner_.limits().deferred_workers + owner_.limits().deferred_queue) +
            " chats are being answered or waiting (chat queue limit); try again shortly",
        origin_));
  }
  net::post(owner_.chats(), [self = shared_from_this(), make = std::move(make)]() mutable {
    Reply reply;
    if (!self->abandoned_.load()) {
      self->owner_.handler_started();
      reply = guarded(make);
      self->owner_.handler_ended();
    }
    make = nullptr;
    auto& io = self->owner_.io();
    net::post(io, [self = std::move(self), reply = std::move(reply)]() mutable {
      self->owner_.leave_deferred();
      if (self->phase_ != Phase::kHandling) {
        if (self->phase_ == Phase::kClosed) self->end_of_request();
        return;
      }
      if (reply.deferred) reply = internal_error_reply("a deferred reply deferred again");
      if (reply.stream) return self->stream(std::move(reply));
      self->write(std::move(reply));
    });
  });
}

// Answers with `reply` and ends the connection after it, reading off what
// the client may still send so that it sees the reply.
void Session::fail_request(Reply reply) {
  keep_alive_ = false;
  drain_ = true;
  write(std::move(reply));
}

void Session::write(Reply reply) {
  stop_watching();
  phase_ = Phase::kReplying;
  reply_ = std::move(reply);
  reply_head_ = reply_head(reply_, body_size(reply_), false, keep_alive_, http10_);
  stream_.expires_after(std::chrono::seconds(kWriteTimeoutSecs));
  auto done = [self = shared_from_this()](error_code ec, size_t) { self->after_write(ec); };
  if (reply_.body_stretches.empty()) {
    std::array<net::const_buffer, 2> buffers = {net::buffer(reply_head_), net::buffer(reply_.body)};
    return net::async_write(stream_, buffers, std::move(done));
  }
  // The text's stretches straight from the body's buffer, the room between
  // them left out.
  std::vector<net::const_buffer> buffers;
  buffers.reserve(reply_.body_stretches.size() + 1);
  buffers.push_back(net::buffer(reply_head_));
  for (const auto& stretch : reply_.body_stretches) {
    buffers.push_back(net::buffer(reply_.body.data() + stretch.offset, stretch.size));
  }
  net::async_write(stream_, std::move(buffers), std::move(done));
}

void Session::after_write(error_code ec) {
  if (profile_) {
    profile_->mark("send");
    profile_->print(head_.method, head_.target);
    profile_.reset();
  }
  owner_.keep_buffer(std::move(reply_.body));
  owner_.dispose(reply_.body);
  reply_ = Reply{};
  let_go(reply_head_);
  end_of_request();
  if (ec || !keep_alive_) return close();
  next_request();
}

// The next request of a kept-alive connection. Once the service is stopping,
// only one whose bytes have already come is taken (its client read a reply
// that kept the connection open and sent on), answered with the connection
// closing after it; without one the connection ends.
void Session::next_request() {
  if (!owner_.stopping() || buffer_.size() > 0) return wait_head();
  error_code probe;
  if (stream_.socket().available(probe) == 0) return close();
  wait_head();
  head_begun_ = true;  // in flight: the stop waits for it
}

void Session::end_of_request() {
  if (!counted_) return;
  counted_ = false;
  owner_.request_finished();
}

// A reply produced piece by piece: the producer runs on a worker and hands
// its pieces to the reactor through the pipe, which writes them as the
// client takes them.
void Session::stream(Reply reply) {
  stop_watching();
  phase_ = Phase::kReplying;
  if (http10_) keep_alive_ = false;  // no chunked framing: the close ends the body
  // Pieces go out as they are made; without this each small write after the
  // first waits for the client's delayed acknowledgement.
  error_code ignored;
  stream_.socket().set_option(tcp::no_delay(true), ignored);
  auto pipe = std::make_shared<StreamPipe>();
  pipe_ = pipe;
  pipe->pieces.push_back(reply_head(reply, std::nullopt, !http10_, keep_alive_));
  pipe->queued = pipe->pieces.back().size();
  pipe->writing = true;
  auto producer = std::move(reply.stream);
  const bool chunked = !http10_;
  net::post(owner_.workers(), [self = shared_from_this(), pipe, producer = std::move(producer),
                               chunked]() mutable {
    auto& io = self->owner_.io();
    auto kick = [&] { net::post(io, [self] { self->write_stream(); }); };
    ChunkSink sink = [&](std::string_view piece) {
      std::unique_lock lock(pipe->mutex);
      if (piece.empty()) return !pipe->gone;
      pipe->room.wait(lock, [&] { return pipe->gone || pipe->queued < kStreamWindowBytes; });
      if (pipe->gone) return false;
      pipe->pieces.push_back(chunked ? chunk_of(piece) : std::string(piece));
      pipe->queued += pipe->pieces.back().size();
      const bool idle = !pipe->writing;
      pipe->writing = true;
      lock.unlock();
      if (idle) kick();
      return true;
    };
    bool complete = true;
    try {
      producer(sink);
    } catch (...) {
      complete = false;  // a broken stream must not look complete
    }
    producer = nullptr;
    {
      std::unique_lock lock(pipe->mutex);
      if (complete && chunked) pipe->pieces.push_back("0\r\n\r\n");
      pipe->finished = true;
      pipe->complete = complete;
      const bool idle = !pipe->writing;
      pipe->writing = true;
      lock.unlock();
      if (idle) kick();
    }
    net::post(io, [self = std::move(self)] {});
  });
  write_stream();
}

void Session::write_stream() {
  auto pipe = pipe_;
  if (!pipe || phase_ == Phase::kClosed) return;
  std::unique_lock lock(pipe->mutex);
  if (pipe->pieces.empty()) {
    pipe->writing = false;
    if (!pipe->finished) return;
    const bool complete = pipe->complete;
    lock.unlock();
    pipe_.reset();
    end_of_request();
    if (!complete || !keep_alive_) return close();
    return next_request();
  }
  stream_piece_ = std::move(pipe->pieces.front());
  pipe->pieces.pop_front();
  lock.unlock();
  stream_.expires_after(std::chrono::seconds(kWriteTimeoutSecs));
  net::async_write(stream_, net::buffer(stream_piece_),
                   [self = shared_from_this(), pipe](error_code ec, size_t) {
                     {
                       std::lock_guard guard(pipe->mutex);
                       pipe->queued -= std::min(pipe->queued, self->stream_piece_.size());
                       if (ec) pipe->gone = true;
                     }
                     pipe->room.notify_all();
                     let_go(self->stream_piece_);
                     if (ec) return self->close();
                     self->write_stream();
                   });
}

void Session::evict() {
  owner_.unlist_evictable(this);
  owner_.connection_gone(this);
  error_code ignored;
  stream_.socket().close(ignored);  // the pending read ends and closes the rest
}

void Session::close() {
  if (phase_ == Phase::kClosed) return;
  const bool should_drain = drain_ && phase_ != Phase::kDraining;
  phase_ = Phase::kClosed;
  timer_.cancel();
  owner_.unlist_evictable(this);
  owner_.leave_budget_queue(this);
  if (held_ > 0) owner_.give_budget(std::exchange(held_, 0));
  end_of_request();
  if (auto pipe = std::exchange(pipe_, nullptr)) {
    {
      std::lock_guard guard(pipe->mutex);
      pipe->gone = true;
    }
    pipe->room.notify_all();
  }
  if (!growing_ && !handling_) owner_.dispose(body_);
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (should_drain && stream_.socket().is_open()) {
    // Closing with unread bytes would reset the connection, and the client
    // could lose the reply before reading it. A draining connection may make
    // room at the cap like one that waits for a head.
    drain_ = false;
    drained_ = 0;
    phase_ = Phase::kDraining;
    owner_.list_evictable(this);
    stream_.expires_after(std::chrono::seconds(kDrainTimeoutSecs));
    return drain();
  }
  owner_.connection_gone(this);
  stream_.socket().close(ignored);
}

void Session::drain() {
  stream_.async_read_some(net::buffer(discard_),
                          [self = shared_from_this()](error_code ec, size_t n) {
                            self->drained_ += n;
                            if (ec || self->drained_ > kMaxDrainBytes) {
                              self->phase_ = Phase::kClosed;
                              self->owner_.unlist_evictable(self.get());
                              self->owner_.connection_gone(self.get());
                              error_code ignored;
                              self->stream_.socket().close(ignored);
                              return;
                            }
                            self->drain();
                          });
}

}  // namespace

uint32_t request_worker_count() {
  return std::max(kMinRequestWorkers, std::thread::hardware_concurrency());
}

Result<std::unique_ptr<HttpListener>> bind_http_listener(std::string_view address,
                                                         const HttpLimits& limits) {
  auto listener = std::make_unique<BeastListener>(limits);
  if (auto opened = listener->open(address); !opened) return fail(opened.error());
  return std::unique_ptr<HttpListener>(std::move(listener));
}

Result<std::unique_ptr<HttpListener>> bind_http_listener(std::string_view address,
                                                         uint64_t max_body_bytes) {
  HttpLimits limits;
  limits.max_body_bytes = max_body_bytes;
  return bind_http_listener(address, limits);
}

}  // namespace tavro::server
