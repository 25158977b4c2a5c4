// The disk routes: documents opened from and saved to the local disk, by a
// path in the request or through the native open and save dialogs, and the
// list of recent disk files.
//
// Paths from requests are only ever opened as files: nothing is run and no
// command is built from them.
#include "core/server/route_handlers.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/package/package.h"
#include "core/server/documents.h"
#include "core/server/recent_files.h"
#include "core/server/records.h"
#include "core/util/base64.h"
#include "core/util/json_bind.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"
#include "platform/dialogs.h"
#include "platform/links.h"
#include "platform/platform.h"

namespace tavro::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpenTitle = "Apri documento locale - Tavro by Quenmar";
constexpr std::string_view kSaveTitle = "Salva documento su disco - Tavro by Quenmar";

// The open dialog's filters, in the order offered.
struct OpenFilter {
  std::string_view kind;  // the filter_kind that narrows the dialog to it
  std::string_view label;
  std::vector<std::string> extensions;
};
const OpenFilter kOpenFilters[] = {
    {{},
     "Tutti i documenti Tavro (.docx, .xlsx, .pptx, .odt, .ods, .odp)",
     {"docx", "xlsx", "pptx", "odt", "ods", "odp"}},
    {"docx", "Tavro Write (.docx, .odt)", {"docx", "odt"}},
    {"xlsx", "Tavro Sheet (.xlsx, .ods)", {"xlsx", "ods"}},
    {"pptx", "Tavro Deck (.pptx, .odp)", {"pptx", "odp"}},
};

// The save dialog's one filter, by the proposed name's ending; the last row
// takes every other name.
struct SaveFilter {
  std::string_view extension;
  std::string_view label;
};
constexpr SaveFilter kSaveFilters[] = {
    {"xlsx", "Excel Workbook (.xlsx)"},          {"ods", "OpenDocument Spreadsheet (.ods)"},
    {"pptx", "PowerPoint Presentation (.pptx)"}, {"odp", "OpenDocument Presentation (.odp)"},
    {"odt", "OpenDocument Text (.odt)"},         {"pdf", "Documento PDF (.pdf)"},
    {"docx", "Word Document (.docx)"},
};

std::vector<platform::FileFilter> open_filters_for(const std::optional<std::string>& filter_kind) {
  std::vector<platform::FileFilter> filters;
  for (const auto& filter : kOpenFilters) {
    if (filter_kind && !filter.kind.empty() && filter.kind == *filter_kind) {
      return {{std::string(filter.label), filter.extensions}};
    }
    filters.push_back({std::string(filter.label), filter.extensions});
  }
  return filters;
}

platform::FileFilter save_filter_for(std::string_view default_filename) {
  const std::string lower = to_lower(default_filename);
  for (const auto& filter : kSaveFilters) {
    if (lower.ends_with("." + std::string(filter.extension))) {
      return {std::string(filter.label), {std::string(filter.extension)}};
    }
  }
  const auto& other = kSaveFilters[std::size(kSaveFilters) - 1];
  return {std::string(other.label), {std::string(other.extension)}};
}

fs::path path_of(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_text(const fs::path& path) {
  auto text = path.u8string();
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

// One native dialog at a time: requests are served side by side, and a
// second dialog would open over the first.
Result<platform::DialogAnswer> show_file_dialog(const platform::FileDialogRequest& dialog) {
  static std::mutex showing;
  std::lock_guard lock(showing);
  return platform::run_file_dialog(dialog);
}

// A dialog that could not be shown is the service's failure, not the user's.
Reply dialog_failure(const std::string& text, const RouteRequest& request) {
  return error_reply(500, text, request.origin);
}

// Writes the bytes to the path through a temporary file beside it, so that a
// failed write leaves the previous file (see platform::replace_file_contents:
// the file keeps its permissions, and a FIFO or a device is refused). A
// symbolic link keeps pointing at the file it names, which receives the
// bytes, unless another account planted it (platform::link_planted_by_others).
Status write_disk_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);  // a failure shows in the write
  if (auto planted = platform::link_planted_by_others(path)) {
    return fail(ErrorKind::kInvalidInput,
                "Percorso su disco non consentito (collegamento di un altro utente in una "
                "cartella scrivibile da altri: " +
                    path_text(*planted) + "): " + path_text(path));
  }
  fs::path target = path;
  if (platform::is_link(path)) {
    if (auto resolved = platform::resolved_path(path)) target = *resolved;
  }
  if (fs::is_directory(target, ec)) {
    return fail(std::make_error_code(std::errc::is_a_directory).message());
  }
  // The note lets the next start remove the temporary file of a save that a
  // crash cut short in the user's own folder.
  workspace::PendingDiskSave pending(target.parent_path().empty() ? fs::path(".")
                                                                  : target.parent_path());
  return platform::replace_file_contents(target, bytes);
}

// The decoded bytes of a save request's Base64, or the 400 that refuses it.
std::expected<std::string, Reply> decode_save_bytes(std::string_view base64,
                                                    const RouteRequest& request) {
  auto bytes = base64_decode_member(trim_white_space(base64), "base64");
  if (!bytes) return std::unexpected(error_reply(400, bytes.error(), request.origin));
  return std::move(*bytes);
}

json::Value saved_reply(std::string_view bytes) {
  json::Value reply;
  reply["sha256"] = sha256_hex(bytes);
  reply["size"] = bytes.size();
  return reply;
}

// A refused path or a target that is not a regular file is the request's
// fault; any other failed write the service's.
uint16_t save_failure_status(const Error& error) {
  return error.kind() == ErrorKind::kInvalidInput ? 400 : 500;
}

uint16_t open_failure_status(const Error& error, uint16_t status) {
  if (error.kind() == ErrorKind::kInvalidInput) return 400;
  if (error.kind() == ErrorKind::kWrongFormat) return 415;
  return is_not_available(error) ? 501 : status;
}

}  // namespace

Reply recent_files_route(ServiceState&, const RouteRequest& request) {
  RecentFilesRead read = read_recent_disk_files();
  json::Value files = json::Array{};
  for (const auto& entry : read.files) files.push_back(json::to_value(entry));
  json::Value reply;
  reply["files"] = std::move(files);
  if (read.damage) reply["manifest_error"] = *read.damage;
  return ok_reply(std::move(reply), request);
}

Reply open_path_route(ServiceState&, const RouteRequest& request) {
  auto body = json::from_json<OsOpenPathRequest>(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  auto document = parse_disk_ooxml_file(trim_white_space(body->path));
  if (!document)
    return error_reply(open_failure_status(document.error(), 404), document.error(),
                       request.origin);
  (*document)["recent_files"] = recent_files_value();
  return json_response_with_origin(200, *document, request.origin);
}

Reply pick_open_route(ServiceState&, const RouteRequest& request) {
  // An unreadable body only means that no filter kind was asked for.
  auto body = json::from_json<OsPickOpenRequest>(request.body);
  platform::FileDialogRequest dialog;
  dialog.kind = platform::FileDialogKind::kOpen;
  dialog.title = std::string(kOpenTitle);
  dialog.filters = open_filters_for(body ? body->filter_kind : std::nullopt);
  auto chosen = show_file_dialog(dialog);
  if (!chosen) return dialog_failure(chosen.error(), request);
  if (!*chosen) {
    json::Value reply;
    reply["cancelled"] = true;
    reply["has_file"] = false;
    return ok_reply(std::move(reply), request);
  }
  auto document = parse_disk_ooxml_file(path_text(**chosen));
  if (!document)
    return error_reply(open_failure_status(document.error(), 400), document.error(),
                       request.origin);
  (*document)["cancelled"] = false;
  (*document)["recent_files"] = recent_files_value();
  return json_response_with_origin(200, *document, request.origin);
}

Reply pick_save_route(ServiceState&, const RouteRequest& request) {
  auto body = json::from_json<OsPickSaveRequest>(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  auto bytes = decode_save_bytes(body->base64, request);
  if (!bytes) return std::move(bytes.error());
  platform::FileDialogRequest dialog;
  dialog.kind = platform::FileDialogKind::kSave;
  dialog.title = std::string(kSaveTitle);
  dialog.file_name = body->default_filename;
  dialog.filters = {save_filter_for(body->default_filename)};
  auto chosen = show_file_dialog(dialog);
  if (!chosen) return dialog_failure(chosen.error(), request);
  if (!*chosen) {
    json::Value reply;
    reply["cancelled"] = true;
    return ok_reply(std::move(reply), request);
  }
  const fs::path& path = **chosen;
  const std::string path_string = path_text(path);
  if (auto usable = check_disk_path(path_string); !usable)
    return error_reply(400, usable.error(), request.origin);
  if (auto written = write_disk_file(path, *bytes); !written) {
    return error_reply(save_failure_status(written.error()), written.error(), request.origin);
  }
  const std::string name = path.has_filename() && is_valid_utf8(path_text(path.filename()))
                               ? disk_document_name(path_string)
                               : body->default_filename;
  json::Value reply = saved_reply(*bytes);
  store_workspace_copy(reply, name, *bytes);
  record_recent_disk_file(path_string, reply);
  reply["recent_files"] = recent_files_value();
  reply["cancelled"] = false;
  reply["filename"] = name;
  reply["path"] = path_string;
  return ok_reply(std::move(reply), request);
}

Reply save_path_route(ServiceState&, const RouteRequest& request) {
  auto body = json::from_json<OsSavePathRequest>(request.body);
  if (!body) return error_reply(400, body.error(), request.origin);
  auto bytes = decode_save_bytes(body->base64, request);
  if (!bytes) return std::move(bytes.error());
  const std::string trimmed(trim_white_space(body->path));
  if (auto usable = check_disk_path(trimmed); !usable)
    return error_reply(400, usable.error(), request.origin);
  const fs::path path = path_of(trimmed);
  if (auto written = write_disk_file(path, *bytes); !written) {
    return error_reply(save_failure_status(written.error()), written.error(), request.origin);
  }
  json::Value reply = saved_reply(*bytes);
  if (path.has_filename()) store_workspace_copy(reply, disk_document_name(trimmed), *bytes);
  record_recent_disk_file(trimmed, reply);
  reply["recent_files"] = recent_files_value();
  reply["path"] = trimmed;
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
