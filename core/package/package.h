// Package tools: what every OOXML and ODF package goes through apart from its
// format's own reader and writer.
//
// - The passthrough: the parts of a package that a format reader does not
//   model are kept as Base64 with their content-type lines and written back
//   by the format writer, so a read and a write lose nothing. The DOCX, XLSX
//   and PPTX modules all call these same functions.
// - Inspection: the entry list with sizes, part kinds and previews, the
//   package hash, the format family and the standard it follows.
// - Sanitising: the identifying metadata parts replaced by fixed neutral ones.
// - Entry patching: one entry's content replaced by a text.
//
// It does not interpret documents, does not touch the disk and knows nothing
// of the workspace; the service's routes read and store the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json_bind.h"
#include "core/util/result.h"

namespace tavro::zip {
class Archive;
class Writer;
struct EntryOptions;
}  // namespace tavro::zip

namespace tavro::package {

// Reading bounds for the packages that inspection, sanitising and patching
// open; the archive reader refuses an entry or a package beyond them with a
// text naming the limit. Every entry is inflated at most to its recorded size.
inline constexpr uint64_t kMaxEntryBytes = uint64_t{256} << 20;
inline constexpr uint64_t kMaxInflatedBytes = uint64_t{1} << 30;

// Previews: only entries whose recorded size is within these are inflated.
inline constexpr uint64_t kMaxMimetypePreviewBytes = 256;
inline constexpr uint64_t kMaxXmlPreviewBytes = 128'000;
// An indented preview longer than this is cut and gets a truncation note.
inline constexpr size_t kMaxPreviewTextBytes = 16'000;
// The previews of the packages inspected last are kept, by the package's
// digest, up to this many bytes of them: a package inspected again (a tool
// asked about one file call after call) is not inflated and indented anew.
inline constexpr size_t kKeptPreviewBytes = size_t{4} << 20;

// --- Passthrough ---------------------------------------------------------------

// Entry name as stored -> standard padded Base64 of the entry's bytes.
using PassthroughParts = std::map<std::string, std::string, std::less<>>;
// One "[Content_Types].xml" line each: two spaces and one empty Default or
// Override element, values escaped, no line break.
using PassthroughContentTypes = std::vector<std::string>;
// The entry names a writer has stored itself.
using WrittenNames = std::set<std::string, std::less<>>;

struct PassthroughEntries {
  PassthroughParts parts;
  PassthroughContentTypes content_types;
};

// The parts every OOXML writer writes alike: the relationships of a part and
// the content types of the package. The elements come without indentation or
// line end, each writer lays them out as its parts are laid out; every value
// is escaped (xml::escape).
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypesNamespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";
// The relationship types of the office document parts, by their last step.
inline constexpr std::string_view kOfficeRelationshipBase =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr std::string_view kRelationshipsContentType =
    "application/vnd.openxmlformats-package.relationships+xml";

// <Relationship Id Type Target[ TargetMode="External"]/>; `type` is the whole URI.
std::string relationship_element(std::string_view id, std::string_view type,
                                 std::string_view target, bool external = false);
// <Default Extension ContentType/>.
std::string default_type_element(std::string_view extension, std::string_view content_type);
// <Override PartName ContentType/>, the part name as given (with its '/').
std::string override_type_element(std::string_view part_name, std::string_view content_type);

// Keeps every entry whose name is neither one of `known_names` nor starts with
// one of `known_prefixes`, and the content-type rules of such entries. Never
// fails: unreadable entries and rules are passed over. Directory entries,
// names that could escape an extraction folder and second spellings of a name
// already in the archive are never kept.
PassthroughEntries extract_passthrough_entries(zip::Archive& archive,
                                               std::span<const std::string_view> known_names,
                                               std::span<const std::string_view> known_prefixes);

// `base_content_types` with the kept lines inserted before its last "</Types>";
// a Default only when its extension is not declared yet, an Override only for
// a part that is carried. Never fails.
std::string merge_extra_content_types(std::string_view base_content_types,
                                      const PassthroughContentTypes& content_types,
                                      const PassthroughParts& parts);

// Writes the carried parts in ascending name order with `options`, skipping
// names already written (also under another spelling), unsafe names and
// values that are not valid Base64. Returns the number written or
// "Failed writing passthrough entry {}: {}" / "Failed writing passthrough payload {}: {}".
Result<size_t> write_passthrough_entries(zip::Writer& writer, const zip::EntryOptions& options,
                                         const PassthroughParts& parts,
                                         const WrittenNames& written_names);

// The characters between `name="` (first occurrence anywhere) and the next
// quote, references unresolved.
std::optional<std::string> extract_attr_value(std::string_view tag, std::string_view name);

// The form under which two entry names land on the same file of a
// case-insensitive file system: ASCII lower case, "." and empty components
// dropped. Two different names with the same key are two spellings of one.
std::string entry_name_key(std::string_view name);

// --- Inspection ------------------------------------------------------------------

struct OoxmlZipEntry {
  std::string path;
  uint64_t compressed_bytes = 0;
  uint64_t uncompressed_bytes = 0;
  std::optional<std::string> content_preview;
  std::string part_kind;  // manifest, relationships, metadata, styles, document, media
};
constexpr auto json_record(std::type_identity<OoxmlZipEntry>) {
  using R = OoxmlZipEntry;
  return json::record<R>("OoxmlZipEntry", json::field("path", &R::path),
                         json::field("compressed_bytes", &R::compressed_bytes),
                         json::field("uncompressed_bytes", &R::uncompressed_bytes),
                         json::field("content_preview", &R::content_preview),
                         json::field("part_kind", &R::part_kind));
}

struct OoxmlInspectionReport {
  std::string filename;
  std::string format_family;
  std::string sha256;
  uint64_t total_compressed_bytes = 0;  // the package's own length
  uint64_t total_uncompressed_bytes = 0;
  double compression_ratio_pct = 0.0;
  bool ecma376_compliant = false;
  bool iso26300_compliant = false;
  bool standard_compliant = false;
  std::string standard_label;
  uint64_t entry_count = 0;
  std::vector<OoxmlZipEntry> entries;
};
constexpr auto json_record(std::type_identity<OoxmlInspectionReport>) {
  using R = OoxmlInspectionReport;
  return json::record<R>(
      "OoxmlInspectionReport", json::field("filename", &R::filename),
      json::field("format_family", &R::format_family), json::field("sha256", &R::sha256),
      json::field("total_compressed_bytes", &R::total_compressed_bytes),
      json::field("total_uncompressed_bytes", &R::total_uncompressed_bytes),
      json::field("compression_ratio_pct", &R::compression_ratio_pct),
      json::field("ecma376_compliant", &R::ecma376_compliant),
      json::field("iso26300_compliant", &R::iso26300_compliant),
      json::field("standard_compliant", &R::standard_compliant),
      json::field("standard_label", &R::standard_label),
      json::field("entry_count", &R::entry_count), json::field("entries", &R::entries));
}

// Errors: "Not a valid OOXML/ODF ZIP container: {}", or the archive reader's
// text for an entry that cannot be opened.
Result<OoxmlInspectionReport> inspect_ooxml_bytes(std::string_view bytes,
                                                  std::string_view filename);

// The part kind the report gives an entry name.
std::string_view part_kind_for(std::string_view entry_name);

// An XML text one piece of markup per line, two spaces per level, cut after
// kMaxPreviewTextBytes with a note naming the whole length.
std::string indent_xml_preview(std::string_view xml);

// --- Sanitising and patching -----------------------------------------------------

struct SanitizedPackage {
  std::string bytes;
  OoxmlInspectionReport inspection;  // of `bytes`
  std::vector<std::string> scrubbed_fields;
};

// Rebuilds the package with fixed core and extended properties (OOXML) or a
// fixed meta.xml (ODF); every other entry's content is copied unchanged.
Result<SanitizedPackage> sanitize_ooxml_metadata(std::string_view bytes, std::string_view filename);

struct PatchedPackage {
  std::string bytes;
  OoxmlInspectionReport inspection;  // of `bytes`
};

// Replaces the content of the entry named exactly `entry_path`, or appends it
// when there is none. Refuses a name that could escape an extraction folder,
// a second spelling of an existing entry, and, for a name ending in ".xml" or
// ".rels", content that is not well-formed XML.
Result<PatchedPackage> patch_ooxml_entry(std::string_view bytes, std::string_view filename,
                                         std::string_view entry_path, std::string_view new_content);

// Ok when `text` is one well-formed XML document (a root element, references
// resolvable, nothing but comments, processing instructions and white space
// around it); else the reason with its byte offset.
Status check_well_formed_xml(std::string_view text);

// --- What a package is -------------------------------------------------------------

enum class PackageFormat : uint8_t {
  kNotZip,    // not a ZIP archive at all
  kOtherZip,  // a ZIP archive with nothing of a document in it
  kUnknown,   // a document's parts, but no declaration that tells which format
  kDocx,
  kXlsx,
  kPptx,
  kOdt,
  kOds,
  kOdp,
  kOtherOdf,  // an OpenDocument package of another kind (a drawing, a database...)
};
enum class DocumentFamily : uint8_t { kText, kSheet, kDeck };

// From the package's own declarations: the ODF mimetype entry (else the
// manifest's root media type), the OOXML main part's content type in
// [Content_Types].xml (else the main part's name). Never fails.
PackageFormat detect_package_format(std::string_view bytes);
// What the format is, in words for the user ("una cartella di lavoro XLSX").
std::string_view package_format_label(PackageFormat format);
std::optional<DocumentFamily> family_of_format(PackageFormat format);

// The reader a family's route or tool reads `bytes` with, one rule
// everywhere: what the package declares, when it is of that family (a name
// whose extension says otherwise is noted, see read_notes.h); the name's
// extension within the family when the package declares nothing (its reader
// then says what it cannot read); and an error naming what the file is when
// it is of another family or no document at all:
// "Formato non corrispondente: {name} è {what it is}, non {the family}".
inline constexpr std::string_view kWrongFormatPrefix = "Formato non corrispondente: ";
Result<PackageFormat> choose_reader_format(DocumentFamily family, std::string_view bytes,
                                           std::string_view name);
// The same, for a package whose format detect_package_format has found.
Result<PackageFormat> choose_reader_format(DocumentFamily family, PackageFormat found,
                                           std::string_view name);

// --- Route support ---------------------------------------------------------------

// The built-in sample a sanitize or patch-entry request works on when its
// workspace file does not exist, by the validated name's ending (byte for
// byte: ".xlsx", ".pptx", anything else the word-processing sample).
enum class FallbackSample { kDocx, kXlsx, kPptx };
FallbackSample fallback_sample_for(std::string_view validated_name);

}  // namespace tavro::package
