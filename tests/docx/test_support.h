// Builders for the docx tests: short ways to write blocks, runs and small
// packages held in memory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/docx/docx.h"
#include "core/util/json.h"
#include "core/util/zip.h"
#include "support/document_summary.h"
#include "support/zip_entries.h"

namespace tavro::docx::testing {

inline document::DocxRun text_run(std::string text) {
  document::DocxRun r;
  r.text = std::move(text);
  return r;
}

inline document::DocxParagraph para(std::string style, std::vector<document::DocxRun> runs,
                                    std::string align = "left") {
  document::DocxParagraph p;
  p.style = std::move(style);
  p.align = std::move(align);
  p.runs = std::move(runs);
  return p;
}

inline document::DocxParagraph para(std::string text) {
  return para("normal", {text_run(std::move(text))});
}

inline document::DocxImage image(std::string data_url, std::string caption, uint32_t width,
                                 std::optional<std::string> align = std::nullopt) {
  return document::DocxImage{std::move(data_url), std::move(caption), width, std::move(align)};
}

inline std::string blocks_json(const std::vector<document::DocxBlock>& blocks) {
  return json::to_json(blocks);
}

using test_support::make_zip;

// The "w:id" values a part gives its elements `element` ("w:comment"), in
// the order written.
inline std::vector<std::string> named_ids(const std::string& part, std::string_view element) {
  std::vector<std::string> out;
  const std::string open = "<" + std::string(element) + " w:id=\"";
  for (size_t at = part.find(open); at != std::string::npos; at = part.find(open, at + 1)) {
    const size_t from = at + open.size();
    out.push_back(part.substr(from, part.find('"', from) - from));
  }
  return out;
}

inline std::string wrap_body(std::string_view body) {
  return "<?xml version=\"1.0\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships\"><w:body>" +
         std::string(body) + "</w:body></w:document>";
}

using test_support::tiny_png;

}  // namespace tavro::docx::testing

namespace tavro::docx::testing {

// A terse form of blocks for table-driven expectations:
// p:style/align/indent/list|run{flags}... fn=[ids]  t:[a,b;c] m=row,col:rowsxcols  br
// img:caption/width/align
inline std::string summarize(const std::vector<document::DocxBlock>& blocks) {
  std::string out;
  for (const document::DocxBlock& b : blocks) {
    if (!out.empty()) out += " || ";
    if (const auto* p = std::get_if<document::DocxParagraph>(&b)) {
      out += "p:" + p->style + "/" + p->align + "/" + std::to_string(p->indent_level) + "/" +
             p->list_kind.value_or("-");
      for (const document::DocxRun& r : p->runs) {
        out += "|" + r.text;
        std::string f;
        auto add = [&f](const std::string& s) { f += (f.empty() ? "" : ",") + s; };
        if (r.bold) add("b");
        if (r.italic) add("i");
        if (r.underline) add("u");
        if (r.strike) add("s");
        if (r.color) add("c=" + *r.color);
        if (r.highlight) add("h=" + *r.highlight);
        if (r.font_size) add("sz=" + std::to_string(*r.font_size));
        if (r.font_family) add("f=" + *r.font_family);
        if (r.vert_align) add("va=" + *r.vert_align);
        if (r.link_url) add("l=" + *r.link_url);
        if (r.revision) add("r=" + *r.revision);
        for (const std::string& id : r.comment_ids) add("c=" + id);
        if (!f.empty()) out += "{" + f + "}";
      }
      if (!p->footnote_ids.empty()) {
        out += " fn=[";
        for (size_t i = 0; i < p->footnote_ids.size(); ++i)
          out += (i ? "," : "") + p->footnote_ids[i];
        out += "]";
      }
    } else if (const auto* t = std::get_if<document::DocxTable>(&b)) {
      out += test_support::table_summary(*t);
    } else if (std::holds_alternative<document::DocxPageBreak>(b)) {
      out += "br";
    } else if (const auto* img = std::get_if<document::DocxImage>(&b)) {
      out += "img:" + img->caption + "/" + std::to_string(img->width_px) + "/" +
             img->align.value_or("-") + "/" + img->data_url;
    }
  }
  return out;
}

}  // namespace tavro::docx::testing
