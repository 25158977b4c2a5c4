// JSON-RPC dispatch: one parsed request to its reply, or to nothing for a
// notification. Every request is answered from its own content alone.
#include "core/mcp/mcp.h"

namespace tavro::mcp {

namespace {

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

json::Value tool_call_result(const json::Value& request, const McpOptions& options) {
  const json::Value* name = param(request, "name");
  const std::string tool =
      name != nullptr && name->is_string() ? *name->if_string() : std::string();
  const json::Value* given = param(request, "arguments");
  const json::Value arguments = given != nullptr ? *given : json::Value(json::Object{});
  auto outcome = execute_mcp_tool(tool, arguments, options);
  json::Value result;
  if (outcome) {
    result["content"] = text_content(json::to_pretty_string(*outcome));
    result["isError"] = false;
    result["structuredContent"] = std::move(*outcome);
  } else {
    result["content"] = text_content("Tavro MCP error: " + outcome.error());
    result["isError"] = true;
  }
  return result;
}

}  // namespace

std::optional<json::Value> handle_mcp_jsonrpc_value(const json::Value& request,
                                                    const McpOptions& options) {
  const json::Value* method_value = request.get("method");
  const std::string method =
      method_value != nullptr && method_value->is_string() ? *method_value->if_string() : "";
  const json::Value* id = request.get("id");
  if (id == nullptr) return std::nullopt;  // also every request that is no object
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
  json::Value reply;
  reply["error"]["code"] = kMethodNotFound;
  reply["error"]["message"] = "Method not found: " + method;
  reply["id"] = *id;
  reply["jsonrpc"] = "2.0";
  return reply;
}

}  // namespace tavro::mcp
