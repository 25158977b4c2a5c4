#include "core/server/reply.h"

#include <algorithm>

#include "core/server/server.h"
#include "core/server/service.h"
#include "core/server/step_profile.h"
#include "core/util/base64.h"
#include "core/util/parallel.h"
#include "platform/platform.h"
#include "core/util/unicode.h"

namespace tavro::server {

bool is_trusted_loopback_origin(std::string_view origin, const TrustedOrigins& trusted) {
  const std::string lower = to_lower(trim_white_space(origin));
  const std::string port = std::to_string(trusted.port);
  for (std::string_view host : {"127.0.0.1", "localhost"}) {
    const std::string own = "http://" + std::string(host);
    // A browser leaves the scheme's default port out of an origin.
    if (lower == own + ":" + port || (trusted.port == 80 && lower == own)) return true;
  }
  return trusted.development && lower == kDevelopmentOrigin;
}

bool is_allowed_host(std::string_view host, uint16_t port) {
  const std::string lower = ascii_lower(trim_white_space(host));
  const std::string suffix = ":" + std::to_string(port);
  return lower == "127.0.0.1" + suffix || lower == "localhost" + suffix;
}

std::vector<Header> cors_headers_for_origin(const std::optional<std::string>& origin,
                                            std::string_view content_type) {
  std::vector<Header> headers;
  if (origin) {
    headers.push_back({"Access-Control-Allow-Origin", *origin});
    headers.push_back({"Vary", "Origin"});
  }
  headers.push_back({"Access-Control-Allow-Methods", "GET, POST, OPTIONS"});
  headers.push_back({"Access-Control-Allow-Headers", "Content-Type, Authorization"});
  headers.push_back({"Content-Type", std::string(content_type)});
  return headers;
}

Reply json_response_with_origin(uint16_t status, const json::Value& value,
                                const std::optional<std::string>& origin) {
  Reply reply;
  reply.status = status;
  reply.body = json::to_string(value);
  reply.headers = cors_headers_for_origin(origin, kJsonContentType);
  return reply;
}

json::Value& ReplyObject::operator[](std::string_view key) {
  auto it = members_.find(key);
  if (it == members_.end()) it = members_.emplace(std::string(key), Member{}).first;
  it->second.write = nullptr;
  return it->second.value;
}

void ReplyObject::set_writer(std::string_view key, JsonWriter write, size_t size_hint) {
  auto it = members_.find(key);
  if (it == members_.end()) it = members_.emplace(std::string(key), Member{}).first;
  it->second.value = json::Value();
  it->second.write = std::move(write);
  size_hint_ += size_hint;
  guessed_ += size_hint;
}

void ReplyObject::set_base64(std::string_view key, std::string_view bytes) {
  const size_t size = base64_encoded_size(bytes.size()) + 2;
  set_writer(
      key,
      [bytes](std::string& out) {
        out.push_back('"');
        base64_encode_append(out, bytes);
        out.push_back('"');
      },
      size);
  members_.find(key)->second.exact_size = size;
  guessed_ -= size;
}

bool ReplyObject::write(std::string& out, size_t* at_least) const {
  // Past the limit the reply is refused, so nothing beyond it is reserved.
  out.reserve(out.size() + std::min(size_hint_, json::write_limit()) + 128);
  // Large pages would take in the room that a model written on several
  // threads leaves unwritten (json::RoomyText). On one thread it is written
  // in one pass and leaves none, and small pages only multiply the faults.
  if (guessed_ > 0 && json::roomy_text(out) && parallel::threads() > 1) {
    platform::advise_small_pages(out.data(), out.capacity());
  } else {
    platform::advise_large_buffer(out.data(), out.capacity());
  }
  out.push_back('{');
  bool first = true;
  for (const auto& [key, member] : members_) {
    if (!first) out.push_back(',');
    first = false;
    json::write_escaped_string(out, key);
    out.push_back(':');
    if (member.exact_size > 0 && json::text_size(out) + member.exact_size > json::write_limit()) {
      if (at_least) *at_least = json::text_size(out) + member.exact_size;
      return false;
    }
    if (member.write) {
      member.write(out);
    } else {
      json::write_compact(out, member.value);
    }
    if (current_step_profile()) mark_step("reply " + key);
    if (json::past_write_limit(out)) {
      if (at_least) *at_least = json::text_size(out);
      return false;
    }
  }
  out.push_back('}');
  return true;
}

std::string ReplyObject::to_string() const {
  std::string out;
  write(out);
  return out;
}

namespace {
thread_local uint64_t reply_limit = UINT64_MAX;
}  // namespace

ReplyLimit::ReplyLimit(uint64_t bytes) : previous_(reply_limit) { reply_limit = bytes; }
ReplyLimit::~ReplyLimit() { reply_limit = previous_; }

// A reply past the limit is refused as soon as that is known, without writing
// the rest; a failure's reply is written whole.
// A successful reply's large members may be written on several threads,
// leaving room in the body between their parts.
Reply json_response_with_origin(uint16_t status, const ReplyObject& object,
                                const std::optional<std::string>& origin) {
  std::string body;
  if (status >= 300) {
    object.write(body);
    return json_body_reply(status, std::move(body), origin);
  }
  std::vector<json::TextStretch> stretches;
  size_t at_least = 0;
  bool whole = true;
  {
    json::RoomyText roomy(body);
    if (reply_limit >= SIZE_MAX) {
      object.write(body);
    } else {
      json::WriteLimit limit(static_cast<size_t>(reply_limit));
      whole = object.write(body, &at_least);
    }
    stretches = roomy.stretches();
  }
  if (!whole) {
    body = std::string();
    return oversized_reply(at_least, reply_limit, origin);
  }
  Reply reply = json_body_reply(status, std::move(body), origin);
  reply.body_stretches = std::move(stretches);
  return reply;
}

size_t body_size(const Reply& reply) {
  if (reply.body_stretches.empty()) return reply.body.size();
  size_t size = 0;
  for (const auto& stretch : reply.body_stretches) size += stretch.size;
  return size;
}

std::string body_text(const Reply& reply) {
  if (reply.body_stretches.empty()) return reply.body;
  std::string text;
  text.reserve(body_size(reply));
  for (const auto& stretch : reply.body_stretches) {
    text.append(reply.body, stretch.offset, stretch.size);
  }
  return text;
}

Reply json_body_reply(uint16_t status, std::string body, const std::optional<std::string>& origin) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = cors_headers_for_origin(origin, kJsonContentType);
  return reply;
}

Reply error_reply(uint16_t status, std::string_view text,
                  const std::optional<std::string>& origin) {
  json::Value body;
  body["error"] = text;
  body["ok"] = false;
  return json_response_with_origin(status, body, origin);
}

Reply untrusted_origin_reply(std::string_view trimmed_origin) {
  return error_reply(403,
                     "Origin non autorizzata ('" + std::string(trimmed_origin) +
                         "'): accesso consentito esclusivamente da loopback locale o WebView " +
                         std::string(kWebViewName) + ".",
                     std::nullopt);
}

// A page whose domain was rebound to 127.0.0.1 sends its own host name and no
// Origin on same-origin requests, so the origin check alone would let it read
// every document.
Reply refused_host_reply(std::string_view host) {
  return error_reply(403,
                     "Host non autorizzato ('" + std::string(host) +
                         "'): il servizio risponde solo a 127.0.0.1 e localhost",
                     std::nullopt);
}

}  // namespace tavro::server
