#include "core/package/package.h"

#include "core/util/zip.h"

namespace tavro::package {
namespace {

constexpr std::string_view kCoreProperties =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<cp:coreProperties"
    " xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:dcterms=\"http://purl.org/dc/terms/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "  <dc:title>Sanitized Document (Zeva-Vidoz DLP)</dc:title>\n"
    "  <dc:creator>ZEVA-VIDOZ-DLP</dc:creator>\n"
    "  <cp:lastModifiedBy>ZEVA-VIDOZ-DLP</cp:lastModifiedBy>\n"
    "  <cp:revision>1</cp:revision>\n"
    "  <dcterms:created xsi:type=\"dcterms:W3CDTF\">1970-01-01T00:00:00Z</dcterms:created>\n"
    "  <dcterms:modified xsi:type=\"dcterms:W3CDTF\">1970-01-01T00:00:00Z</dcterms:modified>\n"
    "</cp:coreProperties>";

constexpr std::string_view kExtendedProperties =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Properties"
    " xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">\n"
    "  <Application>Tavro Inspect \u2014 Zeva-Vidoz DLP Scrubber (Quenmar S.r.l.)</Application>\n"
    "  <Company>REDACTED</Company>\n"
    "  <Manager>REDACTED</Manager>\n"
    "  <TotalTime>0</TotalTime>\n"
    "</Properties>";

constexpr std::string_view kOdfMeta =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-meta"
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " office:version=\"1.2\">\n"
    "  <office:meta>\n"
    "    <dc:title>Sanitized Document (Zeva-Vidoz DLP)</dc:title>\n"
    "    <meta:initial-creator>ZEVA-VIDOZ-DLP</meta:initial-creator>\n"
    "    <dc:creator>ZEVA-VIDOZ-DLP</dc:creator>\n"
    "    <meta:creation-date>1970-01-01T00:00:00Z</meta:creation-date>\n"
    "    <dc:date>1970-01-01T00:00:00Z</dc:date>\n"
    "    <meta:editing-cycles>1</meta:editing-cycles>\n"
    "    <meta:generator>Tavro Inspect Zeva-Vidoz DLP (Quenmar S.r.l.)</meta:generator>\n"
    "  </office:meta>\n"
    "</office:document-meta>";

constexpr std::string_view kOoxmlChanges[] = {
    "dc:creator -> ZEVA-VIDOZ-DLP",
    "cp:lastModifiedBy -> ZEVA-VIDOZ-DLP",
    "cp:revision -> 1",
    "dcterms:created / modified -> 1970-01-01T00:00:00Z",
    "Company / Manager / TotalTime -> REDACTED",
};
constexpr std::string_view kOdfChanges[] = {
    "meta.xml/meta:initial-creator -> ZEVA-VIDOZ-DLP",
    "meta.xml/dc:creator -> ZEVA-VIDOZ-DLP",
    "meta.xml/meta:editing-cycles -> 1",
    "meta.xml/meta:creation-date + dc:date -> 1970-01-01T00:00:00Z",
};

constexpr zip::EntryOptions kDeflated{};
constexpr zip::EntryOptions kStored{zip::Method::kStored, 0};

bool is_odf_package(const zip::Archive& archive) {
  for (size_t index = 0; index < archive.size(); ++index) {
    const std::string& name = archive.entry(index).name;
    if (name == "mimetype" || name == "META-INF/manifest.xml") return true;
  }
  return false;
}

}  // namespace

Result<SanitizedPackage> sanitize_ooxml_metadata(std::string_view bytes,
                                                 std::string_view filename) {
  // The package is opened as the inspector opens it, and refused in its
  // words; only its entry names tell the family, so it is not inspected.
  auto archive = zip::Archive::open(bytes, zip::Limits{kMaxEntryBytes, kMaxInflatedBytes});
  if (!archive) return fail("Not a valid OOXML/ODF ZIP container: " + archive.error());
  const bool odf = is_odf_package(*archive);
  zip::Writer writer;

  bool wrote_meta = false, wrote_core = false, wrote_app = false;
  for (size_t index = 0; index < archive->size(); ++index) {
    const std::string& name = archive->entry(index).name;
    // ODF readers find the media type at a fixed offset only when it is stored.
    const zip::EntryOptions& options = odf && name == "mimetype" ? kStored : kDeflated;
    Status added;
    if (odf && name == "meta.xml") {
      added = writer.add(name, kOdfMeta, options);
      wrote_meta = true;
    } else if (!odf && name == "docProps/core.xml") {
      added = writer.add(name, kCoreProperties, options);
      wrote_core = true;
    } else if (!odf && name == "docProps/app.xml") {
      added = writer.add(name, kExtendedProperties, options);
      wrote_app = true;
    } else {
      auto content = archive->read(index);
      if (!content) return fail(content.error());
      added = writer.add(name, *content, options);
    }
    if (!added) return fail(added.error());
  }

  SanitizedPackage out;
  if (odf) {
    if (!wrote_meta) {
      if (auto s = writer.add("meta.xml", kOdfMeta, kDeflated); !s) return fail(s.error());
    }
    out.scrubbed_fields.assign(std::begin(kOdfChanges), std::end(kOdfChanges));
  } else {
    if (!wrote_core) {
      if (auto s = writer.add("docProps/core.xml", kCoreProperties, kDeflated); !s)
        return fail(s.error());
    }
    if (!wrote_app) {
      if (auto s = writer.add("docProps/app.xml", kExtendedProperties, kDeflated); !s)
        return fail(s.error());
    }
    out.scrubbed_fields.assign(std::begin(kOoxmlChanges), std::end(kOoxmlChanges));
  }

  auto finished = writer.finish();
  if (!finished) return fail(finished.error());
  out.bytes = std::move(*finished);
  auto after = inspect_ooxml_bytes(out.bytes, filename);
  if (!after) return fail(after.error());
  out.inspection = std::move(*after);
  return out;
}

}  // namespace tavro::package
