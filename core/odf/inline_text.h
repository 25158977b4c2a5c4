// Writing text into OpenDocument bodies: what XML can hold, and white space
// in the form that survives a consumer that collapses it. Shared by the
// text-document and presentation writers.
#pragma once

#include <string>
#include <string_view>

namespace tavro::odf {

// Text that XML 1.0 can hold: valid UTF-8 without the C0 controls other than
// tab, line feed and carriage return, escaped.
std::string xml_text(std::string_view text);

// Writes run text so that a consumer that collapses white space gets it back:
// a space at the start of the paragraph, after another space or a tab or line
// break, or at the very end becomes text:s; tabs and line breaks become their
// elements.
class InlineWriter {
 public:
  explicit InlineWriter(std::string& out) : out_(out) {}

  // `last_piece`: nothing of the paragraph follows this text.
  void text(std::string_view raw, bool last_piece);

  // Markup between pieces of text (span tags) does not change the boundary.
  void markup(std::string_view tag) { out_ += tag; }

 private:
  void flush_spaces();

  std::string& out_;
  bool boundary_ = true;  // paragraph start
  size_t pending_spaces_ = 0;
};

// One paragraph's content made of a single text.
std::string inline_text(std::string_view text);

// The namespaces that the content of a text document and of a presentation
// both declare on their root, each followed by a space.
inline constexpr std::string_view kBodyNamespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" ";

}  // namespace tavro::odf
