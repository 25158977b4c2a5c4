#include "core/document/model.h"

namespace tavro::document {

std::string default_header_text() { return std::string(kDefaultHeaderText); }
std::string default_footer_text() { return std::string(kDefaultFooterText); }
std::string default_page_format() { return std::string(kDefaultPageFormat); }
std::string default_orientation() { return std::string(kDefaultOrientation); }
std::string default_comment_kind() { return std::string(kDefaultCommentKind); }

Result<DocxExportPayload> parse_docx_export_payload(std::string_view json_text) {
  return json::from_json<DocxExportPayload>(json_text);
}

DocxExportPayload payload_from_document(const DocxDocument& document) {
  DocxExportPayload payload;
  payload.title = document.title;
  payload.author = document.author;
  payload.header_text = document.header_text;
  payload.footer_text = document.footer_text;
  payload.track_changes = document.track_changes;
  payload.comments = document.comments;
  payload.blocks = document.blocks;
  payload.page_setup = document.page_setup;
  payload.passthrough_parts = document.passthrough_parts;
  payload.passthrough_content_types = document.passthrough_content_types;
  return payload;
}

}  // namespace tavro::document
