/*
 * Builds and reads the parts of an OpenDocument package, a ZIP holding content.xml, styles.xml,
 * meta.xml and a manifest. Writing starts with start_odf_package, which puts the mimetype entry in
 * place, and ends with a finish_odf_package overload that adds the remaining parts and closes the
 * archive. Reading goes through open_odf_archive, which parses metadata and locates content.xml,
 * then read_odf_content, which loads it as UTF-8; open_odf_package does both. The loaded text can
 * then be walked event by event, with helpers for namespace prefixes and escaped text.
 */
#include "core/odf/odf.h"

#include <utility>

#include "core/util/entry_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::odf {
namespace {

// XML namespaces are compared as exact strings, so changing a single character here makes the
// written elements foreign to ODF readers.
constexpr std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kMetaNs = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kManifestNs = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Caps entry size, total inflated size and entry count for an archive being opened; any other
// limit keeps the default of zip::Limits.
zip::Limits read_limits() {
  zip::Limits limits;
  limits.max_entry_size = kMaxEntryBytes;
  limits.max_total_size = kMaxInflatedBytes;
  limits.max_entries = kMaxEntries;
  return limits;
}

// Both values are escaped because they land inside double-quoted attributes, where a raw quote or
// ampersand would break the manifest.
void append_manifest_entry(std::string& out, std::string_view path, std::string_view type) {
  out += "  <manifest:file-entry manifest:full-path=\"";
  out += xml_escape(path);
  out += "\" manifest:media-type=\"";
  out += xml_escape(type);
  out += "\"/>\n";
}

}  // namespace

std::string xml_escape(std::string_view text) { return xml::escape(text); }

// The one author fills both dc:creator and meta:initial-creator, so it is escaped once and reused.
// Title and author may hold markup characters; the constants are inserted as they are.
std::string build_odf_meta_xml(std::string_view title, std::string_view author) {
  const std::string escaped_author = xml_escape(author);
  std::string out(kXmlDeclaration);
  out += "<office:document-meta xmlns:office=\"";
  out += kOfficeNs;
  out += "\" xmlns:dc=\"";
  out += kDcNs;
  out += "\" xmlns:meta=\"";
  out += kMetaNs;
  out += "\" office:version=\"";
  out += kOdfVersion;
  out += "\">\n  <office:meta>\n    <meta:generator>";
  out += kGenerator;
  out += "</meta:generator>\n    <dc:title>";
  out += xml_escape(title);
  out += "</dc:title>\n    <dc:creator>";
  out += escaped_author;
  out += "</dc:creator>\n    <meta:initial-creator>";
  out += escaped_author;
  out += "</meta:initial-creator>\n  </office:meta>\n</office:document-meta>";
  return out;
}

// The "/" entry stands for the package as a whole and carries its media type. The three fixed
// parts follow, then the extras in the order given, with no check for duplicates, so an extra
// named "styles.xml" would be listed twice.
std::string build_odf_manifest_xml(std::string_view mime_type,
                                   std::span<const OdfManifestEntry> extras) {
  std::string out(kXmlDeclaration);
  out += "<manifest:manifest xmlns:manifest=\"";
  out += kManifestNs;
  out += "\" manifest:version=\"";
  out += kOdfVersion;
  out += "\">\n  <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"";
  out += kOdfVersion;
  out += "\" manifest:media-type=\"";
  out += xml_escape(mime_type);
  out += "\"/>\n";
  append_manifest_entry(out, "content.xml", "text/xml");
  append_manifest_entry(out, "styles.xml", "text/xml");
  append_manifest_entry(out, "meta.xml", "text/xml");
  for (const OdfManifestEntry& extra : extras) {
    append_manifest_entry(out, extra.path, extra.media_type);
  }
  out += "</manifest:manifest>";
  return out;
}

// Metadata is optional: a missing meta.xml gives an empty result, and a reader error keeps
// whatever was found before it. Elements are matched by local name, so the prefix used in the
// document doesn't matter.
OdfMeta parse_odf_meta(zip::Archive& archive) {
  OdfMeta meta;
  auto bytes = read_optional_odf_part(archive, "meta.xml");
  if (!bytes) return meta;

  xml::Reader reader(*bytes);
  std::string current;
  // Stops as soon as both fields are set, leaving the rest of the part unread.
  while (!meta.title || !meta.creator) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    switch (event->kind) {
      case xml::EventKind::kStart: current = event->local_name(); break;
      // Clearing the name, rather than restoring the parent's, means text after a nested child
      // closes belongs to no element. In <title>A<b>x</b>B</title> only "A" can be taken.
      case xml::EventKind::kEnd: current.clear(); break;
      case xml::EventKind::kText: {
        auto text = xml::unescape(event->raw);
        if (!text) break;
        const std::string_view trimmed = trim_white_space(*text);
        if (trimmed.empty()) break;
        // The first non-blank value wins. creator and initial-creator share one slot, so whichever
        // comes first in the document is kept.
        if (current == "title" && !meta.title) {
          meta.title = std::string(trimmed);
        } else if ((current == "creator" || current == "initial-creator") && !meta.creator) {
          meta.creator = std::string(trimmed);
        }
        break;
      }
      default: break;
    }
  }
  return meta;
}

// Must run before anything else is added to the package: ODF expects mimetype to be the first ZIP
// entry and uncompressed, so that the type can be recognised from the leading bytes.
Result<OdfPackageWriter> start_odf_package(std::string_view mime_type) {
  OdfPackageWriter package;
  package.mime_type = mime_type;
  if (auto added = package.zip.add("mimetype", mime_type, {.method = zip::Method::kStored});
      !added) {
    return fail(std::move(added.error()));
  }
  return package;
}

namespace {

// meta.xml, styles.xml, the content written by `add_content`, the manifest.
template <class AddContent>
Result<std::string> finish_package(OdfPackageWriter&& package, std::string_view title,
                                   std::string_view author, std::string_view styles_xml,
                                   AddContent&& add_content) {
  // The extras are only listed here, not written. Their entries have to be added to package.zip
  // separately, and manifest_extras must be complete before finishing.
  const std::string manifest = build_odf_manifest_xml(package.mime_type, package.manifest_extras);
  const std::string meta = build_odf_meta_xml(title, author);
  // Text of at least two pieces goes to the parallel path; for instance, one and a half pieces is
  // still added in a single call.
  auto add = [&](std::string_view name, std::string_view text) {
    // A large body is compressed in pieces on all threads (same bytes on every run).
    return text.size() >= 2 * zip::kPieceSize ? package.zip.add_entry_parallel(name, text)
                                              : package.zip.add(name, text);
  };
  if (auto added = add("meta.xml", meta); !added) return fail(std::move(added.error()));
  if (auto added = add("styles.xml", styles_xml); !added) return fail(std::move(added.error()));
  if (auto added = add_content(package.zip, add); !added) return fail(std::move(added.error()));
  if (auto added = add("META-INF/manifest.xml", manifest); !added)
    return fail(std::move(added.error()));
  return package.zip.finish();
}

}  // namespace

Result<std::string> finish_odf_package(OdfPackageWriter&& package, std::string_view title,
                                       std::string_view author, std::string_view styles_xml,
                                       std::string_view content_xml) {
  return finish_package(std::move(package), title, author, styles_xml,
                        [&](zip::Writer&, auto& add) { return add("content.xml", content_xml); });
}

// For content that is already deflated: the pieces go straight to the ZIP writer, bypassing the
// size-based choice in `add`.
Result<std::string> finish_odf_package(OdfPackageWriter&& package, std::string_view title,
                                       std::string_view author, std::string_view styles_xml,
                                       std::span<const zip::DeflatePiece> content_pieces) {
  return finish_package(std::move(package), title, author, styles_xml,
                        [&](zip::Writer& zip, auto&) {
                          return zip.add_deflated_pieces("content.xml", content_pieces);
                        });
}

// Leaves content_xml empty and records only the index of content.xml, so a caller can use the
// metadata without paying for the body. The extension serves only to word error messages.
Result<OdfOpenedPackage> open_odf_archive(std::string_view bytes, std::string_view extension) {
  const std::string ext(extension);
  auto archive = zip::Archive::open(bytes, read_limits());
  if (!archive) return fail("Invalid ." + ext + " ZIP archive: " + archive.error());
  OdfOpenedPackage package{
      .archive = std::move(*archive), .meta = {}, .content_xml = {}, .content_index = 0};
  package.meta = parse_odf_meta(package.archive);

  // A missing content.xml is an error, unlike a missing meta.xml.
  auto index = package.archive.find("content.xml");
  if (!index) {
    return fail("Missing content.xml in ." + ext + ": specified file not found in archive");
  }
  package.content_index = *index;
  return package;
}

Result<OdfOpenedPackage> open_odf_package(std::string_view bytes, std::string_view extension) {
  auto package = open_odf_archive(bytes, extension);
  if (!package) return package;
  if (auto read = read_odf_content(*package, extension); !read)
    return fail(std::move(read.error()));
  return package;
}

// Needs the content_index set by open_odf_archive. content_xml is assigned only after decoding and
// validation succeed, so a failure leaves its earlier value in place.
Status read_odf_content(OdfOpenedPackage& package, std::string_view extension) {
  const std::string ext(extension);
  auto content = package.archive.read(package.content_index);
  if (!content) return fail("Failed reading content.xml in ." + ext + ": " + content.error());
  if (auto decoded = xml::decode_to_utf8(*content); !decoded) {
    return fail("Failed reading content.xml in ." + ext + ": " + decoded.error());
  }
  // Checked after decoding, so it judges the converted text and not the encoding stored in the
  // archive.
  if (!is_valid_utf8(*content)) {
    return fail("Failed reading content.xml in ." + ext + ": stream did not contain valid UTF-8");
  }
  package.content_xml = std::move(*content);
  // Apparent truncation is noted but doesn't fail the call; the partial text stays available.
  xml::note_if_cut_short("content.xml", package.content_xml, "quanto letto può essere incompleto");
  return {};
}

Status walk_odf_content(std::string_view content, std::string_view extension,
                        FunctionRef<Status(const xml::Event&)> on_event) {
  xml::Reader reader(content);
  for (;;) {
    auto e = reader.next();
    if (!e) {
      // Malformed XML ends the walk as a success, keeping the events already delivered. Only an
      // exceeded limit is reported, with its kind preserved for the caller.
      if (e.error().kind() != ErrorKind::kLimit) return {};
      return fail(ErrorKind::kLimit,
                  "Failed reading content.xml in ." + std::string(extension) + ": " + e.error());
    }
    if (e->kind == xml::EventKind::kEof) return {};
    // A failing callback stops the walk at once, and its status is returned unchanged.
    if (auto handled = on_event(*e); !handled) return handled;
  }
}

std::optional<std::string> read_optional_odf_part(zip::Archive& archive, std::string_view name) {
  return read_entry_text(archive, name);
}

// Finds the prefix a tag binds to a namespace URI: with xmlns:office="U" and uri "U" the result is
// "office". A default declaration, plain xmlns, has no prefix and is skipped, as are attributes
// that fail to parse.
std::optional<std::string> declared_prefix(std::string_view tag_attributes, std::string_view uri) {
  xml::AttributeIterator attributes(tag_attributes, 0);
  for (auto a = attributes.next(); a; a = attributes.next()) {
    if (!*a || (*a)->qname.substr(0, 6) != "xmlns:") continue;
    // The raw value may contain character references, so it is unescaped before the comparison.
    auto value = xml::unescape((*a)->raw_value);
    if (value && *value == uri) return std::string((*a)->qname.substr(6));
  }
  return std::nullopt;
}

// Appends to `out` without clearing it. Text with nothing to unescape is copied directly;
// otherwise a reference that couldn't be expanded is noted under the name given in `part`.
void append_odf_text(std::string_view part, std::string_view raw, std::string& out) {
  if (!xml::needs_unescape(raw)) {
    out.append(raw);
    return;
  }
  if (auto left_out = xml::unescape_append_keeping(raw, out))
    xml::note_unexpanded_reference(part, *left_out);
}

}  // namespace tavro::odf
