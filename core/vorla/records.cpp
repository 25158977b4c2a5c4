#include "core/vorla/vorla.h"

namespace tavro::vorla {

std::string default_workspace() { return "docx"; }

Result<VorlaChatRequest> VorlaChatRequest::deserialize(std::string_view body) {
  return json::from_json<VorlaChatRequest>(body);
}

json::Value chat_response_value(const VorlaChatResponse& response) {
  return json::to_value(response);
}

std::string chat_response_ordered_json(const VorlaChatResponse& response) {
  return json::to_ordered_json(response);
}

json::Value tool_call_value(const VorlaToolCall& call) { return json::to_value(call); }

std::string tool_call_ordered_json(const VorlaToolCall& call) {
  return json::to_ordered_json(call);
}

// The binder reads text; a parsed value is written back compactly, which
// keeps every member and type, and read from that.
Result<std::vector<VorlaToolCall>> read_tool_calls(const json::Value& value) {
  return json::from_json<std::vector<VorlaToolCall>>(json::to_string(value));
}

}  // namespace tavro::vorla
