#include "core/package/package.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/util/zip.h"

namespace tavro::package {
namespace {

constexpr std::string_view kFamilyDocx = "WordprocessingML (.docx \u2014 ISO/IEC 29500)";
constexpr std::string_view kFamilyXlsx = "SpreadsheetML (.xlsx \u2014 ISO/IEC 29500)";
constexpr std::string_view kFamilyPptx = "PresentationML (.pptx \u2014 ISO/IEC 29500)";
constexpr std::string_view kFamilyOds =
    "OpenDocument Spreadsheet (.ods \u2014 OASIS ISO/IEC 26300 v1.2)";
constexpr std::string_view kFamilyOdp =
    "OpenDocument Presentation (.odp \u2014 OASIS ISO/IEC 26300 v1.2)";
constexpr std::string_view kFamilyOdt = "OpenDocument Text (.odt \u2014 OASIS ISO/IEC 26300 v1.2)";
constexpr std::string_view kFamilyZip = "Open Packaging Conventions (OPC ZIP)";
constexpr std::string_view kLabelOoxml = "ECMA-376 / ISO/IEC 29500";
constexpr std::string_view kLabelOdf = "OASIS OpenDocument ISO/IEC 26300 v1.2";
constexpr std::string_view kLabelZip = "ZIP Container";

// The entry's text for a preview; anything unreadable or not UTF-8 is "".
std::string preview_text(zip::Archive& archive, size_t index) {
  auto bytes = archive.read(index);
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

// The previews of one package, entry by entry (nullopt: none).
using Previews = std::vector<std::optional<std::string>>;

// The previews of the packages inspected last, by digest, the newest first;
// requests of the service inspect side by side.
class KeptPreviews {
 public:
  std::optional<Previews> find(const std::string& sha256) {
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->sha256 != sha256) continue;
      kept_.splice(kept_.begin(), kept_, it);
      return kept_.front().previews;
    }
    return std::nullopt;
  }
  void keep(const std::string& sha256, const Previews& previews) {
    size_t bytes = sha256.size();
    for (const auto& preview : previews) bytes += preview ? preview->size() : 0;
    if (bytes > kKeptPreviewBytes) return;
    std::lock_guard lock(mutex_);
    kept_.push_front({sha256, previews, bytes});
    bytes_ += bytes;
    while (bytes_ > kKeptPreviewBytes) {
      bytes_ -= kept_.back().bytes;
      kept_.pop_back();
    }
  }

 private:
  struct Kept {
    std::string sha256;
    Previews previews;
    size_t bytes = 0;
  };
  std::mutex mutex_;
  std::list<Kept> kept_;
  size_t bytes_ = 0;
};

KeptPreviews& kept_previews() {
  static KeptPreviews kept;
  return kept;
}

double ratio_pct(uint64_t package_length, uint64_t total_uncompressed) {
  if (total_uncompressed == 0) return 0.0;
  const double saved = std::max(
      0.0, 1.0 - static_cast<double>(package_length) / static_cast<double>(total_uncompressed));
  return std::round(saved * 100.0 * 10.0) / 10.0;
}

}  // namespace

std::string_view part_kind_for(std::string_view name) {
  if (name == "META-INF/manifest.xml" || name == "[Content_Types].xml" || name == "mimetype") {
    return "manifest";
  }
  if (name.ends_with(".rels")) return "relationships";
  if (name.starts_with("docProps/") || name == "meta.xml") return "metadata";
  if (name.find("styles.xml") != std::string_view::npos) return "styles";
  if (name.find("theme") != std::string_view::npos) return "styles";
  if (name.ends_with(".xml")) return "document";
  return "media";
}

std::string indent_xml_preview(std::string_view xml) {
  std::string split;
  split.reserve(xml.size() + xml.size() / 8);
  for (size_t i = 0; i < xml.size(); ++i) {
    split += xml[i];
    if (xml[i] == '>' && i + 1 < xml.size() && xml[i + 1] == '<') split += '\n';
  }

  std::string out;
  out.reserve(split.size() + split.size() / 4);
  size_t depth = 0;
  size_t pos = 0;
  while (pos < split.size()) {
    size_t end = split.find('\n', pos);
    if (end == std::string::npos) end = split.size();
    const std::string_view line = trim_white_space(std::string_view(split).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    const bool closing = line.starts_with("</");
    const bool declaration = line.starts_with("<?") || line.starts_with("<!");
    const bool self_closing = line.ends_with("/>");
    const bool closed_inline = !closing && line.find("</") != std::string_view::npos;
    if (closing && depth > 0) --depth;
    out.append(depth * 2, ' ');
    out += line;
    out += '\n';
    if (!closing && !declaration && !self_closing && !closed_inline && line.starts_with('<'))
      ++depth;
  }
  out.resize(trim_end(out).size());

  if (out.size() > kMaxPreviewTextBytes) {
    const size_t total = out.size();
    out.resize(floor_char_boundary(out, kMaxPreviewTextBytes));
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, total);
    out += "...\n<!-- truncated (";
    out.append(digits, end);
    out += " bytes total) -->";
  }
  return out;
}

Result<OoxmlInspectionReport> inspect_ooxml_bytes(std::string_view bytes,
                                                  std::string_view filename) {
  OoxmlInspectionReport report;
  report.filename = std::string(filename);
  report.sha256 = sha256_hex(bytes);
  report.total_compressed_bytes = bytes.size();

  auto archive = zip::Archive::open(bytes, zip::Limits{kMaxEntryBytes, kMaxInflatedBytes});
  if (!archive) return fail("Not a valid OOXML/ODF ZIP container: " + archive.error());

  bool has_content_types = false, word = false, spreadsheet = false, presentation = false;
  bool odf_content = false, odf_manifest = false;
  std::string media_type;
  // The same bytes give the same previews, so a digest seen lately spares
  // inflating and indenting them again.
  std::optional<Previews> kept = kept_previews().find(report.sha256);
  if (kept && kept->size() != archive->size()) kept.reset();
  Previews made;
  if (!kept) made.reserve(archive->size());
  report.entries.reserve(archive->size());
  for (size_t index = 0; index < archive->size(); ++index) {
    const zip::EntryInfo& info = archive->entry(index);
    const std::string_view name = info.name;
    OoxmlZipEntry entry;
    entry.path = info.name;
    entry.compressed_bytes = info.compressed_size;
    entry.uncompressed_bytes = info.size;
    entry.part_kind = std::string(part_kind_for(name));
    // Recorded sizes are the archive's claim; a crafted one must not wrap.
    report.total_uncompressed_bytes = info.size > UINT64_MAX - report.total_uncompressed_bytes
                                          ? UINT64_MAX
                                          : report.total_uncompressed_bytes + info.size;

    has_content_types |= name == "[Content_Types].xml";
    word |= name.starts_with("word/");
    spreadsheet |= name.starts_with("xl/");
    presentation |= name.starts_with("ppt/");
    odf_content |= name == "content.xml";
    odf_manifest |= name == "META-INF/manifest.xml";

    // Sizes are checked before reading, so large parts are never inflated.
    const bool media_type_entry = name == "mimetype" && info.size <= kMaxMimetypePreviewBytes;
    if (kept) {
      entry.content_preview = std::move((*kept)[index]);
      if (media_type_entry) media_type = entry.content_preview.value_or("");
    } else {
      if (media_type_entry) {
        media_type = std::string(trim_white_space(preview_text(*archive, index)));
        entry.content_preview = media_type;
      } else if ((name.ends_with(".xml") || name.ends_with(".rels")) &&
                 info.size <= kMaxXmlPreviewBytes) {
        entry.content_preview = indent_xml_preview(preview_text(*archive, index));
      }
      made.push_back(entry.content_preview);
    }
    report.entries.push_back(std::move(entry));
  }
  if (!kept) kept_previews().keep(report.sha256, made);

  if (word) {
    report.format_family = kFamilyDocx;
    report.standard_label = kLabelOoxml;
  } else if (spreadsheet) {
    report.format_family = kFamilyXlsx;
    report.standard_label = kLabelOoxml;
  } else if (presentation) {
    report.format_family = kFamilyPptx;
    report.standard_label = kLabelOoxml;
  } else if (odf_content && (odf_manifest || !media_type.empty())) {
    const std::string lowered = to_lower(filename);
    if (media_type.find("spreadsheet") != std::string::npos || lowered.ends_with(".ods")) {
      report.format_family = kFamilyOds;
    } else if (media_type.find("presentation") != std::string::npos || lowered.ends_with(".odp")) {
      report.format_family = kFamilyOdp;
    } else {
      report.format_family = kFamilyOdt;
    }
    report.standard_label = kLabelOdf;
  } else {
    report.format_family = kFamilyZip;
    report.standard_label = kLabelZip;
  }

  report.ecma376_compliant = has_content_types && (word || spreadsheet || presentation);
  report.iso26300_compliant = odf_content && odf_manifest;
  report.standard_compliant = report.ecma376_compliant || report.iso26300_compliant;
  report.compression_ratio_pct = ratio_pct(bytes.size(), report.total_uncompressed_bytes);
  report.entry_count = report.entries.size();
  return report;
}

FallbackSample fallback_sample_for(std::string_view validated_name) {
  if (validated_name.ends_with(".xlsx")) return FallbackSample::kXlsx;
  if (validated_name.ends_with(".pptx")) return FallbackSample::kPptx;
  return FallbackSample::kDocx;
}

}  // namespace tavro::package
