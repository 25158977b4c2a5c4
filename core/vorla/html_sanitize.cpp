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
size_t after_dropped_content(std::string_view text, size_t at, std::string_view name) {
  const std::string lower = ascii_lower(text.substr(at));
  const size_t end = lower.find("</" + std::string(name));
  if (end == std::string::npos) return text.size();
  const size_t close = text.find('>', at + end);
  return close == std::string_view::npos ? text.size() : close + 1;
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

// Where a link's "(target "title")" after "](" ends (after its ')'), and its
// target; nothing when the text there is no link target.
struct LinkTail {
  std::string_view target;
  size_t end = 0;
};
std::optional<LinkTail> read_link_tail(std::string_view text, size_t open) {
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
  LinkTail tail;
  const size_t begin = i;
  if (i < text.size() && text[i] == '<') {
    const size_t close = text.find_first_of(">\n", i + 1);
    if (close == std::string_view::npos || text[close] != '>') return std::nullopt;
    tail.target = text.substr(i + 1, close - i - 1);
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
  }
  skip_blanks();
  if (i < text.size() && (text[i] == '"' || text[i] == '\'' || text[i] == '(')) {
    const char close_quote = text[i] == '(' ? ')' : text[i];
    const size_t close = text.find(close_quote, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    i = close + 1;
    skip_blanks();
  }
  if (i >= text.size() || text[i] != ')') return std::nullopt;
  tail.end = i + 1;
  return tail;
}

// The target of a link reference definition after "]:", as a span of the text.
std::pair<size_t, size_t> definition_target(std::string_view text, size_t colon) {
  size_t i = colon + 1;
  bool newline = false;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || (text[i] == '\n' && !newline))) {
    if (text[i] == '\n') newline = true;
    ++i;
  }
  size_t end = i;
  while (end < text.size() && static_cast<unsigned char>(text[end]) > 0x20) ++end;
  return {i, end};
}

// An autolink "<scheme:...>" or "<name@host>" at `at`: its end (after '>').
std::optional<size_t> autolink_end(std::string_view text, size_t at) {
  size_t i = at + 1;
  const size_t close = text.find('>', i);
  if (close == std::string_view::npos) return std::nullopt;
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
  if (colon >= 2 && colon <= 32 && colon < inner.size() && inner[colon] == ':') {
    bool clean = true;
    for (char c : inner) clean = clean && static_cast<unsigned char>(c) > 0x20 && c != '<';
    if (clean) return close + 1;
  }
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
  explicit MarkdownSanitizer(std::string_view text) : text_(text) { out_.reserve(text.size()); }

  std::string run() {
    while (i_ < text_.size()) step();
    return std::move(out_);
  }

 private:
  // The line being written, from its start.
  std::string_view current_line() const { return std::string_view(out_).substr(line_begin_); }
  bool at_line_start() const { return out_.size() == line_begin_; }
  // Nothing but the markers of quotations and list items written on this line yet.
  bool line_opens_here() const { return after_container_markers(current_line()).empty(); }
  // Whether the renderer could be inside raw HTML here: a line of this block
  // that begins with '<' (the current one included), a <pre> not yet closed,
  // or the rest of the line that closed one.
  bool maybe_raw_html() const {
    return html_block_ || pre_open_ || line_raw_ ||
           after_container_markers(current_line()).starts_with('<');
  }
  bool code_exempt() const { return !maybe_raw_html() && !backticks_unsure_; }

  void newline() {
    const std::string_view line = current_line();
    bool blank = true;
    for (char c : line) blank = blank && (c == ' ' || c == '\t' || c == '\r');
    if (blank) {
      html_block_ = false;
      backticks_unsure_ = false;
    } else if (after_container_markers(line).starts_with('<')) {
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
    const size_t end = line_end(text_, i_);
    std::optional<size_t> close;
    if (escapes % 2 == 0) {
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
    // What was left out before this run could join it to a backtick written
    // before; a '|' could cut the span into two cells of a table.
    if (out_.size() == span_end_) out_.push_back(' ');
    if (close && code_exempt() && (out_.empty() || out_.back() != '`') &&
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
      const size_t end = text_.find("-->", i_ + 4);
      if (end == std::string_view::npos) return literal_angle();
      i_ = end + 3;
      return;
    }
    if (next == '!' || next == '?') {  // doctype, CDATA, processing instruction
      const size_t end = text_.find('>', i_);
      if (end == std::string_view::npos) return literal_angle();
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
  // of it depends on more than this spot, so nothing in it is exempt.
  void bracket() {
    out_.push_back(']');
    ++i_;
    if (i_ < text_.size() && text_[i_] == '(') {
      if (auto tail = read_link_tail(text_, i_)) {
        if (!safe_markdown_link(tail->target)) {
          i_ = tail->end;
          return;
        }
        // Its backticks are no code span to the renderer when it is a link.
        if (text_.substr(i_, tail->end - i_).find('`') != std::string_view::npos)
          backticks_unsure_ = true;
      }
    } else if (i_ < text_.size() && text_[i_] == ':') {
      auto [begin, end] = definition_target(text_, i_);
      std::string_view target = text_.substr(begin, end - begin);
      if (target.size() >= 2 && target.front() == '<' && target.back() == '>')
        target = target.substr(1, target.size() - 2);
      if (begin < end && !safe_markdown_link(target)) {
        out_.append(text_.substr(i_, begin - i_));
        i_ = end;
      }
    }
  }

  std::string_view text_;
  size_t i_ = 0;
  std::string out_;
  size_t line_begin_ = 0;          // where the line being written starts in out_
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
