// Replies of the document service: the origin rule, the CORS header set and
// the JSON reply envelope that every route answers through.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"

namespace tavro::server {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kEventStreamContentType = "text/event-stream; charset=utf-8";

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// Sends one piece of a streamed reply; false once the client has gone.
using ChunkSink = std::function<bool(std::string_view)>;

struct Reply {
  uint16_t status = 200;
  std::vector<Header> headers;  // sent in this order; the HTTP layer adds only the framing
  std::string body;
  // When set, the body is produced piece by piece and sent chunked.
  std::function<void(const ChunkSink&)> stream;
  // When set, the real reply is made by this on a worker thread, and the
  // service answers other requests meanwhile (a chat may wait long on a model
  // endpoint). It must touch nothing that other requests change.
  std::function<Reply()> deferred;
};

bool is_trusted_loopback_origin(std::string_view origin);
// The Host values the service answers to, for the port it listens on.
bool is_allowed_host(std::string_view host, uint16_t port);

std::vector<Header> cors_headers_for_origin(const std::optional<std::string>& origin,
                                            std::string_view content_type);
Reply json_response_with_origin(uint16_t status, const json::Value& value,
                                const std::optional<std::string>& origin);
// {"error": text, "ok": false} with the given status.
Reply error_reply(uint16_t status, std::string_view text, const std::optional<std::string>& origin);

// The 403 for an untrusted origin, built without the origin headers.
Reply untrusted_origin_reply(std::string_view trimmed_origin);
Reply refused_host_reply(std::string_view host);

}  // namespace tavro::server
