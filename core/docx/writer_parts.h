// Shared between the package writer and the main document writer of the
// docx module; private to it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/document/model.h"

namespace tavro::docx {

// What the package writer prepares for the main document.
struct BodyLinks {
  std::map<std::string, uint64_t, std::less<>> footnote_numbers;  // id or alias -> number
  std::map<std::string, std::string, std::less<>> hyperlinks;     // trimmed target -> rIdLink{k}
  std::map<size_t, std::string> pictures;                         // block position -> rIdMedia{m}
};

// The text of word/document.xml.
std::string build_document_xml(const DocxExportPayload& payload, const BodyLinks& links);

}  // namespace tavro::docx
