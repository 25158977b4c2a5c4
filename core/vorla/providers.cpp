// Choosing who answers a chat, the chat itself, and the provider probe.
#include "core/vorla/vorla.h"

#include "core/util/unicode.h"
#include "platform/platform.h"

namespace tavro::vorla {

namespace {

// A variable that is unset or not valid UTF-8 counts as absent.
std::optional<std::string> env_text(std::string_view name) {
  auto value = platform::env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The first name wins as soon as it is present, even with a blank value; the second is read only
// when the first is absent. Callers therefore test for blank themselves.
std::optional<std::string> env_either(std::string_view first, std::string_view second) {
  if (auto value = env_text(first)) return value;
  return env_text(second);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Accepts either a base address or the full chat address. A base of `host/` with the suffix
// `/v1/chat/completions` gives `host/v1/chat/completions`; the slash is dropped first so that it
// is not doubled. A base that already ends in the chat path is kept as it is.
std::string endpoint_from(std::string_view base, std::string_view suffix) {
  if (base.ends_with("/chat/completions")) return std::string(base);
  return without_trailing_slashes(base) + std::string(suffix);
}

}  // namespace

std::string model_tier_of(const VorlaChatRequest& request) {
  // A blank tier counts as missing, but a tier with text is returned exactly as it was sent,
  // surrounding blanks included.
  if (request.model_tier && !is_blank(*request.model_tier)) return *request.model_tier;
  return std::string(kDefaultModelTier);
}

// The order of the tests is the order of preference: gateway address, cloud key, then the two
// local servers. Each configured case returns before the loopback probes, so a chat with a usable
// address or key does not wait for them. configured_remote_provider() relies on this.
std::optional<VorlaRemoteProvider> select_remote_provider(std::string_view model_tier) {
  if (auto url = env_either("VORLA_API_URL", "QUENMAR_VORLA_URL")) {
    std::string_view trimmed = trim_white_space(*url);
    // A blank address does not end the search; control falls through to the cloud key below.
    if (!trimmed.empty()) {
      VorlaRemoteProvider p;
      p.endpoint = endpoint_from(trimmed, "/v1/chat/completions");
      p.api_key = env_either("VORLA_API_KEY", "VORLA_LLM_API_KEY");
      // Without an explicit model the gateway is sent the tier name in lower case. This is the one
      // place here where the tier affects the choice.
      p.model = env_text("VORLA_LLM_MODEL").value_or(to_lower(model_tier));
      p.provider = std::string(kGatewayProvider);
      return p;
    }
  }
  if (auto key = env_either("VORLA_LLM_API_KEY", "OPENAI_API_KEY"); key && !is_blank(*key)) {
    VorlaRemoteProvider p;
    p.api_key = std::string(trim_white_space(*key));
    const std::string base = env_text("VORLA_LLM_BASE_URL").value_or(std::string(kOpenAiBase));
    p.endpoint = endpoint_from(base, "/chat/completions");
    p.model = env_text("VORLA_LLM_MODEL").value_or("gpt-4o-mini");
    p.provider = std::string(kCloudProvider);
    return p;
  }
  // This shows only that the port takes a connection, not that the model is present. If it is not,
  // the call itself can fail and process_vorla_chat() answers from the rules.
  if (loopback_port_accepts(kOllamaPort, kChatProbeTimeout)) {
    return VorlaRemoteProvider{"http://127.0.0.1:11434/v1/chat/completions", std::nullopt,
                               env_text("VORLA_OLLAMA_MODEL").value_or("qwen2.5:7b"),
                               std::string(kOllamaProvider)};
  }
  if (loopback_port_accepts(kLmStudioPort, kChatProbeTimeout)) {
    return VorlaRemoteProvider{"http://127.0.0.1:1234/v1/chat/completions", std::nullopt,
                               env_text("VORLA_LMSTUDIO_MODEL").value_or("local-model"),
                               std::string(kLmStudioProvider)};
  }
  return std::nullopt;
}

VorlaChatResponse process_vorla_chat(const VorlaChatRequest& request) {
  return process_vorla_chat(request, VorlaExchangeLimits{});
}

VorlaChatResponse process_vorla_chat(const VorlaChatRequest& request,
                                     const VorlaExchangeLimits& limits) {
  // Taken before the provider is chosen, so the time reported by the rule engine includes the
  // probes and a failed remote call.
  const auto start = Clock::now();
  const std::string tier = model_tier_of(request);
  std::optional<VorlaProviderFailure> failure;
  if (auto provider = select_remote_provider(tier)) {
    // The rule engine answers instead, and the reply says who failed and why.
    auto answer = call_remote_gateway(request, tier, *provider, start, limits);
    if (answer) return std::move(*answer);
    // The provider lives only inside this block, so its name is kept with the error for the reply
    // built below.
    failure = VorlaProviderFailure{provider->provider, answer.error()};
  }
  VorlaChatResponse response = compile_in_runtime_response(request, tier, start);
  if (failure) {
    response.reasoning_steps.insert(response.reasoning_steps.begin(),
                                    "Provider " + failure->provider + " non disponibile (" +
                                        failure->error + "): risposta dal motore di regole locale");
  }
  // The move comes last because the reasoning step above still reads the failure. The field stays
  // empty when no provider was found, which tells that case apart from a provider that failed.
  response.provider_failure = std::move(failure);
  return response;
}

namespace {

// The configured remote endpoint (gateway, else cloud) as a chat would pick
// it, without the loopback probes.
std::optional<VorlaRemoteProvider> configured_remote_provider() {
  // These two tests must match the ones in select_remote_provider(). Once either passes, that
  // function returns from its gateway or cloud case; if they drifted apart, the call could fall
  // through to the loopback probes. The tier passed has no effect on the report, which uses only
  // the endpoint and the provider name.
  if (auto url = env_either("VORLA_API_URL", "QUENMAR_VORLA_URL"); url && !is_blank(*url)) {
    return select_remote_provider(kDefaultModelTier);
  }
  if (auto key = env_either("VORLA_LLM_API_KEY", "OPENAI_API_KEY"); key && !is_blank(*key)) {
    return select_remote_provider(kDefaultModelTier);
  }
  return std::nullopt;
}

}  // namespace

json::Value build_vorla_probe_report() {
  const bool ollama = loopback_port_accepts(kOllamaPort, kReportProbeTimeout);
  const bool lmstudio = loopback_port_accepts(kLmStudioPort, kReportProbeTimeout);
  bool cloud = false;
  for (std::string_view name :
       {"VORLA_API_URL", "QUENMAR_VORLA_URL", "VORLA_LLM_API_KEY", "OPENAI_API_KEY"}) {
    // Being set is enough here, even to blanks. `cloud_configured` can thus be true while there is
    // nothing to call, and the else case below reports exactly that.
    if (env_text(name)) {
      cloud = true;
      break;
    }
  }
  // Configured is not reachable: the gateway counts as online only when it
  // answers an HTTP request now.
  bool gateway = false;
  std::optional<std::string> gateway_error;
  if (cloud) {
    if (auto remote = configured_remote_provider()) {
      auto reached = endpoint_answers(remote->endpoint, kGatewayProbeTimeout);
      gateway = reached.has_value();
      if (!reached) gateway_error = remote->provider + ": " + reached.error();
    } else {
      gateway_error =
          "variabili del gateway impostate ma vuote: nessun indirizzo o chiave da usare";
    }
  }
  auto entry = [](std::string_view id, std::string name, bool online) {
    json::Value e;
    e["cost_micro_eur"] = 0;
    e["id"] = id;
    e["name"] = std::move(name);
    e["online"] = online;
    return e;
  };
  json::Value report;
  report["bridge_online"] = true;
  report["bridge_token"] = kBridgeToken;
  report["cloud_configured"] = cloud;
  // The key exists only after a failed probe or with blank settings, so readers must treat it as
  // optional.
  if (gateway_error) report["gateway_error"] = *gateway_error;
  report["gateway_online"] = gateway;
  report["lmstudio_online"] = lmstudio;
  report["ok"] = true;
  report["ollama_online"] = ollama;
  // Every provider is listed whether or not it is up; only the `online` member differs. The
  // built-in engine needs no probe and is always shown as online.
  report["providers"] =
      json::Array{entry("vorla-native",
                        "Vorla Runtime Engine (Quenmar " + std::string(kEngineLabel) + ")", true),
                  entry("vorla-gateway", "Vorla Live LLM Gateway", gateway),
                  entry("loopback-11434", "Local Inference Loopback (:11434)", ollama),
                  entry("loopback-1234", "Local Inference Loopback (:1234)", lmstudio)};
  report["step_budget_limit"] = kStepBudgetLimit;
  return report;
}

}  // namespace tavro::vorla
