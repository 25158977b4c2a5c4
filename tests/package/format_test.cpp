#include <gtest/gtest.h>

#include <string>

#include "core/package/package.h"
#include "core/util/read_notes.h"
#include "package_test_zip.h"

namespace tavro::package_test {
namespace {

using package::DocumentFamily;
using package::PackageFormat;

std::string content_types(std::string_view main_type, std::string_view extra = {}) {
  return std::string(
             R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)") +
         R"(<Default Extension="xlsx" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"/>)" +
         std::string(extra) + R"(<Override PartName="/main.xml" ContentType=")" +
         std::string(main_type) + R"("/></Types>)";
}

TEST(PackageFormat, WhatThePackageDeclaresDecides) {
  struct Case {
    const char* what;
    Files files;
    PackageFormat format;
  } cases[] = {
      {"docx with an embedded workbook",
       {{"[Content_Types].xml",
         content_types(
             "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
             R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)")},
        {"word/embeddings/Book1.xlsx", "zip"}},
       PackageFormat::kDocx},
      {"macro-enabled workbook",
       {{"[Content_Types].xml",
         content_types("application/vnd.ms-excel.sheet.macroEnabled.main+xml")}},
       PackageFormat::kXlsx},
      {"workbook template",
       {{"[Content_Types].xml",
         content_types(
             "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml")}},
       PackageFormat::kXlsx},
      {"slide show",
       {{"[Content_Types].xml",
         content_types(
             "application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml")}},
       PackageFormat::kPptx},
      {"UTF-16 content types",
       {{"[Content_Types].xml",
         [] {
           std::string utf8 = content_types(
               "application/"
               "vnd.openxmlformats-officedocument.presentationml.presentation.main+xml");
           std::string utf16 = "\xFF\xFE";
           for (char c : utf8) utf16 += std::string{c, '\0'};
           return utf16;
         }()}},
       PackageFormat::kPptx},
      {"no declaration, main part of a document",
       {{"word/document.xml", "<w:document/>"}},
       PackageFormat::kDocx},
      {"no declaration, main part of a workbook",
       {{"xl/workbook.xml", "<workbook/>"}},
       PackageFormat::kXlsx},
      {"odt",
       {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", "<x/>"}},
       PackageFormat::kOdt},
      {"ods template",
       {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet-template"}},
       PackageFormat::kOds},
      {"odp",
       {{"mimetype", "application/vnd.oasis.opendocument.presentation"}},
       PackageFormat::kOdp},
      {"odg drawing",
       {{"mimetype", "application/vnd.oasis.opendocument.graphics"}},
       PackageFormat::kOtherOdf},
      {"odf without mimetype",
       {{"META-INF/manifest.xml",
         R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"><manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/></manifest:manifest>)"}},
       PackageFormat::kOds},
      {"content.xml alone",
       {{"content.xml", "<office:document-content/>"}},
       PackageFormat::kUnknown},
      {"a zip of pictures", {{"a.png", "png"}, {"b.txt", "text"}}, PackageFormat::kOtherZip},
      {"an empty zip", {}, PackageFormat::kOtherZip},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(package::detect_package_format(make_zip(c.files)), c.format) << c.what;
  }
  EXPECT_EQ(package::detect_package_format("plain text, no zip"), PackageFormat::kNotZip);
  EXPECT_EQ(package::detect_package_format(""), PackageFormat::kNotZip);
}

TEST(PackageFormat, TheFamilyReadsWhatItHoldsAndRefusesTheRest) {
  const std::string docx = make_zip({{"word/document.xml", "<w:document/>"}});
  const std::string ods =
      make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}});
  const std::string pictures = make_zip({{"a.png", "png"}});
  struct Case {
    DocumentFamily family;
    const std::string* bytes;
    std::string name;
    std::optional<PackageFormat> format;  // nullopt: refused
    std::string text;                     // the error, or the note (empty: none)
  } cases[] = {
      {DocumentFamily::kSheet, &ods, "conti.ods", PackageFormat::kOds, ""},
      {DocumentFamily::kSheet, &ods, "conti.xlsx", PackageFormat::kOds,
       "conti.xlsx: il nome indica una cartella di lavoro XLSX ma il contenuto \xC3\xA8 un foglio "
       "di calcolo "
       "ODS; letto come ods"},
      // A name of another family's format on a file of the route's own.
      {DocumentFamily::kText, &docx, "lettera.xlsx", PackageFormat::kDocx,
       "lettera.xlsx: il nome indica una cartella di lavoro XLSX ma il contenuto \xC3\xA8 un "
       "documento di testo DOCX; letto come docx"},
      {DocumentFamily::kSheet, &docx, "lettera.xlsx", std::nullopt,
       "Formato non corrispondente: lettera.xlsx \xC3\xA8 un documento di testo DOCX, non un "
       "foglio di calcolo "
       "(XLSX, ODS)"},
      {DocumentFamily::kDeck, &docx, "lettera.docx", std::nullopt,
       "Formato non corrispondente: lettera.docx \xC3\xA8 un documento di testo DOCX, non una "
       "presentazione "
       "(PPTX, ODP)"},
      {DocumentFamily::kText, &pictures, "foto.docx", std::nullopt,
       "Formato non corrispondente: foto.docx \xC3\xA8 un archivio ZIP che non \xC3\xA8 un "
       "documento OOXML o "
       "OpenDocument, non un documento di testo (DOCX, ODT)"},
      // Not a package at all: the family's reader by the name says what it cannot read.
      {DocumentFamily::kText, nullptr, "note.ODT", PackageFormat::kOdt, ""},
      {DocumentFamily::kSheet, nullptr, "dati.csv", PackageFormat::kXlsx, ""},
  };
  const std::string text = "not a zip";
  for (const auto& c : cases) {
    ReadNotes notes;
    auto chosen = package::choose_reader_format(c.family, c.bytes ? *c.bytes : text, c.name);
    if (c.format) {
      ASSERT_TRUE(chosen) << c.name << ": " << chosen.error();
      EXPECT_EQ(*chosen, *c.format) << c.name;
      EXPECT_EQ(notes.notes(),
                c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text})
          << c.name;
    } else {
      ASSERT_FALSE(chosen) << c.name;
      EXPECT_EQ(chosen.error(), c.text);
    }
  }
}

}  // namespace
}  // namespace tavro::package_test
