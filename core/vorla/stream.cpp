// A finished answer as server-sent events: meta, the reply in delta pieces,
// the tool calls, done.
#include "core/vorla/vorla.h"

#include "core/util/unicode.h"

namespace tavro::vorla {

namespace {

// A piece closes at the first space or line feed once it holds this many
// characters.
constexpr size_t kPieceCharacters = 14;

// The data goes out as one "data:" line, so it must hold no raw line feed. The blank line at the
// end is what makes the client dispatch the event.
std::string frame(std::string_view event, std::string_view data) {
  std::string out = "event: ";
  out += event;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
  return out;
}

}  // namespace

// Joined in order, the pieces give the reply back unchanged. The count is of decoded characters,
// not bytes, so no cut falls inside a multi-byte one. "Hello wonderful world" gives "Hello
// wonderful " and "world": the first space is only character 6, the second is character 16. A long
// run without a space or line feed stays in one piece.
std::vector<std::string> split_reply_pieces(std::string_view reply) {
  std::vector<std::string> pieces;
  std::string current;
  size_t count = 0;
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t begin = pos;
    char32_t c = decode_utf8(reply, pos);
    current.append(reply.substr(begin, pos - begin));
    ++count;
    if ((c == U' ' || c == U'\n') && count >= kPieceCharacters) {
      pieces.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before reuse.
      current.clear();
      count = 0;
    }
  }
  // The tail may be shorter than the minimum; an empty reply gives no pieces at all.
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::vector<std::string> sse_frames_for_response(const VorlaChatResponse& response) {
  std::vector<std::string> frames;
  json::Value meta;
  meta["model"] = response.model;
  meta["provider"] = response.provider;
  json::Value steps = json::Array{};
  for (const auto& step : response.reasoning_steps) steps.push_back(step);
  meta["reasoning_steps"] = std::move(steps);
  frames.push_back(frame("meta", json::to_string(meta)));
  for (auto& piece : split_reply_pieces(response.reply_markdown)) {
    json::Value delta;
    delta["delta"] = std::move(piece);
    frames.push_back(frame("delta", json::to_string(delta)));
  }
  // No event is sent for an empty list.
  if (!response.tool_calls.empty()) {
    json::Value calls;
    calls["tool_calls"] = json::to_value(response.tool_calls);
    frames.push_back(frame("tool_calls", json::to_string(calls)));
  }
  // Carries the whole response again, so it has to come last.
  frames.push_back(frame("done", chat_response_ordered_json(response)));
  return frames;
}

// The chat runs to its end before the first frame is built.
std::vector<std::string> build_vorla_sse_frames(const VorlaChatRequest& request) {
  return sse_frames_for_response(process_vorla_chat(request));
}

std::string build_vorla_sse_stream_payload(const VorlaChatRequest& request) {
  std::string out;
  for (const auto& f : build_vorla_sse_frames(request)) out += f;
  return out;
}

}  // namespace tavro::vorla
