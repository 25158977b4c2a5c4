// A DOCX package of a body whose first section names the default header
// "rIdH" (word/header1.xml), with the content types and relationships it
// needs and the pictures its parts name.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/zip_entries.h"

namespace tavro::test_support {

// The namespaces of a part of words with DrawingML pictures.
inline constexpr std::string_view kDocxPictureNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")";

// A relationship of the office document's types ("image", "header").
inline std::string docx_relationship(std::string_view id, std::string_view type,
                                     std::string_view target) {
  return R"(<Relationship Id=")" + std::string(id) +
         R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)" +
         std::string(type) + R"(" Target=")" + std::string(target) + R"("/>)";
}

// `body` and `header` as parts; `body_rels` and `header_rels` the
// relationships of each beyond the header's; `media` the pictures, by
// entry name.
inline std::string header_docx_package(
    const std::string& body, const std::string& header, const std::string& body_rels,
    const std::string& header_rels, const std::vector<std::pair<std::string, std::string>>& media) {
  auto rels = [](const std::string& inside) {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
           inside + "</Relationships>";
  };
  std::vector<std::pair<std::string, std::string>> entries = {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>)"
       R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
       R"(<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>)"
       R"(</Types>)"},
      {"_rels/.rels", rels(docx_relationship("rId1", "officeDocument", "word/document.xml"))},
      {"word/document.xml", body},
      {"word/_rels/document.xml.rels",
       rels(body_rels + docx_relationship("rIdH", "header", "header1.xml"))},
      {"word/header1.xml", header},
      {"word/_rels/header1.xml.rels", rels(header_rels)},
  };
  for (const auto& entry : media) entries.push_back(entry);
  return make_zip(entries);
}

}  // namespace tavro::test_support
