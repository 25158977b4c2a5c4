// What the docx interop checks share: running a peer program, reading the
// JSON reports it prints, and reading a file with our reader of its format.
#pragma once

#include "support/files.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/docx/docx.h"
#include "core/odt/odt.h"
#include "core/util/json.h"

namespace tavro::docx::interop {

inline int run(const std::string& command) { return std::system(command.c_str()); }

inline std::string shown(const json::Value* v) {
  return v ? json::to_string(*v) : std::string("(none)");
}

inline const json::Array& array_of(const json::Value* v) {
  static const json::Array kEmpty;
  return v && v->is_array() ? *v->if_array() : kEmpty;
}

// The reader of a file by its extension.
inline Result<document::DocxDocument> read_ours(const std::filesystem::path& file) {
  const std::string bytes = test_support::read_file(file);
  if (file.extension() == ".odt") return odf::parse_odt_bytes(bytes, file.filename().string());
  return parse_docx_bytes(bytes);
}

}  // namespace tavro::docx::interop
