#include "core/package/package.h"

#include <charconv>
#include <set>

#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/zip.h"

namespace tavro::package {
namespace {

constexpr zip::EntryOptions kDeflated{};
constexpr zip::EntryOptions kStored{zip::Method::kStored, 0};

std::string at_offset(size_t offset) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, offset);
  return " at offset " + std::string(digits, end);
}

bool is_xml_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

Status check_attributes(const xml::Event& event) {
  std::set<std::string_view> names;
  auto it = event.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a) return fail(a->error());
    if (!names.insert((*a)->qname).second) {
      return fail("attribute `" + std::string((*a)->qname) + "` given twice" +
                  at_offset(event.offset));
    }
    if ((*a)->raw_value.find('<') != std::string_view::npos) {
      return fail("`<` inside the value of attribute `" + std::string((*a)->qname) + "`" +
                  at_offset(event.offset));
    }
    if (auto value = xml::unescape((*a)->raw_value); !value) {
      return fail(value.error() + at_offset(event.offset));
    }
  }
  return {};
}

bool names_xml_part(std::string_view path) {
  const std::string lowered = ascii_lower(path);
  return lowered.ends_with(".xml") || lowered.ends_with(".rels");
}

}  // namespace

Status check_well_formed_xml(std::string_view text) {
  xml::Reader reader(text);
  bool root_seen = false;
  bool root_closed = false;
  for (;;) {
    auto event = reader.next();
    if (!event) return fail(event.error());
    switch (event->kind) {
      case xml::EventKind::kStart:
      case xml::EventKind::kEmpty:
        if (root_closed) return fail("a second root element" + at_offset(event->offset));
        root_seen = true;
        if (auto s = check_attributes(*event); !s) return s;
        if (event->kind == xml::EventKind::kEmpty && reader.depth() == 0) root_closed = true;
        break;
      case xml::EventKind::kEnd:
        if (reader.depth() == 0) root_closed = true;
        break;
      case xml::EventKind::kText:
        if (reader.depth() == 0) {
          if (!is_xml_white_space(event->raw)) {
            return fail("text outside the root element" + at_offset(event->offset));
          }
        } else if (auto value = xml::unescape(event->raw); !value) {
          return fail(value.error() + at_offset(event->offset));
        }
        break;
      case xml::EventKind::kCData:
        if (reader.depth() == 0)
          return fail("CDATA outside the root element" + at_offset(event->offset));
        break;
      case xml::EventKind::kDocType:
        if (root_seen) return fail("doctype after the root element" + at_offset(event->offset));
        break;
      case xml::EventKind::kDecl:
        if (event->offset > 3)
          return fail("XML declaration not at the start" + at_offset(event->offset));
        break;
      case xml::EventKind::kComment:
      case xml::EventKind::kPi: break;
      case xml::EventKind::kEof:
        if (reader.depth() > 0) return fail("element left open at the end of the text");
        if (!root_seen) return fail("no root element");
        return {};
    }
  }
}

Result<PatchedPackage> patch_ooxml_entry(std::string_view bytes, std::string_view filename,
                                         std::string_view entry_path,
                                         std::string_view new_content) {
  auto archive = zip::Archive::open(bytes, zip::Limits{kMaxEntryBytes, kMaxInflatedBytes});
  if (!archive) return fail("Invalid OOXML/ODF ZIP container: " + archive.error());

  // The name goes into a package that is extracted on Windows: it must stay
  // inside the folder and must not land on an existing entry's file.
  if (auto valid = zip::validate_entry_name(entry_path); !valid) {
    return fail("Invalid entry path: " + valid.error());
  }
  if (entry_path.ends_with('/')) {
    return fail("Invalid entry path: " + std::string(entry_path) + " names a folder");
  }
  const std::string key = entry_name_key(entry_path);
  for (size_t index = 0; index < archive->size(); ++index) {
    const std::string& name = archive->entry(index).name;
    if (name != entry_path && entry_name_key(name) == key) {
      return fail("Invalid entry path: " + std::string(entry_path) +
                  " is another spelling of the entry " + name);
    }
  }
  if (names_xml_part(entry_path)) {
    if (auto s = check_well_formed_xml(new_content); !s) {
      return fail("Refused patch of " + std::string(entry_path) +
                  ": not well-formed XML: " + s.error());
    }
  }

  zip::Writer writer;
  bool met = false;
  for (size_t index = 0; index < archive->size(); ++index) {
    const std::string& name = archive->entry(index).name;
    const zip::EntryOptions& options = name == "mimetype" ? kStored : kDeflated;
    Status added;
    if (name == entry_path) {
      added = writer.add(name, new_content, options);
      met = true;
    } else {
      auto content = archive->read(index);
      if (!content) return fail(content.error());
      added = writer.add(name, *content, options);
    }
    if (!added) return fail(added.error());
  }
  if (!met) {
    const zip::EntryOptions& options = entry_path == "mimetype" ? kStored : kDeflated;
    if (auto s = writer.add(entry_path, new_content, options); !s) return fail(s.error());
  }

  auto finished = writer.finish();
  if (!finished) return fail(finished.error());
  PatchedPackage out;
  out.bytes = std::move(*finished);
  auto report = inspect_ooxml_bytes(out.bytes, filename);
  if (!report) return fail(report.error());
  out.inspection = std::move(*report);
  return out;
}

}  // namespace tavro::package
