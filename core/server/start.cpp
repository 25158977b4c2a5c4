#include "core/server/server.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "core/server/http.h"
#include "core/server/samples.h"
#include "core/server/service.h"
#include "core/util/unicode.h"
#include "platform/platform.h"

namespace tavro::server {

namespace {

std::atomic<bool> has_unsaved_dirty_tabs_flag{false};

void print_banner(std::string_view address) {
  const std::string rule(66, '=');
  std::string banner = rule + "\n";
  banner += " TAVRO BY QUENMAR v3.0 - " + to_upper(kTagline) + " (" + std::string(address) + ")\n";
  banner += " Acronym: Trusted Archive for Versatile Rich Office documents\n";
  banner += " Modules: Write (.docx/.odt) | Sheet (.xlsx/.ods) | Deck (.pptx/.odp) | Inspect | MCP\n";
  banner += rule + "\n";
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool has_unsaved_dirty_tabs() { return has_unsaved_dirty_tabs_flag.load(); }

void set_unsaved_dirty_tabs(bool dirty) { has_unsaved_dirty_tabs_flag.exchange(dirty); }

Status start_tavro_http_server(const ServiceOptions& options) {
  seed_workspace_samples();
  platform::keep_freed_memory(kKeptFreeMemoryBytes);
  auto listener = bind_http_listener(options.address, options.max_body_bytes);
  if (!listener) {
    if (options.ignore_bind_failure) return {};
    return fail("Failed to bind Tavro " + std::string(kEngineLabel) + " server on " + options.address +
                ": " + listener.error());
  }
  ServiceState state(options.startup_document);
  state.port = (*listener)->port();
  state.max_body_bytes = options.max_body_bytes;
  state.static_root = choose_static_root(platform::executable_path());
  print_banner(options.address);

  HttpHandlers handlers;
  handlers.on_head = [&state](const RequestHead& head) { return answer_head(state, head); };
  handlers.on_request = [&state](const RequestHead& head, std::string& body) {
    return answer_request(state, head, body);
  };
  return (*listener)->serve(handlers);
}

Status start_tavro_http_server(std::string_view address, std::optional<std::string> startup_document,
                               bool ignore_bind_failure) {
  ServiceOptions options;
  options.address = std::string(address);
  options.startup_document = std::move(startup_document);
  options.ignore_bind_failure = ignore_bind_failure;
  return start_tavro_http_server(options);
}

}  // namespace tavro::server
