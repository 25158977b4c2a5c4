#include "core/odf/odf.h"

#include <algorithm>
#include <string>

#include "core/odf/inline_text.h"
#include "core/util/unicode.h"

namespace tavro::odf {
namespace {

using pptx::PptxElement;
using pptx::PptxSlide;

constexpr std::string_view kStylesXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
    "                        xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"\n"
    "                        xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"\n"
    "                        office:version=\"1.3\">\n"
    "  <office:automatic-styles>\n"
    "    <style:page-layout style:name=\"PM1\">\n"
    "      <style:page-layout-properties fo:page-width=\"33.867cm\" fo:page-height=\"19.05cm\" "
    "style:print-orientation=\"landscape\"/>\n"
    "    </style:page-layout>\n"
    "  </office:automatic-styles>\n"
    "  <office:master-styles>\n"
    "    <style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\"/>\n"
    "  </office:master-styles>\n"
    "</office:document-styles>";

// Frame positions are kept on the page and frames at least a little visible.
constexpr double kMaxOffsetPercent = 95;
constexpr double kMinExtentPercent = 5;

std::string paragraph(std::string_view text) { return "<text:p>" + inline_text(text) + "</text:p>"; }

void write_element(std::string& out, const PptxElement& e) {
  const double x = std::clamp(e.x, 0.0, kMaxOffsetPercent);
  const double y = std::clamp(e.y, 0.0, kMaxOffsetPercent);
  const double w = std::clamp(e.w, kMinExtentPercent, 100.0);
  const double h = std::clamp(e.h, kMinExtentPercent, 100.0);
  out += "        <draw:frame draw:name=\"" + xml_text(e.id) +
         "\" presentation:user-transformed=\"true\" tavro:kind=\"" + xml_text(e.kind) +
         "\" svg:x=\"" + centimetres(x / 100 * kOdpPageWidthCm) + "\" svg:y=\"" +
         centimetres(y / 100 * kOdpPageHeightCm) + "\" svg:width=\"" +
         centimetres(w / 100 * kOdpPageWidthCm) + "\" svg:height=\"" +
         centimetres(h / 100 * kOdpPageHeightCm) + "\"><draw:text-box>";
  out += paragraph(e.text);
  if (e.subtext && !e.subtext->empty()) out += paragraph(*e.subtext);
  if (e.list_items) {
    for (const std::string& item : *e.list_items) out += paragraph("- " + item);
  }
  if (e.table_rows) {
    for (const auto& row : *e.table_rows) {
      std::string joined;
      for (size_t i = 0; i < row.size(); ++i) joined += (i ? " | " : "") + row[i];
      out += paragraph(joined);
    }
  }
  out += "</draw:text-box></draw:frame>\n";
}

void write_slide(std::string& out, const PptxSlide& slide, size_t number) {
  out += "      <draw:page draw:name=\"" + xml_text(slide.title) +
         "\" draw:master-page-name=\"Default\">\n";
  out += "        <draw:frame draw:name=\"tavro-title-" + std::to_string(number) +
         "\" presentation:class=\"title\" svg:x=\"1.60cm\" svg:y=\"1.10cm\" svg:width=\"30.60cm\" "
         "svg:height=\"2.40cm\"><draw:text-box>" +
         paragraph(slide.title) + paragraph(slide.subtitle) + "</draw:text-box></draw:frame>\n";
  for (const PptxElement& element : slide.elements) write_element(out, element);
  if (!trim_white_space(slide.notes).empty()) {
    out += "        <presentation:notes><draw:frame svg:x=\"2.0cm\" svg:y=\"14.0cm\" "
           "svg:width=\"28.0cm\" svg:height=\"4.0cm\"><draw:text-box>" +
           paragraph(slide.notes) + "</draw:text-box></draw:frame></presentation:notes>\n";
  }
  out += "      </draw:page>\n";
}

}  // namespace

std::string_view odp_styles_xml() { return kStylesXml; }

Result<std::string> build_odp_bytes(const pptx::PptxPresentation& presentation) {
  auto package = start_odf_package(kOdpMimeType);
  if (!package) return fail(std::move(package.error()));
  std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
      "xmlns:tavro=\"";
  content += kTavroNamespace;
  content +=
      "\" office:version=\"1.3\">\n"
      "  <office:body>\n"
      "    <office:presentation>\n";
  for (size_t i = 0; i < presentation.slides.size(); ++i) {
    write_slide(content, presentation.slides[i], i + 1);
  }
  content += "    </office:presentation>\n  </office:body>\n</office:document-content>";
  return finish_odf_package(std::move(*package), presentation.title, presentation.author,
                            kStylesXml, content);
}

}  // namespace tavro::odf
