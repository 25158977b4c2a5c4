#include "core/odf/inline_text.h"

#include "core/odf/odf.h"
#include "core/util/unicode.h"

namespace tavro::odf {

std::string xml_text(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string kept;
  kept.reserve(valid.size());
  for (char c : valid) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    kept += c;
  }
  return xml_escape(kept);
}

void InlineWriter::text(std::string_view raw, bool last_piece) {
  const std::string escaped = xml_text(raw);
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == ' ') {
      const bool at_end = last_piece && escaped.find_first_not_of(' ', i) == std::string::npos;
      if (boundary_ || at_end) {
        ++pending_spaces_;
      } else {
        out_ += ' ';
        boundary_ = true;
      }
      continue;
    }
    flush_spaces();
    if (c == '\t') {
      out_ += "<text:tab/>";
      boundary_ = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') ++i;
      out_ += "<text:line-break/>";
      boundary_ = true;
    } else {
      out_ += c;
      boundary_ = false;
    }
  }
  flush_spaces();
}

void InlineWriter::flush_spaces() {
  if (pending_spaces_ == 1) out_ += "<text:s/>";
  if (pending_spaces_ > 1) out_ += "<text:s text:c=\"" + std::to_string(pending_spaces_) + "\"/>";
  if (pending_spaces_ > 0) boundary_ = true;
  pending_spaces_ = 0;
}

std::string inline_text(std::string_view text) {
  std::string out;
  InlineWriter writer(out);
  writer.text(text, true);
  return out;
}

}  // namespace tavro::odf
