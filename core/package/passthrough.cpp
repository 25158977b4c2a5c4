#include "core/package/package.h"

#include <algorithm>
#include <unordered_set>

#include "core/util/base64.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/zip.h"

namespace tavro::package {
namespace {

constexpr std::string_view kContentTypesName = "[Content_Types].xml";

// Extensions every OOXML writer declares itself. Picture extensions are kept:
// a writer without pictures of its own would leave carried ones untyped, and
// the merge drops a line the writer already has.
constexpr std::string_view kWriterDefaults[] = {"xml", "rels"};

bool is_known(std::string_view name, std::span<const std::string_view> known_names,
              std::span<const std::string_view> known_prefixes) {
  for (auto known : known_names) {
    if (name == known) return true;
  }
  for (auto prefix : known_prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view strip_leading_slashes(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name;
}

// Attributes of one tag by local name, references resolved; an attribute
// that cannot be read is left out and a repeated one keeps its last value.
std::map<std::string, std::string, std::less<>> attributes_by_local_name(const xml::Event& event) {
  std::map<std::string, std::string, std::less<>> out;
  xml::for_each_resolved_attribute(event, [&](std::string_view name, const std::string& value) {
    out.insert_or_assign(std::string(name), value);
  });
  return out;
}

std::string_view value_of(const std::map<std::string, std::string, std::less<>>& attrs,
                          std::string_view name) {
  auto it = attrs.find(name);
  return it == attrs.end() ? std::string_view() : std::string_view(it->second);
}

PassthroughContentTypes scan_content_types(std::string_view text,
                                           std::span<const std::string_view> known_names,
                                           std::span<const std::string_view> known_prefixes) {
  PassthroughContentTypes lines;
  xml::Reader reader(text);
  for (;;) {
    auto event = reader.next();
    // A damaged part keeps what was read before the damage.
    if (!event || event->kind == xml::EventKind::kEof) break;
    if (event->kind != xml::EventKind::kStart && event->kind != xml::EventKind::kEmpty) continue;
    const std::string_view local = event->local_name();
    if (local == "Default") {
      auto attrs = attributes_by_local_name(*event);
      const std::string_view extension = value_of(attrs, "Extension");
      const std::string_view content_type = value_of(attrs, "ContentType");
      if (extension.empty() || content_type.empty()) continue;
      const std::string lowered = ascii_lower(extension);
      if (std::ranges::find(kWriterDefaults, lowered) != std::end(kWriterDefaults)) continue;
      lines.push_back("  " + default_type_element(extension, content_type));
    } else if (local == "Override") {
      auto attrs = attributes_by_local_name(*event);
      const std::string_view part_name = value_of(attrs, "PartName");
      const std::string_view content_type = value_of(attrs, "ContentType");
      const std::string_view bare = strip_leading_slashes(part_name);
      if (bare.empty() || content_type.empty()) continue;
      if (is_known(bare, known_names, known_prefixes)) continue;
      std::string written =
          part_name.starts_with('/') ? std::string(part_name) : "/" + std::string(part_name);
      lines.push_back("  " + override_type_element(written, content_type));
    }
  }
  return lines;
}

// A refusal of the bytes (too large, not compressible) rather than of the name.
bool is_payload_failure(const Error& error) {
  return error.kind() == ErrorKind::kLimit || error.kind() == ErrorKind::kResource;
}

}  // namespace

std::string relationship_element(std::string_view id, std::string_view type,
                                 std::string_view target, bool external) {
  std::string out = "<Relationship Id=\"";
  xml::append_escaped(out, id);
  out += "\" Type=\"";
  xml::append_escaped(out, type);
  out += "\" Target=\"";
  xml::append_escaped(out, target);
  out += external ? "\" TargetMode=\"External\"/>" : "\"/>";
  return out;
}

std::string default_type_element(std::string_view extension, std::string_view content_type) {
  return "<Default Extension=\"" + xml::escape(extension) + "\" ContentType=\"" +
         xml::escape(content_type) + "\"/>";
}

std::string override_type_element(std::string_view part_name, std::string_view content_type) {
  return "<Override PartName=\"" + xml::escape(part_name) + "\" ContentType=\"" +
         xml::escape(content_type) + "\"/>";
}

std::optional<std::string> extract_attr_value(std::string_view tag, std::string_view name) {
  const std::string needle = std::string(name) + "=\"";
  const size_t at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = at + needle.size();
  const size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(start, end - start));
}

std::string entry_name_key(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(pos, slash - pos);
    if (!part.empty() && part != ".") {
      if (!key.empty()) key += '/';
      key += ascii_lower(part);
    }
    pos = slash + 1;
  }
  return key;
}

PassthroughEntries extract_passthrough_entries(zip::Archive& archive,
                                               std::span<const std::string_view> known_names,
                                               std::span<const std::string_view> known_prefixes) {
  PassthroughEntries out;
  // Keys of every name the package and the model already account for: a kept
  // entry must not be a second spelling of one of them.
  std::unordered_set<std::string> seen;
  for (auto known : known_names) seen.insert(entry_name_key(known));

  for (size_t index = 0; index < archive.size(); ++index) {
    const std::string name = archive.entry(index).name;
    if (name.ends_with('/')) continue;
    if (name == kContentTypesName) {
      auto text = archive.read(index);
      out.content_types.clear();
      if (text && is_valid_utf8(*text)) {
        out.content_types = scan_content_types(*text, known_names, known_prefixes);
      }
      seen.insert(entry_name_key(name));
      continue;
    }
    if (is_known(name, known_names, known_prefixes)) {
      seen.insert(entry_name_key(name));
      continue;
    }
    if (!zip::validate_entry_name(name)) continue;
    std::string key = entry_name_key(name);
    // A later entry of the very same name replaces the earlier one; another
    // spelling of an earlier name is dropped.
    if (seen.contains(key) && !out.parts.contains(name)) continue;
    auto bytes = archive.read(index);
    if (!bytes) continue;
    seen.insert(std::move(key));
    out.parts.insert_or_assign(name, base64_encode(*bytes));
  }
  return out;
}

std::string merge_extra_content_types(std::string_view base_content_types,
                                      const PassthroughContentTypes& content_types,
                                      const PassthroughParts& parts) {
  if (content_types.empty()) return std::string(base_content_types);
  std::vector<std::string> added;
  // Extensions and part names are case-insensitive in a package: "PNG" next
  // to "png" would be a second, conflicting declaration.
  const std::string base_lowered = ascii_lower(base_content_types);
  std::string added_lowered;
  auto already_declared = [&](const std::string& needle) {
    const std::string lowered = ascii_lower(needle);
    return base_lowered.find(lowered) != std::string::npos ||
           added_lowered.find(lowered) != std::string::npos;
  };
  auto add = [&](std::string_view line) {
    added.push_back("  " + std::string(line));
    added_lowered += ascii_lower(line);
    added_lowered += '\n';
  };
  for (const auto& raw : content_types) {
    const std::string_view line = trim_white_space(raw);
    if (line.size() < 9) continue;
    if (line.starts_with("<Default ")) {
      auto extension = extract_attr_value(line, "Extension");
      if (!extension) continue;
      if (already_declared("Extension=\"" + *extension + "\"")) continue;
      add(line);
    } else if (line.starts_with("<Override ")) {
      auto part_name = extract_attr_value(line, "PartName");
      if (!part_name) continue;
      if (!parts.contains(strip_leading_slashes(*part_name))) continue;
      if (already_declared("PartName=\"" + *part_name + "\"")) continue;
      add(line);
    }
  }
  if (added.empty()) return std::string(base_content_types);
  const size_t close = base_content_types.rfind("</Types>");
  if (close == std::string_view::npos) return std::string(base_content_types);
  std::string out(base_content_types.substr(0, close));
  if (out.empty() || out.back() != '\n') out += '\n';
  for (const auto& line : added) {
    out += line;
    out += '\n';
  }
  out += "</Types>";
  return out;
}

Result<size_t> write_passthrough_entries(zip::Writer& writer, const zip::EntryOptions& options,
                                         const PassthroughParts& parts,
                                         const WrittenNames& written_names) {
  if (parts.empty()) return size_t{0};
  std::unordered_set<std::string> taken;
  for (const auto& name : written_names) taken.insert(entry_name_key(name));
  size_t count = 0;
  for (const auto& [raw_name, value] : parts) {
    const std::string_view name = strip_leading_slashes(raw_name);
    if (name.empty() || written_names.contains(name)) continue;
    // The parts come from a model the front end may have edited: never write
    // a name that climbs out of an extraction folder or lands on a file that
    // is already there under another spelling.
    if (!zip::validate_entry_name(name)) continue;
    std::string key = entry_name_key(name);
    if (taken.contains(key)) continue;
    auto bytes = base64_decode(trim_white_space(value));
    if (!bytes) continue;
    if (auto added = writer.add(name, *bytes, options); !added) {
      const char* what = is_payload_failure(added.error()) ? "payload" : "entry";
      return fail("Failed writing passthrough " + std::string(what) + " " + std::string(name) +
                  ": " + added.error());
    }
    taken.insert(std::move(key));
    ++count;
  }
  return count;
}

}  // namespace tavro::package
