#include "core/docx/docx.h"

#include <array>

#include "core/docx/writer_parts.h"
#include "core/package/package.h"
#include "core/util/base64.h"
#include "core/util/unicode.h"
#include "core/util/zip.h"

namespace tavro::docx {
namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kNoQuote = "Sezione documento";

constexpr std::string_view kContentTypes = R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
  <Default Extension="xml" ContentType="application/xml"/>
  <Default Extension="png" ContentType="image/png"/>
  <Default Extension="jpg" ContentType="image/jpeg"/>
  <Default Extension="jpeg" ContentType="image/jpeg"/>
  <Default Extension="gif" ContentType="image/gif"/>
  <Default Extension="svg" ContentType="image/svg+xml"/>
  <Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
  <Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>
  <Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>
  <Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>
  <Override PartName="/word/footer1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"/>
  <Override PartName="/word/comments.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/>
  <Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>
  <Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>
  <Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>
</Types>)";

constexpr std::string_view kPackageRels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
  <Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>
  <Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>
</Relationships>
)";

constexpr std::string_view kStyles = R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
  <w:docDefaults>
    <w:rPrDefault>
      <w:rPr>
        <w:rFonts w:ascii="Geist" w:hAnsi="Geist" w:cs="Geist"/>
        <w:sz w:val="22"/>
        <w:szCs w:val="22"/>
      </w:rPr>
    </w:rPrDefault>
  </w:docDefaults>
  <w:style w:type="paragraph" w:default="1" w:styleId="Normal">
    <w:name w:val="Normal"/>
    <w:pPr>
      <w:spacing w:after="160" w:line="276" w:lineRule="auto"/>
    </w:pPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading1">
    <w:name w:val="heading 1"/>
    <w:basedOn w:val="Normal"/>
    <w:pPr>
      <w:spacing w:before="280" w:after="140"/>
    </w:pPr>
    <w:rPr>
      <w:rFonts w:ascii="Geist" w:hAnsi="Geist"/>
      <w:b/>
      <w:color w:val="F98105"/>
      <w:sz w:val="40"/>
    </w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading2">
    <w:name w:val="heading 2"/>
    <w:basedOn w:val="Normal"/>
    <w:pPr>
      <w:spacing w:before="220" w:after="100"/>
    </w:pPr>
    <w:rPr>
      <w:rFonts w:ascii="Geist" w:hAnsi="Geist"/>
      <w:b/>
      <w:sz w:val="28"/>
    </w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading3">
    <w:name w:val="heading 3"/>
    <w:basedOn w:val="Normal"/>
    <w:pPr>
      <w:spacing w:before="160" w:after="80"/>
    </w:pPr>
    <w:rPr>
      <w:rFonts w:ascii="Geist" w:hAnsi="Geist"/>
      <w:b/>
      <w:sz w:val="23"/>
    </w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Quote">
    <w:name w:val="Quote"/>
    <w:basedOn w:val="Normal"/>
    <w:pPr>
      <w:ind w:left="480"/>
    </w:pPr>
    <w:rPr>
      <w:i/>
      <w:color w:val="9E9890"/>
    </w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="CodeBlock">
    <w:name w:val="Code Block"/>
    <w:basedOn w:val="Normal"/>
    <w:pPr>
      <w:shd w:val="clear" w:color="auto" w:fill="1E1E1C"/>
      <w:ind w:left="240" w:right="240"/>
    </w:pPr>
    <w:rPr>
      <w:rFonts w:ascii="Geist Mono" w:hAnsi="Geist Mono"/>
      <w:color w:val="EAE6E1"/>
      <w:sz w:val="19"/>
    </w:rPr>
  </w:style>
</w:styles>
)";

std::string numbering_xml() {
  struct Level {
    std::string_view format;
    std::string_view text;
  };
  const std::array<std::array<Level, 3>, 2> abstracts = {{
      {{{"bullet", "\u2022"}, {"bullet", "\u25e6"}, {"bullet", "\u25aa"}}},
      {{{"decimal", "%1."}, {"lowerLetter", "%2."}, {"lowerRoman", "%3."}}},
  }};
  std::string out(kDecl);
  out += "<w:numbering xmlns:w=\"" + std::string(kNsW) + "\">\n";
  for (size_t a = 0; a < abstracts.size(); ++a) {
    out += "  <w:abstractNum w:abstractNumId=\"" + std::to_string(a + 1) + "\">\n";
    for (size_t l = 0; l < 3; ++l) {
      out += "    <w:lvl w:ilvl=\"" + std::to_string(l) + "\">\n";
      out += "      <w:start w:val=\"1\"/>\n";
      out += "      <w:numFmt w:val=\"" + std::string(abstracts[a][l].format) + "\"/>\n";
      out += "      <w:lvlText w:val=\"" + std::string(abstracts[a][l].text) + "\"/>\n";
      out += "      <w:lvlJc w:val=\"left\"/>\n";
      out += "      <w:pPr>\n        <w:ind w:left=\"" + std::to_string(720 * (l + 1)) +
             "\" w:hanging=\"360\"/>\n      </w:pPr>\n";
      out += "    </w:lvl>\n";
    }
    out += "  </w:abstractNum>\n";
  }
  for (int n = 1; n <= 2; ++n) {
    out += "  <w:num w:numId=\"" + std::to_string(n) + "\">\n    <w:abstractNumId w:val=\"" +
           std::to_string(n) + "\"/>\n  </w:num>\n";
  }
  out += "</w:numbering>\n";
  return out;
}

std::string header_or_footer(std::string_view root, std::string_view text) {
  std::string out(kDecl);
  out += "<" + std::string(root) + " xmlns:w=\"" + std::string(kNsW) + "\">\n";
  out += "  <w:p>\n    <w:r>\n      <w:rPr>\n        <w:color w:val=\"9E9890\"/>\n"
         "        <w:sz w:val=\"16\"/>\n      </w:rPr>\n      <w:t>" +
         xml_escape(text) + "</w:t>\n    </w:r>\n  </w:p>\n";
  out += "</" + std::string(root) + ">\n";
  return out;
}

std::string relationship_line(std::string_view id, std::string_view type, std::string_view target,
                              bool external) {
  const std::string uri = std::string(package::kOfficeRelationshipBase) + std::string(type);
  return "  " + package::relationship_element(id, uri, target, external) + "\n";
}

std::string footnote_entry(uint64_t n, std::string_view text) {
  return "  <w:footnote w:id=\"" + std::to_string(n) +
         "\">\n    <w:p>\n      <w:r>\n        <w:rPr>\n          <w:vertAlign w:val=\"superscript\"/>\n"
         "        </w:rPr>\n        <w:footnoteRef/>\n      </w:r>\n      <w:r>\n        <w:t "
         "xml:space=\"preserve\"> " +
         xml_escape(text) + "</w:t>\n      </w:r>\n    </w:p>\n  </w:footnote>\n";
}

std::string media_extension(std::string_view head) {
  const std::string lower = to_lower(head);
  if (lower.find("image/jpeg") != std::string::npos) return "jpg";
  if (lower.find("image/jpg") != std::string::npos) return "jpg";
  if (lower.find("image/gif") != std::string::npos) return "gif";
  if (lower.find("image/svg") != std::string::npos) return "svg";
  return "png";
}

class PackageWriter {
 public:
  explicit PackageWriter(const DocxExportPayload& payload) : payload_(payload) {
    for (std::string_view name :
         {"[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
          "word/document.xml", "word/_rels/document.xml.rels", "word/styles.xml",
          "word/numbering.xml", "word/header1.xml", "word/footer1.xml", "word/comments.xml",
          "word/footnotes.xml"}) {
      written_.emplace(name);
    }
  }

  Result<std::string> build() {
    const std::string content_types = package::merge_extra_content_types(
        std::string(kDecl) + std::string(kContentTypes), payload_.passthrough_content_types,
        payload_.passthrough_parts);
    if (auto s = add("[Content_Types].xml", content_types); !s) return fail(s.error());
    if (auto s = add("_rels/.rels", std::string(kDecl) + std::string(kPackageRels)); !s) {
      return fail(s.error());
    }
    if (auto s = add("docProps/core.xml", core_xml()); !s) return fail(s.error());
    if (auto s = add("docProps/app.xml", app_xml()); !s) return fail(s.error());
    if (auto s = add("word/header1.xml", header_or_footer("w:hdr", payload_.header_text)); !s) {
      return fail(s.error());
    }
    if (auto s = add("word/footer1.xml", header_or_footer("w:ftr", payload_.footer_text)); !s) {
      return fail(s.error());
    }
    std::string comments, footnotes;
    number_notes(comments, footnotes);
    if (auto s = add("word/comments.xml", std::string(kDecl) + "<w:comments xmlns:w=\"" +
                                              std::string(kNsW) + "\">\n" + comments +
                                              "</w:comments>\n");
        !s) {
      return fail(s.error());
    }
    if (auto s = add("word/footnotes.xml", footnotes_xml(footnotes)); !s) return fail(s.error());
    std::string extra_rels;
    if (auto s = write_media_and_links(extra_rels); !s) return fail(s.error());
    std::string rels = std::string(kDecl) + "<Relationships xmlns=\"" +
                       std::string(package::kRelationshipsNamespace) + "\">\n" +
                       relationship_line("rId1", "styles", "styles.xml", false) +
                       relationship_line("rId2", "numbering", "numbering.xml", false) +
                       relationship_line("rId3", "header", "header1.xml", false) +
                       relationship_line("rId4", "footer", "footer1.xml", false) +
                       relationship_line("rId5", "comments", "comments.xml", false) +
                       relationship_line("rId6", "footnotes", "footnotes.xml", false) + extra_rels +
                       "</Relationships>\n";
    if (auto s = add("word/_rels/document.xml.rels", rels); !s) return fail(s.error());
    if (auto s = add("word/styles.xml", std::string(kDecl) + std::string(kStyles)); !s) {
      return fail(s.error());
    }
    if (auto s = add("word/numbering.xml", numbering_xml()); !s) return fail(s.error());
    if (auto s = add("word/document.xml", build_document_xml(payload_, links_)); !s) {
      return fail(s.error());
    }
    auto passed = package::write_passthrough_entries(zip_, options_, payload_.passthrough_parts, written_);
    if (!passed) return fail(passed.error());
    return zip_.finish();
  }

 private:
  Status add(std::string_view name, std::string_view data) { return zip_.add(name, data, options_); }

  std::string core_xml() const {
    const std::string author = xml_escape(payload_.author);
    return std::string(kDecl) +
           "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "  <dc:title>" + xml_escape(payload_.title) + "</dc:title>\n"
           "  <dc:creator>" + author + "</dc:creator>\n"
           "  <cp:lastModifiedBy>" + author + "</cp:lastModifiedBy>\n"
           "  <cp:revision>2</cp:revision>\n"
           "</cp:coreProperties>\n";
  }

  static std::string app_xml() {
    return std::string(kDecl) +
           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">\n"
           "  <Application>" + xml_escape(kApplicationLabel) + "</Application>\n"
           "  <AppVersion>3.0000</AppVersion>\n"
           "</Properties>\n";
  }

  static std::string footnotes_xml(const std::string& entries) {
    return std::string(kDecl) + "<w:footnotes xmlns:w=\"" + std::string(kNsW) +
           "\">\n"
           "  <w:footnote w:type=\"separator\" w:id=\"-1\">\n    <w:p>\n      <w:r>\n"
           "        <w:separator/>\n      </w:r>\n    </w:p>\n  </w:footnote>\n"
           "  <w:footnote w:type=\"continuationSeparator\" w:id=\"0\">\n    <w:p>\n      <w:r>\n"
           "        <w:continuationSeparator/>\n      </w:r>\n    </w:p>\n  </w:footnote>\n" +
           entries + "</w:footnotes>\n";
  }

  // Comments are numbered 1, 2, ... on their own; footnotes likewise. A
  // footnote is found by its own id first; its number and "fn-" number serve
  // as aliases only where no footnote owns that id, so that every body
  // reference keeps its own footnote.
  void number_notes(std::string& comments, std::string& footnotes) {
    uint64_t comment_count = 0;
    uint64_t footnote_count = 0;
    auto& numbers = links_.footnote_numbers;
    std::vector<uint64_t> record_numbers;
    for (const DocxComment& c : payload_.comments) {
      const std::string_view quote = trim_white_space(c.quote);
      const std::string_view text = trim_white_space(c.text);
      if (c.kind == "footnote") {
        const uint64_t n = ++footnote_count;
        numbers.try_emplace(std::string(trim_white_space(c.id)), n);
        record_numbers.push_back(n);
        std::string body = quote.empty() ? std::string(text)
                                         : "[" + std::string(quote) + "] " + std::string(text);
        footnotes += footnote_entry(n, body);
        continue;
      }
      const uint64_t n = ++comment_count;
      std::string body = !quote.empty() && c.quote != kNoQuote
                             ? "\u00ab" + std::string(quote) + "\u00bb \u2014 " + std::string(text)
                             : std::string(text);
      comments += "  <w:comment w:id=\"" + std::to_string(n) + "\" w:author=\"" +
                  xml_escape(c.author) + "\" w:date=\"" + xml_escape(c.date) +
                  "\">\n    <w:p>\n      <w:r>\n        <w:t>" + xml_escape(body) +
                  "</w:t>\n      </w:r>\n    </w:p>\n  </w:comment>\n";
    }
    auto add_aliases = [&numbers](uint64_t n) {
      numbers.try_emplace(std::to_string(n), n);
      numbers.try_emplace("fn-" + std::to_string(n), n);
    };
    for (uint64_t n : record_numbers) add_aliases(n);
    for (const DocxBlock& block : payload_.blocks) {
      const auto* p = std::get_if<DocxParagraph>(&block);
      if (!p) continue;
      for (const std::string& raw : p->footnote_ids) {
        const std::string_view id = trim_white_space(raw);
        if (id.empty() || numbers.contains(id)) continue;
        const uint64_t n = ++footnote_count;
        numbers.emplace(std::string(id), n);
        add_aliases(n);
        footnotes += footnote_entry(n, "Nota " + std::string(id));
      }
    }
  }

  Status write_media_and_links(std::string& rels) {
    uint64_t link_count = 0;
    uint64_t media_count = 0;
    for (size_t i = 0; i < payload_.blocks.size(); ++i) {
      const DocxBlock& block = payload_.blocks[i];
      if (const auto* p = std::get_if<DocxParagraph>(&block)) {
        for (const DocxRun& run : p->runs) {
          if (!run.link_url) continue;
          const std::string_view target = trim_white_space(*run.link_url);
          if (target.empty() || links_.hyperlinks.contains(target)) continue;
          const std::string id = "rIdLink" + std::to_string(++link_count);
          links_.hyperlinks.emplace(std::string(target), id);
          rels += relationship_line(id, "hyperlink", target, true);
        }
      } else if (const auto* img = std::get_if<DocxImage>(&block)) {
        const size_t comma = img->data_url.find(',');
        if (comma == std::string::npos) continue;
        auto bytes = base64_decode(trim_white_space(std::string_view(img->data_url).substr(comma + 1)));
        if (!bytes) continue;
        const uint64_t m = ++media_count;
        const std::string target =
            "media/image" + std::to_string(m) + "." + media_extension(img->data_url.substr(0, comma));
        const std::string entry = "word/" + target;
        written_.insert(entry);
        if (auto s = add(entry, *bytes); !s) return s;
        const std::string id = "rIdMedia" + std::to_string(m);
        links_.pictures.emplace(i, id);
        rels += relationship_line(id, "image", target, false);
      }
    }
    return {};
  }

  const DocxExportPayload& payload_;
  zip::Writer zip_;
  zip::EntryOptions options_;
  package::WrittenNames written_;
  BodyLinks links_;
};

}  // namespace

Result<std::string> build_docx_bytes(const DocxExportPayload& payload) {
  return PackageWriter(payload).build();
}

}  // namespace tavro::docx
