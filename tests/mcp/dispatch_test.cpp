// Requests to replies, written compactly as the transport writes them.
#include <gtest/gtest.h>

#include <string>

#include "core/mcp/mcp.h"

namespace tavro::mcp {
namespace {

// The reply as the transport writes it.
std::string reply_to(std::string_view request) {
  auto value = json::parse(request);
  EXPECT_TRUE(value.has_value()) << request;
  if (!value) return "<bad request>";
  auto reply = handle_mcp_jsonrpc_text(request, *value);
  return reply ? *reply : "<none>";
}

std::string invalid(std::string_view id, std::string_view why) {
  return R"({"error":{"code":-32600,"message":"Invalid Request: )" + std::string(why) +
         R"("},"id":)" + std::string(id) + R"(,"jsonrpc":"2.0"})";
}

TEST(McpDispatch, MethodsIdsAndNotifications) {
  const std::string init_result =
      R"({"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2024-11-05","serverInfo":{"name":"tavro-mcp","title":")" +
      std::string(kServerTitle) + R"(","version":"3.0.0"}})";
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
       R"({"id":1,"jsonrpc":"2.0","result":)" + init_result + "}"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":5}})",
       R"({"id":1,"jsonrpc":"2.0","result":)" + init_result + "}"},
      {R"({"jsonrpc":"2.0","id":null,"method":"initialize","params":{"protocolVersion":""}})",
       R"({"id":null,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"","serverInfo":{"name":"tavro-mcp","title":")" +
           std::string(kServerTitle) + R"(","version":"3.0.0"}}})"},
      {R"({"jsonrpc":"2.0","method":"initialize"})", "<none>"},
      {R"({"jsonrpc":"2.0","id":4,"method":"notifications/initialized"})", "<none>"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})", "<none>"},
      {R"({"jsonrpc":"2.0","id":"","method":"ping"})", R"({"id":"","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
       R"({"id":2,"jsonrpc":"2.0","result":{"resources":[]}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})",
       R"({"id":2,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Tavro MCP error: Unknown Tavro MCP tool: ","type":"text"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"Tavro_write_read"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Tavro MCP error: Unknown Tavro MCP tool: Tavro_write_read","type":"text"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"tavro_write_read","arguments":null}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Tavro MCP error: Missing required string parameter 'path'","type":"text"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"tavro_convert_format","arguments":{"source_path":"a.docx","target_path":"b.xlsx"}}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Tavro MCP error: Unsupported format conversion pair: a.docx -> b.xlsx","type":"text"}],"isError":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_to(c.in), c.out) << c.in;
}

// Messages that are no JSON-RPC 2.0 request get an answer naming why, a
// notification included; a batch is refused whole.
TEST(McpDispatch, InvalidRequests) {
  const std::string batch = "a batch (JSON array) is not supported; send one request per message";
  const std::string version = R"(member 'jsonrpc' must be \"2.0\")";
  const std::string method = "member 'method' must be a string";
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"{}", invalid("null", version)},
      {R"({"jsonrpc":"2.0"})", invalid("null", method)},
      {R"({"jsonrpc":"2.0","id":7})", invalid("7", method)},
      {R"({"jsonrpc":"2.0","id":7,"method":5})", invalid("7", method)},
      {R"({"jsonrpc":"2.0","id":7,"method":null})", invalid("7", method)},
      {R"({"jsonrpc":"1.0","id":7,"method":"ping"})", invalid("7", version)},
      {R"({"jsonrpc":2.0,"id":7,"method":"ping"})", invalid("7", version)},
      {R"({"id":7,"method":"ping"})", invalid("7", version)},
      {R"({"method":"notifications/initialized"})", invalid("null", version)},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
       invalid("null", batch)},
      {"[]", invalid("null", batch)},
      {R"("ping")", invalid("null", "a request is a JSON object")},
      {"5", invalid("null", "a request is a JSON object")},
      {"null", invalid("null", "a request is a JSON object")},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_to(c.in), c.out) << c.in;
}

// The id comes back as the request wrote it, whatever a number reader
// would make of it.
TEST(McpDispatch, IdsComeBackAsWritten) {
  const char* ids[] = {
      "18446744073709551616",  // 2^64: no 64-bit integer holds it
      "18446744073709551615",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "1e3",
      "1E+3",
      "1.50",
      "-0",
      "0.1",
      "1.5",
      R"("")",
      R"("abc")",
      R"("\u00e9\n")",
      R"("é")",
      "null",
      "true",
      R"([1,{"b":2,"a":1}])",
  };
  for (const char* id : ids) {
    const std::string request =
        R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"ping"})";
    EXPECT_EQ(reply_to(request), R"({"id":)" + std::string(id) + R"(,"jsonrpc":"2.0","result":{}})")
        << id;
  }
  // White space between the tokens of an id is left out; a name given twice
  // keeps its last value, as the reader keeps it.
  EXPECT_EQ(reply_to(R"({"jsonrpc":"2.0","id": [ 1 , "a b" ] ,"method":"ping"})"),
            R"({"id":[1,"a b"],"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(reply_to(R"({"id":1,"jsonrpc":"2.0","id":2e0,"method":"ping"})"),
            R"({"id":2e0,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(
      reply_to(R"({"jsonrpc":"1.0","id":1e3,"method":"ping"})"),
      R"({"error":{"code":-32600,"message":"Invalid Request: member 'jsonrpc' must be \"2.0\""},"id":1e3,"jsonrpc":"2.0"})");
}

TEST(McpDispatch, FailedCallHasNoStructuredContent) {
  auto value = json::parse(
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"tavro_sheet_batch",)"
      R"("arguments":{"path":"","commands":[]}}})");
  ASSERT_TRUE(value.has_value());
  // The empty path cannot be written: an error result without structured content.
  auto reply = handle_mcp_jsonrpc_value(*value);
  ASSERT_TRUE(reply.has_value());
  const json::Value* result = reply->get("result");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->get("structuredContent"), nullptr);
  EXPECT_EQ(*result->get("isError"), json::Value(true));

  json::Value sample;
  sample["b"] = json::Array{};
  sample["a"]["x"] = 1;
  EXPECT_EQ(json::to_pretty_string(sample), "{\n  \"a\": {\n    \"x\": 1\n  },\n  \"b\": []\n}");
}

TEST(McpCatalogue, TenToolsInOrderWithTheirSchemas) {
  const json::Value tools = list_mcp_tools();
  ASSERT_TRUE(tools.is_array());
  const auto& list = *tools.if_array();
  const char* names[] = {"tavro_inspect_package", "tavro_sanitize_dlp",
                         "tavro_write_read",      "tavro_write_create_or_update",
                         "tavro_sheet_read",      "tavro_sheet_batch",
                         "tavro_deck_read",       "tavro_deck_create_or_add_slide",
                         "tavro_export_pdf",      "tavro_convert_format"};
  ASSERT_EQ(list.size(), std::size(names));
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(*list[i].get("name"), json::Value(names[i]));
    const json::Value& schema = *list[i].get("inputSchema");
    EXPECT_EQ(*schema.get("type"), json::Value("object"));
    const size_t required = schema.get("required")->if_array()->size();
    const std::string name = names[i];
    const bool two = name == "tavro_sheet_batch" || name == "tavro_deck_create_or_add_slide" ||
                     name == "tavro_convert_format";
    EXPECT_EQ(required, two ? 2u : 1u) << name;
    EXPECT_EQ(list[i].if_object()->size(), 3u);
  }
  const std::string write = json::to_string(*list[3].get("inputSchema"));
  EXPECT_EQ(
      write.substr(0, write.find("\"required\"")),
      R"({"properties":{"append":{"description":"If true and file exists, appends blocks instead of replacing.","type":"boolean"},)"
      R"("author":{"type":"string"},"footer_text":{"type":"string"},"header_text":{"type":"string"},)"
      R"("paragraphs":{"description":"Array of strings or objects { style: 'h1'|'h2'|'h3'|'normal'|'bullet'|'ordered'|'quote'|'code', text: string, bold?: boolean }","items":{},"type":"array"},)"
      R"("path":{"description":"Destination .docx or .odt path.","type":"string"},)"
      R"("table":{"description":"Optional 2D array of strings (rows x cols) to append as a structured table.","items":{"items":{"type":"string"},"type":"array"},"type":"array"},)"
      R"("title":{"type":"string"}},)");
  EXPECT_EQ(json::to_string(
                *list[5].get("inputSchema")->get("properties")->get("commands")->get("items")),
            R"({"type":"object"})");
  EXPECT_EQ(json::to_string(*list[7].get("inputSchema")->get("properties")->get("bullets")),
            R"({"items":{"type":"string"},"type":"array"})");
  EXPECT_EQ(json::to_string(*list[7].get("inputSchema")->get("properties")->get("append")),
            R"({"type":"boolean"})");
  EXPECT_EQ(list_mcp_tools(), tools);
}

}  // namespace
}  // namespace tavro::mcp
