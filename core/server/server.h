// The document service: the loopback HTTP service that the front end and the
// desktop program talk to. This module owns the request loop, the origin and
// CORS rules, the JSON replies, the route table, the static front-end files,
// the request records, the unsaved-documents flag, the start-up document and
// the command-line document argument. The operations behind the document
// routes belong to their own modules.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace tavro::server {

inline constexpr std::string_view kServiceAddress = "127.0.0.1:4399";
inline constexpr std::string_view kTagline = "Office Document Runtime";
inline constexpr std::string_view kVersionLine =
    "tavro-server 3.0.0 (Tavro by Quenmar - Office Document Runtime)";
// The one-word name of the engine in the bind error.
inline constexpr std::string_view kEngineLabel = "Loom";
// The desktop web view's framework, named in the refusal of an origin.
inline constexpr std::string_view kWebViewName = "tauri";
// The development mode: with this variable "1" in the environment the desktop
// window opens the front-end development server, and the service (the
// desktop's own, which shares its environment, or a console one started
// with it) trusts that server's origin as well.
inline constexpr std::string_view kDevelopmentVariable = "TAVRO_DESKTOP_DEV";
inline constexpr std::string_view kDevelopmentOrigin = "http://localhost:5173";

// Limits of the HTTP layer. A request body beyond the cap answers 413, and so
// does a document reply beyond it: whatever the service hands out can be
// posted back under the same cap. TAVRO_MAX_BODY_BYTES changes it.
inline constexpr uint64_t kDefaultMaxBodyBytes = uint64_t{1} << 30;
inline constexpr uint32_t kMaxHeaderBytes = 64 * 1024;
// Open connections at once. At the cap a new connection takes the place of
// the oldest one still waiting for or sending its request head (an idle
// kept-alive one counts), so a client that sends its request at once always
// gets in; when every connection is busy with a request the new one gets 503.
inline constexpr uint32_t kMaxOpenConnections = 256;
// A request head must arrive whole within kHeadTimeoutSecs of its first
// byte; a connection may wait kIdleTimeoutSecs for that first byte.
inline constexpr int kHeadTimeoutSecs = 5;
inline constexpr int kIdleTimeoutSecs = 120;
// A body must arrive at kMinBodyBytesPerSec once its first kBodyGraceSecs
// have passed, measured over each following stretch of kBodyGraceSecs (a fast
// start does not pay for a stall); a slower one gets 408.
inline constexpr int kBodyGraceSecs = 10;
inline constexpr uint64_t kMinBodyBytesPerSec = 64 * 1024;
// Seconds a client may take to read a reply.
inline constexpr int kWriteTimeoutSecs = 300;
// The bytes that the request bodies being received may hold together (never
// less than the body limit). A body takes room as its buffer grows with the
// bytes that came, whatever length it declares, so a client that declares a
// large body and sends it slowly holds only what it sent. A body whose
// growth finds no room is not read further while it waits for room, up to
// kBodyBudgetWaitSecs, then gets 503 with Retry-After. Bodies up to
// kUnbudgetedBodyBytes are not counted.
inline constexpr uint64_t kDefaultBodyBudgetBytes = uint64_t{2} << 30;
inline constexpr int kBodyBudgetWaitSecs = 30;
inline constexpr uint64_t kUnbudgetedBodyBytes = 64 * 1024;
// The Retry-After of every 503 the service gives when it is busy.
inline constexpr int kRetryAfterSecs = 5;
// Asked to stop (SIGINT, SIGTERM, the desktop's close), the service answers
// the requests in flight for up to this long; what is still being answered
// then gets 503, which has kStopReplySecs to go out.
inline constexpr int kStopGraceSecs = 10;
inline constexpr int kStopReplySecs = 1;
// After a refusal that leaves a body unread, this much of it is read off (for
// at most this long) so that the client sees the reply.
inline constexpr uint64_t kMaxDrainBytes = uint64_t{64} << 20;
inline constexpr int kDrainTimeoutSecs = 5;
// Requests are served on this many workers at once: the machine's cores, at
// least kMinRequestWorkers.
inline constexpr uint32_t kMinRequestWorkers = 4;
uint32_t request_worker_count();
// Deferred replies (chats waiting on a model endpoint) are made on workers of
// their own, this many at once; up to kMaxQueuedDeferredReplies more wait
// for one, and a chat beyond those gets 503 with Retry-After.
inline constexpr uint32_t kMaxDeferredReplies = 4;
inline constexpr uint32_t kMaxQueuedDeferredReplies = 16;
// Memory freed by one request is kept, up to this much, for the next one (a
// document opened is soon saved), and handed back once no request has been
// in flight for this long.
inline constexpr size_t kKeptFreeMemoryBytes = size_t{256} << 20;
inline constexpr int kKeptMemoryIdleSecs = 30;
// Bodies and replies from this size on keep their buffer for the next body.
inline constexpr size_t kMinKeptBufferBytes = size_t{1} << 20;

struct ServiceOptions {
  std::string address = std::string(kServiceAddress);
  std::optional<std::string> startup_document;
  // Why the command line named no document to open, when it named something
  // (refused_document_arg); the page shown without a front end says it.
  std::optional<std::string> startup_refusal;
  // Set by the desktop program: a port that another process holds makes the
  // service return success quietly.
  bool ignore_bind_failure = false;
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;
};

// The variables the service reads, checked before it starts: the body limit
// goes into `options`, and the first variable whose value cannot be used
// (TAVRO_MAX_BODY_BYTES, TAVRO_HEAP_LARGE_PAGES, TAVRO_DATA_DIR and the data
// folder it names, TAVRO_TTF_PATH, the assistant's endpoint addresses) is the
// error, naming it, its value and what it takes.
Status apply_service_environment(ServiceOptions& options);

// Binds, prints the banner and serves requests on the calling thread and the
// request workers. Before it binds it removes what a killed run left behind
// (see workspace::remove_crash_leftovers) and seeds the samples. Returns only
// when it cannot bind (the bind error, or success with ignore_bind_failure) or
// when the listener ends.
Status start_tavro_http_server(const ServiceOptions& options);
Status start_tavro_http_server(std::string_view address,
                               std::optional<std::string> startup_document,
                               bool ignore_bind_failure);

// Asks the service that this process runs (or is starting) to stop as
// kStopGraceSecs says; start_tavro_http_server then returns success. May be
// called from any thread, a signal watcher's say, and more than once.
void stop_tavro_http_server();

// The unsaved-documents flag, read by the desktop's close guard from its
// window thread.
bool has_unsaved_dirty_tabs();
void set_unsaved_dirty_tabs(bool dirty);

// The first argument after the program's own path that names an existing
// document (a path or a tavro:// link), as a canonical path.
std::optional<std::string> extract_cli_document_arg(std::span<const std::string> args);
// When no argument names a document but one was meant to ("No document to
// open at start: {first} is not an existing .docx, ... file"), nullopt when
// none was given or one names a document.
std::optional<std::string> refused_document_arg(std::span<const std::string> args);
std::string percent_decode_uri_path(std::string_view text);

}  // namespace tavro::server
