// Replies of the document service: the origin rule, the CORS header set and
// the JSON reply envelope that every route answers through.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"
#include "core/util/json_bind.h"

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
  std::vector<Header> headers = {};  // sent in this order; the HTTP layer adds only the framing
  std::string body = {};
  // When set, the body is produced piece by piece and sent chunked.
  std::function<void(const ChunkSink&)> stream = {};
  // When set, the real reply is made by this on a worker thread, and the
  // service answers other requests meanwhile (a chat may wait long on a model
  // endpoint). It must touch nothing that other requests change.
  std::function<Reply()> deferred = {};
  // When set, the body's text is these stretches of `body`, in order: a large
  // document written on several threads leaves unwritten room between them
  // (json::RoomyText). Otherwise the text is `body` whole.
  std::vector<json::TextStretch> body_stretches = {};
};

// The size of a reply's body text, and the text itself in one piece.
size_t body_size(const Reply& reply);
std::string body_text(const Reply& reply);

// Writes one member's value as JSON text at the end of a reply body.
using JsonWriter = std::function<void(std::string& out)>;

// A reply object whose large members (a document's model, a file's Base64
// text) are written straight into the body when the reply is built, and
// whose small members are values. The body has the bytes of the same object
// built as a value tree: members in byte order of their names at every depth.
class ReplyObject {
 public:
  // A small member; replaces a member of that name.
  json::Value& operator[](std::string_view key);
  // A member written by `write` when the reply is built; whatever it reads
  // must live until then. Replaces a member of that name.
  void set_writer(std::string_view key, JsonWriter write, size_t size_hint = 0);
  // A record written as sorted JSON; it must live until the reply is built.
  template <class T>
  void set_record(std::string_view key, const T& record) {
    set_writer(key, [&record](std::string& out) { json::write_json(out, record); });
  }
  // The Base64 text of `bytes`, which must live until the reply is built.
  void set_base64(std::string_view key, std::string_view bytes);

  // False when the text passed the write limit in effect (json::WriteLimit)
  // and was left unfinished; `at_least` is then a size the whole would reach.
  bool write(std::string& out, size_t* at_least = nullptr) const;
  std::string to_string() const;

 private:
  struct Member {
    json::Value value;
    JsonWriter write;       // set: written by it instead of `value`
    size_t exact_size = 0;  // when known beforehand, the size `write` adds
  };
  std::map<std::string, Member, std::less<>> members_;
  size_t size_hint_ = 0;
  // Of that, what the members of no exact size guessed: a document's model,
  // which may be written in parts (json::RoomyText).
  size_t guessed_ = 0;
};

// While one lives on this thread, a successful reply written from a
// ReplyObject stops as soon as its text passes `bytes` and is refused whole
// with the 413 of oversized_reply, the rest never written.
class ReplyLimit {
 public:
  explicit ReplyLimit(uint64_t bytes);
  ~ReplyLimit();
  ReplyLimit(const ReplyLimit&) = delete;
  ReplyLimit& operator=(const ReplyLimit&) = delete;

 private:
  uint64_t previous_;
};

// The pages that may use the service: its own origin (the front end it
// serves, which is also what the desktop's web view shows), on the port it
// listens on, and the front-end development server's origin while the
// development mode is on. A page from any other port of this machine is
// another program's, maybe another account's, and is refused.
struct TrustedOrigins {
  uint16_t port = 4399;
  bool development = false;
};
bool is_trusted_loopback_origin(std::string_view origin, const TrustedOrigins& trusted);
// The Host values the service answers to, for the port it listens on.
bool is_allowed_host(std::string_view host, uint16_t port);

std::vector<Header> cors_headers_for_origin(const std::optional<std::string>& origin,
                                            std::string_view content_type);
Reply json_response_with_origin(uint16_t status, const json::Value& value,
                                const std::optional<std::string>& origin);
Reply json_response_with_origin(uint16_t status, const ReplyObject& object,
                                const std::optional<std::string>& origin);
// A body that is already JSON text.
Reply json_body_reply(uint16_t status, std::string body, const std::optional<std::string>& origin);
// {"error": text, "ok": false} with the given status.
Reply error_reply(uint16_t status, std::string_view text, const std::optional<std::string>& origin);

// The 403 for an untrusted origin, built without the origin headers.
Reply untrusted_origin_reply(std::string_view trimmed_origin);
Reply refused_host_reply(std::string_view host);

}  // namespace tavro::server
