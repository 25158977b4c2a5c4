// The PPTX writer: one package built whole in memory, entries in a fixed
// order with fixed times, so the same presentation gives the same bytes.
#include "core/pptx/pptx.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/package/package.h"
#include "core/pptx/kept.h"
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

// Opens the XML parts this writer builds. It ends in a newline, which is why XmlText puts none
// before its first line; without the newline here the root element would land on the declaration's
// line.
constexpr std::string_view kDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
using namespace detail;

constexpr std::string_view kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kNsP = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view kNsC = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kCtBase = "application/vnd.openxmlformats-officedocument.";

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
  // Holds a reference, so the string must outlive this object. Text may also be appended to the
  // string directly between calls, as slide_master_xml and write_slide do with finished shapes:
  // those blocks start with their own newline and indentation, and the depth counted here stays as
  // it was.
  explicit XmlText(std::string& out) : out_(out) {}
  void open(std::string_view tag) {
    line(tag);
    ++depth_;
  }
  // The depth drops before the line is written, so a closing tag lines up with its opening tag.
  // Calls must pair with open: a negative depth would become a huge count in the cast to size_t in
  // line.
  void close(std::string_view tag) {
    --depth_;
    line(tag);
  }
  // The newline goes before a line, not after it, so a finished part ends without one. Indentation
  // is two spaces for an open level: after two calls of open, a line starts with four spaces.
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

// Starts with a space so that results can be chained straight after a tag name. The value is not
// escaped; the calls in xfrm_children pass numbers, and text would have to be escaped first.
std::string attr(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + std::string(value) + "\"";
}

// The type is just the last step of the relationship type, such as "slide" or "notesMaster",
// joined to the common office base. The core properties relationship has another base, so
// package_relationships spells that element out by hand.
std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
  const std::string uri = std::string(package::kOfficeRelationshipBase) + std::string(type);
  return package::relationship_element(id, uri, target);
}

// Takes finished Relationship elements, in the order they are to appear. With none, the root is
// written as one self-closing tag.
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

// Turns a percentage of a slide side into EMU: 25 percent of 9144000 gives 2286000. The result
// stays between low and kMaxCoordinateEmu, so infinite input ends at a limit. NaN is answered with
// 0 first, because it fails both comparisons and would otherwise reach the integer cast, where the
// conversion is undefined.
int64_t emu(double percent, int64_t total, int64_t low) {
  const double v = round_half_away(percent / 100.0 * static_cast<double>(total));
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(low)) return low;
  if (v >= static_cast<double>(kMaxCoordinateEmu)) return kMaxCoordinateEmu;
  return static_cast<int64_t>(v);
}

// The slide sides are held as floating-point numbers. Cutting them to whole EMU first makes places
// refer to the same whole sides that presentation_xml writes into the slide size.
int64_t emu(double percent, double total, int64_t low) {
  return emu(percent, static_cast<int64_t>(total), low);
}

// Writes only the two children, because a graphic frame wraps them in p:xfrm and other shapes in
// a:xfrm. Offsets go down to kMinCoordinateEmu, while width and height stop at 0, since a negative
// extent is not valid DrawingML.
std::string xfrm_children(const PptxElement& e, const PptxSlideSize& size) {
  return "<a:off" + attr("x", std::to_string(emu(e.x, size.width_emu, kMinCoordinateEmu))) +
         attr("y", std::to_string(emu(e.y, size.height_emu, kMinCoordinateEmu))) + "/><a:ext" +
         attr("cx", std::to_string(emu(e.w, size.width_emu, 0))) +
         attr("cy", std::to_string(emu(e.h, size.height_emu, 0))) + "/>";
}

constexpr std::string_view kNsTable = "http://schemas.openxmlformats.org/drawingml/2006/table";

// The longest row sets the width. The result is 0 for no rows and for rows without cells;
// table_frame raises that to 1 because it writes at least one cell.
size_t table_columns(const std::vector<std::vector<std::string>>& rows) {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  return columns;
}

// The row lengths ("2,1,3"; empty for no rows) when the rows do not fill a
// rectangle of at least one cell, else nothing.
std::optional<std::string> table_row_lengths(const std::vector<std::vector<std::string>>& rows) {
  // Rows of 2 and 2 cells give nothing, rows of 2, 1 and 3 give "2,1,3", and two rows without
  // cells give "0,0". No rows give an empty string, not nothing: that keeps such a table apart
  // from a one-cell table, although table_frame writes a single cell for both.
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

// Packs model values into the shape's descr attribute as key=value pairs split by semicolons, for
// example "kind=text;shape=pill;locked=1". Unset values leave their key out, and so do an
// animation of "none" and a delay of 0. The whole string is escaped once at the end, so callers
// must put it into the attribute as it is.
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
  // The notes ride on the slide's first element. A semicolon in them would look like the start of
  // another pair, so "a;b" becomes "a,b" here; the notes slide written by notes_slide keeps the
  // text unchanged.
  if (first && !slide.notes.empty()) {
    std::string notes = slide.notes;
    std::replace(notes.begin(), notes.end(), ';', ',');
    d += ";notes=" + notes;
  }
  return xml_escape(d);
}

// Several model shapes share one preset: three of the arrows become a plain line, and an unknown
// name becomes a rectangle. The distinction survives in the description, which writes the model's
// own name after "shape=".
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

// The result is in points, held between kMinFontSizePt and kMaxFontSizePt. Callers multiply it by
// 100, because the sz attribute counts hundredths of a point: 18 points are written as 1800.
uint32_t font_size_for(const PptxElement& e) {
  return std::clamp(pptx_text_size(e), kMinFontSizePt, kMaxFontSizePt);
}

// A run in `color` (six hex digits), or in the colour it inherits when
// `color` is empty.
std::string run(uint32_t size_hundredths, bool bold, std::string_view color,
                std::string_view text) {
  std::string out =
      "<a:r><a:rPr sz=\"" + std::to_string(size_hundredths) + "\"" + (bold ? " b=\"1\"" : "");
  // Without a colour the run properties close at once; with one, the fill has to sit inside them,
  // so that branch writes the closing tag too. Both branches must leave the element closed, since
  // the text follows directly.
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
  // With an empty fallback, a colour that hex_colour6 cannot turn into digits is treated like no
  // colour, and the text inherits.
  return clean_hex6(*e.color, "");
}

// Returns at least one line: empty text gives one empty line, and "a\n" gives "a" and an empty
// line. Table cells and notes rely on this to get the paragraph their text body needs. The views
// point into the given text, which must outlive them.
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
  // Levels count from 0, and larger ones are held at 8. The margin grows by one step with the
  // level while the negative indent hangs the bullet one step to its left: level 2 gives a margin
  // of 1028700 and a bullet at 685800. Level 0 is the default, so lvl is left out there.
  level = std::min(level, kMaxListLevel);
  std::string p = "<a:p><a:pPr marL=\"" + std::to_string(kListIndentEmu * (level + 1)) + "\"";
  if (level > 0) p += " lvl=\"" + std::to_string(level) + "\"";
  p += " indent=\"-" + std::to_string(kListIndentEmu) + "\" algn=\"" + std::string(algn) + "\">";
  p += numbered ? "<a:buAutoNum type=\"arabicPeriod\"/>" : "<a:buChar char=\"\xE2\x80\xA2\"/>";
  return p + "</a:pPr>" + run(size_hundredths, false, color, text) + "</a:p>";
}

// A picture ready for the package: its file name inside ppt/media, such as "image3.png", and its
// decoded bytes.
struct EmbeddedPicture {
  std::string entry;
  std::string bytes;
};

// The picture of an image element, or nothing when its URL holds no Base64.
std::optional<EmbeddedPicture> decode_picture(const PptxElement& e, unsigned number) {
  // The element must have an image URL; the callers of add_media check that. The data starts 7
  // characters after the marker, which is the marker's own length. A URL without the marker, such
  // as a plain link, or data that does not decode gives nothing, and the caller then picks another
  // form.
  const std::string& url = *e.image_url;
  const size_t at = url.find("base64,");
  if (at == std::string::npos) return std::nullopt;
  auto bytes = base64_decode(trim_white_space(std::string_view(url).substr(at + 7)));
  if (!bytes) return std::nullopt;
  // Either the media type in the URL or the leading bytes FF D8 FF make it a JPEG, so JPEG data
  // labelled as PNG still gets ".jpg". What is left is named ".png". The extension matters because
  // content_types declares pictures by extension; another one here needs a default entry there.
  const bool jpeg = url.find("image/jpeg") != std::string::npos ||
                    url.find("image/jpg") != std::string::npos ||
                    (bytes->size() >= 3 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
                     static_cast<unsigned char>((*bytes)[1]) == 0xD8 &&
                     static_cast<unsigned char>((*bytes)[2]) == 0xFF);
  return EmbeddedPicture{"image" + std::to_string(number) + (jpeg ? ".jpg" : ".png"),
                         std::move(*bytes)};
}

// The tree's own group takes shape id 1. That is why the shapes of slides and masters count from
// 2, as in "i + 2" in write_slide.
std::string group_properties() {
  return "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>";
}

// Opens a shape tree with the group properties every one starts with.
void open_shape_tree(XmlText& x) {
  // Leaves the tree open: the caller adds its shapes and then closes p:spTree itself.
  x.open("<p:spTree>");
  x.line(group_properties());
  x.line("<p:grpSpPr/>");
}

// Builds a layout or a notes master without shapes. The root name comes with its prefix, and the
// attribute strings must bring their own leading space, since they are glued to the tag name. The
// last argument is one line placed after the slide data, where the schema expects the colour
// mapping.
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

// Ties the colour names that shapes use, such as bg1 and tx1, to the slots theme_xml fills. The
// schema requires this element in slide masters and in notes masters, so both are built with it.
constexpr std::string_view kClrMap =
    "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" "
    "accent2=\"accent2\" "
    "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" "
    "hlink=\"hlink\" "
    "folHlink=\"folHlink\"/>";

// A slide master of the given shapes, whose one layout has the given id.
std::string slide_master_xml(std::string_view shapes = {}, uint64_t layout_id = 2147483649) {
  // The shapes must be finished blocks that start with a newline, because they bypass XmlText. The
  // layout is named by rId1, so the relationships part of the master has to give that id to its
  // layout. The default layout id is one above 2147483648, the id presentation_xml gives the first
  // master.
  std::string out(kDecl);
  XmlText x(out);
  x.open("<p:sldMaster" + std::string(kRootNs) + ">");
  x.open("<p:cSld>");
  open_shape_tree(x);
  out += shapes;
  x.close("</p:spTree>");
  x.close("</p:cSld>");
  x.line(kClrMap);
  x.open("<p:sldLayoutIdLst>");
  x.line("<p:sldLayoutId id=\"" + std::to_string(layout_id) + "\" r:id=\"rId1\"/>");
  x.close("</p:sldLayoutIdLst>");
  x.close("</p:sldMaster>");
  return out;
}

// The name goes into the attribute as it stands, so it must already be escaped; write_own_masters
// does that for names that come from the deck.
std::string theme_xml(std::string_view name) {
  std::string out(kDecl);
  XmlText x(out);
  x.open("<a:theme xmlns:a=\"" + std::string(kNsA) + "\" name=\"" + std::string(name) + "\">");
  x.open("<a:themeElements>");
  x.open("<a:clrScheme name=\"Default\">");
  // The slots stand in the order the schema demands for a colour scheme, so an entry cannot be
  // moved without making the theme invalid.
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
  // The schema asks for at least three entries in each of the four style lists, so one plain entry
  // is repeated. The colour phClr is a placeholder for the colour of the shape that uses the
  // style.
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

// Writes one presentation into one package, in two phases. Planning settles which elements, slides
// and masters stay as their file wrote them; then the parts are written from those plans. The
// content types and the presentation part come first and name parts that follow later, so numbers
// and ids worked out early must match what the later steps write. The counters and the archive are
// not reset, so one object serves one build.
class PackageWriter {
 public:
  explicit PackageWriter(const PptxPresentation& p) : p_(p), size_(pptx_slide_size(p)) {
    const auto& carried = p.passthrough_parts;
    auto has = [&](std::string_view name) { return carried.find(name) != carried.end(); };
    // The slide master counts as carried only with its layout, its theme and both relationship
    // parts; with a piece missing, write_masters writes its own set under the same names. The
    // themes are also noted separately, because a deck can carry a theme without the master that
    // goes with it, and that theme is then left in place.
    carried_master_ = has(kMasterPart) && has(kMasterRelsPart) && has(kLayoutPart) &&
                      has(kLayoutRelsPart) && has(kSlideThemePart);
    carried_notes_master_ = has(kNotesMasterPart) && has(kNotesMasterRelsPart);
    carried_slide_theme_ = has(kSlideThemePart);
    carried_notes_theme_ = has(kNotesThemePart);
  }

  Result<std::string> build() {
    // The order matters: plan decides on the kept frame, plan_masters reads that decision, and
    // content_types needs both results as well as the list of dropped parts.
    plan();
    plan_masters();
    if (auto s = add("[Content_Types].xml", content_types()); !s) return fail(s.error());
    if (auto s = add("_rels/.rels", package_relationships()); !s) return fail(s.error());
    if (auto s = add("docProps/core.xml", core_properties()); !s) return fail(s.error());
    if (auto s = add("docProps/app.xml", app_properties()); !s) return fail(s.error());
    if (auto s = add("ppt/presentation.xml", presentation_xml()); !s) return fail(s.error());
    if (auto s = add("ppt/_rels/presentation.xml.rels", presentation_relationships()); !s) {
      return fail(s.error());
    }
    // Slides come before masters because charts take their numbers as they are written, and the
    // numbers for the masters' charts follow on from the slides'.
    for (size_t i = 0; i < p_.slides.size(); ++i) {
      if (auto s = write_slide(p_.slides[i], i + 1); !s) return fail(s.error());
    }
    if (auto s = write_masters(); !s) return fail(s.error());
    const zip::EntryOptions options;
    // Parts only a chart that is written anew pointed to go with it.
    package::WrittenNames skipped = written_;
    // Carried parts whose names are already in the package are skipped, so a newly written part
    // wins over a carried one of the same name and no name occurs twice. The carried parts come
    // last because the list of written names is complete only then.
    skipped.insert(dropped_.begin(), dropped_.end());
    auto carried = package::write_passthrough_entries(zip_, options, p_.passthrough_parts, skipped);
    if (!carried) return fail(carried.error());
    return zip_.finish();
  }

 private:
  // --- What a deck read from a file keeps, and whether it still holds ---------------

  // How one element is written: in this writer's own form, as its file wrote
  // it, or as its file wrote it at the place the user moved it to.
  // kInGroup: a member of a kept group, written with its first element.
  // kKeptRetexted: the kept shape with the element's new text.
  enum class Form { kOurs, kKept, kKeptMoved, kKeptRetexted, kInGroup };

  // A default plan means the writer's own form with no relationships. plan_element falls back to
  // exactly that when a kept shape turns out not to be usable.
  struct ElementPlan {
    Form form = Form::kOurs;
    std::vector<Relationship> rels;        // of the kept shape
    std::vector<Relationship> chart_rels;  // of its chart part
  };

  // Filled by plan and read by write_slide at the same position as the slide. When the slide's
  // root tag cannot be reused, the kept form stays null, the flags stay false and its elements are
  // written in the writer's own form.
  struct SlidePlan {
    const KeptForm* kept = nullptr;  // the slide's kept form, when it can be written here
    std::string root_extra;          // its root's attributes beyond this writer's namespaces
    std::string layout;              // the layout part, when the deck keeps its masters
    bool kept_bg = false, kept_transition = false, kept_tree = false;
    std::vector<Relationship> tree_rels;
    std::vector<ElementPlan> elements;
  };

  // The pointer leads into the presentation's own data. Null means that there is no such piece,
  // while an empty string is a piece that says the file had nothing there; write_slide uses that
  // difference for backgrounds and transitions.
  static const std::string* piece(const KeptForm* kept, std::string_view name) {
    if (!kept) return nullptr;
    auto it = kept->xml.find(name);
    return it == kept->xml.end() ? nullptr : &it->second;
  }

  bool carried(std::string_view entry) const {
    return p_.passthrough_parts.find(entry) != p_.passthrough_parts.end();
  }

  // Whether an internal relationship of a slide leads to a part the package
  // will hold: a carried part, or one of its slides.
  bool slide_target_exists(const Relationship& rel) const {
    // An external target lies outside the package, so there is nothing to look up. Slide parts are
    // checked by number, since they are written as 1 to the slide count: slide3.xml exists in a
    // deck of three slides but not in a deck of two.
    if (rel.external) return true;
    const std::string entry = resolve_target("ppt/slides", rel.target);
    if (carried(entry)) return true;
    constexpr std::string_view kSlides = "ppt/slides/slide";
    if (entry.starts_with(kSlides) && entry.ends_with(".xml")) {
      auto n = parse_u64(std::string_view(entry).substr(
          kSlides.size(), entry.size() - kSlides.size() - std::string_view(".xml").size()));
      return n && *n >= 1 && *n <= p_.slides.size();
    }
    return false;
  }

  // The attributes of a kept root tag beyond this writer's own namespaces,
  // or nothing when the tag binds one of its prefixes to another namespace.
  static std::optional<std::string> extra_root_attributes(std::string_view attributes) {
    static constexpr std::pair<std::string_view, std::string_view> kOwn[] = {
        {"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
        {"xmlns:r", kNsR},
        {"xmlns:p", "http://schemas.openxmlformats.org/presentationml/2006/main"}};
    // The writer puts its own three namespaces on the root itself, and repeating an attribute
    // would make the tag ill-formed, so they are left out here. The other values are copied raw,
    // still escaped, and must not be escaped again.
    std::string out;
    xml::AttributeIterator it(attributes, 0);
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const std::string_view name = (*a)->qname, value = (*a)->raw_value;
      auto own = std::find_if(std::begin(kOwn), std::end(kOwn),
                              [&](const auto& o) { return o.first == name; });
      if (own != std::end(kOwn)) {
        if (own->second != value) return std::nullopt;
        continue;
      }
      out += " " + std::string(name) + "=\"" + std::string(value) + "\"";
    }
    return out;
  }

  // `members`: the element and those after it on its slide.
  // A slide root's attributes beyond the namespaces with its `show` as the
  // slide's: "0" for a hidden slide, none for a shown one.
  static std::string with_visibility(std::string_view extra, std::optional<bool> hidden) {
    // A show attribute that agrees with the slide's state is kept as written; one that disagrees
    // is dropped. A root with show="0" on a slide that is now visible loses it. A root with
    // show="1" on a hidden slide loses it too and gets show="0" at the end.
    const bool off = hidden.value_or(false);
    std::string out;
    bool written = false;
    xml::AttributeIterator it(extra, 0);
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      if ((*a)->qname == "show") {
        if (((*a)->raw_value == "0" || (*a)->raw_value == "false") != off) continue;
        written = true;
      }
      out += " " + std::string((*a)->qname) + "=\"" + std::string((*a)->raw_value) + "\"";
    }
    if (off && !written) out += " show=\"0\"";
    return out;
  }

  ElementPlan plan_element(std::span<const PptxElement> members) const {
    // Tries the forms from the least change to the greatest: unchanged, moved, given new text.
    // Until one fits, the plan stays at the writer's own form. A form that fits is still given up
    // when a relationship of the shape would lead nowhere.
    ElementPlan out;
    const PptxElement& e = members.front();
    const KeptForm* kept = e.kept ? &*e.kept : nullptr;
    const std::string* shape = piece(kept, kKeptShape);
    if (!shape) return out;
    Form form = Form::kOurs;
    if (const std::string* group = piece(kept, kKeptGroup)) {
      // A group is written as read while none of its members changed.
      const auto n = parse_u64(*group);
      if (!n || *n == 0 || *n > members.size() ||
          !kept_form_holds(e.kept, pptx_group_modelled(members.first(*n))))
        return out;
      form = Form::kKept;
    } else if (kept_form_holds(e.kept, deck::pptx_element_modelled(e))) {
      form = Form::kKept;
    } else if (auto at = shape_geometry(*shape, size_)) {
      // Only the place changed: the kept shape goes where the user put it.
      PptxElement placed = e;
      // Puts the kept shape's own place into a copy of the element and tests again. If the copy
      // matches the kept form, the place was the only thing that changed.
      placed.x = (*at)[0], placed.y = (*at)[1], placed.w = (*at)[2], placed.h = (*at)[3];
      if (kept_form_holds(e.kept, deck::pptx_element_modelled(placed))) form = Form::kKeptMoved;
    }
    // Compares a digest of the element taken without its text, so a match means the text is what
    // differs. The replacement is tried here as well: a shape that with_shape_text cannot change
    // must not get this form.
    if (const std::string* untexted = piece(kept, kKeptUntexted);
        form == Form::kOurs && untexted && *untexted == kept_digest(pptx_untexted_modelled(e)) &&
        with_shape_text(*shape, e.text))
      form = Form::kKeptRetexted;
    if (form == Form::kOurs) return out;
    if (const std::string* lines = piece(kept, kKeptRels)) out.rels = parse_relationships(*lines);
    if (form == Form::kKeptRetexted) {
      // The runs that named a link or a picture may be gone with the text.
      const std::string xml = with_shape_text(*shape, e.text).value_or("");
      // The id is searched together with its quotes, so that "rId3" is not found inside "rId31".
      std::erase_if(out.rels, [&](const Relationship& rel) {
        return xml.find("\"" + rel.id + "\"") == std::string::npos;
      });
    }
    const std::string* chart = piece(kept, kKeptChart);
    // A chart relationship is judged apart, because write_kept_element writes that part anew under
    // another number: it needs the kept chart, and the element must still be a chart. Other
    // internal targets must be in the finished package. One failure gives up the whole kept form,
    // since a relationship without its part can make a presentation program reject the file.
    for (const auto& rel : out.rels) {
      if (rel.type.ends_with("/chart") && !rel.external) {
        if (!chart || e.kind != "chart") return {};
      } else if (!slide_target_exists(rel)) {
        return {};
      }
    }
    // The chart part has relationships of its own, resolved from ppt/charts rather than from
    // ppt/slides. Their internal targets must be among the carried parts.
    if (const std::string* lines = piece(kept, kKeptChartRels)) {
      out.chart_rels = parse_relationships(*lines);
      for (const auto& rel : out.chart_rels) {
        if (!rel.external && !carried(resolve_target("ppt/charts", rel.target))) return {};
      }
    }
    out.form = form;
    return out;
  }

  void plan() {
    // The deck keeps its masters when its file's presentation frame is kept
    // and its slides name their layouts among the carried parts.
    const KeptForm* frame = p_.kept ? &*p_.kept : nullptr;
    // Three things are needed to keep the masters: a root tag that can be reused, the kept master
    // list, and a slide whose layout is carried. The first such slide settles it; slides without a
    // layout get a neighbour's further down.
    if (const std::string* root = piece(frame, kKeptPresentationRoot);
        root && piece(frame, kKeptMasters) && extra_root_attributes(*root)) {
      for (const auto& s : p_.slides) {
        const std::string* layout = piece(s.kept ? &*s.kept : nullptr, kKeptLayout);
        if (layout && carried(*layout)) {
          frame_ = frame;
          break;
        }
      }
    }
    if (frame_) {
      frame_root_extra_ = *extra_root_attributes(*piece(frame_, kKeptPresentationRoot));
      if (const std::string* lines = piece(frame_, kKeptPresentationRels)) {
        // Relationships to parts the deck does not carry are left out. The ids of the others are
        // remembered, so that ids made for slides and the notes master avoid them. Finding the
        // notes master here also decides own_notes_master: while no part name is stored, the
        // writer supplies its own.
        for (auto& rel : parse_relationships(*lines)) {
          if (!rel.external && !carried(resolve_target("ppt", rel.target))) continue;
          if (rel.type.ends_with("/notesMaster") && piece(frame_, kKeptNotesMasters))
            notes_master_ = resolve_target("ppt", rel.target);
          frame_ids_.insert(rel.id);
          frame_rels_.push_back(std::move(rel));
        }
      }
    }
    plans_.resize(p_.slides.size());
    // Two lists of the parts that charts point to: one for the charts the deck kept, one for those
    // really written as kept. What stands only in the first is dropped at the end. A part shared
    // by two charts therefore stays as long as one of them is written in its kept form.
    std::set<std::string> kept_chart_targets, written_chart_targets;
    for (size_t i = 0; i < p_.slides.size(); ++i) {
      const PptxSlide& s = p_.slides[i];
      SlidePlan& plan = plans_[i];
      plan.elements.resize(s.elements.size());
      const KeptForm* kept = s.kept ? &*s.kept : nullptr;
      // Runs before the root tag is checked, so that charts on slides that cannot keep their form
      // are counted as well. Those charts are written anew, and the parts they pointed to would
      // otherwise stay behind.
      for (const auto& e : s.elements) {
        if (const std::string* lines = piece(e.kept ? &*e.kept : nullptr, kKeptChartRels)) {
          for (const auto& rel : parse_relationships(*lines)) {
            if (!rel.external) kept_chart_targets.insert(resolve_target("ppt/charts", rel.target));
          }
        }
      }
      const std::string* root = piece(kept, kKeptSlideRoot);
      std::optional<std::string> extra = root ? extra_root_attributes(*root) : std::nullopt;
      if (!extra) continue;  // kept shapes need the namespaces of their slide
      plan.kept = kept;
      plan.root_extra = std::move(*extra);
      if (frame_) {
        if (const std::string* layout = piece(kept, kKeptLayout); layout && carried(*layout))
          plan.layout = *layout;
      }
      const std::string* transition = piece(kept, kKeptTransition);
      const std::string kept_word = transition ? transition_word(*transition) : "fade";
      // The slide's digest covers background and transition together. When it no longer matches,
      // the background is tested again with the kept transition word in place, so a change of
      // transition does not cost the slide its background. The transition in turn survives a
      // change of background as long as its word is the same.
      const bool holds = kept_form_holds(s.kept, deck::pptx_slide_modelled(s.bg, s.transition));
      plan.kept_transition = transition && (holds || s.transition == kept_word);
      plan.kept_bg = piece(kept, kKeptBackground) &&
                     (holds || kept_form_holds(s.kept, deck::pptx_slide_modelled(s.bg, kept_word)));
      plan.kept_tree = true;
      // The kept shapes that belong to no element stay or go together: one relationship without a
      // target discards them all, and their relationships are cleared below so that their ids and
      // targets are not reserved.
      if (const std::string* lines = piece(kept, kKeptTreeRels)) {
        plan.tree_rels = parse_relationships(*lines);
        plan.kept_tree = std::all_of(plan.tree_rels.begin(), plan.tree_rels.end(),
                                     [&](const Relationship& r) { return slide_target_exists(r); });
      }
      for (size_t k = 0; k < s.elements.size(); ++k) {
        if (plan.elements[k].form == Form::kInGroup) continue;
        plan.elements[k] = plan_element(std::span(s.elements).subspan(k));
        // A kept group is written whole with its first member, so the members after it are marked
        // and the loop passes over them. A group of 3 at position 4 marks positions 5 and 6.
        // Without the marks these elements would appear twice.
        if (plan.elements[k].form == Form::kKept) {
          if (const std::string* group = piece(&*s.elements[k].kept, kKeptGroup)) {
            for (uint64_t m = 1; m < parse_u64(*group).value_or(1); ++m)
              plan.elements[k + m].form = Form::kInGroup;
          }
        }
        for (const auto& rel : plan.elements[k].chart_rels) {
          if (!rel.external) written_chart_targets.insert(resolve_target("ppt/charts", rel.target));
        }
      }
      if (!plan.kept_tree) plan.tree_rels.clear();
      for (const auto& rel : plan.tree_rels) reserve(rel);
      for (const auto& element : plan.elements) {
        for (const auto& rel : element.rels) reserve(rel);
      }
    }
    // A slide the user added stands on the layout of the slide before it
    // (or, first in the deck, of the one after it).
    if (frame_) {
      // Two passes fill the gaps. With layouts none, A, none, B, the forward pass gives none, A,
      // A, B, and the backward pass then fills the first slide with A. At least one slide has a
      // carried layout when the frame is kept, so none is left empty if that slide's plan holds
      // it.
      std::string last;
      for (auto& plan : plans_) {
        if (plan.layout.empty()) plan.layout = last;
        last = plan.layout;
      }
      std::string next;
      for (auto it = plans_.rbegin(); it != plans_.rend(); ++it) {
        if (it->layout.empty()) it->layout = next;
        next = it->layout;
      }
    }
    for (const auto& target : kept_chart_targets) {
      if (!written_chart_targets.contains(target)) dropped_.insert(target);
    }
  }

  // Media names the kept shapes use are not given to pictures written anew.
  void reserve(const Relationship& rel) {
    if (!rel.external) reserved_.insert(resolve_target("ppt/slides", rel.target));
  }

  // A relationship id of this writer's, made distinct from those the kept
  // parts use.
  static std::string distinct_id(std::string id, const std::set<std::string>& taken) {
    while (taken.contains(id)) id += "x";
    // Letters are appended until the id is free: with rIdNotes1 taken, the result is rIdNotes1x.
    // The result is not added to the taken set here.
    return id;
  }

  // The name is recorded only after the archive has accepted the part. Parts must go through here
  // rather than straight to the archive, because build uses the record to keep carried parts from
  // being written a second time.
  Status add(std::string_view name, std::string_view data) {
    if (auto s = zip_.add(name, data); !s) return s;
    written_.emplace(name);
    return {};
  }

  // A number whose chart part the deck carries (a master's chart, kept as
  // written) is not one this writer writes.
  bool chart_number_carried(unsigned n) const {
    // Either part blocks the number. A chart given a number for which only a relationships part is
    // carried would pick up relationships that belong to another chart.
    const std::string c = std::to_string(n);
    return carried("ppt/charts/chart" + c + ".xml") ||
           carried("ppt/charts/_rels/chart" + c + ".xml.rels");
  }

  std::string next_chart() {
    // Steps forward at least once, so numbers start at 1 and are not handed out twice. With
    // chart2.xml carried, three charts get 1, 3 and 4. A change to this rule must also be made in
    // content_types, which repeats it.
    do ++charts_;
    while (chart_number_carried(charts_));
    return std::to_string(charts_);
  }

  // Counted ahead of the writing, because content_types needs the chart numbers before next_chart
  // has handed out the first one.
  size_t chart_count() const {
    size_t n = 0;
    for (const auto& s : p_.slides) {
      for (const auto& e : s.elements) n += e.kind == "chart";
    }
    // The masters' charts follow the slides'.
    for (const deck::PptxMaster* m : own_masters_) {
      for (const auto& e : m->elements) n += e.kind == "chart";
    }
    return n;
  }

  // Declares parts that are written later, so its conditions mirror those in write_slide and
  // write_masters, and a change on one side needs the other. An undeclared part would fall back to
  // the plain XML type of its extension, and programs would not recognise what it is.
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
    // Repeats the numbering of next_chart, including the numbers it jumps over, without touching
    // the real counter.
    for (unsigned k = 0, c = 0, n = static_cast<unsigned>(chart_count()); k < n; ++k) {
      do ++c;
      while (chart_number_carried(c));
      over("ppt/charts/chart" + std::to_string(c) + ".xml", ct + "drawingml.chart+xml");
    }
    // A deck that keeps its masters declares them with its carried parts.
    if (!frame_) {
      over(kMasterPart, ct + "presentationml.slideMaster+xml");
      over(kLayoutPart, ct + "presentationml.slideLayout+xml");
    }
    for (size_t k = 2; k < own_masters_.size() + 2; ++k) {
      over(master_part(k, false), ct + "presentationml.slideMaster+xml");
      over(master_part(k, true), ct + "presentationml.slideLayout+xml");
      over(master_theme_part(k), ct + "theme+xml");
    }
    if (own_notes_master()) over(kNotesMasterPart, ct + "presentationml.notesMaster+xml");
    if (!frame_) over(kSlideThemePart, ct + "theme+xml");
    if (own_notes_master() && !carried_notes_master_) over(kNotesThemePart, ct + "theme+xml");
    x.close("</Types>");
    if (dropped_.empty()) {
      return package::merge_extra_content_types(out, p_.passthrough_content_types,
                                                p_.passthrough_parts);
    }
    package::PassthroughParts names;
    // Leaves the dropped parts out of the map handed to the merge. The map has the names with
    // empty data, so the bytes of the carried parts are not copied.
    for (const auto& [name, data] : p_.passthrough_parts) {
      if (!dropped_.contains(name)) names.emplace(name, std::string());
    }
    return package::merge_extra_content_types(out, p_.passthrough_content_types, names);
  }

  // Whether the notes slides stand on a notes master this writer declares:
  // always, unless the deck keeps its own.
  bool own_notes_master() const { return notes_master_.empty(); }

  // The relationship id of slide n in the presentation part.
  std::string slide_relationship_id(size_t n) const {
    // With a kept frame, the file's own relationships may already use plain ids such as rId1, so
    // slides get another prefix and are made distinct. The presentation part and its relationships
    // both ask here, which keeps the two in step.
    if (!frame_) return "rId" + std::to_string(n);
    return distinct_id("rIdS" + std::to_string(n), frame_ids_);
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
    // The children stand in the order the schema fixes: slide masters, notes master, handout
    // master, slides, slide size, notes size, then the rest. Kept pieces take the same places as
    // the writer's own, so none can be moved.
    x.open("<p:presentation" + std::string(kRootNs) + frame_root_extra_ + ">");
    if (frame_) {
      // The kept masters, as the file listed them.
      x.line(*piece(frame_, kKeptMasters));
    } else {
      x.open("<p:sldMasterIdLst>");
      x.line("<p:sldMasterId id=\"2147483648\" r:id=\"rIdMaster1\"/>");
      for (size_t k = 2; k < own_masters_.size() + 2; ++k)
        x.line("<p:sldMasterId id=\"" + std::to_string(master_id(k)) + "\" r:id=\"rIdMaster" +
               std::to_string(k) + "\"/>");
      x.close("</p:sldMasterIdLst>");
    }
    // The kept list is used only if plan also found its relationship with a carried part behind
    // it. Otherwise the list would name an id that is not written, so the writer's own notes
    // master is listed.
    if (const std::string* notes = piece(frame_, kKeptNotesMasters); notes && !own_notes_master()) {
      x.line(*notes);
    } else {
      x.open("<p:notesMasterIdLst>");
      x.line("<p:notesMasterId r:id=\"" + notes_master_id() + "\"/>");
      x.close("</p:notesMasterIdLst>");
    }
    if (const std::string* handout = piece(frame_, kKeptHandoutMasters)) x.line(*handout);
    if (!p_.slides.empty()) {
      x.open("<p:sldIdLst>");
      // Slide ids start at 256, the smallest the schema allows: slide 1 gets 256 and slide 2 gets
      // 257. They are separate from the relationship ids beside them.
      for (size_t n = 1; n <= p_.slides.size(); ++n) {
        x.line("<p:sldId id=\"" + std::to_string(255 + n) + "\" r:id=\"" +
               slide_relationship_id(n) + "\"/>");
      }
      x.close("</p:sldIdLst>");
    }
    x.line("<p:sldSz cx=\"" + std::to_string(static_cast<int64_t>(size_.width_emu)) + "\" cy=\"" +
           std::to_string(static_cast<int64_t>(size_.height_emu)) + "\"/>");
    if (const std::string* notes = piece(frame_, kKeptNotesSize)) {
      x.line(*notes);
    } else {
      x.line("<p:notesSz cx=\"" + std::to_string(kNotesWidthEmu) + "\" cy=\"" +
             std::to_string(kNotesHeightEmu) + "\"/>");
    }
    if (const std::string* tail = piece(frame_, kKeptPresentationTail)) x.line(*tail);
    x.close("</p:presentation>");
    return out;
  }

  std::string notes_master_id() const {
    return frame_ ? distinct_id("rIdNotesMaster1", frame_ids_) : "rIdNotesMaster1";
  }

  std::string presentation_relationships() const {
    std::vector<std::string> lines;
    for (size_t n = 1; n <= p_.slides.size(); ++n) {
      lines.push_back(relationship(slide_relationship_id(n), "slide",
                                   "slides/slide" + std::to_string(n) + ".xml"));
    }
    if (frame_) {
      // The kept relationships keep their ids, because the kept master lists in the presentation
      // part refer to them by id.
      for (const auto& rel : frame_rels_) lines.push_back(relationship_line(rel));
      if (own_notes_master())
        lines.push_back(
            relationship(notes_master_id(), "notesMaster", "notesMasters/notesMaster1.xml"));
      return relationships_part(lines);
    }
    lines.push_back(relationship("rIdMaster1", "slideMaster", "slideMasters/slideMaster1.xml"));
    // Targets here are relative to ppt, so the first four characters are cut:
    // ppt/slideMasters/slideMaster2.xml becomes slideMasters/slideMaster2.xml.
    for (size_t k = 2; k < own_masters_.size() + 2; ++k)
      lines.push_back(relationship("rIdMaster" + std::to_string(k), "slideMaster",
                                   master_part(k, false).substr(4)));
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

  // A kept shape of the tree, at the depth of this writer's shapes.
  static std::string kept_block(std::string_view xml) {
    return "\n" + std::string(6, ' ') + std::string(xml);
  }

  // Whether every shape a kept timing animates is written as its file wrote
  // it, with the id the timing names.
  static bool timing_holds(std::string_view timing, const std::set<std::string>& kept_ids) {
    // Looks at the spid attribute of the elements in turn. One id that is not among the kept
    // shapes, or XML that cannot be read, rejects the timing as a whole, since an animation must
    // not point to a shape that is missing or has another id.
    xml::Reader reader(timing);
    for (;;) {
      auto event = reader.next();
      if (!event) return false;
      if (event->kind == xml::EventKind::kEof) return true;
      if (event->kind != xml::EventKind::kStart && event->kind != xml::EventKind::kEmpty) continue;
      auto it = event->attributes();
      for (auto a = it.next(); a; a = it.next()) {
        if (*a && (*a)->local_name() == "spid" && !kept_ids.contains(std::string((*a)->raw_value)))
          return false;
      }
    }
  }

  // Works in three steps: gather the ids that kept parts use, build the shapes and relationships
  // in drawing order, then write the slide, its relationships and its notes slide. The ids must be
  // gathered first, as an own shape early on the slide could otherwise take the id of a kept shape
  // further down.
  Status write_slide(const PptxSlide& slide, size_t n) {
    const SlidePlan& plan = plans_[n - 1];
    const KeptForm* kept = plan.kept;
    const std::string number = std::to_string(n);
    // What the kept parts name stays as written: the ids of their shapes and
    // relationships. This writer's own are made distinct from them.
    std::set<std::string> rel_ids, taken_shape_ids, kept_shape_ids;
    std::vector<std::pair<std::string, std::string>> tree;  // anchor element id, shapes
    if (kept && plan.kept_tree) {
      for (const auto& [name, xml] : kept->xml) {
        // The pieces are stored under the tree key alone, for shapes before the first element, or
        // under the key, a colon and the id of the element they follow.
        if (name != kKeptTree && !name.starts_with(std::string(kKeptTree) + ":")) continue;
        tree.emplace_back(name == kKeptTree ? std::string() : name.substr(kKeptTree.size() + 1),
                          xml);
        for (auto& id : shape_ids(xml)) kept_shape_ids.insert(std::move(id));
      }
      for (const auto& rel : plan.tree_rels) rel_ids.insert(rel.id);
    }
    for (size_t i = 0; i < slide.elements.size(); ++i) {
      if (plan.elements[i].form == Form::kOurs || plan.elements[i].form == Form::kInGroup) continue;
      for (const auto& rel : plan.elements[i].rels) rel_ids.insert(rel.id);
      for (auto& id : shape_ids(*piece(&*slide.elements[i].kept, kKeptShape)))
        kept_shape_ids.insert(std::move(id));
    }
    taken_shape_ids = kept_shape_ids;
    const size_t own_master = own_master_of(slide);
    // The kept layout comes first, then the layout of the written master the slide stands on, then
    // the plain one. The last two are already relative to ppt/slides, while the kept name has to
    // be made so.
    const std::string layout = !plan.layout.empty() ? relative_target("ppt/slides", plan.layout)
                               : own_master > 1 ? "../" + master_part(own_master, true).substr(4)
                                                : "../slideLayouts/slideLayout1.xml";
    std::vector<std::string> rels = {
        relationship(distinct_id("rIdNotes1", rel_ids), "notesSlide",
                     "../notesSlides/notesSlide" + number + ".xml"),
        relationship(distinct_id("rIdLayout1", rel_ids), "slideLayout", layout)};
    std::set<std::string> kept_lines;  // ids of the kept relationships written
    // Several kept shapes can name the same relationship, and an id may occur only once in a
    // relationships part, so later repeats are ignored.
    auto add_kept_relationship = [&](const Relationship& rel, std::string line) {
      if (kept_lines.insert(rel.id).second) rels.push_back(std::move(line));
    };
    std::vector<std::string> shapes;
    // Moves the kept shapes tied to one anchor into the output and removes them from the list.
    // What remains after the loop over the elements had an anchor that is no longer on the slide.
    auto add_tree = [&](const std::string& anchor) {
      for (auto it = tree.begin(); it != tree.end();) {
        if (it->first != anchor) {
          ++it;
          continue;
        }
        shapes.push_back(kept_block(it->second));
        it = tree.erase(it);
      }
    };
    add_tree("");
    for (size_t i = 0; i < slide.elements.size(); ++i) {
      const PptxElement& e = slide.elements[i];
      const ElementPlan& ep = plan.elements[i];
      if (ep.form == Form::kInGroup) {
        add_tree(e.id);
        continue;
      }
      if (ep.form != Form::kOurs) {
        if (auto s = write_kept_element(e, ep, shapes, add_kept_relationship); !s) return s;
        add_tree(e.id);
        continue;
      }
      // The preferred id is the position plus 2, since 1 belongs to the tree itself. If 2 and 3
      // are taken, the first element gets 4. The chosen id joins the taken ones, so a later
      // element cannot receive it too.
      std::string candidate = std::to_string(i + 2);
      for (uint64_t next = i + 3; taken_shape_ids.contains(candidate); ++next)
        candidate = std::to_string(next);
      taken_shape_ids.insert(candidate);
      const std::string& id = candidate;
      const std::string descr = description(e, slide, i == 0);
      // The element's shape goes before the kept shapes that follow it.
      const size_t anchor_at = shapes.size();
      add_tree(e.id);
      if (e.kind == "chart") {
        const std::string c = next_chart();
        const std::string entry = "ppt/charts/chart" + c + ".xml";
        if (auto s = add(entry, build_pptx_chart_space_xml(e, carried_slide_theme_
                                                                  ? PptxSeriesColour::kTheme
                                                                  : PptxSeriesColour::kAccent));
            !s)
          return s;
        const std::string rid = distinct_id("rIdChart" + c, rel_ids);
        rels.push_back(relationship(rid, "chart", "../charts/chart" + c + ".xml"));
        shapes.insert(shapes.begin() + static_cast<std::ptrdiff_t>(anchor_at),
                      chart_frame(e, id, descr, rid));
        continue;
      }
      if (e.kind == "image" && e.image_url) {
        // If no picture comes out of the URL, the element is not lost: it goes on to the checks
        // below and is written as a table or a text shape.
        if (auto entry = add_media(e)) {
          const std::string rid = distinct_id("rIdImg" + std::to_string(media_), rel_ids);
          rels.push_back(relationship(rid, "image", "../media/" + *entry));
          shapes.insert(shapes.begin() + static_cast<std::ptrdiff_t>(anchor_at),
                        picture_shape(e, id, descr, rid));
          continue;
        }
      }
      if (e.table_rows) {
        shapes.insert(shapes.begin() + static_cast<std::ptrdiff_t>(anchor_at),
                      table_frame(e, id, descr));
        continue;
      }
      shapes.insert(shapes.begin() + static_cast<std::ptrdiff_t>(anchor_at),
                    text_shape(e, i, id, descr));
    }
    // Shapes whose element is gone stay at the end of the tree.
    for (const auto& [anchor, xml] : tree) shapes.push_back(kept_block(xml));
    // The master's slide number, where the slide showed it.
    if (const PptxElement* number = own_master > 1 && slide.slide_number
                                        ? master_number(*own_masters_[own_master - 2])
                                        : nullptr) {
      // The search starts just past the ids that elements get by position: with 5 elements, at 7.
      // Ids already taken are passed over as they are for the elements.
      std::string id = std::to_string(slide.elements.size() + 2);
      for (uint64_t next = slide.elements.size() + 3; taken_shape_ids.contains(id); ++next)
        id = std::to_string(next);
      shapes.push_back(number_shape(
          *number, id, slide.slide_number->empty() ? "Slide Number" : *slide.slide_number,
          std::to_string(n)));
    }
    for (const auto& rel : plan.tree_rels) add_kept_relationship(rel, relationship_line(rel));

    std::string out(kDecl);
    XmlText x(out);
    // The schema fixes the order of what follows: the slide data with background before shapes,
    // then colour map, transition, timing and extensions. Kept and own pieces fill the same
    // places.
    x.open("<p:sld" + std::string(kRootNs) + with_visibility(plan.root_extra, slide.hidden) + ">");
    const std::string* slide_data = piece(kept, kKeptSlideData);
    x.open("<p:cSld" + (slide_data ? *slide_data : std::string()) + ">");
    // A kept background may be an empty string, meaning that the file set none; then nothing is
    // written, and the slide takes the background of its layout.
    if (plan.kept_bg) {
      if (const std::string* bg = piece(kept, kKeptBackground); !bg->empty()) x.line(*bg);
    } else if (slide.bg) {
      x.line(own_background_xml(*slide.bg));
    }
    open_shape_tree(x);
    for (const auto& s : shapes) out += s;
    x.close("</p:spTree>");
    x.close("</p:cSld>");
    if (const std::string* map = piece(kept, kKeptColorMap)) x.line(*map);
    if (plan.kept_transition) {
      // As the file wrote it, or none where it had none.
      if (const std::string* t = piece(kept, kKeptTransition); !t->empty()) x.line(*t);
    } else {
      x.line(own_transition_xml(slide.transition));
    }
    if (const std::string* timing = piece(kept, kKeptTiming);
        timing && timing_holds(*timing, kept_shape_ids))
      x.line(*timing);
    if (const std::string* ext = piece(kept, kKeptSlideExt)) x.line(*ext);
    x.close("</p:sld>");
    if (auto s = add("ppt/slides/slide" + number + ".xml", out); !s) return s;
    if (auto s = add("ppt/slides/_rels/slide" + number + ".xml.rels", relationships_part(rels)); !s)
      return s;
    if (auto s = add("ppt/notesSlides/notesSlide" + number + ".xml", notes_slide(slide.notes)); !s)
      return s;
    const std::string notes_master = own_notes_master()
                                         ? "../notesMasters/notesMaster1.xml"
                                         : relative_target("ppt/notesSlides", notes_master_);
    return add(
        "ppt/notesSlides/_rels/notesSlide" + number + ".xml.rels",
        relationships_part({relationship("rId1", "notesMaster", notes_master),
                            relationship("rId2", "slide", "../slides/slide" + number + ".xml")}));
  }

  // An element as its file wrote it (at its new place when it was moved),
  // with the relationships it names; a chart with its part, under this
  // writer's name for it.
  template <class AddRelationship>
  Status write_kept_element(const PptxElement& e, const ElementPlan& ep,
                            std::vector<std::string>& shapes, AddRelationship& add_relationship) {
    const KeptForm& kept = *e.kept;
    std::string xml = *piece(&kept, kKeptShape);
    if (ep.form == Form::kKeptRetexted) xml = with_shape_text(xml, e.text).value_or(xml);
    if (ep.form == Form::kKeptMoved) {
      // The coordinates the user changed; the others stay as the file wrote
      // them, to the EMU.
      const auto at = shape_geometry(xml, size_);
      // Gives a value only for a coordinate that differs from the kept shape's. If just x was
      // changed, the other three stay nothing, and rounding through percentages does not shift
      // them. The comparison is exact on purpose, since unchanged values come from the same
      // calculation.
      auto changed = [&](size_t i, double value, int64_t written) -> std::optional<int64_t> {
        if (at && (*at)[i] == value) return std::nullopt;
        return written;
      };
      auto placed =
          with_shape_geometry(xml, {changed(0, e.x, emu(e.x, size_.width_emu, kMinCoordinateEmu)),
                                    changed(1, e.y, emu(e.y, size_.height_emu, kMinCoordinateEmu)),
                                    changed(2, e.w, emu(e.w, size_.width_emu, 0)),
                                    changed(3, e.h, emu(e.h, size_.height_emu, 0))});
      if (placed) xml = std::move(*placed);
    }
    std::string chart_target;
    if (const std::string* chart = piece(&kept, kKeptChart); chart && e.kind == "chart") {
      const std::string c = next_chart();
      if (auto s = add("ppt/charts/chart" + c + ".xml", *chart); !s) return s;
      // The new chart part stays in ppt/charts, so the relative targets in its kept relationships
      // still resolve to the same parts and the text can be copied unchanged.
      if (const std::string* chart_rels = piece(&kept, kKeptChartRels)) {
        if (auto s = add("ppt/charts/_rels/chart" + c + ".xml.rels", *chart_rels); !s) return s;
      }
      chart_target = "../charts/chart" + c + ".xml";
    }
    for (const auto& rel : ep.rels) {
      // The relationship keeps its id, because the kept shape names it, but its target is the
      // chart's new number. Leaving the old target would point to a part that may not be in the
      // package.
      if (!chart_target.empty() && !rel.external && rel.type.ends_with("/chart")) {
        add_relationship(rel, package::relationship_element(rel.id, rel.type, chart_target));
      } else {
        add_relationship(rel, relationship_line(rel));
      }
    }
    shapes.push_back(kept_block(xml));
    return {};
  }

  // Shapes are formatted as whole lines at the depth of the shape tree (3).
  static std::string block(std::initializer_list<std::pair<int, std::string>> lines) {
    // A line starts with its own newline, and its depth counts from the shape tree: depth 0 is
    // indented by 6 spaces, as in kept_block, and depth 2 by 10. Results can therefore be joined
    // without a separator.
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
    // Leaves p:graphicFrame, a:graphic and a:graphicData open. chart_frame and table_frame must
    // close the three in reverse order after their content.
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
    // At least one row and one column are written, which also keeps the divisions below from
    // dividing by zero. Widths are whole EMU: a box of 100 in 3 columns gives 33, 33 and 34. Row
    // heights are rounded down without such a correction.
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
    // Stands in for a row when the table has none, so that the one written row is filled with
    // empty cells.
    static const std::vector<std::string> kNoCells;
    for (size_t r = 0; r < row_count; ++r) {
      const auto& row = r < rows.size() ? rows[r] : kNoCells;
      out += block({{4, "<a:tr h=\"" + std::to_string(row_h) + "\">"}});
      for (size_t c = 0; c < columns; ++c) {
        const std::string_view text =
            c < row.size() ? std::string_view(row[c]) : std::string_view();
        std::string paragraphs;
        // Empty text still yields one line, so an empty cell gets the paragraph that a text body
        // must have.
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

  // The picture of an image element as the next media part of the package:
  // its name in ppt/media, or nothing when its URL holds no picture or the
  // part cannot be added.
  std::optional<std::string> add_media(const PptxElement& e) {
    // Passes over a number if a kept shape uses it with either extension, because the extension of
    // the new picture is known only after decoding. With image1.png reserved, the first new
    // picture becomes image2, whatever its type.
    unsigned number = media_ + 1;
    while (reserved_.contains("ppt/media/image" + std::to_string(number) + ".png") ||
           reserved_.contains("ppt/media/image" + std::to_string(number) + ".jpg"))
      ++number;
    auto picture = decode_picture(e, number);
    if (!picture) return std::nullopt;
    // The counter moves only once a picture has been decoded, so a failed one leaves no gap. The
    // callers read it right after this call to build the relationship id.
    media_ = number;
    if (!add("ppt/media/" + picture->entry, picture->bytes)) return std::nullopt;
    return std::move(picture->entry);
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
        // The levels may be missing or fewer than the items; items without one stand at level 0.
        const uint32_t level = e.list_levels && i < e.list_levels->size() ? (*e.list_levels)[i] : 0;
        paragraphs.push_back(
            list_paragraph(algn, size, color, numbered, level, (*e.list_items)[i]));
      }
    } else {
      // Main text is bold unless the element says otherwise, so the bold attribute is left out
      // only for an explicit false. The subtext is plain, at a fixed 12 points.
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
    // Notes are split into one paragraph for a line. Empty notes still give one empty paragraph,
    // which the text body needs.
    for (std::string_view line : lines_of(notes))
      x.line("<a:p><a:r><a:t>" + xml_escape(line) + "</a:t></a:r></a:p>");
    x.close("</p:txBody>");
    x.close("</p:sp>");
    x.close("</p:spTree>");
    x.close("</p:cSld>");
    x.close("</p:notes>");
    return out;
  }

  // --- The masters a deck read from another format brings ---------------------------

  // The masters the slides stand on, in the order a slide first names one,
  // when the deck keeps no masters of its file's: each is written as a
  // slide master of its shapes after this writer's plain one (number 1).
  void plan_masters() {
    // Masters are planned only when neither a kept frame nor a complete carried master is in use,
    // since those already supply the deck's masters.
    if (frame_ || carried_master_) return;
    // Masters of the file's carried along keep their part names.
    const auto& carried = p_.passthrough_parts;
    // The carried parts are ordered by name, so the first name not below the folder prefix tells
    // whether the folder holds a part. One such part is enough to plan nothing, as the numbers
    // from 2 up could clash with it.
    if (const auto it = carried.lower_bound("ppt/slideMasters/");
        it != carried.end() && it->first.starts_with("ppt/slideMasters/"))
      return;
    for (const PptxSlide& slide : p_.slides) {
      if (!slide.master) continue;
      // Unknown names, masters without elements and masters already listed are passed over. Slides
      // that name one of the first two get number 1 from own_master_of and stand on the plain
      // master.
      const auto it = std::ranges::find(p_.masters, *slide.master, &deck::PptxMaster::name);
      if (it == p_.masters.end() || it->elements.empty() ||
          std::ranges::find(own_masters_, &*it) != own_masters_.end())
        continue;
      own_masters_.push_back(&*it);
    }
  }

  // The number of the master a slide stands on: 1 for the plain one.
  size_t own_master_of(const PptxSlide& slide) const {
    if (!slide.master) return 1;
    // The list starts at master number 2, so position 0 is number 2. The same shift appears as
    // "own_master - 2" in write_slide and "k - 2" in write_own_masters.
    for (size_t j = 0; j < own_masters_.size(); ++j) {
      if (own_masters_[j]->name == *slide.master) return j + 2;
    }
    return 1;
  }

  static std::string master_part(size_t k, bool layout) {
    const std::string n = std::to_string(k);
    return layout ? "ppt/slideLayouts/slideLayout" + n + ".xml"
                  : "ppt/slideMasters/slideMaster" + n + ".xml";
  }
  static std::string master_rels_part(size_t k, bool layout) {
    const std::string n = std::to_string(k);
    return layout ? "ppt/slideLayouts/_rels/slideLayout" + n + ".xml.rels"
                  : "ppt/slideMasters/_rels/slideMaster" + n + ".xml.rels";
  }
  // Theme 2 is the notes master's.
  static std::string master_theme_part(size_t k) {
    // Theme 1 belongs to the plain master and theme 2 to the notes master, so master 2 takes theme
    // 3 and master 3 takes theme 4.
    return "ppt/theme/theme" + std::to_string(k + 1) + ".xml";
  }
  // Masters and layouts share one range of ids: each master's after the
  // layout of the one before.
  static uint64_t master_id(size_t k) { return 2147483648ULL + 2 * (k - 1); }

  static const PptxElement* master_number(const deck::PptxMaster& master) {
    // Takes the first slide-number element if there are several, and null if there is none;
    // write_slide then adds no number to the slide.
    const auto it =
        std::ranges::find(master.elements, std::string("slide-number"), &PptxElement::kind);
    return it == master.elements.end() ? nullptr : &*it;
  }

  // The slide-number placeholder at the element's place, in its text look:
  // on a master its field, on a slide the field with the slide's number.
  std::string number_shape(const PptxElement& e, const std::string& id, std::string_view name,
                           std::string_view shown) const {
    // Used for the master, its layout and the slide, so that the placeholder's type and idx agree
    // in all three; programs match a slide's placeholder to its layout by them. Unlike the main
    // text of text_shape, the number is bold only when the element says so.
    std::string look = "<a:rPr lang=\"it-IT\" sz=\"" + std::to_string(font_size_for(e) * 100) +
                       "\"" + (e.bold.value_or(false) ? " b=\"1\"" : "");
    const std::string color = text_color(e);
    look += color.empty()
                ? "/>"
                : "><a:solidFill><a:srgbClr val=\"" + color + "\"/></a:solidFill></a:rPr>";
    const std::string fill =
        e.bg ? "<a:solidFill><a:srgbClr val=\"" + clean_hex6(*e.bg, "1A1918") + "\"/></a:solidFill>"
             : "<a:noFill/>";
    return block({
        {0, "<p:sp>"},
        {1, "<p:nvSpPr>"},
        {2, "<p:cNvPr id=\"" + id + "\" name=\"" + xml_escape(name) + "\"/>"},
        {2, "<p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr>"},
        {2, "<p:nvPr><p:ph type=\"sldNum\" sz=\"quarter\" idx=\"12\"/></p:nvPr>"},
        {1, "</p:nvSpPr>"},
        {1, "<p:spPr>"},
        {2, "<a:xfrm>"},
        {3, xfrm_children(e, size_)},
        {2, "</a:xfrm>"},
        {2, fill},
        {1, "</p:spPr>"},
        {1, "<p:txBody>"},
        {2, body_properties(e)},
        {2, "<a:lstStyle/>"},
        {2, "<a:p><a:pPr algn=\"" + std::string(algn_for(e)) +
                "\"/><a:fld id=\"{5E3A9C41-7B2D-4F60-9A18-2C4D6E8F0B13}\" type=\"slidenum\">" +
                look + "<a:t>" + xml_escape(shown) + "</a:t></a:fld></a:p>"},
        {1, "</p:txBody>"},
        {0, "</p:sp>"},
    });
  }

  // Each planned master with its shapes (its texts, pictures and tables,
  // and its slide number; a chart stays out), its layout and its theme.
  Status write_own_masters() {
    // Numbers run from 2, as the plain master is 1. The relationships start with the layout as
    // rId1, which slide_master_xml expects, and the theme as rId2.
    for (size_t k = 2; k < own_masters_.size() + 2; ++k) {
      const deck::PptxMaster& master = *own_masters_[k - 2];
      std::string shapes, layout_number;
      std::vector<std::string> rels = {
          relationship("rId1", "slideLayout", "../" + master_part(k, true).substr(4)),
          relationship("rId2", "theme", "../theme/theme" + std::to_string(k + 1) + ".xml")};
      for (size_t i = 0; i < master.elements.size(); ++i) {
        const PptxElement& e = master.elements[i];
        const std::string id = std::to_string(i + 2);
        if (e.kind == "slide-number") {
          // The layout repeats it: programs show a master's slide number
          // on the slides of a layout that has one.
          shapes += number_shape(e, id, "Slide Number", "\xE2\x80\xB9#\xE2\x80\xBA");
          if (layout_number.empty())
            layout_number = number_shape(e, "2", "Slide Number", "\xE2\x80\xB9#\xE2\x80\xBA");
          continue;
        }
        // A blank slide is passed in because a master has no notes to put into its description.
        const std::string descr = description(e, PptxSlide{}, false);
        std::optional<std::string> entry;
        // An image without a usable picture is left out of a master unless it has table rows,
        // whereas write_slide falls back to a text shape.
        if (e.kind == "image" && e.image_url) entry = add_media(e);
        if (entry) {
          // The master's own relationships are rId1 and rId2.
          const std::string rid = "rIdImg" + std::to_string(media_);
          rels.push_back(relationship(rid, "image", "../media/" + *entry));
          shapes += picture_shape(e, id, descr, rid);
        } else if (e.kind == "chart") {
          // A chart part of its own, numbered after the slides' charts.
          const std::string c = next_chart();
          if (auto s = add(
                  "ppt/charts/chart" + c + ".xml",
                  build_pptx_chart_space_xml(e, carried_slide_theme_ ? PptxSeriesColour::kTheme
                                                                     : PptxSeriesColour::kAccent));
              !s)
            return s;
          const std::string rid = "rIdChart" + c;
          rels.push_back(relationship(rid, "chart", "../charts/chart" + c + ".xml"));
          shapes += chart_frame(e, id, descr, rid);
        } else if (e.table_rows) {
          shapes += table_frame(e, id, descr);
        } else if (e.kind != "chart" && e.kind != "image") {
          shapes += text_shape(e, i, id, descr);
        }
      }
      const std::string layout_name = " name=\"" + xml_escape(master.name) + "\"";
      std::string layout =
          empty_shape_tree_part("p:sldLayout", " type=\"blank\" preserve=\"1\"", layout_name,
                                "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>");
      // Places the number shape just before the closing tag of the layout's tree. The block starts
      // with a newline, which is cut because the text before the tag already has one; the newline
      // and four spaces added after it put the closing tag back on its own line.
      layout.insert(layout.find("</p:spTree>"),
                    layout_number.empty() ? "" : layout_number.substr(1) + "\n    ");
      // A layout's id is its master's plus one, and masters are two apart: master 2 has 2147483650
      // and its layout 2147483651, master 3 has 2147483652. Ids must not repeat across masters and
      // layouts.
      const std::pair<std::string, std::string> parts[] = {
          {master_part(k, false), slide_master_xml(shapes, master_id(k) + 1)},
          {master_rels_part(k, false), relationships_part(rels)},
          {master_part(k, true), layout},
          {master_rels_part(k, true),
           relationships_part(
               {relationship("rId1", "slideMaster", "../" + master_part(k, false).substr(4))})},
          {master_theme_part(k), theme_xml(xml_escape(master.name))}};
      for (const auto& [name, text] : parts) {
        if (auto s = add(name, text); !s) return s;
      }
    }
    return {};
  }

  Status write_masters() {
    // Masters brought by the deck are written besides the plain master, not instead of it: slides
    // without a planned master still point to layout 1.
    if (auto s = write_own_masters(); !s) return s;
    if (!frame_ && !carried_master_) {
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
      // A carried theme stays as it is, and the new master is simply related to it by name.
      // Otherwise a default theme is written, since a master cannot do without one.
      if (!carried_slide_theme_) {
        if (auto s = add(kSlideThemePart, theme_xml("Default")); !s) return s;
      }
    }
    // The notes slides need a notes master even when the deck has no notes text, because
    // write_slide writes a notes slide for every slide and relates it to one.
    if (own_notes_master() && !carried_notes_master_) {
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

  // A reference, not a copy: the plans and several kept pieces point into it, so the presentation
  // must stay alive and unchanged during the build.
  const PptxPresentation& p_;
  PptxSlideSize size_;
  zip::Writer zip_;
  package::WrittenNames written_;
  // The deck's kept presentation frame, when it keeps its masters; its
  // relationships that lead to parts the package holds, and their ids.
  const KeptForm* frame_ = nullptr;
  std::string frame_root_extra_;
  std::vector<Relationship> frame_rels_;
  std::set<std::string> frame_ids_;
  std::string notes_master_;  // the kept notes master part, if any
  // One plan for a slide, in slide order; write_slide looks up slide n at position n - 1.
  std::vector<SlidePlan> plans_;
  std::set<std::string> reserved_;  // parts the kept shapes point to
  std::set<std::string> dropped_;   // carried parts only charts written anew pointed to
  // Both counters hold the last number given out, so 0 means none yet. They run across slides and
  // masters, which keeps part names unique in the package.
  unsigned media_ = 0;
  unsigned charts_ = 0;
  bool carried_master_ = false;
  // The deck's masters written as slide masters 2, 3, ...
  std::vector<const deck::PptxMaster*> own_masters_;
  bool carried_notes_master_ = false;
  bool carried_slide_theme_ = false;
  bool carried_notes_theme_ = false;
};

}  // namespace

// The fallback is returned as it is, without a check. Fills pass a dark default so that the
// attribute is not left empty, while text_color passes an empty string and reads it as no colour.
std::string clean_hex6(std::string_view color, std::string_view fallback) {
  std::string hex = hex_colour6(color);
  return hex.empty() ? std::string(fallback) : hex;
}

std::string xml_escape(std::string_view text) { return xml::escape(text); }

// A fresh writer for a single build, so no counters or plans carry over between calls. The result
// is the finished archive, or the first error a step reported.
Result<std::string> build_pptx_bytes(const PptxPresentation& presentation) {
  return PackageWriter(presentation).build();
}

}  // namespace tavro::pptx
