// HTML that a model wrote, cut down to what the editor's document model
// holds. Tags outside the allow-list are dropped with their markup (their
// text stays), except the ones whose content is code or hidden text, which
// go whole. Attributes outside the allow-list are dropped, so no event
// handler or inline style survives; link targets keep only safe schemes.
// The assistant's Markdown reply goes through the same allow-list, with its
// code and its plain text left as written.
#include "core/vorla/vorla.h"

#include <array>

#include "core/util/unicode.h"

namespace tavro::vorla {

namespace {

constexpr std::array<std::string_view, 33> kAllowedTags = {
    "a",    "b",      "blockquote", "br",  "code",  "del",   "em",   "h1", "h2",    "h3",  "h4",
    "h5",   "h6",     "hr",         "i",   "ins",   "li",    "mark", "ol", "p",     "pre", "s",
    "span", "strong", "sub",        "sup", "table", "tbody", "td",   "th", "thead", "tr",  "ul"};
// Their content is dropped along with them.
constexpr std::array<std::string_view, 12> kDroppedWithContent = {
    "script",   "style",    "iframe", "object", "embed", "template",
    "noscript", "textarea", "title",  "svg",    "math",  "frameset"};
constexpr std::array<std::string_view, 1> kVoidTags = {"br"};

bool one_of(std::string_view name, auto const& list) {
  for (auto item : list) {
    if (item == name) return true;
  }
  return false;
}

bool allowed_attribute(std::string_view tag, std::string_view name) {
  if (tag == "a") return name == "href" || name == "title";
  if (tag == "td" || tag == "th") return name == "colspan" || name == "rowspan";
  if (tag == "ol") return name == "start";
  if (tag == "mark") return name == "data-color";
  return false;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == ':';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Decodes the character references that could hide a scheme (&#106; and
// the like), then removes control characters and white space, which
// browsers ignore inside a scheme.
std::string scheme_probe(std::string_view url) {
  std::string out;
  for (size_t i = 0; i < url.size() && out.size() < 32; ++i) {
    char c = url[i];
    if (c == '&' && i + 1 < url.size() && url[i + 1] == '#') {
      size_t j = i + 2;
      bool hex = j < url.size() && (url[j] == 'x' || url[j] == 'X');
      if (hex) ++j;
      uint32_t value = 0;
      size_t digits = 0;
      while (j < url.size() && digits < 8) {
        char d = url[j];
        int v = d >= '0' && d <= '9'          ? d - '0'
                : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                              : -1;
        if (v < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        ++j;
        ++digits;
      }
      if (digits > 0) {
        if (j < url.size() && url[j] == ';') ++j;
        i = j - 1;
        if (value > 0x20 && value < 0x7F) out.push_back(static_cast<char>(value));
        continue;
      }
    } else if (c == '&') {
      // Named references: &colon; is a colon to a browser, &Tab; and
      // &NewLine; are ignored in a scheme like the characters they name. Any
      // other name stays as '&', which no scheme holds.
      size_t j = i + 1;
      while (j < url.size() && j - i <= 32 &&
             ((url[j] >= 'a' && url[j] <= 'z') || (url[j] >= 'A' && url[j] <= 'Z')))
        ++j;
      if (j < url.size() && url[j] == ';') {
        const std::string_view name = url.substr(i + 1, j - i - 1);
        if (name == "colon" || name == "Tab" || name == "NewLine") {
          if (name == "colon") out.push_back(':');
          i = j;
          continue;
        }
      }
    }
    if (static_cast<unsigned char>(c) <= 0x20) continue;
    out.push_back(c);
  }
  return ascii_lower(out);
}

bool safe_link(std::string_view url) {
  std::string probe = scheme_probe(url);
  auto colon = probe.find(':');
  auto cut = probe.find_first_of("/?#");
  if (colon == std::string::npos || (cut != std::string::npos && cut < colon))
    return true;  // relative
  std::string_view scheme = std::string_view(probe).substr(0, colon);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void append_attribute_value(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
}

struct Tag {
  std::string name;  // lower case
  bool closing = false;
  std::vector<std::pair<std::string, std::string>> attributes;
  size_t end = 0;  // index after '>'
};

// Reads a tag starting at '<' + a letter or '/'; nullopt when it never closes.
std::optional<Tag> read_tag(std::string_view html, size_t at) {
  Tag tag;
  size_t i = at + 1;
  if (i < html.size() && html[i] == '/') {
    tag.closing = true;
    ++i;
  }
  size_t name_start = i;
  while (i < html.size() && is_name_char(html[i])) ++i;
  tag.name = ascii_lower(html.substr(name_start, i - name_start));
  for (;;) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) return std::nullopt;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    size_t attr_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '>' && html[i] != '=' &&
           html[i] != '/')
      ++i;
    std::string name = ascii_lower(html.substr(attr_start, i - attr_start));
    if (name.empty()) ++i;  // a stray character such as a quote
    while (i < html.size() && is_space(html[i])) ++i;
    std::string value;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        char quote = html[i++];
        size_t close = html.find(quote, i);
        if (close == std::string_view::npos) return std::nullopt;
        value = std::string(html.substr(i, close - i));
        i = close + 1;
      } else {
        size_t value_start = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
        value = std::string(html.substr(value_start, i - value_start));
      }
    }
    if (!name.empty()) tag.attributes.emplace_back(std::move(name), std::move(value));
  }
}

// Where the content of an element dropped with it ends: after its end tag,
// or at the end of the text.
// Searched in place, without a copy of the rest: a reply of many such
// elements costs its length, not its length squared.
size_t after_dropped_content(std::string_view text, size_t at, std::string_view name) {
  for (size_t end = text.find("</", at); end != std::string_view::npos;
       end = text.find("</", end + 2)) {
    if (ascii_lower(text.substr(end + 2, name.size())) != name) continue;
    const size_t close = text.find('>', end);
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  return text.size();
}

// A tag of the allow-list as it is written back (with its allowed attributes
// only); nothing for any other tag.
void append_allowed_tag(std::string& out, const Tag& tag) {
  if (!one_of(tag.name, kAllowedTags)) return;
  if (tag.closing) {
    if (!one_of(tag.name, kVoidTags)) out += "</" + tag.name + ">";
    return;
  }
  out += "<" + tag.name;
  for (const auto& [name, value] : tag.attributes) {
    if (!allowed_attribute(tag.name, name)) continue;
    if (name == "href" && !safe_link(value)) continue;
    out += " " + name + "=\"";
    append_attribute_value(out, value);
    out += "\"";
  }
  if (tag.name == "a") out += " rel=\"noopener noreferrer\"";
  out += ">";
}

}  // namespace

std::string sanitize_model_html(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c != '<') {
      if (c == '>') {
        out += "&gt;";
      } else {
        out.push_back(c);
      }
      ++i;
      continue;
    }
    if (html.substr(i).starts_with("<!--")) {
      size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const char next = i + 1 < html.size() ? html[i + 1] : '\0';
    const bool tag_start = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                           next == '/' || next == '!' || next == '?';
    if (!tag_start) {
      out += "&lt;";
      ++i;
      continue;
    }
    if (next == '!' || next == '?') {  // doctype, CDATA, processing instruction
      size_t end = html.find('>', i);
      i = end == std::string_view::npos ? html.size() : end + 1;
      continue;
    }
    auto tag = read_tag(html, i);
    if (!tag) break;  // an unclosed tag ends the fragment
    i = tag->end;
    if (one_of(tag->name, kDroppedWithContent)) {
      if (!tag->closing) i = after_dropped_content(html, i, tag->name);
      continue;
    }
    append_allowed_tag(out, *tag);
  }
  return out;
}

// --- Markdown ----------------------------------------------------------------------------
//
// The reply is Markdown whose raw HTML the front end's renderer passes on, so
// its tags go through the same allow-list. Everything else is left as it was
// written: a '<' that opens no tag, '>' (a quotation), code spans and fenced
// code blocks (whose content the renderer shows as text), links. What follows
// is about telling, conservatively, where the renderer would see code: text
// is exempt from the allow-list only where the renderer cannot take it for
// HTML, judged on the text as it is written out.

namespace {

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// A Markdown link target is read with its backslash escapes and character
// references resolved, so the scheme is judged the same way.
bool safe_markdown_link(std::string_view target) {
  // No colon, written or as a reference: a relative target.
  if (target.find_first_of(":&") == std::string_view::npos) return true;
  std::string unescaped;
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '\\' && i + 1 < target.size() && is_ascii_punctuation(target[i + 1])) ++i;
    unescaped.push_back(target[i]);
  }
  return safe_link(unescaped);
}

size_t run_length(std::string_view text, size_t at, char c) {
  size_t end = at;
  while (end < text.size() && text[end] == c) ++end;
  return end - at;
}

size_t line_end(std::string_view text, size_t at) {
  const size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end;
}

// The start of a line with the markers of quotations and list items (and
// the blanks around them) taken away.
std::string_view after_container_markers(std::string_view line) {
  for (;;) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    line.remove_prefix(i);
    if (line.starts_with('>')) {
      line.remove_prefix(1);
      continue;
    }
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') &&
        (line[1] == ' ' || line[1] == '\t')) {
      line.remove_prefix(2);
      continue;
    }
    size_t digits = 0;
    while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9')
      ++digits;
    if (digits > 0 && digits + 1 < line.size() && (line[digits] == '.' || line[digits] == ')') &&
        (line[digits + 1] == ' ' || line[digits + 1] == '\t')) {
      line.remove_prefix(digits + 2);
      continue;
    }
    return line;
  }
}

// A line that closes a fence of `count` `fence` characters: up to three
// spaces, at least as many of them, then only blanks.
bool closes_fence(std::string_view line, char fence, size_t count) {
  size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  const size_t run = run_length(line, i, fence);
  if (run < count) return false;
  for (size_t k = i + run; k < line.size(); ++k) {
    if (line[k] != ' ' && line[k] != '\t' && line[k] != '\r') return false;
  }
  return true;
}

// A link target's scheme, however its letters are written as references, is
// within its first bytes; a target is judged by these alone.
constexpr size_t kSchemeBytes = 192;
// How far a link whose target stays is read, to see whether its backticks
// could pair with others: a reply of many brackets costs its length times
// this at most, and only until the first such doubt.
constexpr size_t kLinkScanBytes = 512;

// The first bytes of the target that starts after `at` (blanks and one line
// break skipped, an opening '<' left out), up to its end where that comes first.
std::string_view target_start(std::string_view text, size_t at, bool parenthesised) {
  size_t i = at;
  bool newline = false;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || (text[i] == '\n' && !newline))) {
    if (text[i] == '\n') newline = true;
    ++i;
  }
  const bool angled = i < text.size() && text[i] == '<';
  if (angled) ++i;
  size_t end = i;
  while (end < text.size() && end - i < kSchemeBytes) {
    const char c = text[end];
    if (angled ? c == '>' || c == '\n' : static_cast<unsigned char>(c) <= 0x20) break;
    if (!angled && parenthesised && c == ')') break;
    ++end;
  }
  return text.substr(i, end - i);
}

// A link's "(target "title")" after "](", read no further than `limit`: a
// link (its target, and its end after ')'), no link (the target as far as
// it goes), or cut at the limit before either was clear.
struct LinkTail {
  enum class Kind : uint8_t { kLink, kNone, kCut } kind = Kind::kNone;
  std::string_view target;
  size_t target_end = 0;
  size_t end = 0;  // kLink: after ')'
};
LinkTail read_link_tail(std::string_view whole, size_t open, size_t limit) {
  const std::string_view text = whole.substr(0, std::min(limit, whole.size()));
  LinkTail tail;
  auto ran_out = [&] {
    tail.kind = text.size() < whole.size() ? LinkTail::Kind::kCut : LinkTail::Kind::kNone;
    return tail;
  };
  size_t i = open + 1;
  auto skip_blanks = [&] {
    bool newline = false;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               (text[i] == '\n' && !newline))) {
      if (text[i] == '\n') newline = true;
      ++i;
    }
  };
  skip_blanks();
  const size_t begin = i;
  if (i < text.size() && text[i] == '<') {
    const size_t close = text.find_first_of(">\n", i + 1);
    tail.target = text.substr(i + 1, close == std::string_view::npos ? close : close - i - 1);
    tail.target_end = close == std::string_view::npos ? text.size() : close + 1;
    if (close == std::string_view::npos) return ran_out();
    if (text[close] != '>') return tail;
    i = close + 1;
  } else {
    int depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\\' && i + 1 < text.size()) {
        i += 2;
        continue;
      }
      if (static_cast<unsigned char>(c) <= 0x20) break;
      if (c == '(') ++depth;
      if (c == ')' && depth-- == 0) break;
      ++i;
    }
    tail.target = text.substr(begin, i - begin);
    tail.target_end = i;
  }
  skip_blanks();
  if (i < text.size() && (text[i] == '"' || text[i] == '\'' || text[i] == '(')) {
    const char close_quote = text[i] == '(' ? ')' : text[i];
    const size_t close = text.find(close_quote, i + 1);
    if (close == std::string_view::npos) return ran_out();
    i = close + 1;
    skip_blanks();
  }
  if (i >= text.size()) return ran_out();
  if (text[i] != ')') return tail;
  tail.kind = LinkTail::Kind::kLink;
  tail.end = i + 1;
  return tail;
}

// The target of a link reference definition after "]:", as a span of the
// text, read no further than `limit`.
std::pair<size_t, size_t> definition_target(std::string_view text, size_t colon, size_t limit) {
  limit = std::min(limit, text.size());
  size_t i = colon + 1;
  bool newline = false;
  while (i < limit &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || (text[i] == '\n' && !newline))) {
    if (text[i] == '\n') newline = true;
    ++i;
  }
  size_t end = i;
  while (end<limit&& static_cast<unsigned char>(text[end])> 0x20) ++end;
  return {i, end};
}

// An autolink "<scheme:...>" or "<name@host>" at `at`: its end (after '>').
std::optional<size_t> autolink_end(std::string_view text, size_t at) {
  const size_t i = at + 1;
  // Neither form holds a blank, a control character or '<'.
  size_t close = i;
  while (close < text.size() && static_cast<unsigned char>(text[close]) > 0x20 &&
         text[close] != '<' && text[close] != '>')
    ++close;
  if (close >= text.size() || text[close] != '>') return std::nullopt;
  const std::string_view inner = text.substr(i, close - i);
  if (inner.empty()) return std::nullopt;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // An address: scheme, ':', then no blank, '<' or '>'.
  size_t colon = 0;
  while (colon < inner.size() &&
         (alpha(inner[colon]) || (colon > 0 && (digit(inner[colon]) || inner[colon] == '+' ||
                                                inner[colon] == '.' || inner[colon] == '-'))))
    ++colon;
  if (colon >= 2 && colon <= 32 && colon < inner.size() && inner[colon] == ':') return close + 1;
  // A mail address.
  const size_t at_sign = inner.find('@');
  if (at_sign == std::string_view::npos || at_sign == 0 || at_sign + 1 >= inner.size())
    return std::nullopt;
  constexpr std::string_view kLocalExtra = ".!#$%&'*+/=?^_`{|}~-";
  for (size_t k = 0; k < at_sign; ++k) {
    const char c = inner[k];
    if (!alpha(c) && !digit(c) && kLocalExtra.find(c) == std::string_view::npos)
      return std::nullopt;
  }
  for (size_t k = at_sign + 1; k < inner.size(); ++k) {
    const char c = inner[k];
    if (!alpha(c) && !digit(c) && c != '-' && c != '.') return std::nullopt;
  }
  return close + 1;
}

class MarkdownSanitizer {
 public:
  explicit MarkdownSanitizer(std::string_view text) : text_(text), last_close_(text.rfind('>')) {
    out_.reserve(text.size());
  }

  std::string run() {
    while (i_ < text_.size()) step();
    return std::move(out_);
  }

 private:
  // The line being written, from its start.
  std::string_view current_line() const { return std::string_view(out_).substr(line_begin_); }
  bool at_line_start() const { return out_.size() == line_begin_; }
  // The end of the line i_ is on, found once per line.
  size_t this_line_end() {
    if (line_end_ == std::string_view::npos || line_end_ < i_) line_end_ = line_end(text_, i_);
    return line_end_;
  }
  // No ':' and no '&' (which could write one) where the target after i_
  // could start its scheme: relative, without reading it. The next such
  // character is found once for every stretch of the text.
  bool target_plainly_relative() {
    const size_t from = i_ + 1;
    if (from >= text_.size() || text_[from] == ' ' || text_[from] == '\t' || text_[from] == '\n' ||
        text_[from] == '\r')
      return false;
    if (next_mark_ == std::string_view::npos || next_mark_ < from) {
      next_mark_ = text_.find_first_of(":&", from);
      if (next_mark_ == std::string_view::npos) next_mark_ = text_.size();
    }
    return next_mark_ > from + kSchemeBytes;
  }
  // The first character of the line written so far after the markers of
  // quotations and list items; '\0' while there are only markers. Once it is
  // plainly no part of a marker it is kept, so a long line is read once.
  char line_lead() {
    if (lead_line_ != line_begin_) {
      lead_line_ = line_begin_;
      marks_end_ = line_begin_;
      lead_ = '\0';
    }
    if (lead_ != '\0') return lead_;
    const std::string_view rest =
        after_container_markers(std::string_view(out_).substr(marks_end_));
    marks_end_ = out_.size() - rest.size();
    if (rest.empty()) return '\0';
    // Digits, or a list mark without its blank yet, may still become a marker.
    const bool may_grow =
        rest.size() <= 10 && (rest.find_first_not_of("0123456789") == std::string_view::npos ||
                              rest == "-" || rest == "*" || rest == "+" ||
                              ((rest.back() == '.' || rest.back() == ')') &&
                               rest.find_first_not_of("0123456789") == rest.size() - 1));
    if (!may_grow) lead_ = rest.front();
    return rest.front();
  }
  // Nothing but the markers of quotations and list items written on this line yet.
  bool line_opens_here() { return line_lead() == '\0'; }
  // Whether the renderer could be inside raw HTML here: a line of this block
  // that begins with '<' (the current one included), a <pre> not yet closed,
  // or the rest of the line that closed one.
  bool maybe_raw_html() { return html_block_ || pre_open_ || line_raw_ || line_lead() == '<'; }
  bool code_exempt() { return !maybe_raw_html() && !backticks_unsure_; }

  void newline() {
    const std::string_view line = current_line();
    bool blank = true;
    for (char c : line) blank = blank && (c == ' ' || c == '\t' || c == '\r');
    if (blank) {
      html_block_ = false;
      backticks_unsure_ = false;
    } else if (line_lead() == '<') {
      html_block_ = true;
    }
    line_raw_ = false;
    out_.push_back('\n');
    line_begin_ = out_.size();
    ++i_;
  }

  void step() {
    const char c = text_[i_];
    if (at_line_start() && (c == '`' || c == '~') && fence()) return;
    switch (c) {
      case '\n': newline(); return;
      case '`': backticks(); return;
      case '<': angle(); return;
      case ']': bracket(); return;
      default: out_.push_back(c); ++i_;
    }
  }

  // A fenced code block opened at the start of a written line, outside raw
  // HTML: copied as it is, through its closing line.
  bool fence() {
    const char c = text_[i_];
    const size_t count = run_length(text_, i_, c);
    if (count < 3 || maybe_raw_html()) return false;
    const size_t first_end = line_end(text_, i_);
    if (c == '`' &&
        text_.substr(i_ + count, first_end - i_ - count).find('`') != std::string_view::npos)
      return false;  // no fence: an info string holds no backtick
    size_t end = first_end;
    while (end < text_.size()) {
      const size_t next = end + 1;
      const size_t next_end = line_end(text_, next);
      end = next_end;
      if (closes_fence(text_.substr(next, next_end - next), c, count)) break;
    }
    out_.append(text_.substr(i_, end - i_));
    if (const size_t last = out_.rfind('\n'); last != std::string::npos && last >= line_begin_)
      line_begin_ = last + 1;
    i_ = end;
    backticks_unsure_ = false;
    return true;
  }

  // A code span on one line is copied as it is when the renderer can only
  // read it as one; otherwise its backticks are text and what is between
  // them goes through the allow-list, and so does every later span of the
  // block, since the renderer may pair those backticks otherwise.
  void backticks() {
    const size_t count = run_length(text_, i_, '`');
    size_t escapes = 0;
    while (escapes < out_.size() && out_[out_.size() - 1 - escapes] == '\\') ++escapes;
    // What was left out before this run could join it to the backtick that
    // closed the span written before.
    if (out_.size() == span_end_) out_.push_back(' ');
    // The closing run is looked for only where the span could be spared, so
    // a block of unpaired runs costs its length.
    std::optional<size_t> close;
    if (escapes % 2 == 0 && code_exempt() && (out_.empty() || out_.back() != '`')) {
      const size_t end = this_line_end();
      for (size_t k = i_ + count; k < end;) {
        const size_t run = run_length(text_, k, '`');
        if (run == 0) {
          ++k;
          continue;
        }
        if (run == count) {
          close = k;
          break;
        }
        k += run;
      }
    }
    // A '|' could cut the span into two cells of a table.
    if (close &&
        text_.substr(i_ + count, *close - i_ - count).find('|') == std::string_view::npos) {
      out_.append(text_.substr(i_, *close + count - i_));
      i_ = *close + count;
      span_end_ = out_.size();
      return;
    }
    backticks_unsure_ = true;
    out_.append(text_.substr(i_, count));
    i_ += count;
  }

  void angle() {
    const std::string_view rest = text_.substr(i_);
    if (auto end = autolink_end(text_, i_)) {
      const std::string_view link = text_.substr(i_ + 1, *end - i_ - 2);
      if (link.find('@') != std::string_view::npos && link.find(':') == std::string_view::npos) {
        out_.append(text_.substr(i_, *end - i_));  // a mail address
      } else if (safe_link(link)) {
        out_.append(text_.substr(i_, *end - i_));
      }
      i_ = *end;
      return;
    }
    const char next = rest.size() > 1 ? rest[1] : '\0';
    if (rest.starts_with("<!--")) {
      // Once no end is found, none is found from any later place either.
      const size_t end =
          i_ >= no_comment_end_from_ ? std::string_view::npos : text_.find("-->", i_ + 4);
      if (end == std::string_view::npos) {
        no_comment_end_from_ = std::min(no_comment_end_from_, i_);
        return literal_angle();
      }
      i_ = end + 3;
      return;
    }
    if (next == '!' || next == '?') {  // doctype, CDATA, processing instruction
      if (last_close_ == std::string_view::npos || i_ > last_close_) return literal_angle();
      const size_t end = text_.find('>', i_);
      i_ = end + 1;
      return;
    }
    const bool tag_start =
        (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/';
    if (!tag_start) {
      out_.push_back('<');
      ++i_;
      return;
    }
    // With no '>' left, no tag can close: nothing to read on for.
    if (last_close_ == std::string_view::npos || i_ > last_close_) return literal_angle();
    auto tag = read_tag(text_, i_);
    if (!tag) return literal_angle();
    i_ = tag->end;
    if (one_of(tag->name, kDroppedWithContent)) {
      if (!tag->closing) i_ = after_dropped_content(text_, i_, tag->name);
      return;
    }
    const size_t before = out_.size();
    append_allowed_tag(out_, *tag);
    if (out_.size() == before || tag->name != "pre") return;
    if (!tag->closing) {
      pre_open_ = true;
    } else if (pre_open_) {
      // The renderer's raw block ends with this line, not at this tag.
      pre_open_ = false;
      line_raw_ = true;
    }
  }

  // A '<' that opens nothing here. Where the renderer may pass the line on as
  // raw HTML, the browser could still close it with a later '>', so it is
  // written as a reference, which shows the same.
  void literal_angle() {
    out_ += maybe_raw_html() || line_opens_here() ? "&lt;" : "<";
    ++i_;
  }

  // After a link's text: a target with another scheme than http, https or
  // mailto is left out, with its title; so is the target of a definition. A
  // target that stays is read on as text: whether the renderer makes a link
  // of it depends on more than this spot, so nothing in it is exempt, and its
  // backticks (no code span to the renderer when it is a link) make the
  // block's spans unsure.
  void bracket() {
    out_.push_back(']');
    ++i_;
    if (i_ < text_.size() && text_[i_] == '(') {
      if (!target_plainly_relative() && !safe_markdown_link(target_start(text_, i_ + 1, true))) {
        // Read whole, then left out whole, link or not: what is skipped is
        // never read again.
        const LinkTail tail = read_link_tail(text_, i_, text_.size());
        i_ = tail.kind == LinkTail::Kind::kLink ? tail.end : tail.target_end;
        return;
      }
      if (backticks_unsure_) return;
      const LinkTail tail = read_link_tail(text_, i_, i_ + kLinkScanBytes);
      if (tail.kind == LinkTail::Kind::kCut ||
          (tail.kind == LinkTail::Kind::kLink &&
           text_.substr(i_, tail.end - i_).find('`') != std::string_view::npos)) {
        backticks_unsure_ = true;
      }
    } else if (i_ < text_.size() && text_[i_] == ':') {
      if (!safe_markdown_link(target_start(text_, i_ + 1, false))) {
        auto [begin, end] = definition_target(text_, i_, text_.size());
        out_.append(text_.substr(i_, begin - i_));
        i_ = end;
        return;
      }
      if (backticks_unsure_) return;
      auto [begin, end] = definition_target(text_, i_, i_ + kLinkScanBytes);
      if (text_.substr(begin, end - begin).find('`') != std::string_view::npos ||
          (end < text_.size() && static_cast<unsigned char>(text_[end]) > 0x20)) {
        backticks_unsure_ = true;
      }
    }
  }

  std::string_view text_;
  size_t last_close_;                                    // the last '>' of the text (npos: none)
  size_t line_end_ = std::string_view::npos;             // see this_line_end()
  size_t next_mark_ = std::string_view::npos;            // see target_plainly_relative()
  size_t no_comment_end_from_ = std::string_view::npos;  // no "-->" after this
  size_t i_ = 0;
  std::string out_;
  size_t line_begin_ = 0;          // where the line being written starts in out_
  size_t lead_line_ = SIZE_MAX;    // the line line_lead() last read, by its start
  size_t marks_end_ = 0;           // where that line's markers end, as far as read
  char lead_ = '\0';               // its first character after them, once certain
  size_t span_end_ = SIZE_MAX;     // where the last code span copied as it is ends in out_
  bool html_block_ = false;        // a line of this block began with '<'
  bool pre_open_ = false;          // a <pre> written and not yet closed
  bool line_raw_ = false;          // the rest of this line belongs to raw HTML
  bool backticks_unsure_ = false;  // a backtick run of this block left unpaired
};

}  // namespace

std::string sanitize_model_markdown(std::string_view markdown) {
  return MarkdownSanitizer(markdown).run();
}

}  // namespace tavro::vorla
