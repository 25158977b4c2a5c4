/*
 * Turns the five characters XML reserves into named entities, byte by byte; other bytes pass
 * unchanged, so UTF-8 text stays whole.
 */
#include "core/docx/docx.h"

namespace tavro::docx {

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace tavro::docx
