// The event-stream frames of an answer: how the reply is cut, the order of
// the frames and the key order inside each.
#include <gtest/gtest.h>

#include "assistant_env.h"
#include "core/util/json.h"
#include "core/vorla/vorla.h"
#include "fake_model_server.h"

namespace tavro::vorla {
namespace {

// Checks how an answer becomes event-stream frames, from the cutting of the reply text up to
// complete answers by the rule engine and by a fake model. Hand-built responses pin the exact
// bytes of the frames, and the later tests run a request through the whole path. A recurring check
// is that nothing gets lost: this helper glues pieces or frames back together so they can be
// compared with the reply or with the one-string payload.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

TEST(EventStream, ReplyPieces) {
  const std::string e = "\xC3\xA8";
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The cases pin the cutting rule: a piece ends after a space or newline once it holds at least
  // 14 characters, that one included. Thirteen letters and a space are cut, twelve are not. The
  // \xC3\xA8 cases show that characters count, not bytes: twelve of them and a space take 25 bytes
  // but stay whole. A tab does not end a piece, and a long word is never split.
  struct Case {
    std::string reply;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"Ciao mondo, questa \xC3\xA8 una prova", {"Ciao mondo, questa ", "\xC3\xA8 una prova"}},
      {std::string(300, 'x'), {std::string(300, 'x')}},
      {std::string(13, 'a') + " bcd", {std::string(13, 'a') + " ", "bcd"}},
      {std::string(12, 'a') + " bcd", {std::string(12, 'a') + " bcd"}},
      {times(e, 13) + " z", {times(e, 13) + " ", "z"}},
      {times(e, 12) + " z", {times(e, 12) + " z"}},
      {std::string(13, 'a') + "\n", {std::string(13, 'a') + "\n"}},
      {std::string(12, 'a') + "\r\nxy", {std::string(12, 'a') + "\r\n", "xy"}},
      {std::string(20, 'a') + "\tb c", {std::string(20, 'a') + "\tb ", "c"}},
      {"a\xC2\xA0" + std::string(20, 'b'), {"a\xC2\xA0" + std::string(20, 'b')}},
  };
  for (const auto& c : cases) {
    auto pieces = split_reply_pieces(c.reply);
    EXPECT_EQ(pieces, c.pieces) << c.reply;
    // Whatever the cuts, the pieces must add up to the reply byte for byte, since a client
    // rebuilds the text by appending deltas.
    EXPECT_EQ(joined(pieces), c.reply);
  }
}

TEST(EventStream, FramesInOrderWithBothKeyOrders) {
  VorlaChatResponse r;
  r.provider = "vorla-runtime-native";
  r.model = "Ulmet";
  // The trailing \r\n tests escaping: a raw line break inside the JSON would end the data line
  // early and break the frame.
  r.reply_markdown = "Ciao mondo, questa \xC3\xA8 una prova\r\n";
  r.tool_calls = {ExportPdf{"docx"}, WriteAppendHtml{"T", "<p>\"x\"</p>", true}};
  r.elapsed_ms = 3;
  auto frames = sse_frames_for_response(r);
  // One meta, two deltas, tool_calls and done. The reply is cut once, after "questa ", at 19
  // characters.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(
      frames[0],
      "event: meta\ndata: "
      "{\"model\":\"Ulmet\",\"provider\":\"vorla-runtime-native\",\"reasoning_steps\":[]}\n\n");
  EXPECT_EQ(frames[1], "event: delta\ndata: {\"delta\":\"Ciao mondo, questa \"}\n\n");
  EXPECT_EQ(frames[2], "event: delta\ndata: {\"delta\":\"\xC3\xA8 una prova\\r\\n\"}\n\n");
  EXPECT_EQ(
      frames[3],
      "event: tool_calls\ndata: {\"tool_calls\":[{\"target\":\"docx\",\"tool\":\"export_pdf\"},"
      "{\"html\":\"<p>\\\"x\\\"</"
      "p>\",\"switch_workspace\":true,\"title\":\"T\",\"tool\":\"write_append_html\"}]}\n\n");
  // The done frame keeps its own key order, with ok first and elapsed_ms last, and tool ahead of
  // each call's arguments. The earlier frames sort their keys alphabetically.
  EXPECT_EQ(
      frames[4],
      "event: done\ndata: {\"ok\":true,\"provider\":\"vorla-runtime-native\",\"model\":\"Ulmet\","
      "\"reply_markdown\":\"Ciao mondo, questa \xC3\xA8 una prova\\r\\n\",\"reasoning_steps\":[],"
      "\"tool_calls\":[{\"tool\":\"export_pdf\",\"target\":\"docx\"},{\"tool\":\"write_append_"
      "html\","
      "\"title\":\"T\",\"html\":\"<p>\\\"x\\\"</"
      "p>\",\"switch_workspace\":true}],\"elapsed_ms\":3}\n\n");
  for (const auto& f : frames) {
    // Three lines: event, data, blank.
    EXPECT_EQ(std::count(f.begin(), f.end(), '\n'), 3) << f;
  }

  // An empty reply gives no delta and an empty call list gives no tool_calls frame, so only meta
  // and done remain. The done frame still carries the empty list.
  VorlaChatResponse quiet;
  quiet.reasoning_steps = {"a", "b"};
  auto two = sse_frames_for_response(quiet);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0],
            "event: meta\ndata: "
            "{\"model\":\"\",\"provider\":\"\",\"reasoning_steps\":[\"a\",\"b\"]}\n\n");
  EXPECT_TRUE(two[1].find("\"tool_calls\":[],\"elapsed_ms\":0}") != std::string::npos) << two[1];
}

TEST(EventStream, RuleEngineAnswerAndPayload) {
  vorla_test::AssistantEnv env;
  VorlaChatRequest r;
  r.prompt = "sincronizza";
  auto frames = build_vorla_sse_frames(r);
  // Four is the minimum with one delta; it also keeps the index from the end in range.
  ASSERT_GE(frames.size(), 4u);
  EXPECT_TRUE(frames.front().starts_with("event: meta\n"));
  EXPECT_TRUE(frames[frames.size() - 2].starts_with("event: tool_calls\n"));
  EXPECT_TRUE(frames.back().starts_with(
      "event: done\ndata: {\"ok\":true,\"provider\":\"vorla-runtime-native\""));
  // The deltas give back the reply of the done frame.
  std::string deltas;
  for (const auto& f : frames) {
    if (!f.starts_with("event: delta\n")) continue;
    // 19 is the length of "event: delta\n" (13) plus "data: " (6). For the done frame below the
    // prefix is 12 + 6 = 18.
    auto value = json::parse(std::string_view(f).substr(19));
    ASSERT_TRUE(value) << f;
    deltas += *value->get("delta")->if_string();
  }
  auto done = json::parse(std::string_view(frames.back()).substr(18));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(deltas, *done->get("reply_markdown")->if_string());
  // Runs the request a second time instead of joining the frames above, so the rule engine has to
  // give the same answer to the same request.
  auto payload = build_vorla_sse_stream_payload(r);
  // Elapsed times may differ between the two runs; everything else is equal.
  auto cut = [](std::string s) { return s.substr(0, s.rfind("\"elapsed_ms\"")); };
  EXPECT_EQ(cut(payload), cut(joined(frames)));
}

TEST(EventStream, RelaysAModelAnswer) {
  vorla_test::AssistantEnv env;
  vorla_test::FakeModelServer server;
  env.set("VORLA_API_URL",
          "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat/completions");
  // The model's content is itself a JSON document in text form, from which the reply, the steps
  // and the calls are taken. The call leaves out switch_workspace on purpose for the check below.
  server.reply_content(
      R"({"reply_markdown":"Risposta del modello in piu pezzi di testo.","reasoning_steps":["m"],)"
      R"("tool_calls":[{"tool":"inspect_sanitize_dlp","filename":"a.docx"}]})");
  VorlaChatRequest r;
  r.prompt = "ciao";
  auto frames = build_vorla_sse_frames(r);
  // Three deltas: "Risposta del " has only 13 characters, so the first cut falls after "modello ";
  // "in piu pezzi " is again 13, so the second falls after "di ". The rest is sent as it stands.
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0],
            "event: meta\ndata: "
            "{\"model\":\"Ulmet\",\"provider\":\"vorla-enterprise-gateway\",\"reasoning_steps\":["
            "\"m\"]}\n\n");
  EXPECT_EQ(frames[1], "event: delta\ndata: {\"delta\":\"Risposta del modello \"}\n\n");
  EXPECT_EQ(frames[2], "event: delta\ndata: {\"delta\":\"in piu pezzi di \"}\n\n");
  EXPECT_EQ(frames[3], "event: delta\ndata: {\"delta\":\"testo.\"}\n\n");
  // switch_workspace was not in the model's call, so it appears here with its default, false.
  EXPECT_EQ(frames[4],
            "event: tool_calls\ndata: "
            "{\"tool_calls\":[{\"filename\":\"a.docx\",\"switch_workspace\":false,"
            "\"tool\":\"inspect_sanitize_dlp\"}]}\n\n");
  EXPECT_TRUE(frames[5].starts_with(
      "event: done\ndata: {\"ok\":true,\"provider\":\"vorla-enterprise-gateway\",\"model\":"
      "\"Ulmet\",\"reply_markdown\":\"Risposta del modello in piu pezzi di testo.\","
      "\"reasoning_steps\":[\"m\"],\"tool_calls\":[{\"tool\":\"inspect_sanitize_dlp\","
      "\"filename\":\"a.docx\",\"switch_workspace\":false}],\"elapsed_ms\":"))
      << frames[5];
}

}  // namespace
}  // namespace tavro::vorla
