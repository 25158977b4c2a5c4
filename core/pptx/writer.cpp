// The PPTX writer: one package built whole in memory, entries in a fixed
// order with fixed times, so the same presentation gives the same bytes.
#include "core/pptx/pptx.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/package/package.h"
#include "core/util/base64.h"
#include "core/util/hex.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/zip.h"
#include "core/util/xml.h"

namespace tavro::pptx {

using deck::pptx_slide_size;
using deck::pptx_text_size;
using deck::PptxElement;
using deck::PptxPresentation;
using deck::PptxSlide;
using deck::PptxSlideSize;

namespace {

constexpr std::string_view kDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kNsR =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kNsP = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view kNsC = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kCtBase = "application/vnd.openxmlformats-officedocument.";
constexpr std::string_view kRootNs =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// Parts that make the package open in presentation programs. The writer's own
// are used unless the carried parts already hold a complete set.
constexpr std::string_view kMasterPart = "ppt/slideMasters/slideMaster1.xml";
constexpr std::string_view kMasterRelsPart = "ppt/slideMasters/_rels/slideMaster1.xml.rels";
constexpr std::string_view kLayoutPart = "ppt/slideLayouts/slideLayout1.xml";
constexpr std::string_view kLayoutRelsPart = "ppt/slideLayouts/_rels/slideLayout1.xml.rels";
constexpr std::string_view kNotesMasterPart = "ppt/notesMasters/notesMaster1.xml";
constexpr std::string_view kNotesMasterRelsPart = "ppt/notesMasters/_rels/notesMaster1.xml.rels";
constexpr std::string_view kSlideThemePart = "ppt/theme/theme1.xml";
constexpr std::string_view kNotesThemePart = "ppt/theme/theme2.xml";

// Indented XML text, one element per line.
class XmlText {
 public:
  explicit XmlText(std::string& out) : out_(out) {}
  void open(std::string_view tag) {
    line(tag);
    ++depth_;
  }
  void close(std::string_view tag) {
    --depth_;
    line(tag);
  }
  void line(std::string_view text) {
    if (!first_) out_ += '\n';
    first_ = false;
    out_.append(static_cast<size_t>(depth_) * 2, ' ');
    out_ += text;
  }

 private:
  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
};

std::string attr(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + std::string(value) + "\"";
}

std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
  const std::string uri = std::string(package::kOfficeRelationshipBase) + std::string(type);
  return package::relationship_element(id, uri, target);
}

std::string relationships_part(const std::vector<std::string>& lines) {
  std::string out(kDecl);
  XmlText x(out);
  if (lines.empty()) {
    x.line("<Relationships xmlns=\"" + std::string(package::kRelationshipsNamespace) + "\"/>");
    return out;
  }
  x.open("<Relationships xmlns=\"" + std::string(package::kRelationshipsNamespace) + "\">");
  for (const auto& l : lines) x.line(l);
  x.close("</Relationships>");
  return out;
}

int64_t emu(double percent, int64_t total, int64_t low) {
  const double v = round_half_away(percent / 100.0 * static_cast<double>(total));
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(low)) return low;
  if (v >= static_cast<double>(kMaxCoordinateEmu)) return kMaxCoordinateEmu;
  return static_cast<int64_t>(v);
}

int64_t emu(double percent, double total, int64_t low) {
  return emu(percent, static_cast<int64_t>(total), low);
}

std::string xfrm_children(const PptxElement& e, const PptxSlideSize& size) {
  return "<a:off" + attr("x", std::to_string(emu(e.x, size.width_emu, kMinCoordinateEmu))) +
         attr("y", std::to_string(emu(e.y, size.height_emu, kMinCoordinateEmu))) + "/><a:ext" +
         attr("cx", std::to_string(emu(e.w, size.width_emu, 0))) +
         attr("cy", std::to_string(emu(e.h, size.height_emu, 0))) + "/>";
}

constexpr std::string_view kNsTable = "http://schemas.openxmlformats.org/drawingml/2006/table";

size_t table_columns(const std::vector<std::vector<std::string>>& rows) {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  return columns;
}

// The row lengths ("2,1,3"; empty for no rows) when the rows do not fill a
// rectangle of at least one cell, else nothing.
std::optional<std::string> table_row_lengths(const std::vector<std::vector<std::string>>& rows) {
  const size_t columns = table_columns(rows);
  const bool rectangle = columns > 0 && std::all_of(rows.begin(), rows.end(), [&](const auto& row) {
                           return row.size() == columns;
                         });
  if (rectangle) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(rows[i].size());
  }
  return out;
}

std::string description(const PptxElement& e, const PptxSlide& slide, bool first) {
  std::string d = "kind=" + e.kind;
  if (e.shape_type) d += ";shape=" + *e.shape_type;
  if (e.chart_type) d += ";chart=" + *e.chart_type;
  if (e.animation && !e.animation->empty() && *e.animation != "none") d += ";anim=" + *e.animation;
  if (e.animation_delay_ms && *e.animation_delay_ms != 0) {
    d += ";delay=" + std::to_string(*e.animation_delay_ms);
  }
  if (e.locked) d += ";locked=1";
  if (e.group_id && !e.group_id->empty()) d += ";group=" + *e.group_id;
  if (e.table_rows) {
    // The written grid is a full rectangle of at least one cell; the row
    // lengths travel here when the rows are not that rectangle.
    if (auto cells = table_row_lengths(*e.table_rows)) d += ";cells=" + *cells;
  }
  if (e.list_kind) d += ";list=" + *e.list_kind;
  if (e.list_levels) {
    d += ";levels=";
    for (size_t i = 0; i < e.list_levels->size(); ++i) {
      if (i) d += ',';
      d += std::to_string((*e.list_levels)[i]);
    }
  }
  if (first && !slide.notes.empty()) {
    std::string notes = slide.notes;
    std::replace(notes.begin(), notes.end(), ';', ',');
    d += ";notes=" + notes;
  }
  return xml_escape(d);
}

std::string preset_for(const std::optional<std::string>& shape) {
  if (!shape) return "rect";
  if (*shape == "pill") return "roundRect";
  if (*shape == "ellipse") return "ellipse";
  if (*shape == "line" || *shape == "arrow-right" || *shape == "arrow-bi" ||
      *shape == "arrow-dashed") {
    return "line";
  }
  if (*shape == "arrow-elbow") return "bentConnector3";
  return "rect";
}

// The text body's properties: where the text stands in its box.
std::string body_properties(const PptxElement& e) {
  if (e.valign == "middle") return "<a:bodyPr anchor=\"ctr\"/>";
  if (e.valign == "bottom") return "<a:bodyPr anchor=\"b\"/>";
  if (e.valign == "top") return "<a:bodyPr anchor=\"t\"/>";
  return "<a:bodyPr/>";
}

std::string_view algn_for(const PptxElement& e) {
  return e.align == "center" ? "ctr" : e.align == "right" ? "r" : "l";
}

uint32_t font_size_for(const PptxElement& e) {
  return std::clamp(pptx_text_size(e), kMinFontSizePt, kMaxFontSizePt);
}

// A run in `color` (six hex digits), or in the colour it inherits when
// `color` is empty.
std::string run(uint32_t size_hundredths, bool bold, std::string_view color,
                std::string_view text) {
  std::string out =
      "<a:r><a:rPr sz=\"" + std::to_string(size_hundredths) + "\"" + (bold ? " b=\"1\"" : "");
  if (color.empty()) {
    out += "/>";
  } else {
    out += "><a:solidFill><a:srgbClr val=\"" + std::string(color) + "\"/></a:solidFill></a:rPr>";
  }
  return out + "<a:t>" + xml_escape(text) + "</a:t></a:r>";
}

// The element's own text colour; empty when it has none, so the text shows
// in the colour its slide gives it.
std::string text_color(const PptxElement& e) {
  if (!e.color) return {};
  return clean_hex6(*e.color, "");
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    out.push_back(
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

std::string paragraph(std::string_view algn, uint32_t size_hundredths, bool bold,
                      std::string_view color, std::string_view text) {
  return "<a:p><a:pPr algn=\"" + std::string(algn) + "\"/>" +
         run(size_hundredths, bold, color, text) + "</a:p>";
}

// DrawingML knows nine list levels; each indents by a quarter inch more.
constexpr uint32_t kMaxListLevel = 8;
constexpr int64_t kListIndentEmu = 342900;

std::string list_paragraph(std::string_view algn, uint32_t size_hundredths, std::string_view color,
                           bool numbered, uint32_t level, std::string_view text) {
  level = std::min(level, kMaxListLevel);
  std::string p = "<a:p><a:pPr marL=\"" + std::to_string(kListIndentEmu * (level + 1)) + "\"";
  if (level > 0) p += " lvl=\"" + std::to_string(level) + "\"";
  p += " indent=\"-" + std::to_string(kListIndentEmu) + "\" algn=\"" + std::string(algn) + "\">";
  p += numbered ? "<a:buAutoNum type=\"arabicPeriod\"/>" : "<a:buChar char=\"\xE2\x80\xA2\"/>";
  return p + "</a:pPr>" + run(size_hundredths, false, color, text) + "</a:p>";
}

struct EmbeddedPicture {
  std::string entry;
  std::string bytes;
};

// The picture of an image element, or nothing when its URL holds no Base64.
std::optional<EmbeddedPicture> decode_picture(const PptxElement& e, unsigned number) {
  const std::string& url = *e.image_url;
  const size_t at = url.find("base64,");
  if (at == std::string::npos) return std::nullopt;
  auto bytes = base64_decode(trim_white_space(std::string_view(url).substr(at + 7)));
  if (!bytes) return std::nullopt;
  const bool jpeg = url.find("image/jpeg") != std::string::npos ||
                    url.find("image/jpg") != std::string::npos ||
                    (bytes->size() >= 3 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
                     static_cast<unsigned char>((*bytes)[1]) == 0xD8 &&
                     static_cast<unsigned char>((*bytes)[2]) == 0xFF);
  return EmbeddedPicture{"image" + std::to_string(number) + (jpeg ? ".jpg" : ".png"),
                         std::move(*bytes)};
}

std::string group_properties() {
  return "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>";
}

// Opens a shape tree with the group properties every one starts with.
void open_shape_tree(XmlText& x) {
  x.open("<p:spTree>");
  x.line(group_properties());
  x.line("<p:grpSpPr/>");
}

std::string empty_shape_tree_part(std::string_view root, std::string_view root_attrs,
                                  std::string_view c_sld_attrs, std::string_view after) {
  std::string out(kDecl);
  XmlText x(out);
  x.open("<" + std::string(root) + std::string(kRootNs) + std::string(root_attrs) + ">");
  x.open("<p:cSld" + std::string(c_sld_attrs) + ">");
  open_shape_tree(x);
  x.close("</p:spTree>");
  x.close("</p:cSld>");
  if (!after.empty()) x.line(after);
  x.close("</" + std::string(root) + ">");
  return out;
}

constexpr std::string_view kClrMap =
    "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" "
    "accent2=\"accent2\" "
    "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" "
    "hlink=\"hlink\" "
    "folHlink=\"folHlink\"/>";

std::string slide_master_xml() {
  std::string out(kDecl);
  XmlText x(out);
  x.open("<p:sldMaster" + std::string(kRootNs) + ">");
  x.open("<p:cSld>");
  open_shape_tree(x);
  x.close("</p:spTree>");
  x.close("</p:cSld>");
  x.line(kClrMap);
  x.open("<p:sldLayoutIdLst>");
  x.line("<p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/>");
  x.close("</p:sldLayoutIdLst>");
  x.close("</p:sldMaster>");
  return out;
}

std::string theme_xml(std::string_view name) {
  std::string out(kDecl);
  XmlText x(out);
  x.open("<a:theme xmlns:a=\"" + std::string(kNsA) + "\" name=\"" + std::string(name) + "\">");
  x.open("<a:themeElements>");
  x.open("<a:clrScheme name=\"Default\">");
  const std::pair<std::string_view, std::string_view> colors[] = {
      {"dk1", "000000"},     {"lt1", "FFFFFF"},     {"dk2", "11100F"},     {"lt2", "EAE6E1"},
      {"accent1", "F98105"}, {"accent2", "17C964"}, {"accent3", "9E9890"}, {"accent4", "1A1918"},
      {"accent5", "292724"}, {"accent6", "4F81BD"}, {"hlink", "0563C1"},   {"folHlink", "954F72"}};
  for (const auto& [slot, value] : colors) {
    x.line("<a:" + std::string(slot) + "><a:srgbClr val=\"" + std::string(value) +
           "\"/></a:" + std::string(slot) + ">");
  }
  x.close("</a:clrScheme>");
  x.open("<a:fontScheme name=\"Default\">");
  x.line(
      "<a:majorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs "
      "typeface=\"\"/></a:majorFont>");
  x.line(
      "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs "
      "typeface=\"\"/></a:minorFont>");
  x.close("</a:fontScheme>");
  x.open("<a:fmtScheme name=\"Default\">");
  const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  x.line("<a:fillStyleLst>" + fill + fill + fill + "</a:fillStyleLst>");
  const std::string ln = "<a:ln w=\"6350\">" + fill + "</a:ln>";
  x.line("<a:lnStyleLst>" + ln + ln + ln + "</a:lnStyleLst>");
  const std::string effect = "<a:effectStyle><a:effectLst/></a:effectStyle>";
  x.line("<a:effectStyleLst>" + effect + effect + effect + "</a:effectStyleLst>");
  x.line("<a:bgFillStyleLst>" + fill + fill + fill + "</a:bgFillStyleLst>");
  x.close("</a:fmtScheme>");
  x.close("</a:themeElements>");
  x.close("</a:theme>");
  return out;
}

class PackageWriter {
 public:
  explicit PackageWriter(const PptxPresentation& p) : p_(p), size_(pptx_slide_size(p)) {
    const auto& carried = p.passthrough_parts;
    auto has = [&](std::string_view name) { return carried.find(name) != carried.end(); };
    carried_master_ = has(kMasterPart) && has(kMasterRelsPart) && has(kLayoutPart) &&
                      has(kLayoutRelsPart) && has(kSlideThemePart);
    carried_notes_master_ = has(kNotesMasterPart) && has(kNotesMasterRelsPart);
    carried_slide_theme_ = has(kSlideThemePart);
    carried_notes_theme_ = has(kNotesThemePart);
  }

  Result<std::string> build() {
    if (auto s = add("[Content_Types].xml", content_types()); !s) return fail(s.error());
    if (auto s = add("_rels/.rels", package_relationships()); !s) return fail(s.error());
    if (auto s = add("docProps/core.xml", core_properties()); !s) return fail(s.error());
    if (auto s = add("docProps/app.xml", app_properties()); !s) return fail(s.error());
    if (auto s = add("ppt/presentation.xml", presentation_xml()); !s) return fail(s.error());
    if (auto s = add("ppt/_rels/presentation.xml.rels", presentation_relationships()); !s) {
      return fail(s.error());
    }
    for (size_t i = 0; i < p_.slides.size(); ++i) {
      if (auto s = write_slide(p_.slides[i], i + 1); !s) return fail(s.error());
    }
    if (auto s = write_masters(); !s) return fail(s.error());
    const zip::EntryOptions options;
    auto carried =
        package::write_passthrough_entries(zip_, options, p_.passthrough_parts, written_);
    if (!carried) return fail(carried.error());
    return zip_.finish();
  }

 private:
  Status add(std::string_view name, std::string_view data) {
    if (auto s = zip_.add(name, data); !s) return s;
    written_.emplace(name);
    return {};
  }

  size_t chart_count() const {
    size_t n = 0;
    for (const auto& s : p_.slides) {
      for (const auto& e : s.elements) n += e.kind == "chart";
    }
    return n;
  }

  std::string content_types() const {
    std::string out(kDecl);
    XmlText x(out);
    x.open("<Types xmlns=\"" + std::string(package::kContentTypesNamespace) + "\">");
    auto def = [&](std::string_view ext, std::string_view type) {
      x.line(package::default_type_element(ext, type));
    };
    auto over = [&](std::string_view part, std::string_view type) {
      x.line(package::override_type_element("/" + std::string(part), type));
    };
    const std::string ct(kCtBase);
    def("rels", package::kRelationshipsContentType);
    def("xml", "application/xml");
    def("png", "image/png");
    def("jpg", "image/jpeg");
    def("jpeg", "image/jpeg");
    over("docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
    over("docProps/app.xml", ct + "extended-properties+xml");
    over("ppt/presentation.xml", ct + "presentationml.presentation.main+xml");
    for (size_t n = 1; n <= p_.slides.size(); ++n) {
      over("ppt/slides/slide" + std::to_string(n) + ".xml", ct + "presentationml.slide+xml");
      over("ppt/notesSlides/notesSlide" + std::to_string(n) + ".xml",
           ct + "presentationml.notesSlide+xml");
    }
    for (size_t k = 1, n = chart_count(); k <= n; ++k) {
      over("ppt/charts/chart" + std::to_string(k) + ".xml", ct + "drawingml.chart+xml");
    }
    over(kMasterPart, ct + "presentationml.slideMaster+xml");
    over(kLayoutPart, ct + "presentationml.slideLayout+xml");
    over(kNotesMasterPart, ct + "presentationml.notesMaster+xml");
    over(kSlideThemePart, ct + "theme+xml");
    if (!carried_notes_master_) over(kNotesThemePart, ct + "theme+xml");
    x.close("</Types>");
    return package::merge_extra_content_types(out, p_.passthrough_content_types,
                                              p_.passthrough_parts);
  }

  static std::string package_relationships() {
    return relationships_part({
        relationship("rId1", "officeDocument", "ppt/presentation.xml"),
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/"
        "metadata/core-properties\" Target=\"docProps/core.xml\"/>",
        relationship("rId3", "extended-properties", "docProps/app.xml"),
    });
  }

  std::string core_properties() const {
    // A deck without an author is written without one.
    const std::string who = xml_escape(trim_white_space(p_.author));
    std::string out(kDecl);
    XmlText x(out);
    x.open(
        "<cp:coreProperties"
        " xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">");
    x.line("<dc:title>" + xml_escape(p_.title) + "</dc:title>");
    if (!who.empty()) {
      x.line("<dc:creator>" + who + "</dc:creator>");
      x.line("<cp:lastModifiedBy>" + who + "</cp:lastModifiedBy>");
    }
    x.line("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2026-10-31T00:00:00Z</dcterms:created>");
    x.close("</cp:coreProperties>");
    return out;
  }

  std::string app_properties() const {
    std::string out(kDecl);
    XmlText x(out);
    x.open(
        "<Properties "
        "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">");
    x.line("<Application>Tavro by Quenmar v3.0</Application>");
    x.line("<Slides>" + std::to_string(p_.slides.size()) + "</Slides>");
    x.close("</Properties>");
    return out;
  }

  std::string presentation_xml() const {
    std::string out(kDecl);
    XmlText x(out);
    x.open("<p:presentation" + std::string(kRootNs) + ">");
    x.open("<p:sldMasterIdLst>");
    x.line("<p:sldMasterId id=\"2147483648\" r:id=\"rIdMaster1\"/>");
    x.close("</p:sldMasterIdLst>");
    x.open("<p:notesMasterIdLst>");
    x.line("<p:notesMasterId r:id=\"rIdNotesMaster1\"/>");
    x.close("</p:notesMasterIdLst>");
    if (!p_.slides.empty()) {
      x.open("<p:sldIdLst>");
      for (size_t n = 1; n <= p_.slides.size(); ++n) {
        x.line("<p:sldId id=\"" + std::to_string(255 + n) + "\" r:id=\"rId" + std::to_string(n) +
               "\"/>");
      }
      x.close("</p:sldIdLst>");
    }
    x.line("<p:sldSz cx=\"" + std::to_string(static_cast<int64_t>(size_.width_emu)) + "\" cy=\"" +
           std::to_string(static_cast<int64_t>(size_.height_emu)) + "\"/>");
    x.line("<p:notesSz cx=\"" + std::to_string(kNotesWidthEmu) + "\" cy=\"" +
           std::to_string(kNotesHeightEmu) + "\"/>");
    x.close("</p:presentation>");
    return out;
  }

  std::string presentation_relationships() const {
    std::vector<std::string> lines;
    for (size_t n = 1; n <= p_.slides.size(); ++n) {
      lines.push_back(relationship("rId" + std::to_string(n), "slide",
                                   "slides/slide" + std::to_string(n) + ".xml"));
    }
    lines.push_back(relationship("rIdMaster1", "slideMaster", "slideMasters/slideMaster1.xml"));
    lines.push_back(
        relationship("rIdNotesMaster1", "notesMaster", "notesMasters/notesMaster1.xml"));
    lines.push_back(relationship("rIdTheme1", "theme", "theme/theme1.xml"));
    // Carried presentation-wide parts stay related, so they are not orphans.
    const std::pair<std::string_view, std::string_view> extras[] = {
        {"presProps", "presProps.xml"},
        {"viewProps", "viewProps.xml"},
        {"tableStyles", "tableStyles.xml"}};
    for (const auto& [type, target] : extras) {
      if (p_.passthrough_parts.contains("ppt/" + std::string(target))) {
        lines.push_back(relationship("rId" + std::string(type), type, target));
      }
    }
    return relationships_part(lines);
  }

  Status write_slide(const PptxSlide& slide, size_t n) {
    const std::string number = std::to_string(n);
    std::vector<std::string> rels = {
        relationship("rIdNotes1", "notesSlide", "../notesSlides/notesSlide" + number + ".xml"),
        relationship("rIdLayout1", "slideLayout", "../slideLayouts/slideLayout1.xml")};
    std::vector<std::string> shapes;
    for (size_t i = 0; i < slide.elements.size(); ++i) {
      const PptxElement& e = slide.elements[i];
      const std::string id = std::to_string(i + 2);
      const std::string descr = description(e, slide, i == 0);
      if (e.kind == "chart") {
        const std::string c = std::to_string(++charts_);
        const std::string entry = "ppt/charts/chart" + c + ".xml";
        if (auto s = add(entry, build_pptx_chart_space_xml(e, carried_slide_theme_
                                                                  ? PptxSeriesColour::kTheme
                                                                  : PptxSeriesColour::kAccent));
            !s)
          return s;
        rels.push_back(relationship("rIdChart" + c, "chart", "../charts/chart" + c + ".xml"));
        shapes.push_back(chart_frame(e, id, descr, "rIdChart" + c));
        continue;
      }
      if (e.kind == "image" && e.image_url) {
        if (auto picture = decode_picture(e, media_ + 1)) {
          ++media_;
          const std::string entry = "ppt/media/" + picture->entry;
          if (add(entry, picture->bytes)) {
            const std::string rid = "rIdImg" + std::to_string(media_);
            rels.push_back(relationship(rid, "image", "../media/" + picture->entry));
            shapes.push_back(picture_shape(e, id, descr, rid));
            continue;
          }
        }
      }
      if (e.table_rows) {
        shapes.push_back(table_frame(e, id, descr));
        continue;
      }
      shapes.push_back(text_shape(e, i, id, descr));
    }

    std::string out(kDecl);
    XmlText x(out);
    x.open("<p:sld" + std::string(kRootNs) + ">");
    x.open("<p:cSld>");
    if (slide.bg) {
      x.line("<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"" + clean_hex6(*slide.bg, "11100F") +
             "\"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>");
    }
    open_shape_tree(x);
    for (const auto& s : shapes) out += s;
    x.close("</p:spTree>");
    x.close("</p:cSld>");
    const std::string& t = slide.transition;
    const std::string_view word =
        t == "push" || t == "wipe" || t == "zoom" ? std::string_view(t) : "fade";
    x.line("<p:transition><p:" + std::string(word) + "/></p:transition>");
    x.close("</p:sld>");
    if (auto s = add("ppt/slides/slide" + number + ".xml", out); !s) return s;
    if (auto s = add("ppt/slides/_rels/slide" + number + ".xml.rels", relationships_part(rels)); !s)
      return s;
    if (auto s = add("ppt/notesSlides/notesSlide" + number + ".xml", notes_slide(slide.notes)); !s)
      return s;
    return add(
        "ppt/notesSlides/_rels/notesSlide" + number + ".xml.rels",
        relationships_part({relationship("rId1", "notesMaster", "../notesMasters/notesMaster1.xml"),
                            relationship("rId2", "slide", "../slides/slide" + number + ".xml")}));
  }

  // Shapes are formatted as whole lines at the depth of the shape tree (3).
  static std::string block(std::initializer_list<std::pair<int, std::string>> lines) {
    std::string out;
    for (const auto& [depth, text] : lines) {
      out += '\n';
      out.append(static_cast<size_t>(depth + 3) * 2, ' ');
      out += text;
    }
    return out;
  }

  // A graphic frame named by the element's text, up to its open graphic data.
  std::string frame_start(const PptxElement& e, const std::string& id, const std::string& descr,
                          std::string_view frame_properties, std::string_view uri) const {
    return block({
        {0, "<p:graphicFrame>"},
        {1, "<p:nvGraphicFramePr>"},
        {2, "<p:cNvPr id=\"" + id + "\" name=\"" + xml_escape(e.text) + "\" descr=\"" + descr +
                "\"/>"},
        {2, std::string(frame_properties)},
        {2, "<p:nvPr/>"},
        {1, "</p:nvGraphicFramePr>"},
        {1, "<p:xfrm>"},
        {2, xfrm_children(e, size_)},
        {1, "</p:xfrm>"},
        {1, "<a:graphic>"},
        {2, "<a:graphicData uri=\"" + std::string(uri) + "\">"},
    });
  }

  std::string chart_frame(const PptxElement& e, const std::string& id, const std::string& descr,
                          const std::string& rid) const {
    return frame_start(e, id, descr, "<p:cNvGraphicFramePr/>", kNsC) +
           block({
               {3, "<c:chart xmlns:c=\"" + std::string(kNsC) + "\" xmlns:r=\"" + std::string(kNsR) +
                       "\" r:id=\"" + rid + "\"/>"},
               {2, "</a:graphicData>"},
               {1, "</a:graphic>"},
               {0, "</p:graphicFrame>"},
           });
  }

  // A DrawingML table on an even grid over the element's box; short rows are
  // filled with empty cells and the element description keeps their lengths.
  // A cell's lines are its paragraphs.
  std::string table_frame(const PptxElement& e, const std::string& id,
                          const std::string& descr) const {
    const auto& rows = *e.table_rows;
    const size_t columns = std::max<size_t>(table_columns(rows), 1);
    const size_t row_count = std::max<size_t>(rows.size(), 1);
    const int64_t cx = emu(e.w, size_.width_emu, 0);
    const int64_t cy = emu(e.h, size_.height_emu, 0);
    const int64_t column_w = cx / static_cast<int64_t>(columns);
    const int64_t row_h = cy / static_cast<int64_t>(row_count);
    const std::string_view algn = algn_for(e);
    const uint32_t size = font_size_for(e) * 100;
    const std::string color = text_color(e);
    // The model holds no borders, so none are drawn; a fill only when the
    // element has one.
    const std::string cell_fill =
        e.bg ? "<a:solidFill><a:srgbClr val=\"" + clean_hex6(*e.bg, "1A1918") + "\"/></a:solidFill>"
             : "<a:noFill/>";
    std::string out =
        frame_start(e, id, descr,
                    "<p:cNvGraphicFramePr><a:graphicFrameLocks noGrp=\"1\"/></p:cNvGraphicFramePr>",
                    kNsTable) +
        block({
            {3, "<a:tbl>"},
            {4, "<a:tblPr firstRow=\"1\" bandRow=\"1\"/>"},
        });
    std::string grid = "<a:tblGrid>";
    for (size_t c = 0; c < columns; ++c) {
      // The last column takes the rounding rest, so the grid spans the box.
      const int64_t w =
          c + 1 == columns ? cx - column_w * static_cast<int64_t>(columns - 1) : column_w;
      grid += "<a:gridCol w=\"" + std::to_string(w) + "\"/>";
    }
    out += block({{4, grid + "</a:tblGrid>"}});
    static const std::vector<std::string> kNoCells;
    for (size_t r = 0; r < row_count; ++r) {
      const auto& row = r < rows.size() ? rows[r] : kNoCells;
      out += block({{4, "<a:tr h=\"" + std::to_string(row_h) + "\">"}});
      for (size_t c = 0; c < columns; ++c) {
        const std::string_view text =
            c < row.size() ? std::string_view(row[c]) : std::string_view();
        std::string paragraphs;
        for (std::string_view line : lines_of(text)) {
          paragraphs += "<a:p><a:pPr algn=\"" + std::string(algn) + "\"/>" +
                        run(size, false, color, line) + "</a:p>";
        }
        out += block({{5, "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/>" + paragraphs +
                              "</a:txBody><a:tcPr>" + cell_fill + "</a:tcPr></a:tc>"}});
      }
      out += block({{4, "</a:tr>"}});
    }
    out += block(
        {{3, "</a:tbl>"}, {2, "</a:graphicData>"}, {1, "</a:graphic>"}, {0, "</p:graphicFrame>"}});
    return out;
  }

  std::string picture_shape(const PptxElement& e, const std::string& id, const std::string& descr,
                            const std::string& rid) const {
    return block({
        {0, "<p:pic>"},
        {1, "<p:nvPicPr>"},
        {2, "<p:cNvPr id=\"" + id + "\" name=\"" + xml_escape(e.text) + "\" descr=\"" + descr +
                "\"/>"},
        {2, "<p:cNvPicPr/>"},
        {2, "<p:nvPr/>"},
        {1, "</p:nvPicPr>"},
        {1, "<p:blipFill>"},
        {2, "<a:blip r:embed=\"" + rid + "\"/>"},
        {2, "<a:stretch>"},
        {3, "<a:fillRect/>"},
        {2, "</a:stretch>"},
        {1, "</p:blipFill>"},
        {1, "<p:spPr>"},
        {2, "<a:xfrm>"},
        {3, xfrm_children(e, size_)},
        {2, "</a:xfrm>"},
        {2, "<a:prstGeom prst=\"rect\">"},
        {3, "<a:avLst/>"},
        {2, "</a:prstGeom>"},
        {1, "</p:spPr>"},
        {0, "</p:pic>"},
    });
  }

  std::string text_shape(const PptxElement& e, size_t index, const std::string& id,
                         const std::string& descr) const {
    const std::string fill =
        e.bg ? "<a:solidFill><a:srgbClr val=\"" + clean_hex6(*e.bg, "1A1918") + "\"/></a:solidFill>"
             : "<a:noFill/>";
    const std::string_view algn = algn_for(e);
    const uint32_t size = font_size_for(e) * 100;
    const std::string color = text_color(e);
    std::vector<std::string> paragraphs;
    if (e.list_items) {
      const bool numbered = e.list_kind == "number";
      for (size_t i = 0; i < e.list_items->size(); ++i) {
        const uint32_t level = e.list_levels && i < e.list_levels->size() ? (*e.list_levels)[i] : 0;
        paragraphs.push_back(
            list_paragraph(algn, size, color, numbered, level, (*e.list_items)[i]));
      }
    } else {
      paragraphs.push_back(paragraph(algn, size, e.bold.value_or(true), color, e.text));
      if (e.subtext && !e.subtext->empty()) {
        // Muted under a coloured main text; otherwise in the inherited colour.
        const std::string muted = color.empty() ? std::string() : std::string("9E9890");
        for (std::string_view line : lines_of(*e.subtext)) {
          paragraphs.push_back(paragraph(algn, 1200, false, muted, line));
        }
      }
    }
    // A text body needs one paragraph to be valid DrawingML.
    if (paragraphs.empty()) paragraphs.push_back("<a:p/>");
    std::string out = block({
        {0, "<p:sp>"},
        {1, "<p:nvSpPr>"},
        // The model keeps no shape names, so none is made up.
        {2, "<p:cNvPr id=\"" + id + "\" name=\"\" descr=\"" + descr + "\"/>"},
        {2, "<p:cNvSpPr/>"},
        {2, "<p:nvPr/>"},
        {1, "</p:nvSpPr>"},
        {1, "<p:spPr>"},
        {2, "<a:xfrm>"},
        {3, xfrm_children(e, size_)},
        {2, "</a:xfrm>"},
        {2, "<a:prstGeom prst=\"" + preset_for(e.shape_type) + "\">"},
        {3, "<a:avLst/>"},
        {2, "</a:prstGeom>"},
        {2, fill},
        {1, "</p:spPr>"},
        {1, "<p:txBody>"},
        {2, body_properties(e)},
        {2, "<a:lstStyle/>"},
    });
    for (const auto& p : paragraphs) out += block({{2, p}});
    out += block({{1, "</p:txBody>"}, {0, "</p:sp>"}});
    return out;
  }

  static std::string notes_slide(std::string_view notes) {
    std::string out(kDecl);
    XmlText x(out);
    x.open("<p:notes" + std::string(kRootNs) + ">");
    x.open("<p:cSld>");
    open_shape_tree(x);
    x.open("<p:sp>");
    // The body placeholder is where presentation programs show the notes.
    x.line(
        "<p:nvSpPr><p:cNvPr id=\"2\" name=\"Notes Placeholder\"/><p:cNvSpPr/>"
        "<p:nvPr><p:ph type=\"body\" idx=\"1\"/></p:nvPr></p:nvSpPr>");
    x.line("<p:spPr/>");
    x.open("<p:txBody>");
    x.line("<a:bodyPr/>");
    x.line("<a:lstStyle/>");
    for (std::string_view line : lines_of(notes))
      x.line("<a:p><a:r><a:t>" + xml_escape(line) + "</a:t></a:r></a:p>");
    x.close("</p:txBody>");
    x.close("</p:sp>");
    x.close("</p:spTree>");
    x.close("</p:cSld>");
    x.close("</p:notes>");
    return out;
  }

  Status write_masters() {
    if (!carried_master_) {
      if (auto s = add(kMasterPart, slide_master_xml()); !s) return s;
      if (auto s = add(kMasterRelsPart,
                       relationships_part(
                           {relationship("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"),
                            relationship("rId2", "theme", "../theme/theme1.xml")}));
          !s) {
        return s;
      }
      if (auto s = add(kLayoutPart,
                       empty_shape_tree_part("p:sldLayout", " type=\"blank\" preserve=\"1\"",
                                             " name=\"Blank\"",
                                             "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>"));
          !s) {
        return s;
      }
      if (auto s = add(kLayoutRelsPart,
                       relationships_part({relationship("rId1", "slideMaster",
                                                        "../slideMasters/slideMaster1.xml")}));
          !s) {
        return s;
      }
      if (!carried_slide_theme_) {
        if (auto s = add(kSlideThemePart, theme_xml("Default")); !s) return s;
      }
    }
    if (!carried_notes_master_) {
      if (auto s = add(kNotesMasterPart, empty_shape_tree_part("p:notesMaster", "", "", kClrMap));
          !s)
        return s;
      if (auto s = add(kNotesMasterRelsPart,
                       relationships_part({relationship("rId1", "theme", "../theme/theme2.xml")}));
          !s) {
        return s;
      }
      if (!carried_notes_theme_) {
        if (auto s = add(kNotesThemePart, theme_xml("Default Notes")); !s) return s;
      }
    }
    return {};
  }

  const PptxPresentation& p_;
  PptxSlideSize size_;
  zip::Writer zip_;
  package::WrittenNames written_;
  unsigned media_ = 0;
  unsigned charts_ = 0;
  bool carried_master_ = false;
  bool carried_notes_master_ = false;
  bool carried_slide_theme_ = false;
  bool carried_notes_theme_ = false;
};

}  // namespace

std::string clean_hex6(std::string_view color, std::string_view fallback) {
  std::string hex = hex_colour6(color);
  return hex.empty() ? std::string(fallback) : hex;
}

std::string xml_escape(std::string_view text) { return xml::escape(text); }

Result<std::string> build_pptx_bytes(const PptxPresentation& presentation) {
  return PackageWriter(presentation).build();
}

}  // namespace tavro::pptx
