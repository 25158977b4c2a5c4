// Route handlers that live beside the module they serve, one file per module
// (routes_<module>.cpp); routes.cpp lists them in the table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/server/service.h"
#include "core/server/step_profile.h"
#include "core/util/json.h"
#include "core/util/read_notes.h"
#include "core/util/result.h"
#include "core/workbook/model.h"

namespace tavro::server {

using Handler = Reply (*)(ServiceState&, const RouteRequest&);

// Shared by the handlers: the 200 envelope with `ok` true. Replies that carry
// a whole document use the ReplyObject form, which writes the document
// straight into the body.
Reply ok_reply(json::Value value, const RouteRequest& request);
Reply ok_reply(ReplyObject reply, const RouteRequest& request);
// The workspace listing as a JSON array; an empty one when listing fails.
json::Value workspace_files_value();

// Stores the copy of a document that a reply hands back and says in the
// reply how that went: `saved` true, or `saved` false with `save_error`
// holding the cause (also written to standard error). The reply itself
// keeps its status and document either way.
void store_workspace_copy(ReplyObject& reply, std::string_view name, std::string_view bytes);
void store_workspace_copy(json::Value& reply, std::string_view name, std::string_view bytes);

// A generous guess at the text of a workbook or sheet model: a reply given
// it is allocated once and its model written in blocks on several threads.
size_t workbook_text_size_hint(const workbook::XlsxWorkbook& workbook);
size_t sheet_text_size_hint(const workbook::XlsxSheet& sheet);

// Shared by the import routes: the accepted (trimmed) name and the decoded
// bytes of a BinaryImportRequest body, or the 400 that refuses it.
struct ImportedFile {
  std::string name;
  std::string bytes;
};
std::expected<ImportedFile, Reply> read_import_request(const RouteRequest& request);
// Whether the lower-cased name ends with `ending`.
bool name_ends_with(std::string_view name, std::string_view ending);
// Stores the file (store_workspace_copy), inspects it and answers
// {model_key: model, inspection, ok, saved[, save_error][, warnings]}. The model is a record of a
// document family, written as sorted JSON straight into the reply. `size_hint` is a generous guess
// at the model's text, so that the body is allocated once. `warnings` are the notes of the read
// (read_notes.h): parts that broke off or could not be read, a name whose extension the content
// contradicts.
Reply import_reply(const ImportedFile& file, std::string_view model_key, JsonWriter model,
                   const RouteRequest& request, std::vector<std::string> warnings,
                   size_t size_hint = 0);
template <class T>
Reply import_reply(const ImportedFile& file, std::string_view model_key, const T& model,
                   const RouteRequest& request, std::vector<std::string> warnings,
                   size_t size_hint = 0) {
  return import_reply(file, model_key,
                      JsonWriter([&model](std::string& out) { json::write_json(out, model); }),
                      request, std::move(warnings), size_hint);
}
// An import route whole: the request's file read by `read(bytes, name)` into
// a family's model, answered by import_reply under `model_key` with the notes
// of the read (`size_hint(model)` guesses the model's text), or the read's
// failure by read_failure_reply.
template <class Read, class Hint>
Reply import_route(const RouteRequest& request, std::string_view model_key, Read&& read,
                   Hint&& size_hint) {
  auto file = read_import_request(request);
  if (!file) return std::move(file.error());
  ReadNotes notes;
  auto model = read(file->bytes, file->name);
  mark_step("read");
  if (!model) return read_failure_reply(model.error(), request);
  return import_reply(*file, model_key, *model, request, notes.take(), size_hint(*model));
}
template <class Read>
Reply import_route(const RouteRequest& request, std::string_view model_key, Read&& read) {
  return import_route(request, model_key, std::forward<Read>(read),
                      [](const auto&) { return size_t{0}; });
}
// The 4xx of a read that failed: 415 when the file is of another format than
// the route's (choose_reader_format), else 400.
Reply read_failure_reply(const Error& error, const RouteRequest& request);
// `warnings` into a reply, when there are any.
void add_warnings(ReplyObject& reply, std::vector<std::string> warnings);
// Shared by the export routes: stores the written bytes under `stored_name`
// (store_workspace_copy) and gives {base64, inspection, saved[, save_error],
// size, workspace_files}; the route adds its own members and answers with
// ok_reply. The Base64 text is written straight into the reply, so `bytes`
// must live until then.
ReplyObject export_value(std::string_view bytes, std::string_view stored_name);
// The name an OpenDocument or PDF export is stored under: the title's file stem
// (last component of a Windows path, without its last extension), or
// `fallback` when that is missing or blank, then "." and `extension`.
std::string ext_filename_for(std::string_view title, std::string_view fallback,
                             std::string_view extension);
// export_value under ext_filename_for(title, ...) with `filename` and `sha256`.
ReplyObject odf_export_value(std::string_view bytes, std::string_view title,
                             std::string_view fallback, std::string_view extension);

// PDF export of the three families.
Reply docx_export_pdf_route(ServiceState&, const RouteRequest&);
Reply xlsx_export_pdf_route(ServiceState&, const RouteRequest&);
Reply pptx_export_pdf_route(ServiceState&, const RouteRequest&);

// Samples.
Reply bootstrap_route(ServiceState&, const RouteRequest&);

// Word-processing documents.
Reply docx_import_route(ServiceState&, const RouteRequest&);
Reply docx_export_route(ServiceState&, const RouteRequest&);
Reply odt_export_route(ServiceState&, const RouteRequest&);

// Workbooks.
Reply xlsx_import_route(ServiceState&, const RouteRequest&);
Reply xlsx_export_route(ServiceState&, const RouteRequest&);
Reply ods_export_route(ServiceState&, const RouteRequest&);

// Presentations.
Reply pptx_import_route(ServiceState&, const RouteRequest&);
Reply pptx_export_route(ServiceState&, const RouteRequest&);
Reply odp_export_route(ServiceState&, const RouteRequest&);

// Spreadsheet evaluation and batch commands.
Reply evaluate_sheet_route(ServiceState&, const RouteRequest&);
Reply evaluate_workbook_route(ServiceState&, const RouteRequest&);
Reply batch_route(ServiceState&, const RouteRequest&);

// Disk documents, the native dialogs and the recent disk files.
Reply recent_files_route(ServiceState&, const RouteRequest&);
Reply open_path_route(ServiceState&, const RouteRequest&);
Reply pick_open_route(ServiceState&, const RouteRequest&);
Reply pick_save_route(ServiceState&, const RouteRequest&);
Reply save_path_route(ServiceState&, const RouteRequest&);

// Package tools.
Reply inspect_route(ServiceState&, const RouteRequest&);
Reply sanitize_route(ServiceState&, const RouteRequest&);
Reply patch_entry_route(ServiceState&, const RouteRequest&);

// Vault snapshots.
Reply sync_vault_route(ServiceState&, const RouteRequest&);
Reply verify_vault_route(ServiceState&, const RouteRequest&);

// The assistant.
Reply vorla_chat_route(ServiceState&, const RouteRequest&);
Reply vorla_stream_route(ServiceState&, const RouteRequest&);
Reply vorla_probe_route(ServiceState&, const RouteRequest&);

}  // namespace tavro::server
