// The route table: every method and path the service answers, in one list.
// A route whose module has not landed yet names the missing capability and
// answers 501; plugging the module in means giving its row a handler.
#include "core/server/service.h"

#include <filesystem>

#include "core/server/records.h"
#include "core/server/route_handlers.h"
#include "core/server/server.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"
#include "platform/platform.h"

namespace tavro::server {

namespace {

struct Route {
  std::string_view method;
  std::string_view path;
  Handler handler;          // nullptr: not available yet
  std::string_view missing; // what the 501 names when there is no handler
};

Reply not_available(std::string_view capability, const std::optional<std::string>& origin) {
  return error_reply(501, "Not available yet: " + std::string(capability), origin);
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
      "Tavro Write (.docx / .odt / .pdf) - WordprocessingML, Multi-Level Numbering, Footnotes, Unicode PDF",
      "Tavro Sheet (.xlsx / .ods / .pdf) - SpreadsheetML, XIRR/XNPV/OFFSET DAG, Data Validations, Vector PDF",
      "Tavro Deck (.pptx / .odp / .pdf / .svg) - PresentationML, DrawingML Charts, 16:9 Vector & Raster PDF",
      "Tavro Inspect, Vorla SSE & Ed25519 Vault - ISO 26300 ODF DLP, Signed Merkle Vault, JSON-RPC 2.0 MCP",
  };
  return json_response_with_origin(200, json::to_value(status), request.origin);
}

Reply cli_startup_file_route(ServiceState& state, const RouteRequest& request) {
  auto path = state.startup.take();
  json::Value reply;
  reply["has_file"] = false;
  if (!path) return ok_reply(std::move(reply), request);
  auto failed = [&](uint16_t status, std::string text) {
    reply["error"] = std::move(text);
    reply["ok"] = false;
    return json_response_with_origin(status, reply, request.origin);
  };
  const std::filesystem::path file(std::u8string(path->begin(), path->end()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return failed(400, "File non trovato su disco: " + *path);
  auto bytes = platform::read_whole_file(file);
  if (!bytes) return failed(400, "Errore lettura file " + *path + ": " + bytes.error());
  return failed(501, "Not available yet: opening documents from disk (modules docx, xlsx, pptx, odf)");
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

json::Value workspace_files_value() {
  auto files = workspace::list_workspace_files();
  json::Value list = json::Array{};
  if (files) {
    for (const auto& entry : *files) list.push_back(json::to_value(entry));
  }
  return list;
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
  return not_available("document conversion to editor JSON (modules docx, xlsx, pptx, odf)",
                       request.origin);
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

constexpr std::string_view kImportDocx = "DOCX and ODT import (modules docx, odf)";
constexpr std::string_view kImportXlsx = "XLSX and ODS import (modules xlsx, odf)";
constexpr std::string_view kImportPptx = "PPTX and ODP import (modules pptx, odf)";
constexpr std::string_view kChat = "assistant chat (module vorla)";
constexpr std::string_view kProbe = "assistant provider probe (module vorla)";
constexpr std::string_view kDialogs = "native file dialogs (module desktop)";
constexpr std::string_view kDiskPaths = "opening and saving documents on disk (modules docx, xlsx, pptx, odf)";

constexpr Route kRoutes[] = {
    {"GET", "/api/ooxml/status", status_route, {}},
    {"GET", "/api/ooxml/bootstrap", nullptr, "sample documents (modules docx, xlsx, pptx)"},
    {"GET", "/api/ooxml/cli-startup-file", cli_startup_file_route, {}},
    {"GET", "/api/ooxml/os/recent-files", nullptr, "recent disk files"},
    {"GET", "/api/ooxml/os/dirty-state", dirty_state_get_route, {}},
    {"GET", "/api/ooxml/workspace/files", workspace_files_route, {}},
    {"GET", "/api/ooxml/workspace/search", nullptr, "workspace search (modules docx, xlsx, pptx)"},
    {"GET", "/api/vorla/probe", nullptr, kProbe},
    {"GET", "/api/ooxml/vorla/probe", nullptr, kProbe},

    {"POST", "/api/vorla/chat", nullptr, kChat},
    {"POST", "/api/ooxml/vorla/chat", nullptr, kChat},
    {"POST", "/api/ooxml/docx/import", nullptr, kImportDocx},
    {"POST", "/api/ooxml/odf/import-odt", nullptr, kImportDocx},
    {"POST", "/api/ooxml/xlsx/import", nullptr, kImportXlsx},
    {"POST", "/api/ooxml/odf/import-ods", nullptr, kImportXlsx},
    {"POST", "/api/ooxml/pptx/import", nullptr, kImportPptx},
    {"POST", "/api/ooxml/odf/import-odp", nullptr, kImportPptx},
    {"POST", "/api/ooxml/docx/export", nullptr, "DOCX export (module docx)"},
    {"POST", "/api/ooxml/xlsx/export", nullptr, "XLSX export (module xlsx)"},
    {"POST", "/api/ooxml/pptx/export", nullptr, "PPTX export (module pptx)"},
    {"POST", "/api/ooxml/odf/export-odt", nullptr, "ODT export (module odf)"},
    {"POST", "/api/ooxml/odf/export-ods", nullptr, "ODS export (module odf)"},
    {"POST", "/api/ooxml/odf/export-odp", nullptr, "ODP export (module odf)"},
    {"POST", "/api/ooxml/docx/export-pdf", nullptr, "PDF export of documents (module pdf)"},
    {"POST", "/api/ooxml/xlsx/export-pdf", nullptr, "PDF export of workbooks (module pdf)"},
    {"POST", "/api/ooxml/pptx/export-pdf", nullptr, "PDF export of presentations (module pdf)"},
    {"POST", "/api/ooxml/xlsx/evaluate", nullptr, "sheet evaluation (module calc)"},
    {"POST", "/api/ooxml/xlsx/evaluate-workbook", nullptr, "workbook evaluation (module calc)"},
    {"POST", "/api/ooxml/xlsx/batch", nullptr, "workbook batch commands (module calc)"},
    {"POST", "/api/ooxml/inspect", inspect_route, {}},
    {"POST", "/api/ooxml/sanitize", sanitize_route, {}},
    {"POST", "/api/ooxml/patch-entry", patch_entry_route, {}},
    {"POST", "/api/ooxml/workspace/open", workspace_open_route, {}},
    {"POST", "/api/ooxml/workspace/delete", workspace_delete_route, {}},
    {"POST", "/api/ooxml/workspace/sync-vault", nullptr, "vault snapshots (module vault)"},
    {"POST", "/api/ooxml/workspace/verify-vault", nullptr, "vault verification (module vault)"},
    {"POST", "/api/ooxml/os/dirty-state", dirty_state_post_route, {}},
    {"POST", "/api/ooxml/os/pick-open", nullptr, kDialogs},
    {"POST", "/api/ooxml/os/pick-save", nullptr, kDialogs},
    {"POST", "/api/ooxml/os/save-path", nullptr, kDiskPaths},
    {"POST", "/api/ooxml/os/open-path", nullptr, kDiskPaths},
};

}  // namespace

Reply dispatch(ServiceState& state, std::string_view method, std::string_view path,
               const RouteRequest& request) {
  if (method == "GET" || method == "POST") {
    for (const auto& route : kRoutes) {
      if (route.method == method && route.path == path) {
        return route.handler ? route.handler(state, request) : not_available(route.missing, request.origin);
      }
    }
    if (method == "GET" && !path.starts_with("/api/")) {
      return serve_static_file(state.static_root, path, request.origin);
    }
  }
  return error_reply(404, kEndpointNotFound, request.origin);
}

}  // namespace tavro::server
