// The HTTP/1.1 transport over Boost.Beast and Asio. Beast parses requests;
// replies are written as we build them, so the header order is ours and the
// only header added here is the framing (Content-Length or chunked, and
// Connection: close).
//
// One thread runs everything. Handlers run one at a time, but waiting for
// bytes is done by the reactor, so an idle kept-alive connection or a slow
// client never holds back another client.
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
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "core/server/server.h"
#include "core/util/unicode.h"
#include "platform/platform.h"

namespace tavro::server {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

std::string status_line(uint16_t status) {
  std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
  auto reason = http::obsolete_reason(http::int_to_status(status));
  line.append(reason.data(), reason.size());
  line += "\r\n";
  return line;
}

std::string reply_head(const Reply& reply, std::optional<uint64_t> length, bool chunked,
                       bool keep_alive) {
  std::string out = status_line(reply.status);
  for (const auto& h : reply.headers) out += h.name + ": " + h.value + "\r\n";
  if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
  if (chunked) out += "Transfer-Encoding: chunked\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

Reply too_large_reply(const RequestHead& head, uint64_t limit) {
  return error_reply(413, "Request body too large: more than " + body_limit_text(limit),
                     request_origin(head.headers));
}

Reply internal_error_reply(std::string_view what) {
  return error_reply(500, "Internal error: " + std::string(what), std::nullopt);
}

class BeastListener;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(BeastListener& owner, tcp::socket socket);
  ~Session();
  void start() { read_head(std::chrono::seconds(kHeadTimeoutSecs)); }

 private:
  void read_head(std::chrono::seconds timeout);
  void on_head(error_code ec);
  void read_body();
  void read_sized_body(uint64_t length);
  void read_body_some();
  void on_body(error_code ec);
  void handle();
  void send(Reply reply);
  void defer(std::function<Reply()> make);
  void send_stream();
  void after_write(error_code ec);
  void close();
  void drain();

  BeastListener& owner_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  RequestHead head_;
  Reply reply_;
  std::string reply_head_;
  bool keep_alive_ = false;
  bool http10_ = false;
  bool drain_ = false;  // an unread body remains: read it off before closing
  std::array<char, 16 * 1024> discard_{};
  uint64_t drained_ = 0;
  // A body of declared length is read straight into its place, under one
  // deadline for the whole of it.
  std::string body_;
  size_t received_ = 0;
  net::steady_timer body_deadline_;
};

class BeastListener final : public HttpListener {
 public:
  explicit BeastListener(uint64_t max_body) : max_body_(max_body) {}
  ~BeastListener() override {
    std::unique_lock lock(workers_mutex_);
    workers_done_.wait(lock, [this] { return workers_ == 0; });
  }

  Status open(std::string_view address) {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("address without a port: " + std::string(address));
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
      if (acceptor.bind(entry.endpoint(), ec) || acceptor.listen(net::socket_base::max_listen_connections, ec)) {
        last = ec;
        continue;
      }
      acceptor_.emplace(std::move(acceptor));
      return {};
    }
    return fail(last.message());
  }

  uint16_t port() const override { return acceptor_->local_endpoint().port(); }

  Status serve(const HttpHandlers& handlers) override {
    handlers_ = &handlers;
    accept_next();
    try {
      io_.run();
    } catch (const std::exception& e) {
      return fail(std::string("HTTP service stopped: ") + e.what());
    }
    return {};
  }

  void stop() override { io_.stop(); }

  const HttpHandlers& handlers() const { return *handlers_; }
  net::io_context& io() { return io_; }

  // Runs `work` on a worker thread; false when kMaxDeferredReplies are busy.
  bool start_worker(std::function<void()> work) {
    {
      std::lock_guard lock(workers_mutex_);
      if (workers_ >= kMaxDeferredReplies) return false;
      ++workers_;
    }
    std::thread([this, work = std::move(work)]() mutable {
      work();
      work = nullptr;
      std::lock_guard lock(workers_mutex_);
      --workers_;
      workers_done_.notify_all();
    }).detach();
    return true;
  }
  uint64_t max_body() const { return max_body_; }
  uint32_t open_connections = 0;

  // After each reply: the memory kept for the next request goes back once
  // none has come for a while.
  void after_reply() {
    release_.expires_after(std::chrono::seconds(kKeptMemoryIdleSecs));
    release_.async_wait([this](error_code ec) {
      if (ec) return;
      spare_ = std::string();
      platform::release_freed_memory();
    });
  }

  // One large buffer (a finished body or reply) is kept for the next large
  // body, which then fills memory already in place instead of fresh pages.
  // A large body that it does not fit lets it go first, so that the kept
  // buffer never doubles what a request holds.
  std::string take_buffer(size_t size) {
    std::string buffer;
    if (size < kMinKeptBufferBytes) return buffer;
    if (spare_.capacity() >= size && spare_.capacity() / 2 <= size) buffer = std::move(spare_);
    spare_ = std::string();
    return buffer;
  }
  void keep_buffer(std::string&& buffer) {
    const size_t capacity = buffer.capacity();
    const bool worth_keeping = capacity >= kMinKeptBufferBytes && capacity > spare_.capacity();
    if (!worth_keeping || capacity > max_body_ + kMaxHeaderBytes) return;
    buffer.clear();
    spare_ = std::move(buffer);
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
      if (open_connections >= kMaxOpenConnections) {
        error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Session>(*this, std::move(socket))->start();
      }
      accept_next();
    });
  }

  net::io_context io_{1};
  std::optional<tcp::acceptor> acceptor_;
  net::steady_timer retry_{io_};
  net::steady_timer release_{io_};
  std::string spare_;
  uint64_t max_body_;
  const HttpHandlers* handlers_ = nullptr;
  std::mutex workers_mutex_;
  std::condition_variable workers_done_;
  uint32_t workers_ = 0;
};

Session::Session(BeastListener& owner, tcp::socket socket)
    : owner_(owner), stream_(std::move(socket)), body_deadline_(stream_.get_executor()) {
  ++owner_.open_connections;
}

Session::~Session() { --owner_.open_connections; }

void Session::read_head(std::chrono::seconds timeout) {
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBytes);
  // The length is checked against our cap once the head is known.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  stream_.expires_after(timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, size_t) { self->on_head(ec); });
}

void Session::on_head(error_code ec) {
  if (ec) return close();
  const auto& request = parser_->get();
  head_ = RequestHead{};
  head_.method = std::string(request.method_string());
  head_.target = std::string(request.target());
  for (const auto& field : request) {
    head_.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  auto length = parser_->content_length();
  head_.has_body = parser_->chunked() || (length && *length > 0);
  keep_alive_ = request.keep_alive();
  http10_ = request.version() < 11;
  // Our HEAD replies carry the JSON body; a client reading no body after a
  // HEAD must not take it for the next reply, so the connection ends there.
  if (request.method() == http::verb::head) keep_alive_ = false;

  std::optional<Reply> early;
  try {
    early = owner_.handlers().on_head(head_);
  } catch (const std::exception& e) {
    early = internal_error_reply(e.what());
  }
  if (early) {
    if (head_.has_body) {
      keep_alive_ = false;  // the unread body would be taken for the next request
      drain_ = true;
    }
    return send(std::move(*early));
  }
  if (length && *length > owner_.max_body()) {
    keep_alive_ = false;
    drain_ = true;
    return send(too_large_reply(head_, owner_.max_body()));
  }
  auto expect = find_header(head_.headers, "Expect");
  if (expect && head_.has_body && !http10_ && ascii_lower(trim_white_space(*expect)) == "100-continue") {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(std::chrono::seconds(kWriteTimeoutSecs));
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](error_code write_ec, size_t) {
                       if (write_ec) return self->close();
                       self->read_body();
                     });
    return;
  }
  read_body();
}

void Session::read_body() {
  // A body of declared length (checked against the cap once the head was
  // read) skips the parser: it is read in place, in reads as large as the
  // socket offers.
  if (auto length = parser_->content_length(); length && !parser_->chunked()) {
    return read_sized_body(*length);
  }
  parser_->body_limit(owner_.max_body());
  stream_.expires_after(std::chrono::seconds(kBodyTimeoutSecs));
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](error_code ec, size_t) { self->on_body(ec); });
}

void Session::read_sized_body(uint64_t length) {
  parser_.reset();
  // Sized once: the kept buffer when it is large enough, else a new one
  // backed by large pages where the system offers them (the advice must come
  // before the buffer is first touched).
  body_ = owner_.take_buffer(static_cast<size_t>(length));
  if (body_.capacity() < length) {
    body_ = std::string();
    body_.reserve(static_cast<size_t>(length));
    platform::advise_large_buffer(body_.data(), body_.capacity());
  }
  body_.resize(static_cast<size_t>(length));
  // What came in with the head; anything after the body stays for the next
  // request.
  received_ = std::min(buffer_.size(), body_.size());
  net::buffer_copy(net::buffer(body_.data(), received_), buffer_.data());
  buffer_.consume(received_);
  body_deadline_.expires_after(std::chrono::seconds(kBodyTimeoutSecs));
  body_deadline_.async_wait([self = shared_from_this()](error_code ec) {
    if (ec) return;  // cancelled: the body came in time
    error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
  read_body_some();
}

void Session::read_body_some() {
  if (received_ == body_.size()) {
    body_deadline_.cancel();
    received_ = 0;
    return handle();
  }
  stream_.socket().async_read_some(
      net::buffer(body_.data() + received_, body_.size() - received_),
      [self = shared_from_this()](error_code ec, size_t n) {
        self->received_ += n;
        if (ec) {
          // Broken off or stalled mid-body: no answer, as on_body.
          self->body_deadline_.cancel();
          self->body_ = std::string();
          self->received_ = 0;
          return self->close();
        }
        self->read_body_some();
      });
}

void Session::on_body(error_code ec) {
  if (ec == http::error::body_limit) {
    keep_alive_ = false;
    drain_ = true;
    return send(too_large_reply(head_, owner_.max_body()));
  }
  // A client that breaks off or stalls mid-body gets no answer: it is gone
  // or would only hold its connection.
  if (ec) return close();
  body_ = std::move(parser_->get().body());
  parser_.reset();
  handle();
}

void Session::handle() {
  Reply reply;
  try {
    reply = owner_.handlers().on_request(head_, body_);
  } catch (const std::exception& e) {
    reply = internal_error_reply(e.what());
  }
  owner_.keep_buffer(std::move(body_));
  body_ = std::string();
  if (reply.deferred) return defer(std::move(reply.deferred));
  send(std::move(reply));
}

Reply make_deferred(const std::function<Reply()>& make) {
  try {
    return make();
  } catch (const std::exception& e) {
    return internal_error_reply(e.what());
  }
}

// The reply is made on a worker and sent from the service thread; this
// connection reads nothing more until then.
void Session::defer(std::function<Reply()> make) {
  // The worker hands its reference to the posted step, so the session is
  // only ever released on the service thread.
  auto shared = std::make_shared<std::function<Reply()>>(std::move(make));
  bool started = owner_.start_worker([self = shared_from_this(), shared]() mutable {
    Reply reply = make_deferred(*shared);
    auto& io = self->owner_.io();
    net::post(io, [self = std::move(self), reply = std::move(reply)]() mutable { self->send(std::move(reply)); });
  });
  if (!started) send(make_deferred(*shared));
}

void Session::send(Reply reply) {
  reply_ = std::move(reply);
  if (reply_.stream) return send_stream();
  reply_head_ = reply_head(reply_, reply_.body.size(), false, keep_alive_);
  std::array<net::const_buffer, 2> buffers = {net::buffer(reply_head_), net::buffer(reply_.body)};
  stream_.expires_after(std::chrono::seconds(kWriteTimeoutSecs));
  net::async_write(stream_, buffers,
                   [self = shared_from_this()](error_code ec, size_t) { self->after_write(ec); });
}

// The stream's producer runs inside the request, so its pieces are written as
// they come, blocking this thread like any other route.
void Session::send_stream() {
  if (http10_) keep_alive_ = false;  // no chunked framing: the close ends the body
  stream_.expires_never();
  auto& socket = stream_.socket();
  error_code ec;
  // Pieces go out as they are made; without this each small write after the
  // first waits for the client's delayed acknowledgement.
  socket.set_option(tcp::no_delay(true), ec);
  ec = {};
  bool alive = true;
  auto write = [&](std::string_view bytes) {
    if (alive) net::write(socket, net::buffer(bytes.data(), bytes.size()), ec);
    alive = alive && !ec;
    return alive;
  };
  write(reply_head(reply_, std::nullopt, !http10_, keep_alive_));
  ChunkSink sink = [&](std::string_view piece) {
    if (piece.empty()) return alive;
    if (http10_) return write(piece);
    char size[20];
    auto end = std::to_chars(size, size + sizeof size, piece.size(), 16).ptr;
    std::string chunk(size, end);
    chunk += "\r\n";
    chunk += piece;
    chunk += "\r\n";
    return write(chunk);
  };
  try {
    reply_.stream(sink);
  } catch (const std::exception&) {
    alive = false;  // a broken stream must not look complete
  }
  if (alive && !http10_) write("0\r\n\r\n");
  reply_ = Reply{};
  owner_.after_reply();
  if (!alive || !keep_alive_) return close();
  read_head(std::chrono::seconds(kIdleTimeoutSecs));
}

void Session::after_write(error_code ec) {
  owner_.keep_buffer(std::move(reply_.body));
  reply_ = Reply{};
  reply_head_.clear();
  owner_.after_reply();
  if (ec || !keep_alive_) return close();
  read_head(std::chrono::seconds(kIdleTimeoutSecs));
}

void Session::close() {
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (drain_) {
    // Closing with unread bytes would reset the connection, and the client
    // could lose the reply before reading it.
    drain_ = false;
    drained_ = 0;
    stream_.expires_after(std::chrono::seconds(kDrainTimeoutSecs));
    return drain();
  }
  stream_.socket().close(ignored);
}

void Session::drain() {
  stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](error_code ec, size_t n) {
    self->drained_ += n;
    if (ec || self->drained_ > kMaxDrainBytes) {
      error_code ignored;
      self->stream_.socket().close(ignored);
      return;
    }
    self->drain();
  });
}

}  // namespace

Result<std::unique_ptr<HttpListener>> bind_http_listener(std::string_view address,
                                                         uint64_t max_body_bytes) {
  auto listener = std::make_unique<BeastListener>(max_body_bytes);
  if (auto opened = listener->open(address); !opened) return fail(opened.error());
  return std::unique_ptr<HttpListener>(std::move(listener));
}

}  // namespace tavro::server
