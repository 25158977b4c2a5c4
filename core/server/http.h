// The HTTP/1.1 transport of the document service. Only http_beast.cpp knows
// the library behind it.
#pragma once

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
  // Called with each request head; a reply ends the request without reading
  // its body.
  std::function<std::optional<Reply>(const RequestHead&)> on_head;
  // Called with the whole body. The handler may change it but must not keep
  // it, nor anything that points into it: its buffer serves later requests.
  std::function<Reply(const RequestHead&, std::string& body)> on_request;
};

class HttpListener {
 public:
  virtual ~HttpListener() = default;
  virtual uint16_t port() const = 0;
  // Serves on the calling thread until stop(); handlers run one at a time on
  // that thread.
  virtual Status serve(const HttpHandlers& handlers) = 0;
  // May be called from any thread.
  virtual void stop() = 0;
};

// Resolves "host:port" and listens there; the error is the system's text.
Result<std::unique_ptr<HttpListener>> bind_http_listener(std::string_view address,
                                                         uint64_t max_body_bytes);

}  // namespace tavro::server
