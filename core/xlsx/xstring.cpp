// _xHHHH_ escapes of cell texts, both ways.
#include "core/xlsx/xstring.h"

#include <array>

#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::xlsx {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code of an escape at `i` ("_x" four hex digits "_"), or -1.
int escape_at(std::string_view text, size_t i) {
  if (i + 7 > text.size() || text[i] != '_' || (text[i + 1] != 'x' && text[i + 1] != 'X') ||
      text[i + 6] != '_') {
    return -1;
  }
  int code = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = hex_value(text[k]);
    if (h < 0) return -1;
    code = code * 16 + h;
  }
  return code;
}

void append_escape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "_x";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
  out += '_';
}

}  // namespace

bool has_xstring_escape(std::string_view text) {
  for (size_t at = text.find('_'); at != std::string_view::npos; at = text.find('_', at + 1)) {
    if (escape_at(text, at) >= 0) return true;
  }
  return false;
}

std::string unescape_xstring(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const int code = escape_at(text, i);
    if (code < 0) {
      out += text[i++];
      continue;
    }
    i += 7;
    char32_t c = static_cast<char32_t>(code);
    if (code >= 0xD800 && code <= 0xDBFF) {
      const int low = escape_at(text, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((static_cast<char32_t>(code) - 0xD800) << 10) +
            (static_cast<char32_t>(low) - 0xDC00);
        i += 7;
      } else {
        c = kReplacementChar;
      }
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      c = kReplacementChar;
    }
    append_utf8(out, c);
  }
  return out;
}

namespace {

// Bytes that need a look: what XML escapes or cannot hold, the start of an
// escape, and every byte of a character beyond ASCII.
constexpr auto kCareBytes = [] {
  std::array<bool, 256> care{};
  for (int c = 0; c < 256; ++c) care[c] = (c < 0x20 && c != '\t' && c != '\n') || c >= 0x80;
  for (unsigned char c : std::string_view("&<>\"'_")) care[c] = true;
  return care;
}();

}  // namespace

void append_xstring(std::string& out, std::string_view text) {
  bool plain = true;
  for (char ch : text) {
    if (kCareBytes[static_cast<unsigned char>(ch)]) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += text;
    return;
  }
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = utf8_lossy(text);
    text = repaired;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n') {
      append_escape(out, c);
    } else if (c == 0xEF && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      append_escape(out, static_cast<unsigned char>(text[i + 2]) == 0xBE ? 0xFFFE : 0xFFFF);
      i += 2;
    } else if (c == '_' && escape_at(text, i) >= 0) {
      out += "_x005F_";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string runs_text(std::string_view runs) {
  std::string text;
  xml::Reader reader(runs);
  int in_text = 0, phonetic = 0;
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    if (ev->kind == xml::EventKind::kStart && ev->local_name() == "t")
      ++in_text;
    else if (ev->kind == xml::EventKind::kEnd && ev->local_name() == "t")
      --in_text;
    else if (ev->kind == xml::EventKind::kStart && ev->local_name() == "rPh")
      ++phonetic;
    else if (ev->kind == xml::EventKind::kEnd && ev->local_name() == "rPh")
      --phonetic;
    else if (ev->kind == xml::EventKind::kText && in_text > 0 && phonetic <= 0)
      (void)xml::unescape_append(ev->raw, text);
  }
  return has_xstring_escape(text) ? unescape_xstring(text) : text;
}

}  // namespace tavro::xlsx
