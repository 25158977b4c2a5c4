// The assistant's routes: chat, the same chat as an event stream, and the
// provider probe. The service only reads the request record and writes back
// what the assistant answers. A chat may wait many seconds on a model
// endpoint, so it is made off the service thread; the assistant keeps no
// state and reads only the environment.
#include "core/server/route_handlers.h"

#include <memory>

#include "core/vorla/vorla.h"

namespace tavro::server {

namespace {

Reply stream_reply(std::vector<std::string> frames, const std::optional<std::string>& origin) {
  auto shared = std::make_shared<std::vector<std::string>>(std::move(frames));
  Reply reply;
  reply.status = 200;
  reply.headers = cors_headers_for_origin(origin, kEventStreamContentType);
  reply.headers.push_back({"Cache-Control", "no-cache, no-transform"});
  reply.headers.push_back({"X-Accel-Buffering", "no"});
  // One chunk per frame, so every frame ends on a chunk boundary.
  reply.stream = [shared](const ChunkSink& sink) {
    for (const auto& frame : *shared) {
      if (frame.empty()) continue;
      if (!sink(frame)) return;  // the client has gone: the rest is dropped
    }
  };
  return reply;
}

Reply deferred_reply(std::function<Reply()> make) {
  Reply reply;
  reply.deferred = std::move(make);
  return reply;
}

// The chat, with a provider that failed named on the service's error output.
vorla::VorlaChatResponse answer_chat(const vorla::VorlaChatRequest& chat) {
  vorla::VorlaChatResponse response = vorla::process_vorla_chat(chat);
  if (const auto& failure = response.provider_failure) {
    log_service_failure("assistant provider " + failure->provider +
                        " failed, the rule engine answered: " + failure->error);
  }
  return response;
}

}  // namespace

Reply vorla_chat_route(ServiceState&, const RouteRequest& request) {
  auto body = vorla::VorlaChatRequest::deserialize(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  return deferred_reply([chat = std::move(*body), origin = request.origin] {
    return json_response_with_origin(200, vorla::chat_response_value(answer_chat(chat)), origin);
  });
}

Reply vorla_stream_route(ServiceState&, const RouteRequest& request) {
  auto body = vorla::VorlaChatRequest::deserialize(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  return deferred_reply([chat = std::move(*body), origin = request.origin] {
    return stream_reply(vorla::sse_frames_for_response(answer_chat(chat)), origin);
  });
}

// The probe may wait on a remote gateway's connection, so it is made off the
// service thread like a chat.
Reply vorla_probe_route(ServiceState&, const RouteRequest& request) {
  return deferred_reply([origin = request.origin] {
    return json_response_with_origin(200, vorla::build_vorla_probe_report(), origin);
  });
}

}  // namespace tavro::server
