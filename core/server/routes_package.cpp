// Inspect, sanitise and patch: the package tools behind the inspector view.
#include "core/package/package.h"
#include "core/server/records.h"
#include "core/server/route_handlers.h"
#include "core/util/base64.h"
#include "core/util/json_bind.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"

namespace tavro::server {

namespace {

// A package route works on the stored file; one that is not there is 404,
// never a sample put in its place under that name.
Result<std::string> stored_package(const std::string& name) {
  return workspace::read_file_from_workspace(name);
}

// The store is what these routes are for: a failed one answers 500.
std::optional<Reply> store_back(const std::string& name, std::string_view bytes,
                                const RouteRequest& request) {
  if (auto stored = workspace::save_file_to_workspace(name, bytes); !stored) {
    return error_reply(500, stored.error(), request.origin);
  }
  return std::nullopt;
}

// The stored package the body's file name names, changed by
// `change(body, bytes, name)` and stored back in its place. The reply holds
// the new bytes, their inspection, their size and the workspace listing, and
// whatever `more(reply, changed)` adds.
template <class Body, class Change, class More>
Reply change_stored_package(const RouteRequest& request, Change&& change, More&& more) {
  auto body = json::from_json<Body>(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  auto name = workspace::validate_safe_workspace_filename(body->filename);
  if (!name) return error_reply(400, name.error(), request.origin);
  auto bytes = stored_package(*name);
  if (!bytes) return error_reply(404, bytes.error(), request.origin);
  auto out = change(*body, *bytes, *name);
  if (!out) return error_reply(400, out.error(), request.origin);
  if (auto refused = store_back(*name, out->bytes, request)) return std::move(*refused);
  json::Value reply;
  reply["base64"] = base64_encode(out->bytes);
  reply["inspection"] = json::to_value(out->inspection);
  reply["size"] = out->bytes.size();
  reply["workspace_files"] = workspace_files_value();
  more(reply, *out);
  return ok_reply(std::move(reply), request);
}

}  // namespace

Reply inspect_route(ServiceState&, const RouteRequest& request) {
  auto body = json::from_json<BinaryImportRequest>(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  auto bytes = base64_decode_member(trim_white_space(body->base64.view()), "base64");
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  auto report = package::inspect_ooxml_bytes(*bytes, body->filename);
  if (!report) return error_reply(400, report.error(), request.origin);
  json::Value reply;
  reply["inspection"] = json::to_value(*report);
  return ok_reply(std::move(reply), request);
}

Reply sanitize_route(ServiceState&, const RouteRequest& request) {
  return change_stored_package<WorkspaceOpenRequest>(
      request,
      [](const WorkspaceOpenRequest&, const std::string& bytes, const std::string& name) {
        return package::sanitize_ooxml_metadata(bytes, name);
      },
      [](json::Value& reply, const auto& out) {
        reply["scrubbed_fields"] = json::to_value(out.scrubbed_fields);
      });
}

Reply patch_entry_route(ServiceState&, const RouteRequest& request) {
  return change_stored_package<PatchEntryRequest>(
      request,
      [](const PatchEntryRequest& body, const std::string& bytes, const std::string& name) {
        return package::patch_ooxml_entry(bytes, name, body.entry_path, body.new_xml);
      },
      [](json::Value&, const auto&) {});
}

}  // namespace tavro::server
