#include "core/odf/odf.h"

#include <algorithm>
#include <string>

#include "core/odf/inline_text.h"
#include "core/util/base64.h"
#include "core/util/unicode.h"

namespace tavro::odf {
namespace {

using docx::DocxBlock;
using docx::DocxImage;
using docx::DocxParagraph;
using docx::DocxRun;
using docx::DocxTable;

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kBodyIndent = "      ";

std::string inline_content(const std::vector<DocxRun>& runs) {
  std::string out;
  InlineWriter writer(out);
  size_t last = runs.size();
  for (size_t i = runs.size(); i-- > 0;) {
    if (!runs[i].text.empty()) {
      last = i;
      break;
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const DocxRun& run = runs[i];
    const char* style = run.bold && run.italic ? "T_BI" : run.bold ? "T_B" : run.italic ? "T_I" : nullptr;
    if (style) writer.markup(std::string("<text:span text:style-name=\"") + style + "\">");
    writer.text(run.text, i == last);
    if (style) writer.markup("</text:span>");
  }
  return out;
}

void write_paragraph(std::string& body, const DocxParagraph& p) {
  const std::string content = inline_content(p.runs);
  body += kBodyIndent;
  if (p.style == "h1" || p.style == "h2" || p.style == "h3") {
    const char level = p.style[1];
    body += "<text:h text:style-name=\"Heading_";
    body += level;
    body += "\" text:outline-level=\"";
    body += level;
    body += "\">" + content + "</text:h>\n";
  } else if (p.style == "quote") {
    body += "<text:p text:style-name=\"Quotations\">" + content + "</text:p>\n";
  } else if (p.style == "bullet" || p.style == "ordered") {
    body += "<text:list><text:list-item><text:p text:style-name=\"Standard\">" + content +
            "</text:p></text:list-item></text:list>\n";
  } else {
    body += "<text:p text:style-name=\"Standard\">" + content + "</text:p>\n";
  }
}

void write_table(std::string& body, const DocxTable& table, size_t number) {
  size_t columns = 1;
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  body += kBodyIndent;
  body += "<table:table table:name=\"TavroTable" + std::to_string(number) + "\">\n";
  body += "        <table:table-column table:number-columns-repeated=\"" +
          std::to_string(columns) + "\"/>\n";
  for (const auto& row : table.rows) {
    body += "        <table:table-row>\n";
    for (const std::string& cell : row) {
      std::string content;
      InlineWriter writer(content);
      writer.text(cell, true);
      body += "          <table:table-cell office:value-type=\"string\"><text:p>" + content +
              "</text:p></table:table-cell>\n";
    }
    body += "        </table:table-row>\n";
  }
  body += kBodyIndent;
  body += "</table:table>\n";
}

// Stores the picture and appends its frame; a data URL that does not decode
// writes nothing.
Status write_image(std::string& body, OdfPackageWriter& package, const DocxImage& image,
                   size_t& pictures) {
  const size_t comma = image.data_url.find(',');
  if (comma == std::string::npos) return {};
  auto bytes = base64_decode(trim_white_space(std::string_view(image.data_url).substr(comma + 1)));
  if (!bytes) return {};
  // The stored type is what the bytes are; the data URL's claim only decides
  // for bytes of no known picture type.
  OdfPictureType type{"png", "image/png"};
  if (auto sniffed = sniff_picture_type(*bytes)) {
    type = *sniffed;
  } else {
    const std::string head = ascii_lower(std::string_view(image.data_url).substr(0, comma));
    if (head.find("jpeg") != std::string::npos || head.find("jpg") != std::string::npos) {
      type = {"jpg", "image/jpeg"};
    }
  }
  const std::string path =
      "Pictures/image" + std::to_string(pictures + 1) + "." + std::string(type.extension);
  if (auto added = package.zip.add(path, *bytes); !added) return fail(std::move(added.error()));
  ++pictures;
  package.manifest_extras.push_back({path, std::string(type.media_type)});

  const uint32_t px = std::clamp(image.width_px, kOdtMinImageWidthPx, kOdtMaxImageWidthPx);
  const double width = px / kPixelsPerCentimetre;
  body += kBodyIndent;
  body += "<text:p text:style-name=\"Standard\"><draw:frame draw:name=\"" + xml_text(image.caption) +
          "\" svg:width=\"" + centimetres(width) + "\" svg:height=\"" +
          centimetres(width * 0.75) + "\"><draw:image xlink:href=\"" + xml_escape(path) +
          "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame></text:p>\n";
  return {};
}

std::string content_xml(const std::string& body) {
  std::string out(kXmlDeclaration);
  out +=
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
      "office:version=\"1.3\">\n"
      "  <office:automatic-styles>\n"
      "    <style:style style:name=\"T_B\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\"/></style:style>\n"
      "    <style:style style:name=\"T_I\" style:family=\"text\"><style:text-properties fo:font-style=\"italic\"/></style:style>\n"
      "    <style:style style:name=\"T_BI\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\" fo:font-style=\"italic\"/></style:style>\n"
      "    <style:style style:name=\"PageBreak\" style:family=\"paragraph\"><style:paragraph-properties fo:break-before=\"page\"/></style:style>\n"
      "  </office:automatic-styles>\n"
      "  <office:body>\n"
      "    <office:text>\n";
  out += body;
  out += "    </office:text>\n  </office:body>\n</office:document-content>";
  return out;
}

}  // namespace

std::string build_odt_styles_xml(std::string_view header_text, std::string_view footer_text) {
  std::string out(kXmlDeclaration);
  out +=
      "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">\n"
      "  <office:styles>\n"
      "    <style:style style:name=\"Standard\" style:family=\"paragraph\"/>\n"
      "    <style:style style:name=\"Heading_1\" style:family=\"paragraph\"><style:text-properties fo:font-size=\"18pt\" fo:font-weight=\"bold\" fo:color=\"#F98105\"/></style:style>\n"
      "    <style:style style:name=\"Heading_2\" style:family=\"paragraph\"><style:text-properties fo:font-size=\"14pt\" fo:font-weight=\"bold\"/></style:style>\n"
      "    <style:style style:name=\"Heading_3\" style:family=\"paragraph\"><style:text-properties fo:font-size=\"12pt\" fo:font-weight=\"bold\"/></style:style>\n"
      "    <style:style style:name=\"Quotations\" style:family=\"paragraph\"><style:text-properties fo:font-style=\"italic\"/></style:style>\n"
      "  </office:styles>\n"
      "  <office:master-styles>\n"
      "    <style:master-page style:name=\"Standard\">\n"
      "      <style:header>\n"
      "        <text:p>";
  out += xml_text(header_text);
  out +=
      "</text:p>\n"
      "      </style:header>\n"
      "      <style:footer>\n"
      "        <text:p>";
  out += xml_text(footer_text);
  out +=
      "</text:p>\n"
      "      </style:footer>\n"
      "    </style:master-page>\n"
      "  </office:master-styles>\n"
      "</office:document-styles>";
  return out;
}

Result<std::string> build_odt_bytes(const docx::DocxExportPayload& payload) {
  auto package = start_odf_package(kOdtMimeType);
  if (!package) return fail(std::move(package.error()));
  std::string body;
  size_t pictures = 0;
  size_t tables = 0;
  for (const DocxBlock& block : payload.blocks) {
    if (const auto* p = std::get_if<DocxParagraph>(&block)) {
      write_paragraph(body, *p);
    } else if (const auto* t = std::get_if<DocxTable>(&block)) {
      write_table(body, *t, ++tables);
    } else if (std::holds_alternative<docx::DocxPageBreak>(block)) {
      body += kBodyIndent;
      body += "<text:p text:style-name=\"PageBreak\"/>\n";
    } else if (const auto* image = std::get_if<DocxImage>(&block)) {
      if (auto written = write_image(body, *package, *image, pictures); !written) {
        return fail(std::move(written.error()));
      }
    }
  }
  return finish_odf_package(std::move(*package), payload.title, payload.author,
                            build_odt_styles_xml(payload.header_text, payload.footer_text),
                            content_xml(body));
}

}  // namespace tavro::odf
