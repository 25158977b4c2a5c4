// The chat request reader's texts and defaults, the tool-call reader, and the
// two key orders the records are written in.
#include <gtest/gtest.h>

#include "core/util/json.h"
#include "core/vorla/vorla.h"

namespace tavro::vorla {
namespace {

// An object is matched by key and an array by position. The array form makes the field order part
// of the format: prompt, active_workspace, a nullable third, then effort. A field inserted among
// them would shift what existing callers send.
TEST(ChatRequest, ReadsObjectAndArrayForms) {
  auto minimal = VorlaChatRequest::deserialize(R"({"prompt":"x"})");
  ASSERT_TRUE(minimal) << minimal.error();
  VorlaChatRequest expected;
  expected.prompt = "x";
  EXPECT_EQ(*minimal, expected);
  // The literal is checked besides the comparison above, because a changed default would alter
  // both sides of that comparison and pass unnoticed.
  EXPECT_EQ(minimal->active_workspace, "docx");

  // Keys are case-sensitive, so "Prompt" is skipped as unknown and the empty "prompt" is the one
  // that counts. Null leaves docx_title unset, and " Pro " keeps its spaces.
  auto full = VorlaChatRequest::deserialize(
      R"({"theme":{"a":[1,2,{"b":null}]},"Prompt":"no","prompt":"","docx_title":null,"docx_words":12,)"
      R"("memories":["a","b"],"xlsx_sheets":[],"model_tier":" Pro ","pptx_slides_count":18446744073709551615})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->prompt, "");
  EXPECT_FALSE(full->docx_title);
  EXPECT_EQ(full->docx_words, 12u);
  EXPECT_EQ(full->memories, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full->model_tier, " Pro ");
  // The largest 64-bit value has to be read as an integer; going through a double would round it
  // up to 2^64.
  EXPECT_EQ(full->pptx_slides_count, UINT64_MAX);

  auto positional = VorlaChatRequest::deserialize(R"(["hello"])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->prompt, "hello");
  EXPECT_EQ(positional->active_workspace, "docx");
  auto two = VorlaChatRequest::deserialize(R"(["hello","xlsx",null,"fast"])");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->active_workspace, "xlsx");
  EXPECT_EQ(two->effort, "fast");
  // White space after the closing brace is accepted, whereas any other character there is refused
  // in the next test.
  EXPECT_TRUE(VorlaChatRequest::deserialize("{\"prompt\":\"x\"} \n\t"));
}

// Columns count from 1 and mark where reading stopped. A missing field is reported at the closing
// brace (column 14 for the 14-byte object), a duplicate at the end of the second key. For
// docx_title that is column 44, and it is refused even though the first value was null. An array
// with too many elements fails at the first character of the eighteenth, column 82. Empty input is
// the one case with column 0.
TEST(ChatRequest, RefusesWithTheReaderTexts) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"{}", "missing field `prompt` at line 1 column 2"},
      {R"({"Prompt":"x"})", "missing field `prompt` at line 1 column 14"},
      {"[]",
       "invalid length 0, expected struct VorlaChatRequest with 17 elements at line 1 column 2"},
      {R"("hello")",
       "invalid type: string \"hello\", expected struct VorlaChatRequest at line 1 column 7"},
      {"5", "invalid type: integer `5`, expected struct VorlaChatRequest at line 1 column 1"},
      {"null", "invalid type: null, expected struct VorlaChatRequest at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"prompt":"x","docx_title":null,"docx_title":"A"})",
       "duplicate field `docx_title` at line 1 column 44"},
      {R"({"prompt":"x","prompt":"y"})", "duplicate field `prompt` at line 1 column 22"},
      {R"({"prompt":"x"} x)", "trailing characters at line 1 column 16"},
      {R"(["a","docx",null,null,null,[],null,null,null,null,[],null,null,null,[],null,null,"18th"])",
       "trailing characters at line 1 column 82"},
  };
  for (const auto& c : cases) {
    auto read = VorlaChatRequest::deserialize(c.body);
    // A request that is accepted by mistake stops the test here, before error() is asked of a
    // result that holds no error.
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error(), c.error) << c.body;
  }
  // Wrong types: no conversion between kinds, no null where a value is required.
  for (std::string body :
       {R"({"prompt":"x","active_workspace":null})", R"({"prompt":"x","memories":null})",
        R"({"prompt":"x","docx_words":-1})", R"({"prompt":"x","docx_words":12.0})",
        R"({"prompt":"x","docx_words":1e2})", R"({"prompt":"x","docx_words":"12"})",
        R"({"prompt":"x","xlsx_kpis":["a"]})", R"({"prompt":"x","memories":["a",1]})",
        R"({"prompt":5})"}) {
    // Just the refusal is checked here, not its text. 12.0 and 1e2 are whole amounts but written
    // as floating-point numbers, so a count does not take them. Null suits an optional field such
    // as docx_title; active_workspace and memories have defaults, which apply when the key is left
    // out and not when it is null.
    EXPECT_FALSE(VorlaChatRequest::deserialize(body)) << body;
  }
}

// Leaves ok at its default and the filename of the last call unset, so the expected texts also
// show how defaults are written: true, null and false.
VorlaChatResponse sample_response() {
  VorlaChatResponse r;
  r.provider = "p";
  r.model = "m";
  r.reply_markdown = "r";
  r.reasoning_steps = {"s"};
  // The members are filled by position: title, subtitle, badge, bullets, metrics, notes,
  // switch_workspace. A metric is value first, then label. Most are strings, so the compiler would
  // accept two of them swapped; the distinct letters make such a swap visible in the JSON.
  DeckAddSlide slide{"T", "S", "B", {"b1"}, {{"100%", "L"}}, "N", true};
  r.tool_calls = {ExportPdf{"docx"}, WriteAppendHtml{"t", "<p>x</p>", false}, slide,
                  InspectSanitizeDlp{}};
  r.elapsed_ms = 7;
  return r;
}

TEST(ChatResponse, SortedTreeForTheChatRouteDeclaredOrderForDone) {
  const auto r = sample_response();
  // The tree sorts keys at every level, which puts "target" before "tool" and "label" before
  // "value". The ordered writer below keeps declaration order and puts the tool tag first, so the
  // two texts hold the same data but cannot be compared as strings.
  EXPECT_EQ(
      json::to_string(chat_response_value(r)),
      R"({"elapsed_ms":7,"model":"m","ok":true,"provider":"p","reasoning_steps":["s"],"reply_markdown":"r",)"
      R"("tool_calls":[{"target":"docx","tool":"export_pdf"},)"
      R"({"html":"<p>x</p>","switch_workspace":false,"title":"t","tool":"write_append_html"},)"
      R"({"badge":"B","bullets":["b1"],"metrics":[{"label":"L","value":"100%"}],"notes":"N","subtitle":"S",)"
      R"("switch_workspace":true,"title":"T","tool":"deck_add_slide"},)"
      R"({"filename":null,"switch_workspace":false,"tool":"inspect_sanitize_dlp"}]})");
  EXPECT_EQ(
      chat_response_ordered_json(r),
      R"({"ok":true,"provider":"p","model":"m","reply_markdown":"r","reasoning_steps":["s"],)"
      R"("tool_calls":[{"tool":"export_pdf","target":"docx"},)"
      R"({"tool":"write_append_html","title":"t","html":"<p>x</p>","switch_workspace":false},)"
      R"({"tool":"deck_add_slide","title":"T","subtitle":"S","badge":"B","bullets":["b1"],)"
      R"("metrics":[{"value":"100%","label":"L"}],"notes":"N","switch_workspace":true},)"
      R"({"tool":"inspect_sanitize_dlp","filename":null,"switch_workspace":false}],"elapsed_ms":7})");
  // Empty strings and lists are written out and not omitted, so a client finds the same keys in
  // every reply.
  VorlaChatResponse empty;
  EXPECT_EQ(
      chat_response_ordered_json(empty),
      R"({"ok":true,"provider":"","model":"","reply_markdown":"","reasoning_steps":[],"tool_calls":[],)"
      R"("elapsed_ms":0})");
}

// A parse error and a refused call both come back as a failure. Texts meant to be refused by the
// call reader must therefore be valid JSON, or the test would pass for the wrong reason.
Result<std::vector<VorlaToolCall>> read_calls(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  return read_tool_calls(*value);
}

// The tag may stand anywhere in an object, and members the call does not have, such as
// switch_workspace on export_pdf, are ignored. In the array form the tag comes first and the
// fields follow in order; inspect_sanitize_dlp needs nothing more, as its fields have defaults.
// Metrics may be arrays as well.
TEST(ToolCalls, ReadByTagAnywhereWithDefaults) {
  auto calls = read_calls(
      R"([{"target":"xlsx","tool":"export_pdf","switch_workspace":true,"extra":1},)"
      R"({"tool":"inspect_sanitize_dlp"},{"tool":"write_append_html","title":"t","html":"h"},)"
      R"(["export_pdf","docx"],["inspect_sanitize_dlp"],)"
      R"({"tool":"deck_add_slide","title":"","subtitle":"","badge":"","bullets":[],"metrics":[["1","a"]],"notes":""},)"
      R"({"tool":"sheet_execute_batch","summary":"s","commands":[{"name":"N","op":"add_sheet"}]}])");
  ASSERT_TRUE(calls) << calls.error();
  // Must stop the test on a wrong count, because the lines below index up to element 6.
  ASSERT_EQ(calls->size(), 7u);
  EXPECT_EQ((*calls)[0], VorlaToolCall(ExportPdf{"xlsx"}));
  EXPECT_EQ((*calls)[1], VorlaToolCall(InspectSanitizeDlp{}));
  EXPECT_EQ((*calls)[2], VorlaToolCall(WriteAppendHtml{"t", "h", false}));
  EXPECT_EQ((*calls)[3], VorlaToolCall(ExportPdf{"docx"}));
  EXPECT_EQ((*calls)[4], VorlaToolCall(InspectSanitizeDlp{}));
  EXPECT_EQ(std::get<DeckAddSlide>((*calls)[5]).metrics,
            (std::vector<VorlaDeckMetric>{{"1", "a"}}));
  const auto& batch = std::get<SheetExecuteBatch>((*calls)[6]);
  ASSERT_EQ(batch.commands.size(), 1u);
  EXPECT_EQ(std::get<calc::AddSheet>(batch.commands[0]).name, "N");
  // Written back without the ignored members, tag first or sorted.
  EXPECT_EQ(tool_call_ordered_json((*calls)[0]), R"({"tool":"export_pdf","target":"xlsx"})");
  EXPECT_EQ(json::to_string(tool_call_value((*calls)[1])),
            R"({"filename":null,"switch_workspace":false,"tool":"inspect_sanitize_dlp"})");
  // And read back equal from either form.
  for (const auto& call : *calls) {
    // Both key orders must read back to an equal call. This works because the tag is found by name
    // and ignored members were already gone after the first reading.
    EXPECT_EQ(read_calls("[" + tool_call_ordered_json(call) + "]").value(),
              std::vector<VorlaToolCall>{call});
    EXPECT_EQ(read_calls("[" + json::to_string(tool_call_value(call)) + "]").value(),
              std::vector<VorlaToolCall>{call});
  }
}

// There is no partial result: a valid call in front does not save the list, and one misspelt op
// inside a batch refuses everything. Tags match exactly, so "Export_pdf" and "export-pdf" fail. An
// explicit null for switch_workspace is refused although leaving the key out is fine.
TEST(ToolCalls, OneBadCallFailsTheList) {
  // The trailing comma belongs to the text, so that this and a bad call together form a
  // two-element array.
  const std::string good = R"({"tool":"export_pdf","target":"docx"},)";
  for (
      std::string bad :
      {R"({"tool":"write_append_html","title":"t","html":"h","switch_workspace":null})",
       R"({"tool":"write_append_html","title":"t","html":"h","switch_workspace":"true"})",
       R"({"tool":"write_append_html","title":"t","html":"h","switch_workspace":1})",
       R"({"tool":"write_append_html","title":null,"html":"h"})",
       R"({"tool":"deck_add_slide","title":"","subtitle":"","badge":"","bullets":[],"metrics":[{"value":1,"label":"x"}],"notes":""})",
       R"({"tool":"deck_add_slide","title":"","subtitle":"","badge":"","bullets":[],"metrics":[]})",
       R"({"tool":"Export_pdf","target":"docx"})", R"({"tool":"export-pdf","target":"docx"})",
       R"({"tool":3,"target":"docx"})", R"({"target":"docx"})", R"(["export_pdf"])",
       R"("export_pdf")",
       R"({"tool":"sheet_execute_batch","summary":"s","commands":[{"op":"add_shet","name":"N"}]})"}) {
    EXPECT_FALSE(read_calls("[" + good + bad + "]")) << bad;
  }
  EXPECT_FALSE(read_calls(R"({"tool":"export_pdf","target":"docx"})"));  // not a list
}

}  // namespace
}  // namespace tavro::vorla
