// The ODP writer: every slide as a page of the deck's size, every element as
// a frame with its fill, text colour, size and alignment in automatic
// styles, lists as lists, tables as tables and pictures as pictures. What the
// model does not give is not written: a frame without a fill has none, a
// text without a colour takes the one its program shows.
#include "core/odp/odp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "core/odf/inline_text.h"
#include "core/odp/kept_frames.h"
#include "core/ods/chart_writer.h"
#include "core/util/base64.h"
#include "core/util/hex.h"
#include "core/util/json.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::odf {
namespace {

using deck::PptxElement;
using deck::PptxSlide;

constexpr double kEmuPerCm = 360000;

// A page side in centimetres to a micrometre, so the size presentation
// programs keep (to the hundredth of a millimetre) comes back exactly.
std::string page_centimetres(double emu) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, emu / kEmuPerCm, std::chars_format::fixed, 4);
  return (ec == std::errc() ? std::string(buffer, end) : std::string("0.0000")) + "cm";
}

// `automatic` and `masters`: the automatic styles and the master pages
// of the deck's own masters, written after those of every deck.
// `namespaces`, when given, are declared in place of the three the part
// needs without them.
std::string styles_xml(const deck::PptxSlideSize& size, std::string_view automatic = {},
                       std::string_view masters = {}, std::string_view namespaces = {}) {
  const std::string declared =
      !namespaces.empty()
          ? std::string(namespaces)
          : "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
            "                        "
            "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"\n"
            "                        "
            "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"\n"
            "                        ";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document-styles " +
         declared +
         "office:version=\"1.3\">\n"
         // Presentation programs take the page size only from a styles part
         // that has its common styles.
         "  <office:styles/>\n"
         "  <office:automatic-styles>\n"
         "    <style:page-layout style:name=\"PM1\">\n"
         "      <style:page-layout-properties fo:page-width=\"" +
         page_centimetres(size.width_emu) + "\" fo:page-height=\"" +
         page_centimetres(size.height_emu) + "\" style:print-orientation=\"" +
         (size.height_emu > size.width_emu ? "portrait" : "landscape") +
         "\"/>\n"
         "    </style:page-layout>\n" +
         std::string(automatic) +
         "  </office:automatic-styles>\n"
         "  <office:master-styles>\n"
         "    <style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\"/>\n" +
         std::string(masters) +
         "  </office:master-styles>\n"
         "</office:document-styles>";
}

// Element geometry stays finite and within what a page can show around it.
constexpr double kMaxOffsetPercent = 1000;
constexpr double kMaxExtentPercent = 1000;

double bounded(double v, double low, double high) {
  if (!std::isfinite(v)) return low < 0 && high > 0 ? 0 : low;
  return std::clamp(v, low, high);
}

// "#RRGGBB" from a model colour; nothing when it does not read.
std::optional<std::string> odf_color(const std::optional<std::string>& color) {
  if (!color) return std::nullopt;
  std::string_view s = trim_white_space(*color);
  while (s.starts_with('#')) s.remove_prefix(1);
  if (s.size() != 6) return std::nullopt;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return "#" + ascii_lower(s);
}

// Automatic styles, each written once, named in the order of first use.
class StyleSet {
 public:
  // `prefix` goes before every name (the styles part's apart from the
  // content's).
  explicit StyleSet(std::string prefix = {}) : prefix_(std::move(prefix)) {}

  std::string get(std::string_view family, std::string_view prefix, const std::string& body) {
    const std::string key = std::string(family) + "\n" + body;
    auto [it, added] = names_.try_emplace(key);
    if (added) {
      it->second = prefix_ + std::string(prefix) + std::to_string(++counts_[std::string(prefix)]);
      xml_ += "    <style:style style:name=\"" + it->second + "\" style:family=\"" +
              std::string(family) + "\">" + body + "</style:style>\n";
    }
    return it->second;
  }

  std::string list(bool numbered) {
    std::string& name = numbered ? numbered_ : bulleted_;
    if (!name.empty()) return name;
    name = prefix_ + (numbered ? "L2" : "L1");
    lists_ += "    <text:list-style style:name=\"" + name + "\">";
    for (int level = 1; level <= 9; ++level) {
      // Marks as large as the text, as presentation programs show them.
      // Levels a quarter inch apart, as the PPTX writer indents them.
      const std::string props =
          "<style:list-level-properties text:space-before=\"" + centimetres(0.9525 * (level - 1)) +
          "\" text:min-label-width=\"0.95cm\"/><style:text-properties fo:font-size=\"100%\"/>";
      if (numbered) {
        lists_ += "<text:list-level-style-number text:level=\"" + std::to_string(level) +
                  "\" style:num-suffix=\".\" style:num-format=\"1\">" + props +
                  "</text:list-level-style-number>";
      } else {
        lists_ += "<text:list-level-style-bullet text:level=\"" + std::to_string(level) +
                  "\" text:bullet-char=\"\xE2\x80\xA2\">" + props +
                  "</text:list-level-style-bullet>";
      }
    }
    lists_ += "</text:list-style>\n";
    return name;
  }

  std::string xml() const { return xml_ + lists_; }

 private:
  std::map<std::string, std::string> names_;
  std::map<std::string, unsigned> counts_;
  std::string xml_, lists_;
  std::string numbered_, bulleted_;
  std::string prefix_;
};

// The look of one run of text.
struct TextLook {
  std::optional<std::string> color;  // "#rrggbb"
  uint32_t size = 14;
  bool bold = false;
};

class DeckWriter {
 public:
  DeckWriter(const deck::PptxPresentation& deck, OdfPackageWriter& package)
      : deck_(deck), package_(package), size_(deck::pptx_slide_size(deck)) {
    // The deck's own styles part, with its masters, while its slide size is
    // the one it was read with.
    if (deck.kept && kept_form_holds(deck.kept, detail::slide_size_text(deck))) {
      if (auto it = deck.kept->xml.find(detail::kKeptStylesPart); it != deck.kept->xml.end()) {
        kept_styles_part_ = &it->second;
        master_ = first_master(it->second);
      }
    }
    if (master_.empty()) master_ = "Default";
  }

  Status write_slides() {
    if (auto s = write_kept_parts(); !s) return s;
    if (auto s = write_masters(); !s) return s;
    for (size_t i = 0; i < deck_.slides.size(); ++i) {
      if (auto s = write_slide(deck_.slides[i], i + 1); !s) return s;
    }
    return {};
  }

  // The styles part: the deck's own while it holds, else this writer's.
  std::string styles() const {
    return kept_styles_part_ ? *kept_styles_part_
           : master_pages_.empty()
               ? styles_xml(size_)
               : styles_xml(size_, master_styles_.xml(), master_pages_, own_namespaces());
  }

  static std::string own_namespaces() {
    return std::string(kBodyNamespaces) +
           "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
           "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
           "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\" "
           "xmlns:tavro=\"" +
           std::string(kTavroNamespace) + "\" ";
  }

  std::string content() const {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content ";
    out += own_namespaces();
    // The namespaces the kept frames use beyond this writer's own.
    for (const auto& [prefix, uri] : kept_namespaces_)
      out += "xmlns:" + prefix + "=\"" + uri + "\" ";
    out += "office:version=\"1.3\">\n";
    if (!kept_styles_.empty() && deck_.kept) {
      if (auto fonts = deck_.kept->xml.find(detail::kKeptFonts); fonts != deck_.kept->xml.end())
        out += "  " + fonts->second + "\n";
    }
    const std::string styles = styles_.xml() + kept_styles_;
    if (styles.empty()) {
      out += "  <office:automatic-styles/>\n";
    } else {
      out += "  <office:automatic-styles>\n" + styles + "  </office:automatic-styles>\n";
    }
    out += "  <office:body>\n    <office:presentation>\n";
    out += pages_;
    out += "    </office:presentation>\n  </office:body>\n</office:document-content>";
    return out;
  }

 private:
  std::string x_cm(double percent) const {
    return centimetres(percent / 100 * size_.width_emu / kEmuPerCm);
  }
  std::string y_cm(double percent) const {
    return centimetres(percent / 100 * size_.height_emu / kEmuPerCm);
  }

  std::string geometry(const PptxElement& e) const {
    const double x = bounded(e.x, -kMaxOffsetPercent, kMaxOffsetPercent);
    const double y = bounded(e.y, -kMaxOffsetPercent, kMaxOffsetPercent);
    const double w = bounded(e.w, 0, kMaxExtentPercent);
    const double h = bounded(e.h, 0, kMaxExtentPercent);
    return " svg:x=\"" + x_cm(x) + "\" svg:y=\"" + y_cm(y) + "\" svg:width=\"" + x_cm(w) +
           "\" svg:height=\"" + y_cm(h) + "\"";
  }

  // The box of a frame: its fill or none, never an outline, and the inner
  // margins presentation programs give a text box.
  // `family` "presentation" gives the same look as a presentation style,
  // which a title frame needs to be the page's title.
  std::string graphic_style(const std::optional<std::string>& fill,
                            const std::optional<std::string>& valign = {},
                            std::string_view family = "graphic") {
    std::string props = "<style:graphic-properties draw:stroke=\"none\"";
    props +=
        fill ? " draw:fill=\"solid\" draw:fill-color=\"" + *fill + "\"" : " draw:fill=\"none\"";
    const std::string_view anchor = valign == "middle"   ? "middle"
                                    : valign == "bottom" ? "bottom"
                                                         : "top";
    props += " draw:auto-grow-height=\"false\" draw:textarea-vertical-align=\"" +
             std::string(anchor) +
             "\" fo:padding-top=\"0.13cm\" "
             "fo:padding-bottom=\"0.13cm\" fo:padding-left=\"0.25cm\" fo:padding-right=\"0.25cm\" "
             "fo:wrap-option=\"wrap\"/>";
    return family == "graphic" ? styles_.get("graphic", "gr", props)
                               : styles_.get(family, "pr", props);
  }

  // Title and notes frames are the slide's presentation objects only with a
  // presentation style.
  std::string presentation_style() {
    return styles_.get("presentation", "pr",
                       "<style:graphic-properties draw:stroke=\"none\" draw:fill=\"none\" "
                       "draw:auto-grow-height=\"false\"/>");
  }

  std::string paragraph_style(const PptxElement& e) {
    const std::string_view align = e.align == "center"  ? "center"
                                   : e.align == "right" ? "end"
                                                        : "start";
    return styles_.get(
        "paragraph", "P",
        "<style:paragraph-properties fo:text-align=\"" + std::string(align) + "\"/>");
  }

  std::string text_style(const TextLook& look) {
    std::string props = "<style:text-properties";
    if (look.color) props += " fo:color=\"" + *look.color + "\"";
    const std::string pt = std::to_string(look.size) + "pt";
    props += " fo:font-size=\"" + pt + "\" style:font-size-asian=\"" + pt +
             "\" style:font-size-complex=\"" + pt + "\"";
    props += std::string(" fo:font-weight=\"") + (look.bold ? "bold" : "normal") + "\"";
    props += "/>";
    return styles_.get("text", "T", props);
  }

  std::string paragraph(const std::string& p_style, const TextLook& look, std::string_view text) {
    return "<text:p text:style-name=\"" + p_style + "\"><text:span text:style-name=\"" +
           text_style(look) + "\">" + inline_text(text) + "</text:span></text:p>";
  }

  // Whether the element stands for a PPTX's title placeholder: the shape
  // its PPTX wrote (kept as "pptx.shape") is one.
  static bool is_pptx_title(const PptxElement& e) {
    if (!e.kept) return false;
    const auto it = e.kept->xml.find("pptx.shape");
    if (it == e.kept->xml.end()) return false;
    const std::string_view shape = it->second;
    const size_t ph = shape.find("<p:ph");
    if (ph == std::string_view::npos) return false;
    const std::string_view tag = shape.substr(ph, shape.find('>', ph) - ph);
    return tag.find(" type=\"title\"") != std::string_view::npos ||
           tag.find(" type=\"ctrTitle\"") != std::string_view::npos;
  }

  std::string kind_attributes(const PptxElement& e) const {
    std::string out =
        " tavro:kind=\"" + xml_text(e.kind) + "\" tavro:id=\"" + xml_text(e.id) + "\"";
    if (e.shape_type) out += " tavro:shape=\"" + xml_text(*e.shape_type) + "\"";
    if (e.chart_type) out += " tavro:chart=\"" + xml_text(*e.chart_type) + "\"";
    if (e.kind == "chart" && e.table_rows) {
      // A chart is not drawn here; its data travel with the frame.
      json::Array rows;
      for (const auto& row : *e.table_rows) {
        json::Array cells;
        for (const auto& cell : row) cells.emplace_back(cell);
        rows.emplace_back(std::move(cells));
      }
      out += " tavro:rows=\"" + xml_text(json::to_string(json::Value(std::move(rows)))) + "\"";
    }
    return out;
  }

  // The paragraphs of a text element: a list's items, else the text and the
  // lines of its subtext, as the PPTX writer draws them.
  std::string text_body(const PptxElement& e) {
    const std::string p_style = paragraph_style(e);
    const std::optional<std::string> color = odf_color(e.color);
    const uint32_t size = deck::pptx_text_size(e);
    std::string out;
    if (e.list_items) {
      const bool numbered = e.list_kind == "number";
      const std::string list_style = styles_.list(numbered);
      const TextLook look{color, size, false};
      // The open lists, each with whether an item of it is open.
      std::vector<bool> open;
      for (size_t i = 0; i < e.list_items->size(); ++i) {
        const size_t level = std::min<size_t>(
            e.list_levels && i < e.list_levels->size() ? (*e.list_levels)[i] : 0, 8);
        if (open.empty()) {
          out += "<text:list text:style-name=\"" + list_style + "\">";
          open.push_back(false);
        }
        while (open.size() > level + 1) {
          if (open.back()) out += "</text:list-item>";
          out += "</text:list>";
          open.pop_back();
        }
        while (open.size() < level + 1) {
          if (!open.back()) out += "<text:list-item>";
          open.back() = true;
          out += "<text:list>";
          open.push_back(false);
        }
        if (open.back()) out += "</text:list-item>";
        out += "<text:list-item>" + paragraph(p_style, look, (*e.list_items)[i]);
        open.back() = true;
      }
      while (!open.empty()) {
        if (open.back()) out += "</text:list-item>";
        out += "</text:list>";
        open.pop_back();
      }
      return out;
    }
    out += paragraph(p_style, TextLook{color, size, e.bold.value_or(true)}, e.text);
    if (e.subtext && !e.subtext->empty()) {
      // Muted under a coloured main text; otherwise in the inherited colour.
      const TextLook look{color ? std::optional<std::string>("#9e9890") : std::nullopt, 12, false};
      size_t start = 0;
      for (;;) {
        const size_t nl = e.subtext->find('\n', start);
        out +=
            paragraph(p_style, look,
                      std::string_view(*e.subtext)
                          .substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
    return out;
  }

  std::string table(const PptxElement& e) {
    const auto& rows = *e.table_rows;
    size_t columns = 1;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    const size_t row_count = std::max<size_t>(rows.size(), 1);
    const double w = bounded(e.w, 0, kMaxExtentPercent), h = bounded(e.h, 0, kMaxExtentPercent);
    const std::string column = styles_.get("table-column", "co",
                                           "<style:table-column-properties style:column-width=\"" +
                                               x_cm(w / static_cast<double>(columns)) + "\"/>");
    const std::string row_style =
        styles_.get("table-row", "ro",
                    "<style:table-row-properties style:row-height=\"" +
                        y_cm(h / static_cast<double>(row_count)) + "\"/>");
    const std::optional<std::string> fill = odf_color(e.bg);
    const std::string cell = styles_.get(
        "table-cell", "ce",
        std::string("<loext:graphic-properties ") +
            (fill ? "draw:fill=\"solid\" draw:fill-color=\"" + *fill + "\""
                  : std::string("draw:fill=\"none\"")) +
            " fo:padding-top=\"0.13cm\" fo:padding-bottom=\"0.13cm\" fo:padding-left=\"0.25cm\" "
            "fo:padding-right=\"0.25cm\"/><style:paragraph-properties fo:border=\"none\"/>");
    const std::string p_style = paragraph_style(e);
    const std::optional<std::string> color = odf_color(e.color);
    const uint32_t size = deck::pptx_text_size(e);
    std::string out = "<table:table><table:table-column table:style-name=\"" + column +
                      "\" table:number-columns-repeated=\"" + std::to_string(columns) + "\"/>";
    static const std::vector<std::string> kNoCells;
    for (size_t r = 0; r < row_count; ++r) {
      const auto& row = r < rows.size() ? rows[r] : kNoCells;
      out += "<table:table-row table:style-name=\"" + row_style + "\">";
      for (size_t c = 0; c < columns; ++c) {
        out += "<table:table-cell table:style-name=\"" + cell + "\">";
        const std::string_view text =
            c < row.size() ? std::string_view(row[c]) : std::string_view();
        size_t start = 0;
        for (;;) {
          const size_t nl = text.find('\n', start);
          out += paragraph(p_style, TextLook{color, size, false},
                           text.substr(start, nl == std::string_view::npos ? std::string_view::npos
                                                                           : nl - start));
          if (nl == std::string_view::npos) break;
          start = nl + 1;
        }
        out += "</table:table-cell>";
      }
      out += "</table:table-row>";
    }
    return out + "</table:table>";
  }

  // The picture of an element stored in the package, or nothing when its URL
  // holds no picture.
  Result<std::optional<std::string>> store_picture(const PptxElement& e) {
    if (!e.image_url) return std::optional<std::string>();
    const std::string& url = *e.image_url;
    const size_t at = url.find("base64,");
    if (at == std::string::npos) return std::optional<std::string>();
    auto bytes = base64_decode(trim_white_space(std::string_view(url).substr(at + 7)));
    if (!bytes) return std::optional<std::string>();
    auto type = sniff_picture_type(*bytes);
    if (!type) return std::optional<std::string>();
    const std::string path =
        "Pictures/image" + std::to_string(++pictures_) + "." + std::string(type->extension);
    if (auto added = package_.zip.add(path, *bytes); !added) return fail(std::move(added.error()));
    package_.manifest_extras.push_back({path, std::string(type->media_type)});
    return std::optional<std::string>(path);
  }

  // `members`: the element and those after it on its page; `written`: how
  // many of them were written (a kept group writes its members).
  Status write_element(std::span<const PptxElement> members, size_t& written) {
    const PptxElement& e = members.front();
    written = 1;
    const std::string indent = "        ";
    auto kept = write_kept_frame(members, written);
    if (!kept) return fail(std::move(kept.error()));
    if (*kept) return {};
    written = 1;
    if (e.kind == "image") {
      auto picture = store_picture(e);
      if (!picture) return fail(std::move(picture.error()));
      if (*picture) {
        pages_ += indent + "<draw:frame draw:style-name=\"" + graphic_style(std::nullopt) + "\"" +
                  (e.text.empty() ? std::string() : " draw:name=\"" + xml_text(e.text) + "\"") +
                  kind_attributes(e) + geometry(e) + "><draw:image xlink:href=\"" +
                  xml_text(**picture) +
                  "\" xlink:type=\"simple\" xlink:show=\"embed\" "
                  "xlink:actuate=\"onLoad\"/></draw:frame>\n";
        return {};
      }
    }
    if (e.kind == "chart" && e.kept) {
      // A chart of another program's deck: a chart object with its data.
      if (auto s = write_chart_object(e); !s) return s;
      return {};
    }
    if (e.table_rows && e.kind != "chart") {
      // Named by the element's text, as the PPTX writer names its table.
      pages_ += indent + "<draw:frame draw:style-name=\"" + graphic_style(std::nullopt) + "\"";
      if (!e.text.empty()) pages_ += " draw:name=\"" + xml_text(e.text) + "\"";
      pages_ += kind_attributes(e) + geometry(e) + ">" + table(e) + "</draw:frame>\n";
      return {};
    }
    const std::string style = graphic_style(odf_color(e.bg), e.valign);
    const std::string& shape = e.shape_type.value_or("");
    if (shape == "ellipse") {
      pages_ += indent + "<draw:ellipse draw:style-name=\"" + style + "\"" + kind_attributes(e) +
                geometry(e) + ">" + text_body(e) + "</draw:ellipse>\n";
    } else if (shape == "pill") {
      const double w = bounded(e.w, 0, kMaxExtentPercent) / 100 * size_.width_emu;
      const double h = bounded(e.h, 0, kMaxExtentPercent) / 100 * size_.height_emu;
      pages_ += indent + "<draw:rect draw:style-name=\"" + style + "\" draw:corner-radius=\"" +
                centimetres(std::min(w, h) / 6 / kEmuPerCm) + "\"" + kind_attributes(e) +
                geometry(e) + ">" + text_body(e) + "</draw:rect>\n";
    } else {
      // A PPTX's title placeholder stays the page's title.
      pages_ += indent + "<draw:frame draw:style-name=\"" + style + "\"" + kind_attributes(e) +
                (is_pptx_title(e) ? " presentation:style-name=\"" +
                                        graphic_style(odf_color(e.bg), e.valign, "presentation") +
                                        "\" draw:layer=\"layout\" presentation:class=\"title\""
                                  : std::string()) +
                geometry(e) + "><draw:text-box>" + text_body(e) + "</draw:text-box></draw:frame>\n";
    }
    return {};
  }

  // The deck's own masters as master pages of the styles part, each with
  // its shapes (their styles in the styles part too), unless the deck
  // keeps its file's styles part.
  Status write_masters() {
    if (kept_styles_part_) return {};
    for (const auto& master : deck_.masters) {
      if (master.name.empty() || master.name == "Default" || written_masters_.contains(master.name))
        continue;
      std::string shapes;
      std::swap(shapes, pages_);
      std::swap(styles_, master_styles_);
      Status written;
      for (size_t k = 0; k < master.elements.size() && written; ++k) {
        size_t members = 1;
        if (master.elements[k].kind == "slide-number")
          pages_ += slide_number_frame(master.elements[k]);
        else if (master.elements[k].kind == "chart")
          // Only a file's masters reach here: its chart is drawn as the
          // chart object a slide's chart of another program's deck is.
          written = write_chart_object(master.elements[k]);
        else
          written = write_element(std::span(master.elements).subspan(k, 1), members);
      }
      std::swap(styles_, master_styles_);
      std::swap(shapes, pages_);
      if (!written) return written;
      master_pages_ += "    <style:master-page style:name=\"" + xml_text(master.name) +
                       "\" style:page-layout-name=\"PM1\">\n" + shapes +
                       "    </style:master-page>\n";
      written_masters_.insert(master.name);
      if (const auto number =
              std::ranges::find(master.elements, std::string("slide-number"), &PptxElement::kind);
          number != master.elements.end())
        numbered_masters_.emplace(master.name, &*number);
    }
    return {};
  }

  // The slide number's frame at the element's place: a page-number field
  // in the element's text look.
  std::string slide_number_frame(const PptxElement& e, std::string_view name = {}) {
    const std::string text =
        text_style(TextLook{odf_color(e.color), deck::pptx_text_size(e), e.bold.value_or(false)});
    return "        <draw:frame draw:style-name=\"" + graphic_style(odf_color(e.bg), e.valign) +
           "\"" + (name.empty() ? std::string() : " draw:name=\"" + xml_text(name) + "\"") +
           " presentation:class=\"page-number\"" + geometry(e) +
           "><draw:text-box><text:p text:style-name=\"" + paragraph_style(e) +
           "\"><text:span text:style-name=\"" + text +
           "\"><text:page-number>&lt;number&gt;</text:page-number></text:span></text:p>"
           "</draw:text-box></draw:frame>\n";
  }

  // The chart as an embedded chart object ("Object N/") whose own table holds
  // the chart's rows, each series of its type.
  Status write_chart_object(const PptxElement& e) {
    std::string folder;
    do {
      folder = "Object " + std::to_string(++objects_);
    } while (taken_objects().contains(folder));
    workbook::XlsxEmbeddedChart chart;
    chart.title = std::string(trim_white_space(e.text));
    chart.title_deleted = chart.title.empty() ? std::optional<bool>(true) : std::nullopt;
    const std::string type = e.chart_type.value_or("bar");
    chart.chart_type = type == "donut" ? "pie" : type;
    // A series keeps the fill its file gave it; one of none, or of a chart
    // made here, takes the colour the program that shows the chart gives it.
    auto colour_at = [&](size_t k) {
      return e.chart_series_colors && k < e.chart_series_colors->size()
                 ? hex_colour6((*e.chart_series_colors)[k])
                 : std::string();
    };
    chart.series_colour = colour_at(0);
    static const std::vector<std::vector<std::string>> kNoRows;
    const auto& rows = e.table_rows ? *e.table_rows : kNoRows;
    // The header names the series; the value header names none.
    auto name_at = [&](size_t column) -> std::optional<std::string> {
      if (rows.empty() || column >= rows[0].size()) return std::nullopt;
      const std::string& name = rows[0][column];
      if (name == deck::kChartValueHeader) return chart.title;
      return name;
    };
    chart.series_name = name_at(1);
    auto labels_at = [&](size_t k) -> std::optional<ChartLabels> {
      if (!e.chart_series_labels || k >= e.chart_series_labels->size() ||
          !(*e.chart_series_labels)[k].shows_any())
        return std::nullopt;
      return (*e.chart_series_labels)[k];
    };
    chart.data_labels = labels_at(0);
    size_t columns = 2;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    for (size_t c = 2; c < columns; ++c) {
      workbook::XlsxChartSeries series;
      series.name = name_at(c);
      if (std::string colour = colour_at(c - 1); !colour.empty()) series.colour = colour;
      if (e.chart_series_types && c - 1 < e.chart_series_types->size())
        series.chart_type = (*e.chart_series_types)[c - 1];
      series.data_labels = labels_at(c - 1);
      chart.more_series.push_back(std::move(series));
    }
    // A deck says "percent" where a workbook says "percentStacked".
    if (e.chart_grouping)
      chart.grouping = *e.chart_grouping == "percent" ? "percentStacked" : *e.chart_grouping;
    if (e.chart_bar_dir == "bar" && chart.chart_type == "bar") chart.bar_dir = "bar";
    chart.legend_position = e.chart_legend;
    std::string content = ods_local_chart_content_xml(chart, rows);
    if (auto added = package_.zip.add(folder + "/content.xml", content); !added)
      return fail(std::move(added.error()));
    if (auto added = package_.zip.add(folder + "/styles.xml", std::string(ods_chart_styles_xml()));
        !added)
      return fail(std::move(added.error()));
    package_.manifest_extras.push_back({folder + "/", std::string(detail::kChartObjectType)});
    package_.manifest_extras.push_back({folder + "/content.xml", "text/xml"});
    package_.manifest_extras.push_back({folder + "/styles.xml", "text/xml"});
    pages_ += "        <draw:frame draw:style-name=\"" + graphic_style(std::nullopt) + "\"" +
              geometry(e) + "><draw:object xlink:href=\"./" + xml_text(folder) +
              "\" xlink:type=\"simple\" xlink:show=\"embed\" "
              "xlink:actuate=\"onLoad\"/></draw:frame>\n";
    return {};
  }

  // The sub-document folders the kept frames of the deck embed.
  const std::set<std::string>& taken_objects() {
    if (!taken_) {
      taken_.emplace();
      for (const auto& slide : deck_.slides) {
        for (const auto& e : slide.elements) {
          if (const std::string* folder = piece(e, detail::kKeptObject)) taken_->insert(*folder);
        }
      }
    }
    return *taken_;
  }

  // --- Frames of another program's deck, kept as their file wrote them --------------

  static const std::string* piece(const PptxElement& e, std::string_view name) {
    if (!e.kept) return nullptr;
    auto it = e.kept->xml.find(name);
    return it == e.kept->xml.end() ? nullptr : &it->second;
  }

  // The namespaces a kept frame's file declared, when none binds a prefix
  // this writer or another kept frame binds elsewhere.
  std::optional<std::map<std::string, std::string>> namespaces_of(std::string_view declared) const {
    static const std::map<std::string, std::string> own = [] {
      std::map<std::string, std::string> out;
      const std::string text = own_namespaces();
      xml::AttributeIterator it(text, 0);
      for (auto a = it.next(); a; a = it.next()) {
        if (*a && (*a)->qname.starts_with("xmlns:"))
          out.emplace(std::string((*a)->qname.substr(6)), std::string((*a)->raw_value));
      }
      return out;
    }();
    std::map<std::string, std::string> out;
    xml::AttributeIterator it(declared, 0);
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a || !(*a)->qname.starts_with("xmlns:")) continue;
      const std::string prefix((*a)->qname.substr(6)), uri((*a)->raw_value);
      if (auto o = own.find(prefix); o != own.end()) {
        if (o->second != uri) return std::nullopt;
        continue;
      }
      if (auto k = kept_namespaces_.find(prefix); k != kept_namespaces_.end() && k->second != uri)
        return std::nullopt;
      out.emplace(prefix, uri);
    }
    return out;
  }

  // The frame without the replacement picture of its object: the picture
  // is a rendering of the object that is not carried.
  static std::string without_replacement(std::string_view frame) {
    xml::Reader reader(frame);
    size_t start = 0, depth = 0, open_at = 0;
    bool open = false;
    for (;;) {
      auto e = reader.next();
      if (!e || e->kind == xml::EventKind::kEof) break;
      if (e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) {
        if (!open && depth == 1 && e->local_name() == "image") {
          const std::string href = xml::resolved_attribute(*e, "href").value_or("");
          std::string_view path = href;
          while (path.starts_with("./")) path.remove_prefix(2);
          if (path.starts_with("ObjectReplacements/")) {
            start = e->offset;
            if (e->kind == xml::EventKind::kEmpty) {
              return std::string(frame.substr(0, start)) +
                     std::string(frame.substr(reader.offset()));
            }
            open = true;
            open_at = depth;
          }
        }
        if (e->kind == xml::EventKind::kStart) ++depth;
      } else if (e->kind == xml::EventKind::kEnd) {
        if (depth > 0) --depth;
        if (open && depth == open_at)
          return std::string(frame.substr(0, start)) + std::string(frame.substr(reader.offset()));
      }
    }
    return std::string(frame);
  }

  static const std::string* kept_piece(const KeptForm* kept, std::string_view name) {
    if (!kept) return nullptr;
    auto it = kept->xml.find(name);
    return it == kept->xml.end() ? nullptr : &it->second;
  }

  // The name of the first master page of a styles part.
  static std::string first_master(std::string_view styles) {
    xml::Reader reader(styles);
    for (;;) {
      auto e = reader.next();
      if (!e || e->kind == xml::EventKind::kEof) return {};
      if ((e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) &&
          e->local_name() == "master-page") {
        if (auto name = xml::resolved_attribute(*e, "name")) return *name;
      }
    }
  }

  // Writes the kept automatic styles of `styles` (one after the other) under
  // names of their own, each once, and returns the renaming.
  std::vector<std::pair<std::string, std::string>> keep_styles(const std::string* styles) {
    std::vector<std::pair<std::string, std::string>> renamed;
    if (!styles) return renamed;
    std::vector<std::string_view> texts;
    xml::for_each_element_at(*styles, 0, [&](const xml::Event& start, std::string_view text) {
      auto name = xml::resolved_attribute(start, "name");
      if (!name || name->empty()) return;
      renamed.emplace_back(*name, "k" + *name);
      texts.push_back(text);
    });
    for (size_t i = 0; i < texts.size(); ++i) {
      if (kept_style_names_.insert(renamed[i].second).second)
        kept_styles_ += "    " + detail::with_style_names(texts[i], renamed) + "\n";
    }
    return renamed;
  }

  // The pictures the kept styles part names, with their manifest entries.
  Status write_kept_parts() {
    if (!kept_styles_part_) return {};
    for (const auto& path : detail::referenced_paths(*kept_styles_part_)) {
      if (auto s = ensure_part(path); !s) return fail(std::move(s.error()));
    }
    return {};
  }

  // Writes a picture the kept XML names, once; false when the deck keeps
  // no such part.
  Result<bool> ensure_part(const std::string& path) {
    if (kept_parts_.contains(path)) return true;
    const std::string* data =
        kept_piece(deck_.kept ? &*deck_.kept : nullptr, std::string(detail::kKeptPart) + path);
    if (!data) return false;
    auto bytes = base64_decode(trim_white_space(*data));
    if (!bytes) return false;
    if (auto added = package_.zip.add(path, *bytes); !added) return fail(std::move(added.error()));
    const std::string* type = kept_piece(&*deck_.kept, std::string(detail::kKeptPartType) + path);
    std::string media_type = type ? *type : std::string();
    if (!type) {
      if (auto sniffed = sniff_picture_type(*bytes)) media_type = sniffed->media_type;
    }
    package_.manifest_extras.push_back({path, std::move(media_type)});
    kept_parts_.insert(path);
    return true;
  }

  // An element of another program's deck as its file wrote it (at its new
  // place when the user moved it): the frame, the automatic styles it names
  // (under names of their own, so they meet none of this writer's), and the
  // sub-document it embeds. False, and nothing written, when the element
  // has no kept frame, names a part the package does not hold, or the user
  // changed what it describes.
  Result<bool> write_kept_frame(std::span<const PptxElement> members, size_t& written) {
    const PptxElement& e = members.front();
    const std::string* frame = piece(e, detail::kKeptFrame);
    if (!frame) return false;
    const std::string* declared = piece(e, detail::kKeptNamespaces);
    auto namespaces = namespaces_of(declared ? *declared : std::string());
    if (!namespaces) return false;
    const std::string* folder = piece(e, detail::kKeptObject);
    std::string xml = *frame;
    if (const std::string* group = piece(e, detail::kKeptGroup)) {
      const auto n = parse_u64(*group);
      if (!n || *n == 0 || *n > members.size() ||
          !kept_form_holds(e.kept, deck::pptx_group_modelled(members.first(*n))))
        return false;
      written = *n;
    } else if (const std::string* untexted = piece(e, detail::kKeptUntexted);
               !kept_form_holds(e.kept, deck::pptx_element_modelled(e)) && untexted &&
               *untexted == kept_digest(deck::pptx_untexted_modelled(e))) {
      // Only the text changed: the shape keeps its kind and styles.
      auto retexted = detail::with_frame_text(xml, e.text);
      if (!retexted) return false;
      xml = std::move(*retexted);
    } else if (!kept_form_holds(e.kept, deck::pptx_element_modelled(e))) {
      auto at = detail::frame_geometry(xml, size_);
      if (!at) return false;
      PptxElement placed = e;
      placed.x = (*at)[0], placed.y = (*at)[1], placed.w = (*at)[2], placed.h = (*at)[3];
      if (!kept_form_holds(e.kept, deck::pptx_element_modelled(placed))) return false;
      // Only the place changed: the coordinates the user changed are
      // written, the others stay as the file wrote them.
      const std::array<double, 4> now = {bounded(e.x, -kMaxOffsetPercent, kMaxOffsetPercent),
                                         bounded(e.y, -kMaxOffsetPercent, kMaxOffsetPercent),
                                         bounded(e.w, 0, kMaxExtentPercent),
                                         bounded(e.h, 0, kMaxExtentPercent)};
      const std::array<double, 4> model = {e.x, e.y, e.w, e.h};
      std::array<std::optional<std::string>, 4> values;
      for (size_t i = 0; i < 4; ++i) {
        if (model[i] != (*at)[i]) values[i] = i % 2 == 0 ? x_cm(now[i]) : y_cm(now[i]);
      }
      auto moved = detail::with_frame_geometry(xml, values);
      if (!moved) return false;
      xml = std::move(*moved);
    }
    // Every part it names is in the package: a kept picture, the picture of
    // the model (the same bytes, read from there), or its sub-document.
    std::optional<std::pair<std::string, std::string>> own_picture;
    bool replacement_missing = false;
    for (const auto& path : detail::referenced_paths(xml)) {
      if (folder && path == *folder) continue;
      auto carried = ensure_part(path);
      if (!carried) return fail(std::move(carried.error()));
      if (*carried) continue;
      if (path.starts_with("ObjectReplacements/")) {
        replacement_missing = true;  // a rendering of the object, left out
        continue;
      }
      const size_t at = e.image_url ? e.image_url->find("base64,") : std::string::npos;
      if (at == std::string::npos || own_picture) return false;
      auto bytes = base64_decode(trim_white_space(std::string_view(*e.image_url).substr(at + 7)));
      if (!bytes) return false;
      own_picture.emplace(path, std::move(*bytes));
    }
    for (auto& [prefix, uri] : *namespaces) kept_namespaces_.emplace(prefix, uri);
    const auto renamed = keep_styles(piece(e, detail::kKeptStyles));
    if (replacement_missing) xml = without_replacement(xml);
    xml = detail::with_style_names(xml, renamed);
    if (own_picture && kept_parts_.insert(own_picture->first).second) {
      if (auto added = package_.zip.add(own_picture->first, own_picture->second); !added)
        return fail(std::move(added.error()));
      auto type = sniff_picture_type(own_picture->second);
      package_.manifest_extras.push_back(
          {own_picture->first, type ? std::string(type->media_type) : std::string()});
    }
    // The sub-document, once, with its manifest entries.
    if (folder && kept_objects_.insert(*folder).second) {
      package_.manifest_extras.push_back({*folder + "/", std::string(detail::kChartObjectType)});
      for (std::string_view part : detail::kObjectParts) {
        const std::string* text =
            piece(e, std::string(detail::kKeptObjectPart) + std::string(part));
        if (!text) continue;
        const std::string path = *folder + "/" + std::string(part);
        if (auto added = package_.zip.add(path, *text); !added)
          return fail(std::move(added.error()));
        package_.manifest_extras.push_back({path, "text/xml"});
      }
    }
    pages_ += "        " + xml + "\n";
    return true;
  }

  // The slide's title names its page, unless it is the name readers give an
  // untitled slide; it is not drawn, as no deck writer draws it, so only
  // the elements show on the page.
  static bool names_page(const PptxSlide& slide, size_t number) {
    const std::string_view title = trim_white_space(slide.title);
    return !title.empty() && title != "Slide " + std::to_string(number);
  }

  Status write_slide(const PptxSlide& slide, size_t number) {
    const KeptForm* kept = nullptr;
    if (slide.kept && slide.kept->xml.contains(detail::kKeptPage)) {
      auto it = slide.kept->xml.find(detail::kKeptNamespaces);
      auto namespaces =
          namespaces_of(it == slide.kept->xml.end() ? std::string_view() : it->second);
      if (namespaces) {
        kept = &*slide.kept;
        for (auto& [prefix, uri] : *namespaces) kept_namespaces_.emplace(prefix, uri);
      }
    }
    // The page's own style (background, transition) while its background
    // is the one it was read with.
    const bool kept_bg =
        kept &&
        (kept_form_holds(slide.kept, deck::pptx_slide_modelled(slide.bg, slide.transition)) ||
         kept_form_holds(slide.kept, deck::pptx_slide_modelled(slide.bg, "fade")));
    std::string page_style;
    const std::optional<std::string> bg = slide.bg ? odf_color(slide.bg) : std::nullopt;
    // A hidden page says so in its style; a kept page style already does.
    const std::string_view visibility = slide.hidden.value_or(false) && !(kept && kept_bg)
                                            ? " presentation:visibility=\"hidden\""
                                            : "";
    if (bg && !kept_bg) {
      page_style = styles_.get(
          "drawing-page", "dp",
          "<style:drawing-page-properties draw:fill=\"solid\" draw:fill-color=\"" + *bg +
              "\" presentation:background-visible=\"true\" "
              "presentation:background-objects-visible=\"true\"" +
              std::string(visibility) + "/>");
    } else if (!visibility.empty()) {
      page_style = styles_.get("drawing-page", "dp",
                               "<style:drawing-page-properties" + std::string(visibility) + "/>");
    }
    pages_ += "      <draw:page";
    if (kept) {
      const auto renamed = keep_styles(kept_piece(kept, detail::kKeptPageStyles));
      xml::AttributeIterator it(*kept_piece(kept, detail::kKeptPage), 0);
      for (auto a = it.next(); a; a = it.next()) {
        if (!*a) continue;
        const std::string_view name = (*a)->qname;
        std::string value((*a)->raw_value);
        if (name == "draw:style-name") {
          if (!kept_bg) continue;
          for (const auto& [from, to] : renamed) {
            if (xml::escape(from) == value) value = xml::escape(to);
          }
        }
        if (name == "draw:master-page-name") {
          if (!kept_styles_part_) continue;
          if (auto m = xml::unescape(value)) master_ = *m;
        }
        pages_ += " " + std::string(name) + "=\"" + value + "\"";
      }
      if (!page_style.empty()) pages_ += " draw:style-name=\"" + page_style + "\"";
      if (!kept_styles_part_) pages_ += " draw:master-page-name=\"Default\"";
      pages_ += ">\n";
    } else {
      if (names_page(slide, number)) pages_ += " draw:name=\"" + xml_text(slide.title) + "\"";
      if (!trim_white_space(slide.subtitle).empty())
        pages_ += " tavro:subtitle=\"" + xml_text(slide.subtitle) + "\"";
      if (!page_style.empty()) pages_ += " draw:style-name=\"" + page_style + "\"";
      // A page added to a deck that keeps its masters stands on the master
      // of the page before it.
      const bool own_master = slide.master && written_masters_.contains(*slide.master);
      pages_ +=
          " draw:master-page-name=\"" + xml_text(own_master ? *slide.master : master_) + "\">\n";
      // The master's slide number shows on the page the slide showed it on.
      if (own_master && slide.slide_number) {
        if (auto it = numbered_masters_.find(*slide.master); it != numbered_masters_.end())
          pages_ += slide_number_frame(*it->second, *slide.slide_number);
      }
    }
    // The shapes no element stands for, each after the element it followed.
    std::vector<std::pair<std::string, std::string>> tree;
    std::vector<std::pair<std::string, std::string>> tree_renamed;
    if (kept) {
      tree_renamed = keep_styles(kept_piece(kept, detail::kKeptTreeStyles));
      for (const auto& [name, xml] : kept->xml) {
        if (name != detail::kKeptTree && !name.starts_with(std::string(detail::kKeptTree) + ":"))
          continue;
        tree.emplace_back(
            name == detail::kKeptTree ? std::string() : name.substr(detail::kKeptTree.size() + 1),
            xml);
      }
    }
    for (const auto& [anchor, xml] : tree) {
      for (const auto& path : detail::referenced_paths(xml)) {
        if (auto s = ensure_part(path); !s) return fail(std::move(s.error()));
      }
    }
    auto add_tree = [&](const std::string& anchor) {
      for (auto it = tree.begin(); it != tree.end();) {
        if (it->first != anchor) {
          ++it;
          continue;
        }
        pages_ += "        " + detail::with_style_names(it->second, tree_renamed) + "\n";
        it = tree.erase(it);
      }
    };
    add_tree("");
    for (size_t k = 0; k < slide.elements.size();) {
      size_t written = 1;
      if (auto s = write_element(std::span(slide.elements).subspan(k), written); !s) return s;
      for (size_t m = 0; m < written; ++m) add_tree(slide.elements[k + m].id);
      k += written;
    }
    for (const auto& [anchor, xml] : tree)
      pages_ += "        " + detail::with_style_names(xml, tree_renamed) + "\n";
    if (!trim_white_space(slide.notes).empty()) {
      pages_ += "        <presentation:notes><draw:frame presentation:style-name=\"" +
                presentation_style() +
                "\" presentation:class=\"notes\" svg:x=\"1.91cm\" "
                "svg:y=\"12.22cm\" svg:width=\"15.24cm\" svg:height=\"10.00cm\"><draw:text-box>";
      size_t start = 0;
      for (;;) {
        const size_t nl = slide.notes.find('\n', start);
        pages_ += "<text:p>" +
                  inline_text(std::string_view(slide.notes)
                                  .substr(start, nl == std::string::npos ? std::string::npos
                                                                         : nl - start)) +
                  "</text:p>";
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      pages_ += "</draw:text-box></draw:frame></presentation:notes>\n";
    }
    pages_ += "      </draw:page>\n";
    return {};
  }

  const deck::PptxPresentation& deck_;
  OdfPackageWriter& package_;
  deck::PptxSlideSize size_;
  StyleSet styles_;
  std::string pages_;
  size_t pictures_ = 0;
  size_t objects_ = 0;  // chart objects written afresh
  // The deck's own masters: their styles and pages, and their slide numbers.
  StyleSet master_styles_{"M"};
  std::string master_pages_;
  std::set<std::string> written_masters_;
  std::map<std::string, const PptxElement*> numbered_masters_;
  std::optional<std::set<std::string>> taken_;
  // What the kept frames bring: namespaces, styles and sub-documents.
  std::map<std::string, std::string> kept_namespaces_;
  std::string kept_styles_;
  std::set<std::string> kept_style_names_, kept_objects_, kept_parts_;
  const std::string* kept_styles_part_ = nullptr;
  std::string master_;  // of the page written last
};

}  // namespace

std::string odp_styles_xml() { return styles_xml(deck::PptxSlideSize{}); }

std::string detail::own_styles_xml(const deck::PptxSlideSize& size) { return styles_xml(size); }

Result<std::string> build_odp_bytes(const deck::PptxPresentation& presentation) {
  auto package = start_odf_package(kOdpMimeType);
  if (!package) return fail(std::move(package.error()));
  DeckWriter writer(presentation, *package);
  if (auto s = writer.write_slides(); !s) return fail(std::move(s.error()));
  const std::string content = writer.content();
  return finish_odf_package(std::move(*package), presentation.title, presentation.author,
                            writer.styles(), content);
}

}  // namespace tavro::odf
