// The HTTP/1.1 transport of the document service. Only http_beast.cpp knows
// the library behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/server/service.h"
#include "core/util/result.h"

namespace tavro::server {

struct HttpHandlers {
  // Called with each request head, on the reactor thread; a reply ends the
  // request without reading its body. Must be quick.
  std::function<std::optional<Reply>(const RequestHead&)> on_head;
  // Called with the whole body, on a request worker: several run at once.
  // The handler may change the body but must not keep it, nor anything that
  // points into it: its buffer serves later requests.
  std::function<Reply(const RequestHead&, std::string& body)> on_request;
  // Whether on_request answers this head at once, without waiting on files,
  // other requests or the network: such a request (with a small body) is
  // answered on the reactor thread, so it never waits for a free worker.
  std::function<bool(const RequestHead&)> answers_at_once;
};

// What one client may take of the service; the defaults are the service's
// own (server.h). Tests narrow them.
struct HttpLimits {
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  // Never less than max_body_bytes.
  uint64_t body_budget_bytes = kDefaultBodyBudgetBytes;
  std::chrono::milliseconds budget_wait{std::chrono::seconds(kBodyBudgetWaitSecs)};
  uint32_t max_connections = kMaxOpenConnections;
  std::chrono::milliseconds head_timeout{std::chrono::seconds(kHeadTimeoutSecs)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(kIdleTimeoutSecs)};
  std::chrono::milliseconds body_grace{std::chrono::seconds(kBodyGraceSecs)};
  uint64_t min_body_bytes_per_sec = kMinBodyBytesPerSec;
  // 0: request_worker_count().
  uint32_t request_workers = 0;
  uint32_t deferred_workers = kMaxDeferredReplies;
  uint32_t deferred_queue = kMaxQueuedDeferredReplies;
  // Connections from processes of other accounts are refused (403).
  bool own_user_only = true;
};

class HttpListener {
 public:
  virtual ~HttpListener() = default;
  virtual uint16_t port() const = 0;
  // Serves until stop(): the calling thread becomes the reactor, and the
  // handlers run as HttpHandlers says.
  virtual Status serve(const HttpHandlers& handlers) = 0;
  // Ends serve() at once. May be called from any thread.
  virtual void stop() = 0;
  // Ends serve() once the requests in flight are answered: no connection is
  // taken any more, idle ones close, and those whose request is still
  // arriving or being answered go on for up to `grace`; then a request still
  // being answered or received gets 503, which has a moment to go out. May be
  // called from any thread.
  virtual void stop_gracefully(std::chrono::milliseconds grace) = 0;
  // After serve() returns: whether a handler that the end of the grace cut
  // off still runs on a worker (it cannot be stopped from outside). The
  // listener's destructor would then wait for it.
  virtual bool handler_still_running() const = 0;
};

// Resolves "host:port" and listens there; the error is the system's text.
Result<std::unique_ptr<HttpListener>> bind_http_listener(std::string_view address,
                                                         const HttpLimits& limits);
Result<std::unique_ptr<HttpListener>> bind_http_listener(std::string_view address,
                                                         uint64_t max_body_bytes);

}  // namespace tavro::server
