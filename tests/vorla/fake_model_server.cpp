/*
 * Answers HTTP requests on loopback with raw sockets, in the manner the test has chosen. One
 * acceptor thread hands each connection to a thread of its own, which reads one request, records
 * it and then replies, stalls or floods. The test thread shares the recorded requests and the
 * reply's status and body with them under the mutex, and the answer mode, stop flag and connection
 * count as atomics. The waiting loops look at the stop flag, so the destructor can join the
 * threads before it closes the listening socket.
 */
#include "fake_model_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/util/json.h"
#include "support/http_headers.h"

namespace tavro::vorla_test {

namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error return; without it SIGPIPE would end the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return test_support::header_value(headers, name);
}

FakeModelServer::FakeModelServer(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure fd_ stays -1 and no thread is started, so listening() is false and the destructor
  // has nothing to join or close.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Both fields are set before the thread starts, because accept_loop polls fd_. With port 0 the
  // kernel picked the number, so it comes from getsockname.
  fd_ = fd;
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeModelServer::~FakeModelServer() {
  stopping_ = true;
  // The acceptor goes first: it alone appends to clients_, so the vector is stable once it has
  // ended.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : clients_) t.join();
  if (fd_ >= 0) ::close(fd_);
}

void FakeModelServer::reply_with(int status, std::string body) {
  std::lock_guard lock(mutex_);
  status_ = status;
  body_ = std::move(body);
  // This also ends a mode chosen earlier with set_answer.
  answer_ = Answer::kReply;
}

void FakeModelServer::reply_content(std::string_view content) {
  json::Value message;
  message["content"] = content;
  message["role"] = "assistant";
  json::Value choice;
  choice["index"] = 0;
  choice["message"] = std::move(message);
  json::Value body;
  body["choices"] = json::Array{std::move(choice)};
  body["object"] = "chat.completion";
  reply_with(200, json::to_string(body));
}

std::vector<RecordedRequest> FakeModelServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeModelServer::accept_loop() {
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) continue;
    // Counted before the mode is looked at, so connections closed unread count too, though they
    // leave no recorded request.
    ++connections_;
    if (answer_ == Answer::kAcceptOnly) {
      ::close(client);
      continue;
    }
    clients_.emplace_back([this, client] {
      serve(client);
      ::close(client);
    });
  }
}

void FakeModelServer::serve(int client) {
  std::string data;
  char buffer[4096];
  auto read_more = [&]() {
    while (!stopping_) {
      pollfd p{client, POLLIN, 0};
      int ready = ::poll(&p, 1, 20);
      if (ready < 0) return false;
      if (ready == 0) continue;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<size_t>(n));
      return true;
    }
    return false;
  };
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
  }
  RecordedRequest request;
  // These views point into data, which may reallocate when more is read, so method, target and
  // headers are copied out before the body is awaited.
  std::string_view head(data.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  request.method = std::string(first.substr(0, first.find(' ')));
  first.remove_prefix(first.find(' ') + 1);
  request.target = std::string(first.substr(0, first.find(' ')));
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    pos = end + 2;
  }
  // A request without Content-Length, such as a GET, is recorded with an empty body.
  size_t length = 0;
  if (auto cl = request.header("Content-Length")) length = std::stoul(*cl);
  while (data.size() < head_end + 4 + length) {
    if (!read_more()) return;
  }
  request.body = data.substr(head_end + 4, length);
  int status;
  std::string body;
  {
    // Recording and copying the reply share one lock; sending happens after it is released, so a
    // slow client does not hold up the test thread.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    status = status_;
    body = body_;
  }
  switch (answer_.load()) {
    case Answer::kReply:
      send_all(client, "HTTP/1.1 " + std::to_string(status) +
                           " X\r\nContent-Type: application/json\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      return;
    case Answer::kTrickle:
      if (!send_all(client,
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                    "100000000\r\n\r\n{")) {
        return;
      }
      while (!stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!send_all(client, " ")) return;
      }
      return;
    case Answer::kSilent:
      while (!stopping_) {
        pollfd p{client, POLLIN, 0};
        // Input is drained until the client closes or the server stops.
        if (::poll(&p, 1, 20) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) return;
      }
      return;
    case Answer::kHuge: {
      std::string head_text =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(huge_bytes) + "\r\n\r\n";
      if (!send_all(client, head_text)) return;
      std::string chunk(64 * 1024, ' ');
      for (size_t sent = 0; sent < huge_bytes && !stopping_; sent += chunk.size()) {
        if (!send_all(client,
                      std::string_view(chunk).substr(0, std::min(chunk.size(), huge_bytes - sent))))
          return;
      }
      return;
    }
    case Answer::kAcceptOnly: return;
  }
}

}  // namespace tavro::vorla_test
