#include "core/util/entry_text.h"

#include <utility>

#include "core/util/read_notes.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro {

std::optional<std::string> read_entry_text(zip::Archive& archive, size_t index) {
  const std::string& name = archive.entry(index).name;
  auto bytes = archive.read(index);
  if (!bytes) {
    note_read_damage(name + ": parte non leggibile (" + bytes.error() + "), ignorata");
    return std::nullopt;
  }
  if (auto decoded = xml::decode_to_utf8(*bytes); !decoded) {
    note_read_damage(name + ": " + decoded.error() + ", parte ignorata");
    return std::nullopt;
  }
  if (!is_valid_utf8(*bytes)) {
    note_read_damage(name + ": testo non UTF-8 valido, parte ignorata");
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::optional<std::string> read_entry_text(zip::Archive& archive, std::string_view name) {
  auto index = archive.find(name);
  if (!index) return std::nullopt;
  return read_entry_text(archive, *index);
}

}  // namespace tavro
