#include "http_client.h"

// Asio 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>

#include <algorithm>
#include <charconv>

#include "support/http_headers.h"

namespace tavro::server_test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::optional<std::string> HttpReply::header(std::string_view name) const {
  return test_support::header_value(headers, name);
}

std::vector<std::string> HttpReply::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

struct Connection::Socket {
  net::io_context io;
  tcp::socket socket{io};
};

Connection::Connection() : net_(std::make_unique<Socket>()) {}
Connection::~Connection() = default;

bool Connection::open(uint16_t port) {
  boost::system::error_code ec;
  net_->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

void Connection::send(std::string_view bytes) {
  boost::system::error_code ec;
  net::write(net_->socket, net::buffer(bytes.data(), bytes.size()), ec);
}

bool Connection::fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_) return false;
  char buffer[8192];
  size_t got = 0;
  boost::system::error_code result = net::error::would_block;
  net_->socket.async_read_some(net::buffer(buffer), [&](boost::system::error_code ec, size_t n) {
    result = ec;
    got = n;
  });
  net_->io.restart();
  net_->io.run_until(deadline);
  if (result == net::error::would_block) {
    net_->socket.cancel();
    net_->io.restart();
    net_->io.run();
    return false;
  }
  pending_.append(buffer, got);
  if (result) eof_ = true;
  return got > 0;
}

std::optional<HttpReply> Connection::read_reply(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  HttpReply reply;
  std::string_view head(pending_.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  if (status_line.size() < 12) return std::nullopt;
  std::from_chars(status_line.data() + 9, status_line.data() + 12, reply.status);
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  pending_.erase(0, head_end + 4);
  if (reply.status / 100 == 1) return reply;

  if (auto length = reply.header("Content-Length")) {
    size_t n = std::stoul(*length);
    while (pending_.size() < n) {
      if (!fill(deadline)) return std::nullopt;
    }
    reply.body = pending_.substr(0, n);
    pending_.erase(0, n);
  } else if (ascii_lower(reply.header("Transfer-Encoding").value_or("")) == "chunked") {
    for (;;) {
      size_t size_end;
      while ((size_end = pending_.find("\r\n")) == std::string::npos) {
        if (!fill(deadline)) return std::nullopt;
      }
      size_t size = 0;
      std::from_chars(pending_.data(), pending_.data() + size_end, size, 16);
      while (pending_.size() < size_end + 2 + size + 2) {
        if (!fill(deadline)) return std::nullopt;
      }
      reply.body += pending_.substr(size_end + 2, size);
      pending_.erase(0, size_end + 2 + size + 2);
      if (size == 0) break;
    }
  } else {
    while (fill(deadline)) {
    }
    if (!eof_) return std::nullopt;
    reply.body = std::move(pending_);
    pending_.clear();
  }
  return reply;
}

bool Connection::closed_by_peer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    if (!fill(deadline) && !eof_) return false;
  }
  return true;
}

std::optional<HttpReply> request(uint16_t port, std::string_view method, std::string_view target,
                                 std::string_view body, std::string_view extra_headers) {
  Connection c;
  if (!c.open(port)) return std::nullopt;
  std::string head = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  std::string extra = "\r\n" + ascii_lower(extra_headers);
  if (extra.find("\r\nhost:") == std::string::npos)
    head += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (extra.find("\r\ncontent-length:") == std::string::npos &&
      extra.find("\r\ntransfer-encoding:") == std::string::npos &&
      (!body.empty() || method == "POST")) {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  head += std::string(extra_headers);
  head += "Connection: close\r\n\r\n";
  c.send(head + std::string(body));
  return c.read_reply();
}

}  // namespace tavro::server_test
