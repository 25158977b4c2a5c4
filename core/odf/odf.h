// OpenDocument packages: what the text (core/odt), spreadsheet (core/ods) and
// presentation (core/odp) formats share.
//
// The package basics: the layout a writer
// produces (`mimetype` first and stored, then Deflate entries with the fixed
// 1980-01-01 stamp), the exact `meta.xml` and `META-INF/manifest.xml`, the
// module's own XML escaping, and how a reader opens a package and names what
// is wrong with a damaged one. Packages are built and read whole in memory;
// nothing keeps state between calls.
//
// This module does not read the manifest or check `mimetype`, and it knows
// nothing of HTTP, the workspace or the OOXML formats.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/function_ref.h"
#include "core/util/result.h"
#include "core/util/xml.h"
#include "core/util/zip.h"

namespace tavro::odf {

// --- Package basics ----------------------------------------------------------------

inline constexpr std::string_view kOdtMimeType = "application/vnd.oasis.opendocument.text";
inline constexpr std::string_view kOdsMimeType = "application/vnd.oasis.opendocument.spreadsheet";
inline constexpr std::string_view kOdpMimeType = "application/vnd.oasis.opendocument.presentation";

inline constexpr std::string_view kOdfVersion = "1.3";
// `meta:generator` of every written package.
inline constexpr std::string_view kGenerator =
    "Tavro by Quenmar v3.0 (ISO/IEC 26300, Tavro native OpenDocument engine)";
// The author a reader reports when `meta.xml` names no creator.
inline constexpr std::string_view kDefaultAuthor = "Quenmar S.r.l.";

// Bounds of one package read; the archive reader refuses an entry or a
// package beyond them with a text naming the limit.
inline constexpr uint64_t kMaxEntryBytes = uint64_t{256} << 20;
inline constexpr uint64_t kMaxInflatedBytes = uint64_t{1} << 30;
inline constexpr size_t kMaxEntries = 100000;
// Bounds of a text document's or a presentation's body: spaces one text:s
// element may stand for, cells of one table row (a spreadsheet has its own).
inline constexpr uint64_t kMaxOdtSpaceRepeat = 10000;
inline constexpr uint64_t kMaxOdtRowCells = 16384;

// & < > " ' as the five predefined entities, ampersand first; nothing else
// changes.
std::string xml_escape(std::string_view text);

// The whole text of `meta.xml`: generator, title, creator and initial
// creator, no dates or statistics.
std::string build_odf_meta_xml(std::string_view title, std::string_view author);

// A package entry the manifest lists besides the fixed parts.
struct OdfManifestEntry {
  std::string path;
  std::string media_type;
};

// The whole text of `META-INF/manifest.xml`: the root entry with the package
// type, content.xml, styles.xml, meta.xml, then `extras` in order.
std::string build_odf_manifest_xml(std::string_view mime_type,
                                   std::span<const OdfManifestEntry> extras);

struct OdfMeta {
  std::optional<std::string> title;    // trimmed, never empty
  std::optional<std::string> creator;  // creator or initial creator, trimmed, never empty
};

// Title and creator of `meta.xml`. Never fails: a missing, damaged or
// malformed part yields what could be read before the damage.
OdfMeta parse_odf_meta(zip::Archive& archive);

// A package being written: the stored `mimetype` is already in `zip`; the
// writer adds its own entries (pictures) and hands it to finish_odf_package.
struct OdfPackageWriter {
  zip::Writer zip;
  std::string mime_type;
  std::vector<OdfManifestEntry> manifest_extras;
};

// Starts an archive whose first entry is `mimetype`, stored, holding the
// type with no line end (its name at byte 30, its text at byte 38).
Result<OdfPackageWriter> start_odf_package(std::string_view mime_type);

// Writes meta.xml, styles.xml, content.xml and the manifest, Deflate, in that
// order, and returns the package. Errors are the archive writer's own texts.
Result<std::string> finish_odf_package(OdfPackageWriter&& package, std::string_view title,
                                       std::string_view author, std::string_view styles_xml,
                                       std::string_view content_xml);

// The same with content.xml given as compressed pieces in order.
Result<std::string> finish_odf_package(OdfPackageWriter&& package, std::string_view title,
                                       std::string_view author, std::string_view styles_xml,
                                       std::span<const zip::DeflatePiece> content_pieces);

// A package opened for reading. `archive` refers to the caller's bytes,
// which must outlive it.
struct OdfOpenedPackage {
  zip::Archive archive;
  OdfMeta meta;
  std::string content_xml;   // valid UTF-8
  size_t content_index = 0;  // of content.xml in `archive`
};

// Opens `bytes` as the package of `extension` ("odt", "ods", "odp"; used in
// the error texts) and reads content.xml whole. Errors:
// "Invalid .{ext} ZIP archive: {}", "Missing content.xml in .{ext}: {}",
// "Failed reading content.xml in .{ext}: {}" (a damaged entry, a limit,
// or "stream did not contain valid UTF-8").
Result<OdfOpenedPackage> open_odf_package(std::string_view bytes, std::string_view extension);
// The same with content.xml found but not yet read (content_xml empty), for a
// reader that may read it while it inflates; read_odf_content reads it whole
// with the errors above.
Result<OdfOpenedPackage> open_odf_archive(std::string_view bytes, std::string_view extension);
Status read_odf_content(OdfOpenedPackage& package, std::string_view extension);

// Walks content.xml's events into `on_event` up to its end. Damage ends the
// walk where it stands (a damaged body is read as far as it goes); a limit is
// not damage but the error "Failed reading content.xml in .{ext}: {}"; an
// error of `on_event` ends the walk and is passed on.
Status walk_odf_content(std::string_view content, std::string_view extension,
                        FunctionRef<Status(const xml::Event&)> on_event);

// Another part of an opened package as UTF-8 text, or nothing when it is
// absent, damaged or not UTF-8.
std::optional<std::string> read_optional_odf_part(zip::Archive& archive, std::string_view name);

// The prefix that one start tag binds to the namespace `uri`: the tag text
// after the name (xml::Event::raw) holding xmlns:p="uri" gives "p".
std::optional<std::string> declared_prefix(std::string_view tag_attributes, std::string_view uri);

// Appends the character data `raw` of `part` to `out`, unescaped. A
// reference that does not resolve (an entity only a DTD declares) costs only
// itself: the rest of the text is kept and the reference is noted as read
// damage, so the text is never dropped without a word.
void append_odf_text(std::string_view part, std::string_view raw, std::string& out);

// --- Pictures and lengths (text documents, presentations) --------------------------

struct OdfPictureType {
  std::string_view extension;   // "png", "jpg", "gif", "svg", "webp", "bmp", "tif"
  std::string_view media_type;  // "image/png", ...
};

// The picture type of `bytes` by their signature, whatever a name or a data
// URL claims; nothing when the bytes are no picture this module knows.
std::optional<OdfPictureType> sniff_picture_type(std::string_view bytes);

// `value` with exactly two decimals and "cm" ("11.11cm"), locale-free.
std::string centimetres(double value);
// A length ("8.2681in", "21cm", "210mm", "595pt") in centimetres.
std::optional<double> centimetres_of(std::string_view text);

}  // namespace tavro::odf
