// Every variable the assistant reads, cleared for a test and again after it,
// so no key of the machine running the tests is ever read or sent.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace tavro::vorla_test {

inline constexpr const char* kAssistantVariables[] = {
    "VORLA_API_URL",        "QUENMAR_VORLA_URL", "VORLA_API_KEY",      "VORLA_LLM_API_KEY",
    "OPENAI_API_KEY",       "VORLA_LLM_MODEL",   "VORLA_LLM_BASE_URL", "VORLA_OLLAMA_MODEL",
    "VORLA_LMSTUDIO_MODEL", "HTTP_PROXY",        "http_proxy",         "HTTPS_PROXY",
    "https_proxy",          "ALL_PROXY",         "all_proxy"};

class AssistantEnv {
 public:
  AssistantEnv() { clear(); }
  ~AssistantEnv() { clear(); }
  AssistantEnv(const AssistantEnv&) = delete;
  AssistantEnv& operator=(const AssistantEnv&) = delete;
  void set(const char* name, std::string_view value) {
    ::setenv(name, std::string(value).c_str(), 1);
  }
  static void clear() {
    for (const char* name : kAssistantVariables) ::unsetenv(name);
  }
};

}  // namespace tavro::vorla_test
