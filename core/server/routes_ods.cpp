// Export of workbooks as OpenDocument spreadsheets; the import shares the
// workbook route, which picks the reader by the file name.
#include "core/odf/odf.h"
#include "core/server/route_handlers.h"
#include "core/util/json_bind.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"

namespace tavro::server {

std::string ext_filename_for(std::string_view title, std::string_view fallback,
                             std::string_view extension) {
  std::string_view path = title;
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view stem;
  if (!name.empty() && name != "." && name != "..") {
    const size_t dot = name.rfind('.');
    stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  }
  while (extension.starts_with('.')) extension.remove_prefix(1);
  const std::string_view base = trim_white_space(stem).empty() ? fallback : stem;
  return std::string(base) + "." + std::string(extension);
}

Reply ods_export_route(ServiceState&, const RouteRequest& request) {
  auto workbook = json::from_json<xlsx::XlsxWorkbook>(request.body);
  if (!workbook) return error_reply(400, workbook.error(), request.origin);
  const std::string name = ext_filename_for(workbook->title, "Tavro_Sheet_Workbook", "ods");
  auto bytes = odf::build_ods_bytes(std::move(*workbook));
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  json::Value reply = export_value(*bytes, name);
  reply["filename"] = name;
  reply["sha256"] = sha256_hex(*bytes);
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
