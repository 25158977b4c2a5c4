#include "core/server/service.h"

#include "core/server/step_profile.h"
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "core/server/route_handlers.h"
#include "core/util/parallel.h"
#include "core/util/unicode.h"

namespace tavro::server {

namespace {

constexpr std::string_view kStreamPaths[] = {"/api/vorla/stream", "/api/ooxml/vorla/stream"};

}  // namespace

std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) {
  for (const auto& h : headers) {
    if (h.name.size() == name.size() && ascii_lower(h.name) == ascii_lower(name)) return h.value;
  }
  return std::nullopt;
}

std::optional<std::string> request_origin(const std::vector<Header>& headers) {
  auto value = find_header(headers, "Origin");
  if (!value) return std::nullopt;
  auto trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> StartupSlot::take() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  if (path_) handed_out_ = true;
  return std::exchange(path_, std::nullopt);
}

void StartupSlot::record_opening(std::optional<std::string> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

StartupSlot::Report StartupSlot::report() const {
  std::lock_guard lock(mutex_);
  return Report{named_, handed_out_, failure_, refusal_};
}

std::optional<Reply> answer_head(const ServiceState& state, const RequestHead& head) {
  auto host = find_header(head.headers, "Host");
  if (!host || !is_allowed_host(*host, state.port)) return refused_host_reply(host.value_or(""));
  auto origin = request_origin(head.headers);
  if (origin && !is_trusted_loopback_origin(*origin, {state.port, state.development})) {
    return untrusted_origin_reply(*origin);
  }
  if (head.method == "OPTIONS") {
    json::Value ok;
    ok["ok"] = true;
    return json_response_with_origin(200, ok, origin);
  }
  return std::nullopt;
}

namespace {

bool is_json_reply(const Reply& reply) {
  for (const Header& h : reply.headers) {
    if (h.name == "Content-Type") return h.value == kJsonContentType;
  }
  return false;
}

}  // namespace

std::string body_limit_text(uint64_t limit) {
  return std::to_string(limit) + " bytes (body size limit, set by TAVRO_MAX_BODY_BYTES)";
}

// A document the service hands out must be able to come back: a reply that
// could not be posted again under the same limit is refused whole.
Reply oversized_reply(uint64_t size, uint64_t limit, const std::optional<std::string>& origin) {
  return error_reply(413,
                     "Document too large for the service: its reply would be at least " +
                         std::to_string(size) + " bytes, more than " + body_limit_text(limit),
                     origin);
}

void log_service_failure(std::string_view text) {
  static std::mutex mutex;
  std::string line = "Tavro: ";
  line += text;
  line.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void log_failed_reply(const Reply& reply, std::string_view method, std::string_view path) {
  if (reply.status < 500) return;
  std::string text =
      std::to_string(reply.status) + " " + std::string(method) + " " + std::string(path);
  if (auto value = json::parse(reply.body)) {
    if (const json::Value* error = value->get("error"); error && error->is_string()) {
      text += ": " + *error->if_string();
    }
  }
  // One line, whatever the error text holds.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  log_service_failure(text);
}

namespace {

// A body from this size on is checked in blocks on several threads.
constexpr size_t kUtf8BlockBytes = size_t{4} << 20;

// Whether the body is UTF-8. A large one is cut into blocks just before a
// byte that starts a character: no sequence spans two blocks then, so the
// body is UTF-8 exactly when every block is. Valid text never has more than
// three continuation bytes in a row.
bool is_utf8_body(std::string_view body) {
  if (body.size() < 2 * kUtf8BlockBytes) return is_valid_utf8(body);
  const size_t blocks = body.size() / kUtf8BlockBytes;
  std::vector<size_t> starts(blocks + 1, body.size());
  starts[0] = 0;
  for (size_t b = 1; b < blocks; ++b) {
    size_t at = b * kUtf8BlockBytes;
    for (int i = 0; i < 4 && (static_cast<unsigned char>(body[at]) & 0xC0) == 0x80; ++i) ++at;
    if ((static_cast<unsigned char>(body[at]) & 0xC0) == 0x80) return false;
    starts[b] = at;
  }
  std::atomic<bool> valid{true};
  parallel::for_each(blocks, [&](size_t b) {
    if (!valid.load(std::memory_order_relaxed)) return;
    if (!is_valid_utf8(body.substr(starts[b], starts[b + 1] - starts[b]))) valid = false;
  });
  return valid;
}

Reply answer_route(ServiceState& state, const RequestHead& head, std::string_view path,
                   RouteRequest request) {
  const auto& origin = request.origin;
  try {
    if (head.method == "POST") {
      for (auto stream_path : kStreamPaths) {
        if (path == stream_path) return vorla_stream_route(state, request);
      }
    }
    // A reply written past the limit stops there and is refused by the reply
    // writer itself, or below.
    ReplyLimit limit(state.max_body_bytes);
    Reply reply = dispatch(state, head.method, path, request);
    if (body_size(reply) > state.max_body_bytes && reply.status < 300 && is_json_reply(reply)) {
      return oversized_reply(body_size(reply), state.max_body_bytes, origin);
    }
    return reply;
  } catch (const std::bad_alloc&) {
    // What the route held is gone again; this request alone fails.
    return error_reply(500, "Internal error: out of memory", origin);
  } catch (const std::exception& e) {
    return error_reply(500, std::string("Internal error: ") + e.what(), origin);
  }
}

}  // namespace

Reply answer_request(ServiceState& state, const RequestHead& head, std::string_view body) {
  auto origin = request_origin(head.headers);
  std::string_view path = head.target;
  path = path.substr(0, path.find('?'));
  if (!is_utf8_body(body)) body = {};
  mark_step("utf-8 check");
  Reply reply = answer_route(state, head, path, RouteRequest{body, origin});
  if (reply.deferred) {
    reply.deferred = [make = std::move(reply.deferred), method = head.method,
                      path = std::string(path)] {
      Reply made = make();
      log_failed_reply(made, method, path);
      return made;
    };
  } else {
    log_failed_reply(reply, head.method, path);
  }
  return reply;
}

}  // namespace tavro::server
