// The request path of the document service, apart from the sockets: the
// checks on a request head, the body rules and the dispatch to a route.
// http_beast.cpp carries requests to it and its replies back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/server/reply.h"
#include "core/server/server.h"

namespace tavro::server {

struct RequestHead {
  std::string method;  // as sent, also for methods HTTP does not define
  std::string target;  // raw, query string included
  std::vector<Header> headers;
  bool has_body = false;  // a Content-Length above zero or a chunked body
};

// The first "Origin" header (name without letter case), trimmed; nullopt when
// absent or blank.
std::optional<std::string> request_origin(const std::vector<Header>& headers);
std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name);

// The start-up document, handed out once.
class StartupSlot {
 public:
  explicit StartupSlot(std::optional<std::string> path) : path_(std::move(path)) {}
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> path_;
};

// What a route sees of its request.
struct RouteRequest {
  std::string_view body;  // valid UTF-8, else empty
  const std::optional<std::string>& origin;
};

// Shared by the request workers: set before the service starts and read
// only, but for the start-up slot, which guards itself.
struct ServiceState {
  explicit ServiceState(std::optional<std::string> startup_document = std::nullopt)
      : startup(std::move(startup_document)) {}
  uint16_t port = 4399;
  // TAVRO_DESKTOP_DEV=1 when the service started: the development server's
  // origin is trusted too.
  bool development = false;
  std::filesystem::path static_root = "dist";
  // Requests and document replies alike stay within it (kDefaultMaxBodyBytes).
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  StartupSlot startup;
};

// Before the body is read: the Host check, the origin check and the preflight
// answer. nullopt lets the request go on to its body.
std::optional<Reply> answer_head(const ServiceState& state, const RequestHead& head);

// The rest of the request, body in hand: query cut, event stream, dispatch.
// Runs on the request workers, several at once.
Reply answer_request(ServiceState& state, const RequestHead& head, std::string_view body);

// Whether the route of this head answers at once, touching neither files nor
// the network (the status, the unsaved-documents flag, the 404 of an unknown
// endpoint), so that the transport may answer it on its own thread.
bool answers_at_once(const RequestHead& head);

// "{limit} bytes (body size limit, set by TAVRO_MAX_BODY_BYTES)".
std::string body_limit_text(uint64_t limit);
// The 413 for a JSON reply over the body limit, which could not be posted back.
Reply oversized_reply(uint64_t size, uint64_t limit, const std::optional<std::string>& origin);

// The route table's dispatch on method and path (no query string).
Reply dispatch(ServiceState& state, std::string_view method, std::string_view path,
               const RouteRequest& request);

// Static front-end files.
Reply serve_static_file(const std::filesystem::path& root, std::string_view path,
                        const std::optional<std::string>& origin);
std::string_view static_content_type(std::string_view filename);
// The first candidate folder holding an index.html, else "dist".
std::filesystem::path choose_static_root(const std::optional<std::filesystem::path>& program);

inline constexpr std::string_view kEndpointNotFound = "Endpoint not found";

// One line on standard error, "Tavro: " and the text, for each failure the
// service answers with a 5xx or meets while saving, and for what it finds
// amiss at start; lines written by several threads never mix.
void log_service_failure(std::string_view text);
// The line of a 5xx reply: status, method, path and the reply's error text.
void log_failed_reply(const Reply& reply, std::string_view method, std::string_view path);

}  // namespace tavro::server
