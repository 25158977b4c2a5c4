// Vorla, the document assistant. This module owns the chat request and
// response records and their tool calls, the choice of provider (a configured
// gateway, an OpenAI-compatible cloud endpoint, the loopback model servers),
// the one exchange with a chat-completions endpoint, the built-in rule engine
// that answers when no model does, the server-sent-event frames of a streamed
// answer and the provider probe report.
//
// It edits no document: tool calls are handed back for the front end to carry
// out through the service's ordinary routes. It keeps no state between chats
// and reads the environment afresh on each.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/calc/calc.h"
#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "core/util/result.h"

namespace tavro::vorla {

// --- Limits ------------------------------------------------------------------------

// Loopback model servers are found by a bare TCP connect.
inline constexpr std::chrono::milliseconds kChatProbeTimeout{90};
inline constexpr std::chrono::milliseconds kReportProbeTimeout{120};
// A remote gateway may sit across the network, name resolution included.
inline constexpr std::chrono::milliseconds kGatewayProbeTimeout{1500};
inline constexpr uint16_t kOllamaPort = 11434;
inline constexpr uint16_t kLmStudioPort = 1234;

// One exchange with a model endpoint: the connection must open within the
// connect time-out, no wait for data may last longer than the idle time-out,
// and the whole exchange ends at the deadline, so an answer that trickles on
// forever cannot hold the service. A reply body beyond the cap ends it too.
struct VorlaExchangeLimits {
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds idle_timeout{18000};
  std::chrono::milliseconds deadline{30000};
  uint64_t max_reply_bytes = uint64_t{4} << 20;
};

// Amounts read from a prompt above this (or not finite) are not used as a
// revenue figure; the branch's default stands instead.
inline constexpr double kMaxRevenueAmount = 1e15;

// --- Texts fixed by the assistant ---------------------------------------------------

inline constexpr std::string_view kRuleEngineProvider = "vorla-runtime-native";
inline constexpr std::string_view kDefaultModelTier = "Ulmet";
inline constexpr std::string_view kGatewayProvider = "vorla-enterprise-gateway";
inline constexpr std::string_view kCloudProvider = "vorla-cloud-bridge";
inline constexpr std::string_view kOllamaProvider = "vorla-local-loopback-11434";
inline constexpr std::string_view kLmStudioProvider = "vorla-local-loopback-1234";
inline constexpr std::string_view kOpenAiBase = "https://api.openai.com/v1";
// The service's identification token in the probe report.
inline constexpr std::string_view kBridgeToken = "vorla-service-handshake-127.0.0.1:4399";
inline constexpr std::string_view kEngineLabel = "Loom";
inline constexpr uint64_t kStepBudgetLimit = 24;

// --- Records -------------------------------------------------------------------------

std::string default_workspace();

struct VorlaChatRequest {
  std::string prompt;
  std::string active_workspace = default_workspace();
  std::optional<std::string> model_tier;
  std::optional<std::string> effort;
  std::optional<std::string> posture;
  std::vector<std::string> memories;
  std::optional<std::string> docx_title;
  std::optional<uint64_t> docx_words;
  std::optional<std::string> docx_excerpt;
  std::optional<std::string> xlsx_title;
  std::vector<std::string> xlsx_sheets;
  std::optional<std::string> xlsx_kpis;
  std::optional<std::string> pptx_title;
  std::optional<uint64_t> pptx_slides_count;
  std::vector<std::string> pptx_titles;
  std::optional<std::string> inspector_filename;
  std::optional<std::string> inspector_sha256;

  // The whole body as JSON text; the error ends in " at line L column C".
  static Result<VorlaChatRequest> deserialize(std::string_view body);
  bool operator==(const VorlaChatRequest&) const = default;
};

struct VorlaDeckMetric {
  std::string value;
  std::string label;
  bool operator==(const VorlaDeckMetric&) const = default;
};

struct WriteAppendHtml {
  std::string title;
  std::string html;
  bool switch_workspace = false;
  bool operator==(const WriteAppendHtml&) const = default;
};
struct SheetExecuteBatch {
  std::string summary;
  std::vector<calc::XlsxBatchCommand> commands;
  bool switch_workspace = false;
  bool operator==(const SheetExecuteBatch&) const = default;
};
struct DeckAddSlide {
  std::string title;
  std::string subtitle;
  std::string badge;
  std::vector<std::string> bullets;
  std::vector<VorlaDeckMetric> metrics;
  std::string notes;
  bool switch_workspace = false;
  bool operator==(const DeckAddSlide&) const = default;
};
struct InspectSanitizeDlp {
  std::optional<std::string> filename;
  bool switch_workspace = false;
  bool operator==(const InspectSanitizeDlp&) const = default;
};
struct ExportPdf {
  std::string target;
  bool operator==(const ExportPdf&) const = default;
};

using VorlaToolCall =
    std::variant<WriteAppendHtml, SheetExecuteBatch, DeckAddSlide, InspectSanitizeDlp, ExportPdf>;

// A configured or found model provider that did not answer: its label and
// why (the exchange's error text: a status, a time-out, an unreadable reply).
struct VorlaProviderFailure {
  std::string provider;
  std::string error;
  bool operator==(const VorlaProviderFailure&) const = default;
};

struct VorlaChatResponse {
  bool ok = true;
  std::string provider;
  std::string model;
  std::string reply_markdown;
  std::vector<std::string> reasoning_steps;
  std::vector<VorlaToolCall> tool_calls;
  uint64_t elapsed_ms = 0;
  // Set when the rule engine answered because the chosen provider failed;
  // left out of the JSON otherwise.
  std::optional<VorlaProviderFailure> provider_failure;
  bool operator==(const VorlaChatResponse&) const = default;
};

// The chat route's reply: a value tree, every object's keys sorted.
json::Value chat_response_value(const VorlaChatResponse& response);
// The response as JSON text in declared field order, each tool call's tag first.
std::string chat_response_ordered_json(const VorlaChatResponse& response);
// One tool call as a value tree (keys sorted) and as declared-order text.
json::Value tool_call_value(const VorlaToolCall& call);
std::string tool_call_ordered_json(const VorlaToolCall& call);
// Reads a list of tool calls from a parsed value; one bad element fails all.
Result<std::vector<VorlaToolCall>> read_tool_calls(const json::Value& value);

// --- Chat ----------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;
// Whole milliseconds since the start instant of a chat.
uint64_t elapsed_ms_since(Clock::time_point start);

struct VorlaRemoteProvider {
  std::string endpoint;
  std::optional<std::string> api_key;
  std::string model;
  std::string provider;
};

// The request's model tier when not blank, else "Ulmet".
std::string model_tier_of(const VorlaChatRequest& request);

// The first provider the environment configures (gateway, cloud) or whose
// loopback port accepts a connection; nullopt leaves the rule engine.
std::optional<VorlaRemoteProvider> select_remote_provider(std::string_view model_tier);

// Always answers: a failing or missing provider gives the rule engine's
// answer, and a failing one is named with its error in provider_failure.
VorlaChatResponse process_vorla_chat(const VorlaChatRequest& request);
VorlaChatResponse process_vorla_chat(const VorlaChatRequest& request,
                                     const VorlaExchangeLimits& limits);

// One exchange with a chat-completions endpoint; the error text is one of
// "Gateway HTTP error: ...", "Invalid gateway JSON: ..." and
// "Missing choices[0].message.content".
Result<VorlaChatResponse> call_remote_gateway(const VorlaChatRequest& request,
                                              std::string_view model_tier,
                                              const VorlaRemoteProvider& provider,
                                              Clock::time_point start,
                                              const VorlaExchangeLimits& limits = {});

// The system message and the JSON body that the exchange posts.
std::string build_system_prompt(const VorlaChatRequest& request);
json::Value build_gateway_body(const VorlaChatRequest& request, std::string_view model);

// Turns the model's answer text into the reply, steps and tool calls.
VorlaChatResponse read_model_answer(std::string_view answer, std::string_view provider_label);

// The rule engine; never fails.
VorlaChatResponse compile_in_runtime_response(const VorlaChatRequest& request,
                                              std::string_view model_tier, Clock::time_point start);

// --- Prompt text ---------------------------------------------------------------------

std::string extract_topic_heading(std::string_view prompt, std::string_view fallback);
std::optional<std::string> extract_quoted_identifier(std::string_view prompt);
std::vector<double> extract_numbers_from_prompt(std::string_view prompt);
std::string html_escape(std::string_view text);

// HTML from a model, cut down to the tags and attributes the editor takes:
// no script or style content, no event handlers, links only to http, https,
// mailto and in-page anchors.
std::string sanitize_model_html(std::string_view html);
// A Markdown reply with its raw HTML through the same allow-list; code spans,
// fenced code, a '<' that opens no tag and links to http, https and mailto
// stay as written, link targets with any other scheme are left out.
std::string sanitize_model_markdown(std::string_view markdown);

// --- Event stream and probe ----------------------------------------------------------

std::vector<std::string> build_vorla_sse_frames(const VorlaChatRequest& request);
std::string build_vorla_sse_stream_payload(const VorlaChatRequest& request);
// The frames of an answer already made.
std::vector<std::string> sse_frames_for_response(const VorlaChatResponse& response);
// The reply cut into delta pieces.
std::vector<std::string> split_reply_pieces(std::string_view reply);

// `vorla-gateway` is online only when the configured gateway or cloud
// endpoint answers an HTTP request now (within kGatewayProbeTimeout): a
// socket that accepts and stays silent is offline. `gateway_error` says why
// not when one is configured.
json::Value build_vorla_probe_report();
// Whether the endpoint answers a GET (any status) within the time-out; the
// reason when not ("no HTTP answer within N ms (timed out)", the client's text).
Status endpoint_answers(std::string_view endpoint, std::chrono::milliseconds timeout);

// A bare TCP connect to 127.0.0.1 on the port within the time-out, closed at once.
bool loopback_port_accepts(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tavro::vorla

// --- JSON bindings -----------------------------------------------------------------------

namespace tavro::vorla {

constexpr auto json_record(std::type_identity<VorlaChatRequest>) {
  using R = VorlaChatRequest;
  constexpr auto d = json::Presence::kDefault;
  return json::record<R>(
      "VorlaChatRequest", json::field("prompt", &R::prompt),
      json::field("active_workspace", &R::active_workspace, d),
      json::field("model_tier", &R::model_tier, d), json::field("effort", &R::effort, d),
      json::field("posture", &R::posture, d), json::field("memories", &R::memories, d),
      json::field("docx_title", &R::docx_title, d), json::field("docx_words", &R::docx_words, d),
      json::field("docx_excerpt", &R::docx_excerpt, d),
      json::field("xlsx_title", &R::xlsx_title, d), json::field("xlsx_sheets", &R::xlsx_sheets, d),
      json::field("xlsx_kpis", &R::xlsx_kpis, d), json::field("pptx_title", &R::pptx_title, d),
      json::field("pptx_slides_count", &R::pptx_slides_count, d),
      json::field("pptx_titles", &R::pptx_titles, d),
      json::field("inspector_filename", &R::inspector_filename, d),
      json::field("inspector_sha256", &R::inspector_sha256, d));
}

constexpr auto json_record(std::type_identity<VorlaDeckMetric>) {
  using R = VorlaDeckMetric;
  return json::record<R>("VorlaDeckMetric", json::field("value", &R::value),
                         json::field("label", &R::label));
}
constexpr auto json_record(std::type_identity<WriteAppendHtml>) {
  using R = WriteAppendHtml;
  return json::record<R>(
      "VorlaToolCall::WriteAppendHtml", json::field("title", &R::title),
      json::field("html", &R::html),
      json::field("switch_workspace", &R::switch_workspace, json::Presence::kDefault));
}
constexpr auto json_record(std::type_identity<SheetExecuteBatch>) {
  using R = SheetExecuteBatch;
  return json::record<R>(
      "VorlaToolCall::SheetExecuteBatch", json::field("summary", &R::summary),
      json::field("commands", &R::commands),
      json::field("switch_workspace", &R::switch_workspace, json::Presence::kDefault));
}
constexpr auto json_record(std::type_identity<DeckAddSlide>) {
  using R = DeckAddSlide;
  return json::record<R>(
      "VorlaToolCall::DeckAddSlide", json::field("title", &R::title),
      json::field("subtitle", &R::subtitle), json::field("badge", &R::badge),
      json::field("bullets", &R::bullets), json::field("metrics", &R::metrics),
      json::field("notes", &R::notes),
      json::field("switch_workspace", &R::switch_workspace, json::Presence::kDefault));
}
constexpr auto json_record(std::type_identity<InspectSanitizeDlp>) {
  using R = InspectSanitizeDlp;
  return json::record<R>(
      "VorlaToolCall::InspectSanitizeDlp",
      json::field("filename", &R::filename, json::Presence::kDefault),
      json::field("switch_workspace", &R::switch_workspace, json::Presence::kDefault));
}
constexpr auto json_record(std::type_identity<ExportPdf>) {
  using R = ExportPdf;
  return json::record<R>("VorlaToolCall::ExportPdf", json::field("target", &R::target));
}
constexpr auto json_union(std::type_identity<VorlaToolCall>) {
  return json::tagged_union<VorlaToolCall>(
      "tool", "VorlaToolCall",
      {"write_append_html", "sheet_execute_batch", "deck_add_slide", "inspect_sanitize_dlp",
       "export_pdf"});
}
constexpr auto json_record(std::type_identity<VorlaProviderFailure>) {
  using R = VorlaProviderFailure;
  return json::record<R>("VorlaProviderFailure", json::field("provider", &R::provider),
                         json::field("error", &R::error));
}
constexpr auto json_record(std::type_identity<VorlaChatResponse>) {
  using R = VorlaChatResponse;
  return json::record<R>(
      "VorlaChatResponse", json::field("ok", &R::ok), json::field("provider", &R::provider),
      json::field("model", &R::model), json::field("reply_markdown", &R::reply_markdown),
      json::field("reasoning_steps", &R::reasoning_steps),
      json::field("tool_calls", &R::tool_calls), json::field("elapsed_ms", &R::elapsed_ms),
      json::field("provider_failure", &R::provider_failure, json::Presence::kDefault,
                  json::Skip::kIfEmpty));
}

}  // namespace tavro::vorla
