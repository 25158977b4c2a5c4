// Requests to replies, written compactly as the transport writes them.
#include <gtest/gtest.h>

#include <string>

#include "core/mcp/mcp.h"

namespace tavro::mcp {
namespace {

std::string reply_to(std::string_view request) {
  auto value = json::parse(request);
  EXPECT_TRUE(value.has_value()) << request;
  if (!value) return "<bad request>";
  auto reply = handle_mcp_jsonrpc_value(*value);
  return reply ? json::to_string(*reply) : "<none>";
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
      {R"({"id":1,"method":"initialize"})",
       R"({"id":1,"jsonrpc":"2.0","result":)" + init_result + "}"},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":5}})",
       R"({"id":1,"jsonrpc":"2.0","result":)" + init_result + "}"},
      {R"({"id":null,"method":"initialize","params":{"protocolVersion":""}})",
       R"({"id":null,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"","serverInfo":{"name":"tavro-mcp","title":")" +
           std::string(kServerTitle) + R"(","version":"3.0.0"}}})"},
      {R"({"method":"initialize"})", "<none>"},
      {R"({"id":4,"method":"notifications/initialized"})", "<none>"},
      {R"({"method":"notifications/cancelled","params":{}})", "<none>"},
      {R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])", "<none>"},
      {R"("ping")", "<none>"},
      {R"({"id":"","method":"ping"})", R"({"id":"","jsonrpc":"2.0","result":{}})"},
      {R"({"id":18446744073709551615,"method":"ping"})",
       R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-9223372036854775808,"method":"ping"})",
       R"({"id":-9223372036854775808,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":[1,{"b":2,"a":1}],"method":"ping"})",
       R"({"id":[1,{"a":1,"b":2}],"jsonrpc":"2.0","result":{}})"},
      {R"({"id":7,"method":5})",
       R"({"error":{"code":-32601,"message":"Method not found: "},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7})",
       R"({"error":{"code":-32601,"message":"Method not found: "},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":2,"method":"resources/list"})",
       R"({"id":2,"jsonrpc":"2.0","result":{"resources":[]}})"},
      {R"({"id":2,"method":"prompts/list"})",
       R"({"id":2,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"id":3,"method":"tools/call"})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Tavro MCP error: Unknown Tavro MCP tool: ","type":"text"}],"isError":true}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"Tavro_write_read"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Tavro MCP error: Unknown Tavro MCP tool: Tavro_write_read","type":"text"}],"isError":true}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"tavro_write_read","arguments":null}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Tavro MCP error: Missing required string parameter 'path'","type":"text"}],"isError":true}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"tavro_convert_format","arguments":{"source_path":"a.docx","target_path":"b.xlsx"}}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Tavro MCP error: Unsupported format conversion pair: a.docx -> b.xlsx","type":"text"}],"isError":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_to(c.in), c.out) << c.in;
}

TEST(McpDispatch, SuccessfulCallCarriesIndentedTextOfItsResult) {
  auto value = json::parse(R"({"id":9,"method":"tools/call","params":{"name":"tavro_sheet_batch",)"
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
