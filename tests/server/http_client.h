// A tiny blocking HTTP client for the tests: it sends exact bytes and reads
// one reply, so a test can write bad heads, chunked bodies and held-open
// connections that a library client would tidy away.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::server_test {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

// Asio stays inside http_client.cpp: it is among the costliest headers to
// compile, and most suites that use this client never touch it.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to 127.0.0.1 on the port; false when nothing listens.
  bool open(uint16_t port);
  void send(std::string_view bytes);
  // Reads one reply (Content-Length, chunked or up to the close); nullopt on
  // a time-out or a connection that closes before a whole reply.
  std::optional<HttpReply> read_reply(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the server closed the connection (reads end) within the time.
  bool closed_by_peer(std::chrono::milliseconds timeout);

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  struct Socket;
  std::unique_ptr<Socket> net_;
  std::string pending_;
  bool eof_ = false;
};

// One request on a fresh connection. `head` is everything up to the blank
// line; Host and Content-Length are added unless given in `extra`.
std::optional<HttpReply> request(uint16_t port, std::string_view method, std::string_view target,
                                 std::string_view body = {}, std::string_view extra_headers = {});

}  // namespace tavro::server_test
