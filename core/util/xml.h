// XML pull tokenizer over a text held by the caller.
//
// Every format reader walks its parts with this. It hands out events one at a
// time as views into the input (nothing is copied), checks that end tags match
// their start tags and otherwise stays out of the way: text is not trimmed,
// `<a/>` is one kEmpty event, names are not validated, bytes that are not valid
// UTF-8 pass through untouched.
//
// It never processes a DTD and never expands an entity: a doctype is one
// skippable event, and unescape() knows only the five predefined entities and
// character references, so external entities and entity bombs cannot happen.
//
// It does not own namespaces (names are compared as written or by local name),
// encodings other than UTF-8, or building trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace tavro::xml {

// Open elements at one time; one more start tag is refused with
// "XML nesting limit exceeded". Bounds the name stack at 16 MB.
inline constexpr size_t kMaxDepth = 1'000'000;

enum class EventKind : uint8_t {
  kStart,    // <name attrs>
  kEmpty,    // <name attrs/>
  kEnd,      // </name>
  kText,     // character data between two pieces of markup, raw
  kCData,    // <![CDATA[...]]>
  kComment,  // <!--...-->
  kPi,       // <?target ...?>
  kDecl,     // <?xml ...?>
  kDocType,  // <!DOCTYPE ...>
  kEof,
};

// Part after the first ':', or the whole name when it has no prefix.
std::string_view local_name(std::string_view qname);
// Part before the first ':', empty when there is none.
std::string_view prefix(std::string_view qname);

struct Attribute {
  std::string_view qname;
  std::string_view raw_value;  // between the quotes, references not resolved
  std::string_view local_name() const { return xml::local_name(qname); }
};

// Lazy walk over the attributes of one tag, in document order, duplicates
// kept. A malformed attribute comes back as one error item and the walk goes
// on after it, so a caller may skip it; the walk ends (nullopt) at the end of
// the tag or after a value whose closing quote is missing.
//   auto it = event.attributes();
//   for (auto a = it.next(); a; a = it.next()) { if (!*a) continue; ... }
class AttributeIterator {
 public:
  AttributeIterator() = default;
  // `body` is the tag text after the name; `offset` its position in the
  // document, for error texts.
  AttributeIterator(std::string_view body, size_t offset) : body_(body), offset_(offset) {}

  std::optional<Result<Attribute>> next();

 private:
  void skip_bad_attribute();

  std::string_view body_;
  size_t pos_ = 0;
  size_t offset_ = 0;
};

struct Event {
  EventKind kind = EventKind::kEof;
  // kStart, kEmpty, kEnd: the name as written ("w:p"); kPi: the target;
  // kDecl: "xml"; otherwise empty.
  std::string_view qname;
  // kText: the run as written; kCData, kComment: the content;
  // kStart, kEmpty: the tag text after the name (without a closing '/');
  // kPi, kDecl, kDocType: the content after the target or keyword, leading
  // white space skipped. Empty for kEnd and kEof.
  std::string_view raw;
  // Byte offset of the event's first character in the input.
  size_t offset = 0;

  std::string_view local_name() const { return xml::local_name(qname); }
  std::string_view prefix() const { return xml::prefix(qname); }
  // kStart, kEmpty and kDecl (version, encoding, standalone); empty otherwise.
  AttributeIterator attributes() const;
};

class Reader {
 public:
  // A UTF-8 byte order mark at the start is skipped; offsets still count it.
  explicit Reader(std::string_view text);
  // Continues a document whose elements `open` (outermost first) were opened
  // before `text`: their end tags in `text` match them. `text` starts at
  // markup or character data, never inside a tag; no byte order mark is
  // skipped.
  Reader(std::string_view text, std::vector<std::string_view> open);

  // The next event. After kEof it keeps returning kEof. Input that ends with
  // elements still open ends in kEof too (damaged files are read as far as
  // they go; depth() tells). An error is sticky: every later call returns it.
  Result<Event> next();

  size_t offset() const { return pos_; }
  size_t depth() const { return open_.size(); }
  // The elements open now, outermost first.
  const std::vector<std::string_view>& open_elements() const { return open_; }

 private:
  Result<Event> fail_at(std::string text, ErrorKind kind = ErrorKind::kDamaged);
  Result<Event> read_markup();
  Result<Event> read_start_tag(size_t start);
  Result<Event> read_end_tag(size_t start);
  Result<Event> read_bang(size_t start);
  Result<Event> read_doctype(size_t start);
  Result<Event> read_pi(size_t start);

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::optional<Error> error_;
};

// True when `raw` holds a reference that unescape() would have to resolve.
bool needs_unescape(std::string_view raw);

// Resolves &amp; &lt; &gt; &quot; &apos; and the character references &#N;
// and &#xH; (code points 1..0x10FFFF without surrogates, written as UTF-8).
// Any other name, a malformed or unterminated reference is an error.
Result<std::string> unescape(std::string_view raw);
// The same, appended to `out`; on error `out` is left as it was.
Status unescape_append(std::string_view raw, std::string& out);

// The same for the text of an element that a reader keeps even though a
// reference in it does not resolve (an entity that only a DTD declares, a
// character reference to no character): every reference that resolves is
// written, each one that does not is left out, and a '&' that starts no
// reference at all stays as itself. The first reference left out comes back
// as it was written ("&custom;"), for the reader's warning.
std::optional<std::string> unescape_append_keeping(std::string_view raw, std::string& out);
// The note a reader makes, as read damage, of the first reference it left
// out of the text of `part`: "{part}: riferimento &e; non espanso ...".
void note_unexpanded_reference(std::string_view part, std::string_view reference);
// Text of `part` appended as unescape_append() does where it can be, else as
// unescape_append_keeping() does, noting the reference left out.
void append_text_noting(std::string_view part, std::string_view raw, std::string& out);

// The value of the first attribute of `event` with that local name whose value
// resolves; nothing when none does.
std::optional<std::string> resolved_attribute(const Event& event, std::string_view local);

// Calls `f(local_name, value)` for every attribute of `event` that parses and
// whose value resolves, in document order.
template <class F>
void for_each_resolved_attribute(const Event& event, F&& f) {
  auto it = event.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a) continue;
    auto value = unescape((*a)->raw_value);
    if (value) f((*a)->local_name(), *value);
  }
}

// Calls `f(event, attribute)` for every attribute of every start and empty
// tag of `text`, in document order, up to its end or its first error.
template <class F>
void for_each_tag_attribute(std::string_view text, F&& f) {
  Reader reader(text);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == EventKind::kEof) return;
    if (event->kind != EventKind::kStart && event->kind != EventKind::kEmpty) continue;
    auto it = event->attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (*a) f(*event, **a);
    }
  }
}

// Calls `f(start, element)` for every element of `text` that stands at
// `depth` (0 for the outermost ones; a text may hold several): its start tag
// and its whole text. Stops at the end of `text` or its first error.
template <class F>
void for_each_element_at(std::string_view text, size_t depth, F&& f) {
  Reader reader(text);
  size_t open = 0;
  std::optional<Event> start;
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == EventKind::kEof) return;
    if (event->kind == EventKind::kStart || event->kind == EventKind::kEmpty) {
      if (open == depth) start = *event;
      if (event->kind == EventKind::kStart) {
        ++open;
        continue;
      }
    } else if (event->kind == EventKind::kEnd) {
      if (open > 0) --open;
    } else {
      continue;
    }
    if (open == depth && start) {
      f(*start, text.substr(start->offset, reader.offset() - start->offset));
      start.reset();
    }
  }
}

// The text with the five predefined entities written for & < > " and ',
// fit for element content and attribute values alike. What XML 1.0 cannot
// hold at all is dropped: the control characters other than tab, line feed
// and carriage return, and U+FFFE and U+FFFF. Every writer escapes through
// here, so valid text is written the same everywhere and no text breaks a part.
std::string escape(std::string_view text);
// The same, appended to `out`.
void append_escaped(std::string& out, std::string_view text);

// --- Parts as they come from a package ------------------------------------------------

// A part written in UTF-16 (with its byte order mark, either byte order) is
// turned into UTF-8 in place; any other text is left as it is. The error
// names the byte where the UTF-16 breaks.
Status decode_to_utf8(std::string& text);

// When the text's root element is not closed at its end (the part breaks
// off), what is wrong, naming the root; nullopt for a closed root or a text
// without any element. Looks only at the start and the end of the text.
std::optional<std::string> cut_short(std::string_view text);

// Notes (see read_notes.h) a part that breaks off: "{part}: {cut_short};
// {what_was_read}". True when it did.
bool note_if_cut_short(std::string_view part, std::string_view text,
                       std::string_view what_was_read);

}  // namespace tavro::xml
