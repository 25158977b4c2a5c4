// JSON-RPC dispatch: one parsed request to its reply, or to nothing for a
// notification. Every request is answered from its own content alone.
#include "core/mcp/mcp.h"

#include "core/mcp/tools.h"

namespace tavro::mcp {

namespace {

constexpr int64_t kInvalidRequest = -32600;
constexpr int64_t kMethodNotFound = -32601;

// The value at params/<name>, or nullptr.
const json::Value* param(const json::Value& request, std::string_view name) {
  const json::Value* params = request.get("params");
  return params == nullptr ? nullptr : params->get(name);
}

json::Value success(const json::Value& id, json::Value result) {
  json::Value reply;
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  reply["result"] = std::move(result);
  return reply;
}

json::Value error_reply(const json::Value& id, int64_t code, std::string message) {
  json::Value reply;
  reply["error"]["code"] = code;
  reply["error"]["message"] = std::move(message);
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  return reply;
}

// Why a message is no JSON-RPC 2.0 request, or nothing when it is one. A
// batch is refused whole: the protocol versions this server speaks send one
// request per message, and answering each element would run the tools of a
// form no client of them sends.
std::optional<std::string> invalid_request(const json::Value& request) {
  if (request.is_array()) {
    return "Invalid Request: a batch (JSON array) is not supported; send one request per message";
  }
  if (!request.is_object()) return "Invalid Request: a request is a JSON object";
  const json::Value* version = request.get("jsonrpc");
  if (version == nullptr || version->if_string() == nullptr || *version->if_string() != "2.0") {
    return "Invalid Request: member 'jsonrpc' must be \"2.0\"";
  }
  const json::Value* method = request.get("method");
  if (method == nullptr || !method->is_string()) {
    return "Invalid Request: member 'method' must be a string";
  }
  return std::nullopt;
}

json::Value initialize_result(const json::Value& request) {
  const json::Value* asked = param(request, "protocolVersion");
  json::Value result;
  result["protocolVersion"] =
      asked != nullptr && asked->is_string() ? *asked : json::Value(kDefaultProtocolVersion);
  result["capabilities"]["tools"]["listChanged"] = false;
  result["serverInfo"]["name"] = kServerName;
  result["serverInfo"]["title"] = kServerTitle;
  result["serverInfo"]["version"] = kServerVersion;
  return result;
}

json::Value text_content(std::string text) {
  json::Value item;
  item["text"] = std::move(text);
  item["type"] = "text";
  json::Value content = json::Array{};
  content.push_back(std::move(item));
  return content;
}

json::Value error_result(std::string text) {
  json::Value result;
  result["content"] = text_content("Tavro MCP error: " + text);
  result["isError"] = true;
  return result;
}

json::Value tool_call_result(const json::Value& request, const McpOptions& options) {
  const json::Value* name = param(request, "name");
  const std::string tool =
      name != nullptr && name->is_string() ? *name->if_string() : std::string();
  const json::Value* given = param(request, "arguments");
  const json::Value arguments = given != nullptr ? *given : json::Value(json::Object{});
  auto outcome = execute_mcp_tool(tool, arguments, options);
  if (!outcome) return error_result(outcome.error());
  // Compact text: every client reads it, and a model pays for each byte. It
  // goes once: structured content is optional where a tool declares no
  // output schema (none does), and a copy of it would double every reply.
  std::string text = json::to_string(*outcome);
  const size_t reply_bytes = json_string_bytes(text) + kReplyEnvelopeBytes;
  if (reply_bytes > kMaxReplyBytes) {
    return error_result("reply too large: " + tool + " gave " + std::to_string(reply_bytes) +
                        " bytes, above kMaxReplyBytes (" + std::to_string(kMaxReplyBytes) +
                        " bytes); the result was not sent");
  }
  json::Value result;
  result["content"] = text_content(std::move(text));
  result["isError"] = false;
  return result;
}

}  // namespace

std::optional<json::Value> handle_mcp_jsonrpc_value(const json::Value& request,
                                                    const McpOptions& options) {
  const json::Value* id = request.get("id");
  if (auto invalid = invalid_request(request)) {
    // The id, when the request has one, so that the client can tell which
    // request was refused.
    return error_reply(id != nullptr ? *id : json::Value(), kInvalidRequest, std::move(*invalid));
  }
  const std::string& method = *request.get("method")->if_string();
  if (id == nullptr) return std::nullopt;  // a notification
  if (method.starts_with("notifications/")) return std::nullopt;

  if (method == "initialize") return success(*id, initialize_result(request));
  if (method == "ping") return success(*id, json::Object{});
  if (method == "tools/list") {
    json::Value result;
    result["tools"] = list_mcp_tools();
    return success(*id, std::move(result));
  }
  if (method == "tools/call") return success(*id, tool_call_result(request, options));
  if (method == "resources/list") {
    json::Value result;
    result["resources"] = json::Array{};
    return success(*id, std::move(result));
  }
  if (method == "prompts/list") {
    json::Value result;
    result["prompts"] = json::Array{};
    return success(*id, std::move(result));
  }
  return error_reply(*id, kMethodNotFound, "Method not found: " + method);
}

std::optional<std::string> handle_mcp_jsonrpc_text(std::string_view text,
                                                   const json::Value& request,
                                                   const McpOptions& options) {
  auto reply = handle_mcp_jsonrpc_value(request, options);
  if (!reply) return std::nullopt;
  const std::optional<std::string> id_text =
      request.get("id") != nullptr ? json::member_text(text, "id") : std::nullopt;
  // The members in byte order, as the compact writer puts them, with the id
  // as the request wrote it.
  std::string out = "{";
  for (const auto& [name, value] : *reply->if_object()) {
    if (out.size() > 1) out.push_back(',');
    json::write_escaped_string(out, name);
    out.push_back(':');
    if (name == "id" && id_text) {
      out += *id_text;
    } else {
      json::write_compact(out, value);
    }
  }
  out.push_back('}');
  return out;
}

}  // namespace tavro::mcp
