// Inspect, sanitise and patch: the package tools behind the inspector view.
#include <filesystem>

#include "core/package/package.h"
#include "core/server/records.h"
#include "core/server/route_handlers.h"
#include "core/server/samples.h"
#include "core/util/base64.h"
#include "core/util/json_bind.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"

namespace tavro::server {

namespace {

// The stored file, or a built-in sample when there is none. A file that is
// there but cannot be read is an error of its own: replacing it by a sample
// would overwrite the user's document on the next store.
Result<std::string> workspace_bytes_or_sample(const std::string& name) {
  auto bytes = workspace::read_file_from_workspace(name);
  if (bytes) return bytes;
  std::error_code ec;
  if (std::filesystem::symlink_status(workspace::workspace_dir() / name, ec).type() !=
      std::filesystem::file_type::not_found) {
    return bytes;
  }
  return sample_package_bytes(package::fallback_sample_for(name));
}

}  // namespace

Reply inspect_route(ServiceState&, const RouteRequest& request) {
  auto body = json::from_json<BinaryImportRequest>(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  auto bytes = base64_decode(trim_white_space(body->base64));
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  auto report = package::inspect_ooxml_bytes(*bytes, body->filename);
  if (!report) return error_reply(400, report.error(), request.origin);
  json::Value reply;
  reply["inspection"] = json::to_value(*report);
  return ok_reply(std::move(reply), request);
}

Reply sanitize_route(ServiceState&, const RouteRequest& request) {
  auto body = json::from_json<WorkspaceOpenRequest>(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  auto name = workspace::validate_safe_workspace_filename(body->filename);
  if (!name) return error_reply(400, name.error(), request.origin);
  auto bytes = workspace_bytes_or_sample(*name);
  if (!bytes) return error_reply(404, bytes.error(), request.origin);
  auto out = package::sanitize_ooxml_metadata(*bytes, *name);
  if (!out) return error_reply(400, out.error(), request.origin);
  (void)workspace::save_file_to_workspace(*name, out->bytes);  // a failed store leaves the reply as it is
  json::Value reply;
  reply["base64"] = base64_encode(out->bytes);
  reply["inspection"] = json::to_value(out->inspection);
  reply["scrubbed_fields"] = json::to_value(out->scrubbed_fields);
  reply["size"] = out->bytes.size();
  reply["workspace_files"] = workspace_files_value();
  return ok_reply(std::move(reply), request);
}

Reply patch_entry_route(ServiceState&, const RouteRequest& request) {
  auto body = json::from_json<PatchEntryRequest>(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  auto name = workspace::validate_safe_workspace_filename(body->filename);
  if (!name) return error_reply(400, name.error(), request.origin);
  auto bytes = workspace_bytes_or_sample(*name);
  if (!bytes) return error_reply(404, bytes.error(), request.origin);
  auto out = package::patch_ooxml_entry(*bytes, *name, body->entry_path, body->new_xml);
  if (!out) return error_reply(400, out.error(), request.origin);
  (void)workspace::save_file_to_workspace(*name, out->bytes);
  json::Value reply;
  reply["base64"] = base64_encode(out->bytes);
  reply["inspection"] = json::to_value(out->inspection);
  reply["size"] = out->bytes.size();
  reply["workspace_files"] = workspace_files_value();
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
