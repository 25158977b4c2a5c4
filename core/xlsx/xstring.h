// The escapes of the package's string type inside the XLSX module: a
// character XML cannot hold (a control character, a carriage return, which
// XML reads as a line feed) is written as _xHHHH_ with its UTF-16 code, and
// an underscore that would start such an escape as _x005F_.
#pragma once

#include <string>
#include <string_view>

namespace tavro::xlsx {

// Whether `text` holds an escape to resolve (cheap; most texts hold none).
bool has_xstring_escape(std::string_view text);
// The text with every escape resolved; a lone surrogate becomes U+FFFD.
std::string unescape_xstring(std::string_view text);
// Appends `text` with what XML cannot hold escaped so, and the XML escapes of
// & < > " ' on top.
void append_xstring(std::string& out, std::string_view text);

// The text of a string item's runs as written (what stands inside <si> or
// <is>): every <t> in order but a phonetic run's (<rPh>), escapes resolved,
// as a cell that holds the item shows it.
std::string runs_text(std::string_view runs);

}  // namespace tavro::xlsx
