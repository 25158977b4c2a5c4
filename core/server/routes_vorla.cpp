// The assistant's routes: chat, the same chat as an event stream, and the
// provider probe. The service only reads the request record and writes back
// what the assistant answers.
#include "core/server/route_handlers.h"

#include <memory>

#include "core/vorla/vorla.h"

namespace tavro::server {

Reply vorla_chat_route(ServiceState&, const RouteRequest& request) {
  auto body = vorla::VorlaChatRequest::deserialize(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  return json_response_with_origin(200, vorla::chat_response_value(vorla::process_vorla_chat(*body)),
                                   request.origin);
}

Reply vorla_probe_route(ServiceState&, const RouteRequest& request) {
  return json_response_with_origin(200, vorla::build_vorla_probe_report(), request.origin);
}

Reply vorla_stream_route(ServiceState&, const RouteRequest& request) {
  auto body = vorla::VorlaChatRequest::deserialize(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  // The whole answer is made first; the frames then go out one chunk each.
  auto frames = std::make_shared<std::vector<std::string>>(vorla::build_vorla_sse_frames(*body));
  Reply reply;
  reply.status = 200;
  reply.headers = cors_headers_for_origin(request.origin, kEventStreamContentType);
  reply.headers.push_back({"Cache-Control", "no-cache, no-transform"});
  reply.headers.push_back({"X-Accel-Buffering", "no"});
  reply.stream = [frames](const ChunkSink& sink) {
    for (const auto& frame : *frames) {
      if (frame.empty()) continue;
      if (!sink(frame)) return;  // the client has gone: the rest is dropped
    }
  };
  return reply;
}

}  // namespace tavro::server
