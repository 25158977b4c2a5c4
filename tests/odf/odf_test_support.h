// Builders and terse summaries for the odf tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/odf/odf.h"
#include "core/util/zip.h"
#include "support/document_summary.h"
#include "support/zip_entries.h"

namespace tavro::odf::testing {

using test_support::make_zip;

inline std::string odt_content(std::string_view body, std::string_view automatic_styles = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
         "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\">"
         "<office:automatic-styles>" +
         std::string(automatic_styles) + "</office:automatic-styles><office:body><office:text>" +
         std::string(body) + "</office:text></office:body></office:document-content>";
}

using test_support::tiny_png;

// The start of a JPEG.
inline const std::string& jpeg_head() {
  static const std::string jpeg("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff\xd9",
                                22);
  return jpeg;
}

inline document::DocxRun run(std::string text, bool bold = false, bool italic = false) {
  document::DocxRun r;
  r.text = std::move(text);
  r.bold = bold;
  r.italic = italic;
  return r;
}

inline document::DocxParagraph para(std::string style, std::vector<document::DocxRun> runs) {
  document::DocxParagraph p;
  p.style = std::move(style);
  p.align = "left";
  p.runs = std::move(runs);
  return p;
}

// p:style/indent/list|run{b,i}...  t:[a,b;c]  br  img:caption/width/media type
inline std::string summarize(const std::vector<document::DocxBlock>& blocks) {
  std::string out;
  for (const document::DocxBlock& b : blocks) {
    if (!out.empty()) out += " || ";
    if (const auto* p = std::get_if<document::DocxParagraph>(&b)) {
      out += "p:" + p->style + "/" + std::to_string(p->indent_level) + "/" +
             p->list_kind.value_or("-");
      for (const document::DocxRun& r : p->runs) {
        out += "|" + r.text;
        if (r.bold || r.italic)
          out += std::string("{") + (r.bold ? "b" : "") + (r.italic ? "i" : "") + "}";
        for (const std::string& id : r.comment_ids) out += "@" + id;
      }
      for (size_t i = 0; i < p->footnote_ids.size(); ++i) {
        out += (i ? "," : " fn=") + p->footnote_ids[i];
      }
    } else if (const auto* t = std::get_if<document::DocxTable>(&b)) {
      out += test_support::table_summary(*t);
    } else if (std::holds_alternative<document::DocxPageBreak>(b)) {
      out += "br";
    } else if (const auto* img = std::get_if<document::DocxImage>(&b)) {
      out += "img:" + img->caption + "/" + std::to_string(img->width_px) + "/" +
             img->data_url.substr(0, img->data_url.find(';'));
    }
  }
  return out;
}

inline std::string entry_text(const std::string& package, std::string_view name) {
  auto archive = zip::Archive::open(package);
  EXPECT_TRUE(archive.has_value());
  if (!archive) return {};
  auto text = archive->read(name);
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

inline std::vector<std::string> entry_names(const std::string& package) {
  std::vector<std::string> names;
  auto archive = zip::Archive::open(package);
  if (!archive) return names;
  for (size_t i = 0; i < archive->size(); ++i) names.push_back(archive->entry(i).name);
  return names;
}

}  // namespace tavro::odf::testing
