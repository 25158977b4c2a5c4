// Provider selection from the environment, and the exchange with a
// chat-completions server that the test runs on loopback: what is sent,
// how the answer is read, and every failure answered by the rule engine.
#include <gtest/gtest.h>

#include <thread>

#include "assistant_env.h"
#include "core/util/json.h"
#include "core/vorla/vorla.h"
#include "fake_model_server.h"

namespace tavro::vorla {
namespace {

using vorla_test::Answer;
using vorla_test::AssistantEnv;
using vorla_test::FakeModelServer;

// Short limits, so the failures that wait for a time-out end quickly.
VorlaExchangeLimits quick_limits() {
  // The values are tuned to the fake server's modes. A silent server trips the 700 ms idle limit
  // well before the 1500 ms deadline, while one byte every 100 ms keeps resetting the idle limit
  // and so runs into the deadline. The size cap of 65536 bytes is a sixteenth of the fake's
  // default huge body of 1048576.
  VorlaExchangeLimits limits;
  limits.connect_timeout = std::chrono::milliseconds(1000);
  limits.idle_timeout = std::chrono::milliseconds(700);
  limits.deadline = std::chrono::milliseconds(1500);
  limits.max_reply_bytes = 64 * 1024;
  return limits;
}

// The rows show the precedence: a gateway URL wins over a provider key. Rows that expect no
// provider also need ports 1234 and 11434 to be free on the machine, since a listener there would
// be chosen instead.
TEST(Providers, ChosenFromTheEnvironmentInOrder) {
  AssistantEnv env;
  // A gateway URL is trimmed, loses its trailing slashes and gains /v1/chat/completions unless it
  // already ends so; thus .../v1 becomes .../v1/v1/chat/completions. A base URL gains only
  // /chat/completions. A variable set to an empty string still counts as set: an empty
  // VORLA_API_KEY hides VORLA_LLM_API_KEY, and an empty model replaces the tier. Without a model
  // variable the gateway gets the tier in lower case, spaces kept.
  struct Case {
    std::vector<std::pair<const char*, std::string>> vars;
    std::string tier;
    std::optional<VorlaRemoteProvider> expected;
  } cases[] = {
      {{}, "Ulmet", std::nullopt},
      {{{"VORLA_API_URL", " http://127.0.0.1:9/gw// "}},
       "Ulmet",
       VorlaRemoteProvider{"http://127.0.0.1:9/gw/v1/chat/completions", std::nullopt, "ulmet",
                           "vorla-enterprise-gateway"}},
      {{{"VORLA_API_URL", "https://gw.example/v1/chat/completions"}, {"VORLA_LLM_API_KEY", "k2"}},
       " Pro X ",
       VorlaRemoteProvider{"https://gw.example/v1/chat/completions", "k2", " pro x ",
                           "vorla-enterprise-gateway"}},
      {{{"VORLA_API_URL", "https://gw.example/v1"},
        {"VORLA_API_KEY", ""},
        {"VORLA_LLM_API_KEY", "k2"},
        {"VORLA_LLM_MODEL", ""}},
       "Ulmet",
       VorlaRemoteProvider{"https://gw.example/v1/v1/chat/completions", "", "",
                           "vorla-enterprise-gateway"}},
      {{{"VORLA_API_URL", "https://gw.example/chat/completions/"}},
       "Ulmet",
       VorlaRemoteProvider{"https://gw.example/chat/completions/v1/chat/completions", std::nullopt,
                           "ulmet", "vorla-enterprise-gateway"}},
      {{{"QUENMAR_VORLA_URL", "https://q.example"}},
       "Ulmet",
       VorlaRemoteProvider{"https://q.example/v1/chat/completions", std::nullopt, "ulmet",
                           "vorla-enterprise-gateway"}},
      // A blank gateway URL is no gateway, and the second URL is not consulted.
      {{{"VORLA_API_URL", "  "},
        {"QUENMAR_VORLA_URL", "https://q.example"},
        {"OPENAI_API_KEY", " sk-test "}},
       "Ulmet",
       VorlaRemoteProvider{"https://api.openai.com/v1/chat/completions", "sk-test", "gpt-4o-mini",
                           "vorla-cloud-bridge"}},
      {{{"VORLA_LLM_API_KEY", "\t"}, {"OPENAI_API_KEY", "sk-test"}}, "Ulmet", std::nullopt},
      {{{"VORLA_LLM_API_KEY", "k"},
        {"VORLA_LLM_BASE_URL", "https://b.example/v1/"},
        {"VORLA_LLM_MODEL", "m"}},
       "Ulmet",
       VorlaRemoteProvider{"https://b.example/v1/chat/completions", "k", "m",
                           "vorla-cloud-bridge"}},
      {{{"VORLA_LLM_API_KEY", "k"}, {"VORLA_LLM_BASE_URL", ""}},
       "Ulmet",
       VorlaRemoteProvider{"/chat/completions", "k", "gpt-4o-mini", "vorla-cloud-bridge"}},
      {{{"VORLA_API_KEY", "only"}}, "Ulmet", std::nullopt},
      {{{"VORLA_API_URL", "https://gw.example\xFF"}},
       "Ulmet",
       std::nullopt},  // not Unicode: absent
  };
  for (const auto& c : cases) {
    // Without this, variables of the row before would still be set and could win over those of
    // this row.
    AssistantEnv::clear();
    for (const auto& [name, value] : c.vars) env.set(name, value);
    auto chosen = select_remote_provider(c.tier);
    // Presence is asserted first, because the comparisons below dereference both sides. The first
    // variable's value is printed to tell the rows apart.
    ASSERT_EQ(chosen.has_value(), c.expected.has_value())
        << (c.vars.empty() ? "" : c.vars[0].second);
    if (!chosen) continue;
    EXPECT_EQ(chosen->endpoint, c.expected->endpoint);
    EXPECT_EQ(chosen->api_key, c.expected->api_key);
    EXPECT_EQ(chosen->model, c.expected->model);
    EXPECT_EQ(chosen->provider, c.expected->provider);
  }
}

// A tier of blanks counts as unset and gives the default, but one with text comes back exactly as
// written, surrounding spaces included.
TEST(Providers, ModelTier) {
  VorlaChatRequest r;
  EXPECT_EQ(model_tier_of(r), "Ulmet");
  r.model_tier = " \t";
  EXPECT_EQ(model_tier_of(r), "Ulmet");
  r.model_tier = " Pro ";
  EXPECT_EQ(model_tier_of(r), " Pro ");
}

// Uses the two fixed ports, so it fails at the listening checks if a real local model server
// already holds one of them.
TEST(Providers, LoopbackServersByPort) {
  AssistantEnv env;
  {
    // Only this port is open at first, so the selection has to settle on it. The second server
    // starts later to show that port 11434 is preferred when both listen.
    FakeModelServer lmstudio(kLmStudioPort);
    ASSERT_TRUE(lmstudio.listening());
    auto chosen = select_remote_provider("Ulmet");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->provider, "vorla-local-loopback-1234");
    EXPECT_EQ(chosen->endpoint, "http://127.0.0.1:1234/v1/chat/completions");
    EXPECT_EQ(chosen->model, "local-model");
    EXPECT_FALSE(chosen->api_key);
    FakeModelServer ollama(kOllamaPort);
    ASSERT_TRUE(ollama.listening());
    env.set("VORLA_OLLAMA_MODEL", "llama-test");
    // The first choice's probe reaches the counter once it is accepted.
    for (int i = 0; i < 200 && lmstudio.connections() == 0; ++i) {
      // connect can succeed from the listen backlog before the acceptor thread has run, so the
      // count may lag behind the selection. The wait is bounded at 200 rounds of 10 ms, about two
      // seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const size_t lmstudio_connections = lmstudio.connections();
    // One selection makes one probe connection. The number is the baseline for showing below that
    // the next selection leaves this port alone.
    ASSERT_EQ(lmstudio_connections, 1u);
    chosen = select_remote_provider("Ulmet");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->provider, "vorla-local-loopback-11434");
    EXPECT_EQ(chosen->endpoint, "http://127.0.0.1:11434/v1/chat/completions");
    EXPECT_EQ(chosen->model, "llama-test");
    // Gives the acceptor, which polls in rounds of 20 ms, time to count a late connection;
    // comparing at once could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lmstudio.connections(), lmstudio_connections);  // port 1234 not probed
    // A chat through the loopback server: no key is sent.
    ollama.reply_content("Risposta locale.");
    VorlaChatRequest r;
    r.prompt = "ciao";
    // The chat selects its provider anew, so it probes port 11434 before it posts. The probe sends
    // no request, which is why exactly one is recorded below.
    auto a = process_vorla_chat(r);
    EXPECT_EQ(a.provider, "vorla-local-loopback-11434");
    EXPECT_EQ(a.reply_markdown, "Risposta locale.");
    ASSERT_EQ(ollama.requests().size(), 1u);
    EXPECT_FALSE(ollama.requests()[0].header("Authorization"));
  }
  // Both servers went away with the scope, so a selection made now finds nothing: the earlier
  // choice is not remembered.
  EXPECT_FALSE(select_remote_provider("Ulmet"));
}

// Points the assistant at a fake gateway for each test. Since the gateway URL comes first in the
// selection, chats here go to server_ and not to a cloud or loopback provider. Member order
// matters: env_ clears the variables before the server starts and, being destroyed last, clears
// them again after the server has stopped.
class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running against a port that was not
    // opened.
    ASSERT_TRUE(server_.listening());
    env_.set("VORLA_API_URL", "http://127.0.0.1:" + std::to_string(server_.port()));
  }
  // Sends a request with just the prompt set, under the short limits. Tests that need other fields
  // build the request themselves.
  VorlaChatResponse chat(std::string prompt) {
    VorlaChatRequest r;
    r.prompt = std::move(prompt);
    return process_vorla_chat(r, quick_limits());
  }
  AssistantEnv env_;
  FakeModelServer server_;
};

// The body the gateway must receive for the request of the test below, written
// out by hand from the parts of the system prompt.
constexpr std::string_view kExpectedGatewayBody =
    R"json({"messages":[{"content":"Sei Vorla, il runtime operativo documentale integrato in Tavro by Quenmar )json"
    R"json((Quenmar S.r.l.). Non usare mai emoji. Rispondi sempre in italiano tecnico, piano, concreto e )json"
    R"json(misurato. Non nominare mai fornitori o modelli di terze parti. Modulo attivo: docx. Postura )json"
    R"json(sicurezza: PROJECT. Stato documenti aperti: - Tavro Write (.docx): titolo='L'offerta.docx', )json"
    R"json(parole=0, estratto='' - Tavro Sheet (.xlsx): titolo=' Foglio.xlsx', fogli=[A, B], KPI='' - Tavro )json"
    R"json(Deck (.pptx): titolo='Presentazione.pptx', slide=0, titoli=[] - Tavro Inspect (OPC): file='', )json"
    R"json(sha256='' Direttive memoria utente: usa il lei | sii breve. Restituisci ESCLUSIVAMENTE un oggetto )json"
    R"json(JSON valido con questa struttura: {\"reply_markdown\": \"...\", \"reasoning_steps\": [\"...\"], )json"
    R"json(\"tool_calls\": []} dove ogni elemento opzionale di tool_calls usa il tag \"tool\" tra: )json"
    R"json(\"write_append_html\" ({ \"tool\": \"write_append_html\", \"title\": \"...\", \"html\": )json"
    R"json(\"<h2>...</h2><p>...</p>\", \"switch_workspace\": true }), \"sheet_execute_batch\" ({ \"tool\": )json"
    R"json(\"sheet_execute_batch\", \"summary\": \"...\", \"commands\": [{ \"op\": \"add_sheet\", \"name\": )json"
    R"json(\"...\", \"activate\": true }, { \"op\": \"set_range_values\", \"sheet\": \"...\", \"start_coord\": )json"
    R"json(\"A1\", \"values\": [[...]] }], \"switch_workspace\": true }), \"deck_add_slide\" ({ \"tool\": )json"
    R"json(\"deck_add_slide\", \"title\": \"...\", \"subtitle\": \"...\", \"badge\": \"...\", \"bullets\": )json"
    R"json([\"...\"], \"metrics\": [{ \"value\": \"...\", \"label\": \"...\" }], \"notes\": \"...\", )json"
    R"json(\"switch_workspace\": true }), \"inspect_sanitize_dlp\" ({ \"tool\": \"inspect_sanitize_dlp\", )json"
    R"json(\"filename\": null, \"switch_workspace\": true }), \"export_pdf\" ({ \"tool\": \"export_pdf\", )json"
    R"json(\"target\": \"docx\" }).","role":"system"},{"content":"  Ciao )json"
    R"json(\"Vorla\"\n","role":"user"}],"model":"modello-prova","temperature":0.2})json";

TEST_F(Gateway, SendsTheBodyAndHeaders) {
  env_.set("VORLA_API_KEY", "test-key-not-real");
  // The model variable takes the place of the tier in the body, so the expected text ends with
  // this name and not with the default tier.
  env_.set("VORLA_LLM_MODEL", "modello-prova");
  server_.reply_content("Solo testo.");
  VorlaChatRequest r;
  r.prompt = "  Ciao \"Vorla\"\n";
  r.memories = {"usa il lei", "sii breve"};
  r.xlsx_sheets = {"A", "B"};
  r.docx_title = "L'offerta.docx";
  auto a = process_vorla_chat(r, quick_limits());
  EXPECT_EQ(a.provider, "vorla-enterprise-gateway");
  // Exactly one request: choosing a gateway by its URL sends nothing of its own before the chat.
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto sent = server_.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  // The fixture's URL has no path, so the whole target was added by the provider selection.
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer test-key-not-real");
  const std::string system = build_system_prompt(r);
  // Compared byte for byte, so key order counts: content before role, and messages, model,
  // temperature in that order. The prompt must arrive untrimmed, with its two leading spaces and
  // its newline, escaped as JSON.
  EXPECT_EQ(sent.body, kExpectedGatewayBody);
  // Checks the middle of the prompt once more against the unescaped text, and prints the whole
  // prompt on failure, which is easier to read than the JSON body. Memories are joined with a bar,
  // sheet names with a comma, and the workbook title left unset shows its default with a leading
  // space.
  EXPECT_NE(system.find("titolo='L'offerta.docx', parole=0, estratto='' - Tavro Sheet (.xlsx): "
                        "titolo=' Foglio.xlsx', "
                        "fogli=[A, B], KPI='' - Tavro Deck (.pptx): titolo='Presentazione.pptx', "
                        "slide=0, titoli=[] - "
                        "Tavro Inspect (OPC): file='', sha256='' Direttive memoria utente: usa il "
                        "lei | sii breve. "
                        "Restituisci ESCLUSIVAMENTE"),
            std::string::npos)
      << system;
}

// Pins the prompt for a request with no document state: default titles, zero counts, empty lists
// and a fixed sentence in place of the memories. The user's prompt is not part of it.
TEST_F(Gateway, SystemPromptWithDefaults) {
  VorlaChatRequest r;
  r.prompt = "x";
  r.effort = "massimo";  // read and carried, used nowhere
  const std::string p = build_system_prompt(r);
  // The copy differs in the effort field alone, so equal prompts prove that the field has no
  // influence on the text.
  VorlaChatRequest without = r;
  without.effort.reset();
  EXPECT_EQ(p, build_system_prompt(without));
  // The double full stop before Restituisci is expected: the default memory sentence ends with one
  // and the template adds another, as it does after real memories.
  EXPECT_EQ(
      p,
      "Sei Vorla, il runtime operativo documentale integrato in Tavro by Quenmar (Quenmar S.r.l.). "
      "Non usare mai "
      "emoji. Rispondi sempre in italiano tecnico, piano, concreto e misurato. Non nominare mai "
      "fornitori o "
      "modelli di terze parti. Modulo attivo: docx. Postura sicurezza: PROJECT. Stato documenti "
      "aperti: - Tavro "
      "Write (.docx): titolo='Documento.docx', parole=0, estratto='' - Tavro Sheet (.xlsx): "
      "titolo=' Foglio.xlsx', "
      "fogli=[], KPI='' - Tavro Deck (.pptx): titolo='Presentazione.pptx', slide=0, titoli=[] - "
      "Tavro Inspect "
      "(OPC): file='', sha256='' Direttive memoria utente: Nessuna direttiva persistente "
      "registrata.. Restituisci "
      "ESCLUSIVAMENTE un oggetto JSON valido con questa struttura: {\"reply_markdown\": \"...\", "
      "\"reasoning_steps\": [\"...\"], \"tool_calls\": []} dove ogni elemento opzionale di "
      "tool_calls usa il tag "
      "\"tool\" tra: \"write_append_html\" ({ \"tool\": \"write_append_html\", \"title\": \"...\", "
      "\"html\": "
      "\"<h2>...</h2><p>...</p>\", \"switch_workspace\": true }), \"sheet_execute_batch\" ({ "
      "\"tool\": "
      "\"sheet_execute_batch\", \"summary\": \"...\", \"commands\": [{ \"op\": \"add_sheet\", "
      "\"name\": \"...\", "
      "\"activate\": true }, { \"op\": \"set_range_values\", \"sheet\": \"...\", \"start_coord\": "
      "\"A1\", "
      "\"values\": [[...]] }], \"switch_workspace\": true }), \"deck_add_slide\" ({ \"tool\": "
      "\"deck_add_slide\", "
      "\"title\": \"...\", \"subtitle\": \"...\", \"badge\": \"...\", \"bullets\": [\"...\"], "
      "\"metrics\": [{ "
      "\"value\": \"...\", \"label\": \"...\" }], \"notes\": \"...\", \"switch_workspace\": true "
      "}), "
      "\"inspect_sanitize_dlp\" ({ \"tool\": \"inspect_sanitize_dlp\", \"filename\": null, "
      "\"switch_workspace\": "
      "true }), \"export_pdf\" ({ \"tool\": \"export_pdf\", \"target\": \"docx\" }).");
}

// Tells an unset key from an empty one: unset sends no Authorization header, while empty still
// sends the header with the scheme alone.
TEST_F(Gateway, KeyHeaderOnlyWhenSet) {
  server_.reply_content("ok");
  chat("a");
  env_.set("VORLA_API_KEY", "");
  chat("b");
  // The chats run one after the other and each request is recorded before its reply is sent, so
  // index 0 is the chat without a key and index 1 the one with the empty key.
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].header("Authorization"));
  ASSERT_TRUE(sent[1].header("Authorization"));
  EXPECT_TRUE(sent[1].header("Authorization")->starts_with("Bearer"));
  // Seven characters allow for Bearer with or without its trailing space, which may be lost on the
  // way.
  EXPECT_LE(sent[1].header("Authorization")->size(), 7u);
}

// The JSON object sits inside prose on both sides, so the reader has to cut it out at the braces
// before it can parse it. The three tool calls then cover key order, HTML cleaning and a missing
// flag.
TEST_F(Gateway, ReadsStructuredAnswersAndToolCalls) {
  server_.reply_content(
      "Ecco il risultato: {\"reply_markdown\":\"Fatto "
      "**bene**\",\"reasoning_steps\":[\"uno\",2,\"tre\"],"
      "\"tool_calls\":[{\"target\":\"xlsx\",\"tool\":\"export_pdf\"},"
      "{\"tool\":\"write_append_html\",\"title\":\"T\",\"html\":\"<h2 "
      "onclick=\\\"x()\\\">T</h2><script>alert(1)"
      "</script><p><a href=\\\"javascript:alert(1)\\\">l</a></p>\",\"switch_workspace\":true},"
      "{\"tool\":\"sheet_execute_batch\",\"summary\":\"s\",\"commands\":[{\"op\":\"add_sheet\","
      "\"name\":\"N\","
      "\"activate\":true}]}]} fine.");
  VorlaChatRequest r;
  r.prompt = "x";
  r.model_tier = "Pro";
  auto a = process_vorla_chat(r, quick_limits());
  EXPECT_EQ(a.provider, "vorla-enterprise-gateway");
  // The response reports the tier as the caller wrote it, not the lower-case form used as the
  // model name for the gateway.
  EXPECT_EQ(a.model, "Pro");
  EXPECT_EQ(a.reply_markdown, "Fatto **bene**");
  // The number between the two strings is dropped; one step of the wrong type does not discard the
  // list.
  EXPECT_EQ(a.reasoning_steps, (std::vector<std::string>{"uno", "tre"}));
  ASSERT_EQ(a.tool_calls.size(), 3u);
  // Here target stands before tool in the JSON, so the kind of call must not depend on the order
  // of keys.
  EXPECT_EQ(a.tool_calls[0], VorlaToolCall(ExportPdf{"xlsx"}));
  // The cleaning removes the onclick attribute and the script together with its content. The link
  // stays as an element but loses its javascript address and gains a rel attribute.
  EXPECT_EQ(a.tool_calls[1],
            VorlaToolCall(WriteAppendHtml{
                "T", "<h2>T</h2><p><a rel=\"noopener noreferrer\">l</a></p>", true}));
  calc::AddSheet add;
  add.name = "N";
  add.activate = true;
  // The call carried no switch_workspace, which reads as false.
  EXPECT_EQ(a.tool_calls[2], VorlaToolCall(SheetExecuteBatch{"s", {add}, false}));
}

// Calls the reader directly, without server or environment, to pin how an answer is split into
// reply, steps and tool calls.
TEST(ModelAnswer, ReadAsTheRulesSay) {
  const std::string p = "vorla-cloud-bridge";
  // These stand in when an object was parsed but its reasoning_steps is missing or not a list. An
  // empty list is taken as given and stays empty, and plain prose gets a single step of its own
  // instead.
  const std::vector<std::string> default_steps = {"Connessione verificata su vorla-cloud-bridge",
                                                  "Validazione schema JSON tool_calls completata"};
  // The text from the first brace to the last is tried as JSON. Two objects with prose between
  // them do not parse as one, so that answer is treated as prose. A parsed object without a string
  // reply_markdown yields the whole answer, untrimmed, whereas prose is trimmed. Tool calls are
  // all or nothing: one unknown tool or repeated key leaves none, so export_pdf followed by nope
  // gives 0 calls.
  struct Case {
    std::string answer, reply;
    std::vector<std::string> steps;
    size_t calls;
  } cases[] = {
      {"  Solo prosa, niente graffe.  ",
       "Solo prosa, niente graffe.",
       {"Risposta diretta ricevuta da " + p},
       0},
      {R"(prima {"reply_markdown":""} dopo)", "", default_steps, 0},
      {R"( {"reply_markdown":5} )", R"( {"reply_markdown":5} )", default_steps, 0},
      {R"({"reply_markdown":null,"reasoning_steps":[]})",
       R"({"reply_markdown":null,"reasoning_steps":[]})",
       {},
       0},
      {R"({"reply_markdown":"r","reasoning_steps":"a"})", "r", default_steps, 0},
      {R"({"a":1} e {"b":2})", R"({"a":1} e {"b":2})", {"Risposta diretta ricevuta da " + p}, 0},
      {"} prima {", "} prima {", {"Risposta diretta ricevuta da " + p}, 0},
      {R"({"reply_markdown":"r","tool_calls":null})", "r", default_steps, 0},
      {R"({"reply_markdown":"r","tool_calls":{"tool":"export_pdf","target":"docx"}})", "r",
       default_steps, 0},
      {R"({"reply_markdown":"r","tool_calls":[{"tool":"export_pdf","target":"docx"},{"tool":"nope"}]})",
       "r", default_steps, 0},
      {R"({"reply_markdown":"r","tool_calls":[{"tool":"export_pdf","tool":"export_pdf","target":"docx"}]})",
       "r", default_steps, 0},
      {R"({"reply_markdown":"r","tool_calls":[{"tool":"export_pdf","target":"docx"}]})", "r",
       default_steps, 1},
      {R"([{"reply_markdown":"no"}])", "no", default_steps, 0},
      {R"({"reply_markdown":"r","tool_calls":[{"tool":"export_pdf","target":"docx","target":"xlsx"}]})",
       "r", default_steps, 0},
  };
  for (const auto& c : cases) {
    auto a = read_model_answer(c.answer, p);
    EXPECT_EQ(a.reply_markdown, c.reply) << c.answer;
    EXPECT_EQ(a.reasoning_steps, c.steps) << c.answer;
    EXPECT_EQ(a.tool_calls.size(), c.calls) << c.answer;
  }
}

// The model's Markdown reaches the page through the allow-list, structured
// or plain, and the rule engine's titles from documents do as well.
TEST_F(Gateway, RepliesGoThroughTheAllowList) {
  // The structured path: the reply is taken from reply_markdown inside the JSON and cleaned
  // afterwards.
  server_.reply_content(
      R"j({"reply_markdown":"Fatto.<script>fetch('/api/ooxml/workspace')</script> <img src=x )j"
      R"j(onerror=alert(1)> [apri](javascript:alert(1)) `<b>` [doc](https://example.org)"})j");
  auto structured = chat("ciao");
  EXPECT_EQ(structured.provider, "vorla-enterprise-gateway");
  // The two spaces in a row are those that stood on either side of the removed image. The
  // javascript link keeps only its bracketed label, while the code span and the https link pass
  // unchanged.
  EXPECT_EQ(structured.reply_markdown, "Fatto.  [apri] `<b>` [doc](https://example.org)");
  server_.reply_content("Testo <svg onload=alert(1)>libero</svg> e 3 < 4");
  // The plain path: the svg element goes together with the text inside it, but the lone less-than
  // sign opens no tag and stays.
  EXPECT_EQ(chat("ciao").reply_markdown, "Testo  e 3 < 4");

  // An error status makes the rule engine answer, which brings a document title into play in place
  // of model text.
  server_.reply_with(500, "{}");
  VorlaChatRequest r;
  r.prompt = "stato";
  // The backticks would close a code span placed around the title, leaving the image tag outside
  // it as live markup.
  r.docx_title = "a`<img src=x onerror=alert(1)>`.docx";
  const std::string rules = process_vorla_chat(r, quick_limits()).reply_markdown;
  EXPECT_EQ(rules.find("onerror"), std::string::npos) << rules;
}

// Every failing exchange is answered by the rule engine, within the deadline.
TEST_F(Gateway, FailuresFallBackToTheRuleEngine) {
  // Each row sets the fake server to one kind of failure. The reply_with rows also put it back
  // into reply mode; the set_answer rows hold until the next row changes the mode.
  struct Case {
    const char* name;
    std::function<void(FakeModelServer&)> arrange;
  } cases[] = {
      {"status 500", [](FakeModelServer& s) { s.reply_with(500, R"({"error":"boom"})"); }},
      {"status 401", [](FakeModelServer& s) { s.reply_with(401, "{}"); }},
      {"malformed JSON",
       [](FakeModelServer& s) { s.reply_with(200, R"({"choices":[{"message":)"); }},
      {"no content",
       [](FakeModelServer& s) {
         // The path to the content exists but holds null, which must count as missing and not as
         // an empty reply.
         s.reply_with(200, R"({"choices":[{"message":{"content":null}}]})");
       }},
      {"no choices", [](FakeModelServer& s) { s.reply_with(200, R"({"choices":[]})"); }},
      {"never ends", [](FakeModelServer& s) { s.set_answer(Answer::kTrickle); }},
      {"no answer", [](FakeModelServer& s) { s.set_answer(Answer::kSilent); }},
      {"over the cap", [](FakeModelServer& s) { s.set_answer(Answer::kHuge); }},
      {"closed unread", [](FakeModelServer& s) { s.set_answer(Answer::kAcceptOnly); }},
  };
  for (const auto& c : cases) {
    c.arrange(server_);
    const auto start = Clock::now();
    // The prompt is one that the rules can act on, so the fallback is checked by its tool call, an
    // export of the sheet, and not just by the provider's name.
    auto a = chat("Esporta il foglio in PDF");
    const auto waited = Clock::now() - start;
    EXPECT_EQ(a.provider, kRuleEngineProvider) << c.name;
    EXPECT_EQ(a.tool_calls, std::vector<VorlaToolCall>{ExportPdf{"xlsx"}}) << c.name;
    // A failed provider does not make the chat itself fail.
    EXPECT_TRUE(a.ok);
    // The exchange gave up at the deadline of its limits; elapsed_ms counts it.
    EXPECT_LT(waited, std::chrono::seconds(10)) << c.name;
    // elapsed_ms is measured inside the call and so cannot exceed the time around it. The extra 1
    // allows for rounding, as duration_cast cuts off the fraction: 1500.9 ms counts as 1500 here.
    EXPECT_LE(a.elapsed_ms,
              static_cast<uint64_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) +
                  1);
  }
}

// The rules' answer says which provider failed and why, beside its own.
TEST_F(Gateway, AFailedProviderIsNamedWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(FakeModelServer&)> arrange;
    std::string reason;  // the start of the failure's text
  } cases[] = {
      {"401", [](FakeModelServer& s) { s.reply_with(401, R"({"error":"bad key"})"); },
       "Gateway HTTP error: HTTP status 401"},
      {"429", [](FakeModelServer& s) { s.reply_with(429, "{}"); },
       "Gateway HTTP error: HTTP status 429"},
      {"500", [](FakeModelServer& s) { s.reply_with(500, "{}"); },
       "Gateway HTTP error: HTTP status 500"},
      {"an HTML page",
       [](FakeModelServer& s) { s.reply_with(200, "<html><body>Proxy login</body></html>"); },
       "Invalid gateway JSON: "},
      {"an empty body", [](FakeModelServer& s) { s.reply_with(200, ""); },
       "Invalid gateway JSON: "},
      {"no content", [](FakeModelServer& s) { s.reply_with(200, R"({"choices":[]})"); },
       "Missing choices[0].message.content"},
      {"silence", [](FakeModelServer& s) { s.set_answer(Answer::kSilent); },
       "Gateway HTTP error: no data for 700 ms (read time-out)"},
  };
  for (const auto& c : cases) {
    // Starts each row from the reply mode, so a row states only what is special about it.
    server_.set_answer(Answer::kReply);
    c.arrange(server_);
    auto a = chat("Esporta il foglio in PDF");
    EXPECT_EQ(a.provider, kRuleEngineProvider) << c.name;
    EXPECT_EQ(a.tool_calls, std::vector<VorlaToolCall>{ExportPdf{"xlsx"}}) << c.name;
    ASSERT_TRUE(a.provider_failure) << c.name;
    EXPECT_EQ(a.provider_failure->provider, "vorla-enterprise-gateway") << c.name;
    // Only the start is compared, since what follows the JSON prefix is the parser's own message.
    EXPECT_TRUE(a.provider_failure->error.starts_with(c.reason))
        << c.name << ": " << a.provider_failure->error;
    ASSERT_FALSE(a.reasoning_steps.empty());
    // The same failure also opens the reasoning steps. The closing bracket is left out of the
    // comparison because the reason may be just the beginning of the text.
    EXPECT_TRUE(a.reasoning_steps.front().starts_with(
        "Provider vorla-enterprise-gateway non disponibile (" + c.reason))
        << a.reasoning_steps.front();
    // In the reply it stands beside the answer; a chat that went well has none.
    const std::string reply = json::to_string(chat_response_value(a));
    // The literal ends inside the nested object, so it also pins error as that object's first key.
    EXPECT_NE(reply.find(R"("provider_failure":{"error":")"), std::string::npos) << reply;
  }
  // The last row left the server silent; without a reset this chat would fail as well.
  server_.set_answer(Answer::kReply);
  server_.reply_content("Tutto bene.");
  auto fine = chat("ciao");
  EXPECT_FALSE(fine.provider_failure);
  EXPECT_EQ(json::to_string(chat_response_value(fine)).find("provider_failure"), std::string::npos);
  // Both ways of writing the response must leave the key out altogether, not write it as null.
  EXPECT_EQ(chat_response_ordered_json(fine).find("provider_failure"), std::string::npos);
}

// Covers calls that fail without an HTTP answer: a port with no listener, a key that would travel
// unencrypted, and URL schemes other than HTTP.
TEST(GatewayFailures, RefusedConnectionAndKeyOverPlainHttp) {
  AssistantEnv env;
  uint16_t closed_port;
  {
    // Takes a free port and gives it back at the end of the scope, which yields a number where,
    // unless another process grabs it meanwhile, a connection is refused.
    FakeModelServer gone;
    closed_port = gone.port();
  }
  env.set("VORLA_API_URL", "http://127.0.0.1:" + std::to_string(closed_port));
  VorlaChatRequest r;
  r.prompt = "ciao";
  auto refused_chat = process_vorla_chat(r, quick_limits());
  EXPECT_EQ(refused_chat.provider, kRuleEngineProvider);
  ASSERT_TRUE(refused_chat.provider_failure);
  EXPECT_EQ(refused_chat.provider_failure->error, "Gateway HTTP error: Couldn't connect to server");

  // A key is never put on the wire in clear text towards another host. The
  // address is a documentation network: the call is refused before any
  // connection is tried.
  VorlaRemoteProvider far{"http://192.0.2.1/v1/chat/completions", "secret-test-key", "m",
                          "vorla-cloud-bridge"};
  // Calls the exchange directly with a provider made by hand, so neither the environment nor the
  // fallback to the rules comes into it, and the bare error text can be compared.
  auto refused = call_remote_gateway(r, "Ulmet", far, Clock::now(), quick_limits());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Gateway HTTP error: refused to send the API key over plain http to a host other than "
            "loopback");
  // A failure's text is repeated in the response and its reasoning steps, so a key inside it would
  // reach the page.
  EXPECT_EQ(refused.error().find("secret-test-key"), std::string::npos);
  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    // No key is set here, so the rule about keys over plain http cannot be what refuses these; the
    // scheme itself has to be rejected.
    VorlaRemoteProvider odd{url, std::nullopt, "m", "p"};
    auto result = call_remote_gateway(r, "Ulmet", odd, Clock::now(), quick_limits());
    EXPECT_FALSE(result) << url;
  }
}

// Pins the error text for each kind of failure by calling the exchange directly against one
// server. The steps share that server, and the modes set with set_answer come last, because they
// stay in force after the call.
TEST(GatewayFailures, ErrorTexts) {
  AssistantEnv env;
  FakeModelServer server;
  VorlaRemoteProvider p{
      "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat/completions", std::nullopt,
      "m", "vorla-enterprise-gateway"};
  VorlaChatRequest r;
  r.prompt = "x";
  server.reply_with(503, "{}");
  auto status = call_remote_gateway(r, "Ulmet", p, Clock::now(), quick_limits());
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Gateway HTTP error: ")) << status.error();
  server.reply_with(200, "not json");
  auto bad = call_remote_gateway(r, "Ulmet", p, Clock::now(), quick_limits());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid gateway JSON: ")) << bad.error();
  // Here choices is an object with a key "0" in place of an array. The lookup gets through to the
  // content, but 7 is not a string, so it counts as missing.
  server.reply_with(200, R"({"choices":{"0":{"message":{"content":7}}}})");
  auto missing = call_remote_gateway(r, "Ulmet", p, Clock::now(), quick_limits());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Missing choices[0].message.content");
  // The same shape with a string is accepted, which shows that the step written as [0] works by
  // key as well as by position.
  server.reply_with(200, R"({"choices":{"0":{"message":{"content":"per chiave"}}}})");
  auto by_key = call_remote_gateway(r, "Ulmet", p, Clock::now(), quick_limits());
  ASSERT_TRUE(by_key) << by_key.error();
  EXPECT_EQ(by_key->reply_markdown, "per chiave");
  // The announced length of 1048576 bytes is far above the cap; the error names the cap, 64 * 1024
  // = 65536.
  server.set_answer(Answer::kHuge);
  auto huge = call_remote_gateway(r, "Ulmet", p, Clock::now(), quick_limits());
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "Gateway HTTP error: reply larger than 65536 bytes (reply size limit)");
  server.set_answer(Answer::kSilent);
  auto silent = call_remote_gateway(r, "Ulmet", p, Clock::now(), quick_limits());
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "Gateway HTTP error: no data for 700 ms (read time-out)");
  // A byte every 100 ms keeps the 700 ms idle limit from firing, so only the overall deadline can
  // end this call. Just the end of the message is compared, as its beginning is not fixed here.
  server.set_answer(Answer::kTrickle);
  auto endless = call_remote_gateway(r, "Ulmet", p, Clock::now(), quick_limits());
  ASSERT_FALSE(endless);
  EXPECT_TRUE(endless.error().ends_with("(exchange deadline of 1500 ms)")) << endless.error();
}

// Compares the whole report as text, so an added, renamed or reordered key shows up. The first
// comparisons need ports 1234 and 11434 to be free.
TEST(ProbeReport, ExactJson) {
  AssistantEnv env;
  auto report = [] { return json::to_string(build_vorla_probe_report()); };
  // A configured gateway shows here as configured; it is online only when it
  // answers (see GatewayOnlineOnlyWhenItAnswers).
  auto expected = [](bool cloud, bool ollama, bool lmstudio, std::string gateway_error = {}) {
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    // Keys stand in alphabetical order. gateway_error is present only when there is an error to
    // tell, and gateway_online is false throughout, since no gateway answers in this test.
    return std::string(
               R"j({"bridge_online":true,"bridge_token":"vorla-service-handshake-127.0.0.1:4399",)j") +
           "\"cloud_configured\":" + flag(cloud) +
           (gateway_error.empty() ? std::string()
                                  : ",\"gateway_error\":\"" + gateway_error + "\"") +
           ",\"gateway_online\":false,\"lmstudio_online\":" + flag(lmstudio) +
           ",\"ok\":true,\"ollama_online\":" + flag(ollama) +
           R"j(,"providers":[{"cost_micro_eur":0,"id":"vorla-native","name":"Vorla Runtime Engine (Quenmar Loom)","online":true},)j"
           R"j({"cost_micro_eur":0,"id":"vorla-gateway","name":"Vorla Live LLM Gateway","online":)j" +
           flag(false) +
           R"j(},{"cost_micro_eur":0,"id":"loopback-11434","name":"Local Inference Loopback (:11434)","online":)j" +
           flag(ollama) +
           R"j(},{"cost_micro_eur":0,"id":"loopback-1234","name":"Local Inference Loopback (:1234)","online":)j" +
           flag(lmstudio) + R"j(}],"step_budget_limit":24})j";
  };
  EXPECT_EQ(report(), expected(false, false, false));
  EXPECT_EQ(kBridgeToken.size(), 38u);
  // These two do not configure a gateway by themselves: VORLA_API_KEY only goes with a gateway
  // URL, and the base URL only with a provider key.
  env.set("VORLA_API_KEY", "k");
  env.set("VORLA_LLM_BASE_URL", "https://b.example");
  EXPECT_EQ(report(), expected(false, false, false));
  const std::string blank =
      "variabili del gateway impostate ma vuote: nessun indirizzo o chiave da usare";
  // Each of these four counts as configured as soon as it is set, even to an empty string. The
  // report then says that the value is blank, so the user can tell this from nothing being set.
  for (const char* name :
       {"VORLA_API_URL", "QUENMAR_VORLA_URL", "VORLA_LLM_API_KEY", "OPENAI_API_KEY"}) {
    // Leaves one variable set per round, so that each is shown to be enough alone.
    AssistantEnv::clear();
    env.set(name, "");
    EXPECT_EQ(report(), expected(true, false, false, blank)) << name;
  }
  AssistantEnv::clear();
  uint16_t closed_port;
  {
    FakeModelServer gone;
    closed_port = gone.port();
  }
  env.set("OPENAI_API_KEY", "sk-never-shown");
  // Aims the cloud provider at the port just given back, so the probe is refused locally and
  // nothing leaves the machine.
  env.set("VORLA_LLM_BASE_URL", "http://127.0.0.1:" + std::to_string(closed_port) + "/v1");
  FakeModelServer lmstudio(kLmStudioPort);
  ASSERT_TRUE(lmstudio.listening());
  // For the loopback ports an accepted connection is enough to be online, so this server need not
  // answer HTTP.
  lmstudio.set_answer(Answer::kAcceptOnly);
  const std::string refused = "vorla-cloud-bridge: Couldn't connect to server";
  const std::string text = report();
  // Configured, yet offline with a reason: a key being present does not make the gateway online.
  EXPECT_EQ(text, expected(true, false, true, refused));
  EXPECT_EQ(text.find("sk-never-shown"), std::string::npos);
  FakeModelServer ollama(kOllamaPort);
  ASSERT_TRUE(ollama.listening());
  ollama.set_answer(Answer::kAcceptOnly);
  // With the second port open both loopback flags turn true, while the gateway's error stays as it
  // was.
  EXPECT_EQ(report(), expected(true, true, true, refused));
  EXPECT_TRUE(ollama.requests().empty());  // connected to, never spoken to
}

TEST(ProbeReport, GatewayOnlineOnlyWhenItAnswers) {
  AssistantEnv env;
  // Builds a fresh report and checks that the gateway's entry in the provider list agrees with the
  // flag at the top. The entry is found by position: index 1, after the built-in engine.
  auto gateway = [] {
    json::Value report = build_vorla_probe_report();
    const json::Value& entry = report.get("providers")->if_array()->at(1);
    EXPECT_EQ(*entry.get("online"), *report.get("gateway_online"));
    return report;
  };
  uint16_t closed_port;
  {
    FakeModelServer gone;
    closed_port = gone.port();
  }
  env.set("VORLA_API_URL", "http://127.0.0.1:" + std::to_string(closed_port));
  auto nothing_there = gateway();
  // Being configured and being online are separate facts, so the first stays true when the
  // connection is refused.
  EXPECT_EQ(*nothing_there.get("cloud_configured"), json::Value(true));
  EXPECT_EQ(*nothing_there.get("gateway_online"), json::Value(false));
  EXPECT_EQ(*nothing_there.get("gateway_error"),
            json::Value("vorla-enterprise-gateway: Couldn't connect to server"));

  FakeModelServer server;
  ASSERT_TRUE(server.listening());
  // The trailing slash must be dropped before the path is added; otherwise the target checked
  // below would start with two slashes.
  env.set("VORLA_API_URL", "http://127.0.0.1:" + std::to_string(server.port()) + "/");
  // Set so that the missing Authorization header below means the key was held back, and not that
  // there was none to send.
  env.set("VORLA_API_KEY", "sk-kept-back");
  // Any HTTP answer, an error status included, is an endpoint that answers;
  // the probe is a plain GET that carries no key.
  server.reply_with(405, "{}");
  auto answers = gateway();
  EXPECT_EQ(*answers.get("gateway_online"), json::Value(true));
  // get gives a null pointer for a key that is absent, so success leaves no empty error text
  // behind.
  EXPECT_EQ(answers.get("gateway_error"), nullptr);
  // One report sends one request to the gateway.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/v1/chat/completions");
  EXPECT_FALSE(server.requests()[0].header("Authorization"));

  // A socket that takes the connection and never answers is offline.
  server.set_answer(Answer::kSilent);
  const auto start = std::chrono::steady_clock::now();
  auto silent = gateway();
  // The probe has a time limit of its own, as the report takes no limits from the caller. The two
  // extra seconds leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            kGatewayProbeTimeout + std::chrono::seconds(2));
  EXPECT_EQ(*silent.get("gateway_online"), json::Value(false));
  EXPECT_EQ(*silent.get("gateway_error"),
            json::Value("vorla-enterprise-gateway: no HTTP answer within 1500 ms (timed out)"));
  // Unlike the loopback ports, a gateway that accepts and then closes is offline: it has to send
  // an HTTP answer.
  server.set_answer(Answer::kAcceptOnly);
  auto closed = gateway();
  EXPECT_EQ(*closed.get("gateway_online"), json::Value(false));
  // Only the provider prefix is compared, because a connection closed unread can show up to the
  // client as a reset or as an empty reply.
  EXPECT_TRUE(closed.get("gateway_error")->if_string()->starts_with("vorla-enterprise-gateway: "));
}

}  // namespace
}  // namespace tavro::vorla
