#include "document_fixtures.h"

#include <charconv>

#include "core/odp/odp.h"
#include "core/ods/ods.h"
#include "core/odt/odt.h"
#include "core/docx/docx.h"
#include "core/pptx/pptx.h"
#include "core/xlsx/xlsx.h"

namespace tavro::server_test {

document::DocxExportPayload docx_payload(std::string title,
                                         const std::vector<std::string>& blocks) {
  document::DocxExportPayload payload;
  payload.title = std::move(title);
  payload.author = "Test";
  for (const auto& text : blocks) {
    if (text == "|table") {
      payload.blocks.emplace_back(document::DocxTable{{{"cell"}}, false});
      continue;
    }
    document::DocxParagraph paragraph;
    paragraph.style = "normal";
    paragraph.align = "left";
    document::DocxRun run;
    run.text = text;
    paragraph.runs.push_back(std::move(run));
    payload.blocks.emplace_back(std::move(paragraph));
  }
  return payload;
}

std::string docx_bytes(const std::vector<std::string>& blocks) {
  return docx::build_docx_bytes(docx_payload("fixture.docx", blocks)).value();
}

workbook::XlsxWorkbook workbook(std::string title, const std::vector<SheetCells>& sheets) {
  workbook::XlsxWorkbook book;
  book.title = std::move(title);
  for (size_t i = 0; i < sheets.size(); ++i) {
    workbook::XlsxSheet sheet;
    sheet.id = "sheet-" + std::to_string(i + 1);
    sheet.name = sheets[i].first;
    sheet.rows = 10;
    sheet.cols = 6;
    for (const auto& [ref, raw] : sheets[i].second) {
      workbook::XlsxCell cell;
      cell.raw = raw;
      cell.display = raw;
      double number = 0;
      auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), number);
      if (raw.starts_with("=")) {
        cell.formula = raw.substr(1);
        cell.display.clear();
      } else if (!raw.empty() && ec == std::errc() && end == raw.data() + raw.size()) {
        cell.numeric = number;
      }
      sheet.cells[ref] = std::move(cell);
    }
    book.sheets.push_back(std::move(sheet));
  }
  return book;
}

std::string xlsx_bytes(const std::vector<SheetCells>& sheets) {
  return xlsx::build_xlsx_bytes(workbook("fixture.xlsx", sheets)).value();
}

std::string ods_bytes(const std::vector<SheetCells>& sheets) {
  return odf::build_ods_bytes(workbook("fixture.ods", sheets)).value();
}

deck::PptxPresentation presentation(std::string title,
                                    const std::vector<std::string>& slide_titles) {
  deck::PptxPresentation deck;
  deck.title = std::move(title);
  deck.author = "Test";
  for (size_t i = 0; i < slide_titles.size(); ++i) {
    deck::PptxSlide slide;
    slide.id = "slide-" + std::to_string(i + 1);
    slide.title = slide_titles[i];
    slide.layout = "title";
    // The reader takes a slide's title from its first element; an empty
    // title leaves the slide without one.
    if (slide_titles[i].empty()) {
      deck.slides.push_back(std::move(slide));
      continue;
    }
    deck::PptxElement heading;
    heading.id = "h-" + std::to_string(i + 1);
    heading.kind = "heading";
    heading.text = slide_titles[i];
    heading.x = 10;
    heading.y = 10;
    heading.w = 80;
    heading.h = 15;
    slide.elements.push_back(std::move(heading));
    deck.slides.push_back(std::move(slide));
  }
  return deck;
}

std::string pptx_bytes(const std::vector<std::string>& slide_titles) {
  return pptx::build_pptx_bytes(presentation("fixture.pptx", slide_titles)).value();
}

std::string odt_bytes(std::string title, const std::vector<std::string>& blocks) {
  return odf::build_odt_bytes(docx_payload(std::move(title), blocks)).value();
}

std::string odp_bytes(std::string title, const std::vector<std::string>& slide_titles) {
  return odf::build_odp_bytes(presentation(std::move(title), slide_titles)).value();
}

}  // namespace tavro::server_test
