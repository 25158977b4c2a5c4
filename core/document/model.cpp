#include "core/document/model.h"

#include <algorithm>

#include "core/util/sha256.h"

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
  payload.kept = document.kept;
  return payload;
}

uint64_t image_height_px(const DocxImage& image, uint64_t width) {
  if (image.height_px && image.width_px > 0) {
    return std::max<uint64_t>(1, (width * *image.height_px + image.width_px / 2) / image.width_px);
  }
  return width * 3 / 4;
}

std::optional<uint32_t> image_own_height_px(uint64_t w, uint64_t h, uint32_t width) {
  if (w == 0 || h == 0) return std::nullopt;
  // No picture is made more than sixteen times as high as the widest.
  constexpr uint64_t kMaxHeight = uint64_t{720} * 16;
  const uint64_t at_width = std::clamp<uint64_t>((h * width + w / 2) / w, 1, kMaxHeight);
  const uint64_t three_quarters = uint64_t{width} * 3 / 4;
  if (at_width + 1 >= three_quarters && at_width <= three_quarters + 1) return std::nullopt;
  return static_cast<uint32_t>(at_width);
}

namespace {

void add_text(std::string& out, std::string_view value) {
  out += std::to_string(value.size());
  out += ':';
  out += value;
  out += ';';
}
void add_text(std::string& out, const std::optional<std::string>& value) {
  if (value) return add_text(out, std::string_view(*value));
  out += "-;";
}
void add_number(std::string& out, std::optional<uint64_t> value) {
  if (value) return add_text(out, std::string_view(std::to_string(*value)));
  out += "-;";
}
void add_flags(std::string& out, std::initializer_list<bool> flags) {
  for (bool f : flags) out += f ? '1' : '0';
  out += ';';
}

}  // namespace

std::string page_setup_fields(const DocxPageSetup& setup) {
  std::string out;
  add_text(out, std::string_view(setup.format));
  add_text(out, std::string_view(setup.orientation));
  add_number(out, std::optional<uint64_t>(setup.margin_twips));
  add_number(out, std::optional<uint64_t>(setup.columns));
  add_flags(out, {setup.line_numbers});
  add_text(out, setup.watermark);
  return out;
}

std::string run_format_fields(const DocxRun& run) {
  std::string out;
  add_flags(out, {run.bold, run.italic, run.underline, run.strike});
  add_text(out, run.color);
  add_text(out, run.highlight);
  add_number(out, run.font_size ? std::optional<uint64_t>(*run.font_size) : std::nullopt);
  add_text(out, run.font_family);
  add_text(out, run.vert_align);
  return out;
}

std::string paragraph_fields(const DocxParagraph& p) {
  std::string out;
  add_text(out, std::string_view(p.style));
  add_text(out, std::string_view(p.align));
  add_number(out, std::optional<uint64_t>(p.indent_level));
  add_text(out, p.list_kind);
  return out;
}

std::string table_grid_fields(const DocxTable& t) {
  std::string out;
  add_flags(out, {t.has_header});
  for (const auto& row : t.rows) add_number(out, std::optional<uint64_t>(row.size()));
  out += '|';
  for (const DocxCellMerge& m : t.merges) {
    for (uint32_t v : {m.row, m.col, m.row_span, m.col_span})
      add_number(out, std::optional<uint64_t>(v));
  }
  return out;
}

std::string image_fields(const DocxImage& image) {
  std::string out;
  add_text(out, std::string_view(image.caption));
  add_number(out, std::optional<uint64_t>(image.width_px));
  add_number(out, image.height_px ? std::optional<uint64_t>(*image.height_px) : std::nullopt);
  // The bytes by their digest: a picture replaced is a frame to make anew.
  add_text(out, std::string_view(sha256_hex(image.data_url)));
  return out;
}

void note_footnote_after(DocxRun& run, std::string_view id) {
  if (!run.kept) run.kept = KeptForm{};
  std::string& ids = run.kept->xml[std::string(kFootnotesAfterRun)];
  if (!ids.empty()) ids += ' ';
  ids += id;
}

std::vector<std::string> footnotes_after(const DocxRun& run) {
  std::vector<std::string> out;
  const std::string* ids = kept_xml(run.kept, kFootnotesAfterRun);
  if (!ids) return out;
  std::string_view rest = *ids;
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    if (space != 0) out.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return out;
}

void place_footnotes(std::vector<DocxRun>& runs,
                     const std::vector<std::pair<size_t, std::string>>& places) {
  // One that opens the paragraph stands after a run of no text put first.
  const bool opening = !runs.empty() && std::any_of(places.begin(), places.end(),
                                                    [](const auto& p) { return p.first == 0; });
  if (opening) runs.insert(runs.begin(), DocxRun{});
  const size_t shift = opening ? 1 : 0;
  for (const auto& [read_before, id] : places) {
    const size_t before = read_before + shift;
    // One at the end stands where a writer puts it anyway.
    if (before == 0 || before >= runs.size()) continue;
    note_footnote_after(runs[before - 1], id);
  }
}

}  // namespace tavro::document
