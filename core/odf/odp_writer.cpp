// The ODP writer: every slide as a page of the deck's size, every element as
// a frame with its fill, text colour, size and alignment in automatic
// styles, lists as lists, tables as tables and pictures as pictures. What the
// model does not give is not written: a frame without a fill has none, a
// text without a colour takes the one its program shows.
#include "core/odf/odf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "core/odf/inline_text.h"
#include "core/util/base64.h"
#include "core/util/json.h"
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

std::string styles_xml(const deck::PptxSlideSize& size) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document-styles "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
         "                        xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"\n"
         "                        "
         "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"\n"
         "                        office:version=\"1.3\">\n"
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
         "    </style:page-layout>\n"
         "  </office:automatic-styles>\n"
         "  <office:master-styles>\n"
         "    <style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\"/>\n"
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
  std::string get(std::string_view family, std::string_view prefix, const std::string& body) {
    const std::string key = std::string(family) + "\n" + body;
    auto [it, added] = names_.try_emplace(key);
    if (added) {
      it->second = std::string(prefix) + std::to_string(++counts_[std::string(prefix)]);
      xml_ += "    <style:style style:name=\"" + it->second + "\" style:family=\"" +
              std::string(family) + "\">" + body + "</style:style>\n";
    }
    return it->second;
  }

  std::string list(bool numbered) {
    std::string& name = numbered ? numbered_ : bulleted_;
    if (!name.empty()) return name;
    name = numbered ? "L2" : "L1";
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
      : deck_(deck), package_(package), size_(deck::pptx_slide_size(deck)) {}

  Status write_slides() {
    for (size_t i = 0; i < deck_.slides.size(); ++i) {
      if (auto s = write_slide(deck_.slides[i], i + 1); !s) return s;
    }
    return {};
  }

  std::string content() const {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content ";
    out += kBodyNamespaces;
    out +=
        "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
        "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
        "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\" "
        "xmlns:tavro=\"";
    out += kTavroNamespace;
    out += "\" office:version=\"1.3\">\n";
    const std::string styles = styles_.xml();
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
  std::string graphic_style(const std::optional<std::string>& fill,
                            const std::optional<std::string>& valign = {}) {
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
    return styles_.get("graphic", "gr", props);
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

  Status write_element(const PptxElement& e) {
    const std::string indent = "        ";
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
      pages_ += indent + "<draw:frame draw:style-name=\"" + style + "\"" + kind_attributes(e) +
                geometry(e) + "><draw:text-box>" + text_body(e) + "</draw:text-box></draw:frame>\n";
    }
    return {};
  }

  // The slide's title names its page, unless it is the name readers give an
  // untitled slide; it is not drawn, as no deck writer draws it, so only
  // the elements show on the page.
  static bool names_page(const PptxSlide& slide, size_t number) {
    const std::string_view title = trim_white_space(slide.title);
    return !title.empty() && title != "Slide " + std::to_string(number);
  }

  Status write_slide(const PptxSlide& slide, size_t number) {
    std::string page_style;
    const std::optional<std::string> bg = slide.bg ? odf_color(slide.bg) : std::nullopt;
    if (bg) {
      page_style = styles_.get(
          "drawing-page", "dp",
          "<style:drawing-page-properties draw:fill=\"solid\" draw:fill-color=\"" + *bg +
              "\" presentation:background-visible=\"true\" "
              "presentation:background-objects-visible=\"true\"/>");
    }
    pages_ += "      <draw:page";
    if (names_page(slide, number)) pages_ += " draw:name=\"" + xml_text(slide.title) + "\"";
    if (!trim_white_space(slide.subtitle).empty())
      pages_ += " tavro:subtitle=\"" + xml_text(slide.subtitle) + "\"";
    if (!page_style.empty()) pages_ += " draw:style-name=\"" + page_style + "\"";
    pages_ += " draw:master-page-name=\"Default\">\n";
    for (const PptxElement& element : slide.elements) {
      if (auto s = write_element(element); !s) return s;
    }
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
};

}  // namespace

std::string odp_styles_xml() { return styles_xml(deck::PptxSlideSize{}); }

Result<std::string> build_odp_bytes(const deck::PptxPresentation& presentation) {
  auto package = start_odf_package(kOdpMimeType);
  if (!package) return fail(std::move(package.error()));
  DeckWriter writer(presentation, *package);
  if (auto s = writer.write_slides(); !s) return fail(std::move(s.error()));
  const std::string content = writer.content();
  return finish_odf_package(std::move(*package), presentation.title, presentation.author,
                            styles_xml(deck::pptx_slide_size(presentation)), content);
}

}  // namespace tavro::odf
