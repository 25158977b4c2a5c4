// The route table: every method and path the service answers, in one list.
// A route whose module has not landed yet names the missing capability and
// answers 501; plugging the module in means giving its row a handler.
#include "core/server/service.h"

#include <cctype>
#include <future>

#include "core/package/package.h"
#include "core/server/documents.h"
#include "core/server/records.h"
#include "core/server/route_handlers.h"
#include "core/server/step_profile.h"
#include "core/server/server.h"
#include "core/util/base64.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"

namespace tavro::server {

namespace {

struct Route {
  std::string_view method;
  std::string_view path;
  Handler handler;           // nullptr: not available yet
  std::string_view missing;  // what the 501 names when there is no handler
};

Reply not_available(std::string_view capability, const std::optional<std::string>& origin) {
  return error_reply(501, not_available_text(capability), origin);
}

constexpr std::string_view kCompiler =
#if defined(__clang__)
    "clang " __clang_version__;
#elif defined(__GNUC__)
    "g++ " __VERSION__;
#elif defined(_MSC_VER)
    "MSVC";
#else
    "C++ compiler";
#endif

Reply status_route(ServiceState&, const RouteRequest& request) {
  EngineStatus status;
  status.engine = "tavro-core v3.0.0 (Tavro by Quenmar \xC2\xB7 " + std::string(kTagline) + ")";
  status.compiler = std::string(trim_white_space(kCompiler)) +
                    " (ECMA-376 / ISO-29500 / ISO-26300 / ISO-32000-1 / Ed25519)";
  status.specs = {
      "Tavro Write (.docx / .odt / .pdf) - WordprocessingML, Multi-Level Numbering, Footnotes, "
      "Unicode PDF",
      "Tavro Sheet (.xlsx / .ods / .pdf) - SpreadsheetML, XIRR/XNPV/OFFSET DAG, Data Validations, "
      "Vector PDF",
      "Tavro Deck (.pptx / .odp / .pdf / .svg) - PresentationML, DrawingML Charts, 16:9 Vector & "
      "Raster PDF",
      "Tavro Inspect, Vorla SSE & Ed25519 Vault - ISO 26300 ODF DLP, Signed Merkle Vault, JSON-RPC "
      "2.0 MCP",
  };
  return json_response_with_origin(200, json::to_value(status), request.origin);
}

Reply cli_startup_file_route(ServiceState& state, const RouteRequest& request) {
  auto path = state.startup.take();
  json::Value reply;
  reply["has_file"] = false;
  if (!path) return ok_reply(std::move(reply), request);
  auto document = parse_disk_ooxml_file(*path);
  state.startup.record_opening(document ? std::nullopt
                                        : std::optional<std::string>(document.error().text()));
  if (!document) {
    reply["error"] = document.error();
    reply["ok"] = false;
    const uint16_t status = is_not_available(document.error())                   ? 501
                            : document.error().kind() == ErrorKind::kWrongFormat ? 415
                                                                                 : 400;
    return json_response_with_origin(status, reply, request.origin);
  }
  return json_response_with_origin(200, *document, request.origin);
}

Reply dirty_state_get_route(ServiceState&, const RouteRequest& request) {
  json::Value reply;
  reply["dirty"] = has_unsaved_dirty_tabs();
  return ok_reply(std::move(reply), request);
}

Reply dirty_state_post_route(ServiceState&, const RouteRequest& request) {
  auto body = json::from_json<OsDirtyStateRequest>(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  set_unsaved_dirty_tabs(body->dirty);
  json::Value reply;
  reply["dirty"] = body->dirty;
  reply["dirty_count"] = body->dirty_count.value_or(body->dirty ? 1 : 0);
  return ok_reply(std::move(reply), request);
}

}  // namespace

Reply ok_reply(json::Value value, const RouteRequest& request) {
  value["ok"] = true;
  return json_response_with_origin(200, value, request.origin);
}

Reply ok_reply(ReplyObject reply, const RouteRequest& request) {
  reply["ok"] = true;
  return json_response_with_origin(200, reply, request.origin);
}

json::Value workspace_files_value() {
  auto files = workspace::list_workspace_files();
  json::Value list = json::Array{};
  if (files) {
    for (const auto& entry : *files) list.push_back(json::to_value(entry));
  }
  return list;
}

std::expected<ImportedFile, Reply> read_import_request(const RouteRequest& request) {
  auto body = json::from_json<BinaryImportRequest>(request.body);
  mark_step("body parse");
  if (!body) return std::unexpected(error_reply(400, body.error(), request.origin));
  auto name = workspace::validate_safe_workspace_filename(body->filename);
  if (!name) return std::unexpected(error_reply(400, name.error(), request.origin));
  auto bytes = base64_decode_member(trim_white_space(body->base64.view()), "base64");
  mark_step("base64 decode");
  if (!bytes) return std::unexpected(error_reply(400, bytes.error(), request.origin));
  return ImportedFile{std::move(*name), std::move(*bytes)};
}

bool name_ends_with(std::string_view name, std::string_view ending) {
  return to_lower(name).ends_with(ending);
}

namespace {

template <class Object>
void say_how_saved(Object& reply, std::string_view name,
                   const Result<workspace::WorkspaceFileEntry>& stored) {
  reply["saved"] = stored.has_value();
  if (stored) return;
  reply["save_error"] = stored.error();
  log_service_failure("workspace copy of " + std::string(name) + " not saved: " + stored.error());
}

template <class Object>
void store_copy(Object& reply, std::string_view name, std::string_view bytes) {
  auto stored = workspace::save_file_to_workspace(name, bytes);
  mark_step("workspace save");
  say_how_saved(reply, name, stored);
}

// The workspace copy of a reply's file, written on a thread of its own while
// the request's thread inspects the file; the reply says how it went only
// once it is over, so a failure is told as truly as by store_workspace_copy.
class SaveBeside {
 public:
  SaveBeside(std::string_view name, std::string_view bytes)
      : name_(name), saving_(std::async(std::launch::async, [this, bytes] {
          return workspace::save_file_to_workspace(name_, bytes);
        })) {}
  SaveBeside(const SaveBeside&) = delete;
  SaveBeside& operator=(const SaveBeside&) = delete;
  // A reply that is never built still waits for the save, which reads the bytes.
  ~SaveBeside() {
    if (saving_.valid()) saving_.wait();
  }

  // Waits for the save; a failure that threw is thrown here, on the request's thread.
  void finish(ReplyObject& reply) {
    auto stored = saving_.get();
    mark_step("workspace save (rest of)");
    say_how_saved(reply, name_, stored);
  }

 private:
  const std::string name_;
  std::future<Result<workspace::WorkspaceFileEntry>> saving_;
};

}  // namespace

void store_workspace_copy(ReplyObject& reply, std::string_view name, std::string_view bytes) {
  store_copy(reply, name, bytes);
}

void store_workspace_copy(json::Value& reply, std::string_view name, std::string_view bytes) {
  store_copy(reply, name, bytes);
}

void add_warnings(ReplyObject& reply, std::vector<std::string> warnings) {
  if (warnings.empty()) return;
  json::Value list = json::Array{};
  for (auto& warning : warnings) list.push_back(std::move(warning));
  reply["warnings"] = std::move(list);
}

Reply read_failure_reply(const Error& error, const RouteRequest& request) {
  return error_reply(error.kind() == ErrorKind::kWrongFormat ? 415 : 400, error, request.origin);
}

Reply import_reply(const ImportedFile& file, std::string_view model_key, JsonWriter model,
                   const RouteRequest& request, std::vector<std::string> warnings,
                   size_t size_hint) {
  ReplyObject reply;
  add_warnings(reply, std::move(warnings));
  SaveBeside save(file.name, file.bytes);
  reply.set_writer(model_key, std::move(model), size_hint);
  reply["inspection"] = inspection_value(file.bytes, file.name);
  mark_step("inspection");
  save.finish(reply);
  return ok_reply(std::move(reply), request);
}

ReplyObject export_value(std::string_view bytes, std::string_view stored_name) {
  ReplyObject reply;
  SaveBeside save(stored_name, bytes);
  reply.set_base64("base64", bytes);
  reply["inspection"] = inspection_value(bytes, stored_name);
  mark_step("inspection");
  reply["size"] = bytes.size();
  // The listing shows the copy just saved.
  save.finish(reply);
  reply["workspace_files"] = workspace_files_value();
  mark_step("workspace listing");
  return reply;
}

std::string ext_filename_for(std::string_view title, std::string_view fallback,
                             std::string_view extension) {
  std::string_view name = title;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  }
  // A drive prefix ("C:name") is not part of the file name.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    name.remove_prefix(2);
  }
  std::string_view stem;
  if (!name.empty() && name != "." && name != "..") {
    const size_t dot = name.rfind('.');
    stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  }
  while (extension.starts_with('.')) extension.remove_prefix(1);
  const std::string_view base = trim_white_space(stem).empty() ? fallback : stem;
  return std::string(base) + "." + std::string(extension);
}

ReplyObject odf_export_value(std::string_view bytes, std::string_view title,
                             std::string_view fallback, std::string_view extension) {
  const std::string filename = ext_filename_for(title, fallback, extension);
  ReplyObject reply = export_value(bytes, filename);
  reply["filename"] = filename;
  reply["sha256"] = sha256_hex(bytes);
  return reply;
}

namespace {

json::Value files_value(const std::vector<workspace::WorkspaceFileEntry>& files) {
  json::Value list = json::Array{};
  for (const auto& entry : files) list.push_back(json::to_value(entry));
  return list;
}

Reply workspace_files_route(ServiceState&, const RouteRequest& request) {
  auto files = workspace::list_workspace_files();
  json::Value reply;
  reply["files"] = files ? files_value(*files) : json::Value(json::Array{});
  return ok_reply(std::move(reply), request);
}

Reply workspace_open_route(ServiceState&, const RouteRequest& request) {
  auto body = json::from_json<WorkspaceOpenRequest>(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  auto name = workspace::validate_safe_workspace_filename(body->filename);
  if (!name) return error_reply(400, name.error(), request.origin);
  auto bytes = workspace::read_file_from_workspace(*name);
  if (!bytes) return error_reply(404, bytes.error(), request.origin);
  if (auto missing = missing_reader_for(*name)) return not_available(*missing, request.origin);
  auto document = parse_document_bytes_to_json(*bytes, *name, std::nullopt);
  if (!document) return read_failure_reply(document.error(), request);
  return json_response_with_origin(200, *document, request.origin);
}

Reply workspace_search_route(ServiceState&, const RouteRequest& request) {
  return json_response_with_origin(200, workspace_search_index(), request.origin);
}

Reply workspace_delete_route(ServiceState&, const RouteRequest& request) {
  auto body = json::from_json<WorkspaceOpenRequest>(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  auto name = workspace::validate_safe_workspace_filename(body->filename);
  if (!name) return error_reply(400, name.error(), request.origin);
  auto files = workspace::delete_file_from_workspace(*name);
  if (!files) return error_reply(400, files.error(), request.origin);
  json::Value reply;
  reply["files"] = files_value(*files);
  return ok_reply(std::move(reply), request);
}

constexpr Route kRoutes[] = {
    {"GET", "/api/ooxml/status", status_route, {}},
    {"GET", "/api/ooxml/bootstrap", bootstrap_route, {}},
    {"GET", "/api/ooxml/cli-startup-file", cli_startup_file_route, {}},
    {"GET", "/api/ooxml/os/recent-files", recent_files_route, {}},
    {"GET", "/api/ooxml/os/dirty-state", dirty_state_get_route, {}},
    {"GET", "/api/ooxml/workspace/files", workspace_files_route, {}},
    {"GET", "/api/ooxml/workspace/search", workspace_search_route, {}},
    {"GET", "/api/vorla/probe", vorla_probe_route, {}},
    {"GET", "/api/ooxml/vorla/probe", vorla_probe_route, {}},

    {"POST", "/api/vorla/chat", vorla_chat_route, {}},
    {"POST", "/api/ooxml/vorla/chat", vorla_chat_route, {}},
    {"POST", "/api/ooxml/docx/import", docx_import_route, {}},
    {"POST", "/api/ooxml/odf/import-odt", docx_import_route, {}},
    {"POST", "/api/ooxml/xlsx/import", xlsx_import_route, {}},
    {"POST", "/api/ooxml/odf/import-ods", xlsx_import_route, {}},
    {"POST", "/api/ooxml/pptx/import", pptx_import_route, {}},
    {"POST", "/api/ooxml/odf/import-odp", pptx_import_route, {}},
    {"POST", "/api/ooxml/docx/export", docx_export_route, {}},
    {"POST", "/api/ooxml/xlsx/export", xlsx_export_route, {}},
    {"POST", "/api/ooxml/pptx/export", pptx_export_route, {}},
    {"POST", "/api/ooxml/odf/export-odt", odt_export_route, {}},
    {"POST", "/api/ooxml/odf/export-ods", ods_export_route, {}},
    {"POST", "/api/ooxml/odf/export-odp", odp_export_route, {}},
    {"POST", "/api/ooxml/docx/export-pdf", docx_export_pdf_route, {}},
    {"POST", "/api/ooxml/xlsx/export-pdf", xlsx_export_pdf_route, {}},
    {"POST", "/api/ooxml/pptx/export-pdf", pptx_export_pdf_route, {}},
    {"POST", "/api/ooxml/xlsx/evaluate", evaluate_sheet_route, {}},
    {"POST", "/api/ooxml/xlsx/evaluate-workbook", evaluate_workbook_route, {}},
    {"POST", "/api/ooxml/xlsx/batch", batch_route, {}},
    {"POST", "/api/ooxml/inspect", inspect_route, {}},
    {"POST", "/api/ooxml/sanitize", sanitize_route, {}},
    {"POST", "/api/ooxml/patch-entry", patch_entry_route, {}},
    {"POST", "/api/ooxml/workspace/open", workspace_open_route, {}},
    {"POST", "/api/ooxml/workspace/delete", workspace_delete_route, {}},
    {"POST", "/api/ooxml/workspace/sync-vault", sync_vault_route, {}},
    {"POST", "/api/ooxml/workspace/verify-vault", verify_vault_route, {}},
    {"POST", "/api/ooxml/os/dirty-state", dirty_state_post_route, {}},
    {"POST", "/api/ooxml/os/pick-open", pick_open_route, {}},
    {"POST", "/api/ooxml/os/pick-save", pick_save_route, {}},
    {"POST", "/api/ooxml/os/save-path", save_path_route, {}},
    {"POST", "/api/ooxml/os/open-path", open_path_route, {}},
};

}  // namespace

bool answers_at_once(const RequestHead& head) {
  // Routes that read only memory of this process.
  static constexpr std::pair<std::string_view, std::string_view> kAtOnce[] = {
      {"GET", "/api/ooxml/status"},
      {"GET", "/api/ooxml/os/dirty-state"},
      {"POST", "/api/ooxml/os/dirty-state"},
  };
  std::string_view path = head.target;
  path = path.substr(0, path.find('?'));
  for (const auto& [method, at_once] : kAtOnce) {
    if (head.method == method && path == at_once) return true;
  }
  // The 404 of an unknown endpoint, also for every other method.
  if (head.method != "GET" && head.method != "POST") return true;
  // The event stream is answered before the table (its chat is deferred).
  if (path == "/api/vorla/stream" || path == "/api/ooxml/vorla/stream") return false;
  for (const auto& route : kRoutes) {
    if (route.method == head.method && route.path == path) return false;
  }
  // A POST of no route answers 404, and so does a GET under /api/; other GET
  // paths are static files, read from disk.
  return head.method == "POST" || path.starts_with("/api/");
}

Reply dispatch(ServiceState& state, std::string_view method, std::string_view path,
               const RouteRequest& request) {
  if (method == "GET" || method == "POST") {
    for (const auto& route : kRoutes) {
      if (route.method == method && route.path == path) {
        return route.handler ? route.handler(state, request)
                             : not_available(route.missing, request.origin);
      }
    }
    if (method == "GET" && !path.starts_with("/api/")) {
      return serve_front_end(state, path, request.origin);
    }
  }
  return error_reply(404, kEndpointNotFound, request.origin);
}

}  // namespace tavro::server
