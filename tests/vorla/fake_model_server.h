// A chat-completions server for the tests, on 127.0.0.1: it records each
// request and answers in the way the test asks, including the bad ways (an
// error status, broken JSON, a body that never ends, one that is too large,
// no answer at all).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavro::vorla_test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

enum class Answer : uint8_t {
  kReply,      // status and body as set
  kTrickle,    // a head promising a large body, then one byte every 100 ms, for ever
  kSilent,     // reads the request, then sends nothing
  kHuge,       // a 200 with a body of `huge_bytes`
  kAcceptOnly  // a listener only: connections are accepted and closed unread
};

class FakeModelServer {
 public:
  // Port 0 takes a free port.
  explicit FakeModelServer(uint16_t port = 0);
  ~FakeModelServer();
  bool listening() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }

  void reply_with(int status, std::string body);
  // A 200 whose body is the chat-completions form around `content`.
  void reply_content(std::string_view content);
  void set_answer(Answer answer) { answer_ = answer; }
  size_t huge_bytes = 1 << 20;

  std::vector<RecordedRequest> requests() const;
  size_t connections() const { return connections_; }

 private:
  void accept_loop();
  void serve(int client);

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<Answer> answer_{Answer::kReply};
  std::atomic<size_t> connections_{0};
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> clients_;
  std::thread acceptor_;
};

}  // namespace tavro::vorla_test
