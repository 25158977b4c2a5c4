// What a package is, from what it declares inside, and the reader a family's
// route or tool takes for it.
#include "core/package/package.h"

#include <array>

#include "core/util/read_notes.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/zip.h"

namespace tavro::package {

namespace {

// The declarations read to tell a format are small; a larger one is not
// inflated for it.
constexpr uint64_t kMaxDeclarationBytes = uint64_t{1} << 20;

struct FormatRow {
  PackageFormat format;
  std::string_view label;      // what the file is, for the user
  std::string_view extension;  // the one its name usually ends with
  std::optional<DocumentFamily> family;
};

constexpr std::array<FormatRow, 9> kRows = {{
    {PackageFormat::kNotZip, "un file che non \xC3\xA8 un archivio ZIP", "", std::nullopt},
    {PackageFormat::kOtherZip, "un archivio ZIP che non \xC3\xA8 un documento OOXML o OpenDocument",
     "", std::nullopt},
    {PackageFormat::kDocx, "un documento di testo DOCX", ".docx", DocumentFamily::kText},
    {PackageFormat::kXlsx, "una cartella di lavoro XLSX", ".xlsx", DocumentFamily::kSheet},
    {PackageFormat::kPptx, "una presentazione PPTX", ".pptx", DocumentFamily::kDeck},
    {PackageFormat::kOdt, "un documento di testo ODT", ".odt", DocumentFamily::kText},
    {PackageFormat::kOds, "un foglio di calcolo ODS", ".ods", DocumentFamily::kSheet},
    {PackageFormat::kOdp, "una presentazione ODP", ".odp", DocumentFamily::kDeck},
    {PackageFormat::kOtherOdf, "un documento OpenDocument di altro tipo", "", std::nullopt},
}};

const FormatRow& row_of(PackageFormat format) {
  for (const auto& row : kRows) {
    if (row.format == format) return row;
  }
  return kRows[1];
}

std::optional<std::string> small_entry(zip::Archive& archive, std::string_view name) {
  auto index = archive.find(name);
  if (!index || archive.entry(*index).size > kMaxDeclarationBytes) return std::nullopt;
  auto bytes = archive.read(*index);
  if (!bytes) return std::nullopt;
  if (!xml::decode_to_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

PackageFormat odf_format_of(std::string_view media_type) {
  media_type = trim_white_space(media_type);
  constexpr std::string_view kPrefix = "application/vnd.oasis.opendocument.";
  if (!media_type.starts_with(kPrefix)) return PackageFormat::kOtherOdf;
  std::string_view kind = media_type.substr(kPrefix.size());
  if (kind == "text" || kind == "text-template") return PackageFormat::kOdt;
  if (kind == "spreadsheet" || kind == "spreadsheet-template") return PackageFormat::kOds;
  if (kind == "presentation" || kind == "presentation-template") return PackageFormat::kOdp;
  return PackageFormat::kOtherOdf;
}

// The main part's content type, "...main+xml", in [Content_Types].xml: the
// other parts (styles, an embedded workbook) do not tell the format.
std::optional<PackageFormat> ooxml_format_of(std::string_view content_types) {
  xml::Reader reader(content_types);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) return std::nullopt;
    if (event->kind != xml::EventKind::kStart && event->kind != xml::EventKind::kEmpty) continue;
    if (event->local_name() != "Override") continue;
    auto it = event->attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a || (*a)->local_name() != "ContentType") continue;
      const std::string type = ascii_lower((*a)->raw_value);
      if (!type.ends_with("main+xml")) continue;
      if (type.find("wordprocessingml") != std::string::npos ||
          type.find("ms-word") != std::string::npos) {
        return PackageFormat::kDocx;
      }
      if (type.find("spreadsheetml") != std::string::npos ||
          type.find("ms-excel") != std::string::npos) {
        return PackageFormat::kXlsx;
      }
      if (type.find("presentationml") != std::string::npos ||
          type.find("ms-powerpoint") != std::string::npos) {
        return PackageFormat::kPptx;
      }
    }
  }
}

PackageFormat format_by_name(DocumentFamily family, std::string_view name) {
  const std::string lower = to_lower(name);
  switch (family) {
    case DocumentFamily::kText:
      return lower.ends_with(".odt") ? PackageFormat::kOdt : PackageFormat::kDocx;
    case DocumentFamily::kSheet:
      return lower.ends_with(".ods") ? PackageFormat::kOds : PackageFormat::kXlsx;
    case DocumentFamily::kDeck:
      return lower.ends_with(".odp") ? PackageFormat::kOdp : PackageFormat::kPptx;
  }
  return PackageFormat::kDocx;
}

std::string_view family_label(DocumentFamily family) {
  switch (family) {
    case DocumentFamily::kText: return "un documento di testo (DOCX, ODT)";
    case DocumentFamily::kSheet: return "un foglio di calcolo (XLSX, ODS)";
    case DocumentFamily::kDeck: return "una presentazione (PPTX, ODP)";
  }
  return "";
}

}  // namespace

PackageFormat detect_package_format(std::string_view bytes) {
  auto opened = zip::Archive::open(bytes);
  if (!opened) return PackageFormat::kNotZip;
  zip::Archive& archive = *opened;
  if (auto mimetype = small_entry(archive, "mimetype")) return odf_format_of(*mimetype);
  if (auto content_types = small_entry(archive, "[Content_Types].xml")) {
    if (auto format = ooxml_format_of(*content_types)) return *format;
  }
  // Packages that leave their declaration out are known by their main part.
  if (archive.find("word/document.xml")) return PackageFormat::kDocx;
  if (archive.find("xl/workbook.xml")) return PackageFormat::kXlsx;
  if (archive.find("ppt/presentation.xml")) return PackageFormat::kPptx;
  if (auto manifest = small_entry(archive, "META-INF/manifest.xml")) {
    xml::Reader reader(*manifest);
    for (;;) {
      auto event = reader.next();
      if (!event || event->kind == xml::EventKind::kEof) break;
      if (event->local_name() != "file-entry") continue;
      std::optional<std::string> path, type;
      auto it = event->attributes();
      for (auto a = it.next(); a; a = it.next()) {
        if (!*a) continue;
        if ((*a)->local_name() == "full-path") path = std::string((*a)->raw_value);
        if ((*a)->local_name() == "media-type") type = std::string((*a)->raw_value);
      }
      if (path == "/" && type) return odf_format_of(*type);
    }
  }
  // Something of a document is there, but nothing says which: the name decides.
  for (std::string_view part : {"content.xml", "[Content_Types].xml", "META-INF/manifest.xml"}) {
    if (archive.find(part)) return PackageFormat::kUnknown;
  }
  return PackageFormat::kOtherZip;
}

std::string_view package_format_label(PackageFormat format) {
  if (format == PackageFormat::kUnknown) return "un pacchetto di formato non riconoscibile";
  return row_of(format).label;
}

std::optional<DocumentFamily> family_of_format(PackageFormat format) {
  if (format == PackageFormat::kUnknown) return std::nullopt;
  return row_of(format).family;
}

Result<PackageFormat> choose_reader_format(DocumentFamily family, std::string_view bytes,
                                           std::string_view name) {
  return choose_reader_format(family, detect_package_format(bytes), name);
}

Result<PackageFormat> choose_reader_format(DocumentFamily family, PackageFormat found,
                                           std::string_view name) {
  const PackageFormat by_name = format_by_name(family, name);
  // What the name says, of any family: a text document posted as "x.xlsx"
  // to a text route is read as what it is, and the name is still told.
  PackageFormat named = by_name;
  const std::string lower = to_lower(name);
  for (const auto& row : kRows) {
    if (!row.extension.empty() && lower.ends_with(row.extension)) named = row.format;
  }
  // Not a package, or one that does not say what it is: the family's reader
  // by the name, which reports what it cannot read.
  if (found == PackageFormat::kNotZip || found == PackageFormat::kUnknown) return by_name;
  if (family_of_format(found) != family) {
    return fail(ErrorKind::kWrongFormat, std::string(kWrongFormatPrefix) + std::string(name) +
                                             " \xC3\xA8 " +
                                             std::string(package_format_label(found)) + ", non " +
                                             std::string(family_label(family)));
  }
  if (found != named) {
    note_read_damage(std::string(name) + ": il nome indica " +
                     std::string(package_format_label(named)) + " ma il contenuto \xC3\xA8 " +
                     std::string(package_format_label(found)) + "; letto come " +
                     std::string(row_of(found).extension.substr(1)));
  }
  return found;
}

}  // namespace tavro::package
