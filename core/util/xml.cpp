#include "core/util/xml.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <system_error>

#include "core/util/read_notes.h"
#include "core/util/ascii.h"
#include "core/util/unicode.h"
#include "core/util/xml_tags.h"

namespace tavro::xml {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Names and references quoted in error texts are cut here; a hostile file
// must not turn one error into megabytes.
constexpr size_t kShownBytes = 40;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string shown(std::string_view s) {
  if (s.size() <= kShownBytes) return std::string(s);
  return std::string(s.substr(0, kShownBytes)) + "...";
}

std::string decimal(size_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

std::string at(size_t offset) { return " at offset " + decimal(offset); }

// memchr over [from, end) of `s`; npos when absent. Values and cell texts are
// mostly a few bytes long, so a short look comes before the library call.
size_t find_byte(std::string_view s, char c, size_t from) {
  if (from >= s.size()) return std::string_view::npos;
  const size_t near = std::min(s.size(), from + 16);
  for (size_t i = from; i < near; ++i) {
    if (s[i] == c) return i;
  }
  from = near;
  if (from == s.size()) return std::string_view::npos;
  const void* hit = std::memchr(s.data() + from, c, s.size() - from);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - s.data())
             : std::string_view::npos;
}

std::string_view trim_left(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return s.substr(i);
}

// `name` is the text between '&' and ';'. nullopt for anything but a valid
// code point.
std::optional<uint32_t> char_ref(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  uint32_t cp = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
  if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return std::nullopt;
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
  return cp;
}

}  // namespace

std::string_view local_name(std::string_view qname) {
  size_t colon = find_byte(qname, ':', 0);
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view prefix(std::string_view qname) {
  size_t colon = find_byte(qname, ':', 0);
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// ---- attributes ------------------------------------------------------------

void AttributeIterator::skip_bad_attribute() {
  // Up to the next white space outside quotes, so a quoted value holding a
  // blank is not mistaken for the next attribute.
  while (pos_ < body_.size() && !is_space(body_[pos_])) {
    char c = body_[pos_];
    if (c == '"' || c == '\'') {
      size_t close = find_byte(body_, c, pos_ + 1);
      pos_ = close == std::string_view::npos ? body_.size() : close + 1;
    } else {
      ++pos_;
    }
  }
}

std::optional<Result<Attribute>> AttributeIterator::next() {
  while (pos_ < body_.size() && is_space(body_[pos_])) ++pos_;
  if (pos_ >= body_.size()) return std::nullopt;

  size_t name_start = pos_;
  while (pos_ < body_.size()) {
    char c = body_[pos_];
    if (is_space(c) || c == '=' || c == '"' || c == '\'') break;
    ++pos_;
  }
  std::string_view name = body_.substr(name_start, pos_ - name_start);
  if (name.empty()) {
    skip_bad_attribute();
    return fail(ErrorKind::kDamaged,
                "malformed attribute: missing name" + at(offset_ + name_start));
  }
  while (pos_ < body_.size() && is_space(body_[pos_])) ++pos_;
  if (pos_ >= body_.size() || body_[pos_] != '=') {
    // The name alone is dropped; whatever follows starts a new attribute.
    return fail(ErrorKind::kDamaged, "malformed attribute: `" + shown(name) + "` has no value" +
                                         at(offset_ + name_start));
  }
  ++pos_;
  while (pos_ < body_.size() && is_space(body_[pos_])) ++pos_;
  if (pos_ >= body_.size()) {
    return fail(ErrorKind::kDamaged, "malformed attribute: `" + shown(name) + "` has no value" +
                                         at(offset_ + name_start));
  }
  char quote = body_[pos_];
  if (quote != '"' && quote != '\'') {
    skip_bad_attribute();
    return fail(ErrorKind::kDamaged, "malformed attribute: value of `" + shown(name) +
                                         "` is not quoted" + at(offset_ + name_start));
  }
  size_t close = find_byte(body_, quote, pos_ + 1);
  if (close == std::string_view::npos) {
    pos_ = body_.size();
    return fail(ErrorKind::kDamaged,
                "unterminated attribute value: `" + shown(name) + "`" + at(offset_ + name_start));
  }
  Attribute attr{name, body_.substr(pos_ + 1, close - pos_ - 1)};
  pos_ = close + 1;
  return attr;
}

AttributeIterator Event::attributes() const {
  // The tag text sits right after the name: "<" name body, or "<?" "xml" body.
  size_t lead;
  switch (kind) {
    case EventKind::kStart:
    case EventKind::kEmpty: lead = 1; break;
    case EventKind::kDecl: lead = 2; break;
    default: return AttributeIterator();
  }
  const auto gap =
      reinterpret_cast<uintptr_t>(raw.data()) - reinterpret_cast<uintptr_t>(qname.data());
  return AttributeIterator(raw, offset + lead + static_cast<size_t>(gap));
}

// ---- reader ----------------------------------------------------------------

Reader::Reader(std::string_view text) : text_(text) {
  if (text_.starts_with(kBom)) pos_ = kBom.size();
  open_.reserve(64);
}

Reader::Reader(std::string_view text, std::vector<std::string_view> open)
    : text_(text), open_(std::move(open)) {
  open_.reserve(64);
}

Result<Event> Reader::fail_at(std::string text, ErrorKind kind) {
  error_ = Error(std::move(text), kind);
  return fail(*error_);
}

Result<Event> Reader::next() {
  if (error_) return fail(*error_);
  if (pos_ >= text_.size()) return Event{EventKind::kEof, {}, {}, text_.size()};
  if (text_[pos_] == '<') return read_markup();
  size_t lt = find_byte(text_, '<', pos_);
  if (lt == std::string_view::npos) lt = text_.size();
  Event e{EventKind::kText, {}, text_.substr(pos_, lt - pos_), pos_};
  pos_ = lt;
  return e;
}

Result<Event> Reader::read_markup() {
  size_t start = pos_;
  if (start + 1 >= text_.size()) return fail_at("unterminated tag: `<` ends the input" + at(start));
  switch (text_[start + 1]) {
    case '/': return read_end_tag(start);
    case '!': return read_bang(start);
    case '?': return read_pi(start);
    default: return read_start_tag(start);
  }
}

Result<Event> Reader::read_start_tag(size_t start) {
  const char* p = text_.data();
  const size_t n = text_.size();
  size_t i = start + 1;
  // '>' ends the tag only outside quoted values; a value may hold '<' and '>'.
  for (;;) {
    while (i < n && p[i] != '>' && p[i] != '"' && p[i] != '\'') ++i;
    if (i >= n) return fail_at("unterminated start tag: no `>`" + at(start));
    if (p[i] == '>') break;
    size_t close = find_byte(text_, p[i], i + 1);
    if (close == std::string_view::npos) {
      return fail_at("unterminated attribute value: no closing quote" + at(i));
    }
    i = close + 1;
  }
  std::string_view body = text_.substr(start + 1, i - start - 1);
  EventKind kind = EventKind::kStart;
  if (!body.empty() && body.back() == '/') {
    kind = EventKind::kEmpty;
    body.remove_suffix(1);
  }
  size_t name_end = 0;
  while (name_end < body.size() && !is_space(body[name_end])) ++name_end;
  if (name_end == 0) return fail_at("malformed tag: missing element name" + at(start));
  std::string_view qname = body.substr(0, name_end);
  if (kind == EventKind::kStart) {
    if (open_.size() >= kMaxDepth) {
      return fail_at("XML nesting limit exceeded: more than " + decimal(kMaxDepth) +
                         " open elements" + at(start),
                     ErrorKind::kLimit);
    }
    open_.push_back(qname);
  }
  pos_ = i + 1;
  return Event{kind, qname, body.substr(name_end), start};
}

Result<Event> Reader::read_end_tag(size_t start) {
  size_t gt = find_byte(text_, '>', start + 2);
  if (gt == std::string_view::npos) return fail_at("unterminated end tag: no `>`" + at(start));
  std::string_view name = text_.substr(start + 2, gt - start - 2);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  if (open_.empty()) {
    return fail_at("unmatched end tag: `" + shown(name) + "` closes no open element" + at(start));
  }
  if (open_.back() != name) {
    return fail_at("mismatched end tag: expected `" + shown(open_.back()) + "`, found `" +
                   shown(name) + "`" + at(start));
  }
  open_.pop_back();
  pos_ = gt + 1;
  return Event{EventKind::kEnd, name, {}, start};
}

Result<Event> Reader::read_bang(size_t start) {
  std::string_view rest = text_.substr(start + 2);
  if (rest.starts_with("--")) {
    size_t end = text_.find("-->", start + 4);
    if (end == std::string_view::npos) return fail_at("unterminated comment: no `-->`" + at(start));
    pos_ = end + 3;
    return Event{EventKind::kComment, {}, text_.substr(start + 4, end - start - 4), start};
  }
  if (rest.starts_with("[CDATA[")) {
    size_t end = text_.find("]]>", start + 9);
    if (end == std::string_view::npos)
      return fail_at("unterminated CDATA section: no `]]>`" + at(start));
    pos_ = end + 3;
    return Event{EventKind::kCData, {}, text_.substr(start + 9, end - start - 9), start};
  }
  if (rest.size() >= 7 && equals_ascii_nocase(rest.substr(0, 7), "DOCTYPE"))
    return read_doctype(start);
  return fail_at("malformed markup: `<!` starts no comment, CDATA section or doctype" + at(start));
}

Result<Event> Reader::read_doctype(size_t start) {
  // Skipped, never interpreted: only quotes, the internal subset's brackets
  // and the comments and PIs inside it decide where the doctype ends.
  const char* p = text_.data();
  const size_t n = text_.size();
  const size_t content = start + 9;
  size_t brackets = 0;
  size_t i = content;
  while (i < n) {
    char c = p[i];
    if (c == '"' || c == '\'') {
      size_t close = find_byte(text_, c, i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (c == '>' && brackets == 0) {
      pos_ = i + 1;
      return Event{EventKind::kDocType, {}, trim_left(text_.substr(content, i - content)), start};
    }
    if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    } else if (c == '<' && brackets > 0) {
      std::string_view here = text_.substr(i);
      std::string_view close_mark = here.starts_with("<!--") ? "-->"
                                    : here.starts_with("<?") ? "?>"
                                                             : "";
      if (!close_mark.empty()) {
        size_t end = text_.find(close_mark, i + 2);
        if (end == std::string_view::npos) break;
        i = end + close_mark.size();
        continue;
      }
    }
    ++i;
  }
  return fail_at("unterminated doctype: no closing `>`" + at(start));
}

Result<Event> Reader::read_pi(size_t start) {
  size_t end = text_.find("?>", start + 2);
  if (end == std::string_view::npos)
    return fail_at("unterminated processing instruction: no `?>`" + at(start));
  std::string_view content = text_.substr(start + 2, end - start - 2);
  size_t target_end = 0;
  while (target_end < content.size() && !is_space(content[target_end])) ++target_end;
  std::string_view target = content.substr(0, target_end);
  pos_ = end + 2;
  EventKind kind = target == "xml" ? EventKind::kDecl : EventKind::kPi;
  return Event{kind, target, trim_left(content.substr(target_end)), start};
}

// ---- references ------------------------------------------------------------

bool needs_unescape(std::string_view raw) {
  return find_byte(raw, '&', 0) != std::string_view::npos;
}

Status unescape_append(std::string_view raw, std::string& out) {
  const size_t old_size = out.size();
  size_t i = 0;
  for (;;) {
    size_t amp = find_byte(raw, '&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return {};
    }
    out.append(raw.substr(i, amp - i));
    size_t semi = find_byte(raw, ';', amp + 1);
    if (semi == std::string_view::npos) {
      out.resize(old_size);
      return fail(ErrorKind::kDamaged,
                  "unterminated reference: `" + shown(raw.substr(amp)) + "` has no `;`");
    }
    std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "amp") {
      out.push_back('&');
    } else if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name.starts_with('#')) {
      auto cp = char_ref(name);
      if (!cp) {
        out.resize(old_size);
        return fail(ErrorKind::kDamaged, "invalid character reference: `&" + shown(name) + ";`");
      }
      tavro::append_utf8(out, *cp);
    } else {
      out.resize(old_size);
      return fail(ErrorKind::kDamaged, "unknown entity reference: `&" + shown(name) + ";`");
    }
    i = semi + 1;
  }
}

namespace {

bool is_reference_name(std::string_view name) {
  auto start = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  if (name.empty()) return false;
  if (name[0] == '#') {
    for (char c : name.substr(1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != 'x') return false;
    }
    return name.size() > 1;
  }
  if (!start(name[0])) return false;
  for (char c : name) {
    if (!start(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> unescape_append_keeping(std::string_view raw, std::string& out) {
  std::optional<std::string> left_out;
  size_t i = 0;
  for (;;) {
    const size_t amp = find_byte(raw, '&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return left_out;
    }
    out.append(raw.substr(i, amp - i));
    const size_t semi = find_byte(raw, ';', amp + 1);
    if (semi == std::string_view::npos || !is_reference_name(raw.substr(amp + 1, semi - amp - 1))) {
      out.push_back('&');  // no reference: the character itself
      i = amp + 1;
      continue;
    }
    const std::string_view reference = raw.substr(amp, semi + 1 - amp);
    if (auto one = unescape_append(reference, out); !one && !left_out) {
      left_out = shown(reference);
    }
    i = semi + 1;
  }
}

void note_unexpanded_reference(std::string_view part, std::string_view reference) {
  note_read_damage(std::string(part) + ": riferimento " + std::string(reference) +
                   " non espanso (le entit\xC3\xA0 dichiarate in una DTD non vengono lette); "
                   "letto il resto del testo");
}

void append_text_noting(std::string_view part, std::string_view raw, std::string& out) {
  if (unescape_append(raw, out)) return;
  if (auto left_out = unescape_append_keeping(raw, out)) note_unexpanded_reference(part, *left_out);
}

namespace {

// Whether a byte asks escape() to do more than copy it: one of the five
// markup characters, a C0 control or the lead byte of U+FFFE / U+FFFF.
constexpr auto kEscapeCare = [] {
  std::array<bool, 256> care{};
  for (int c = 0; c < 0x20; ++c) care[c] = c != '\t' && c != '\n' && c != '\r';
  for (unsigned char c : std::string_view("&<>\"'\xEF")) care[c] = true;
  return care;
}();

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  size_t done = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kEscapeCare[c]) continue;
    std::string_view entity;
    size_t skipped = 1;
    switch (c) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      case 0xEF:
        // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are no XML characters.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
             static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
          skipped = 3;
          break;
        }
        continue;
      default: break;  // a control character XML 1.0 cannot hold: dropped
    }
    out.append(text.substr(done, i - done));
    out.append(entity);
    i += skipped - 1;
    done = i + 1;
  }
  out.append(text.substr(done));
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

Result<std::string> unescape(std::string_view raw) {
  if (!needs_unescape(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  if (auto st = unescape_append(raw, out); !st) return fail(std::move(st.error()));
  return out;
}

std::optional<std::string> resolved_attribute(const Event& event, std::string_view local) {
  auto it = event.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a || (*a)->local_name() != local) continue;
    auto value = unescape((*a)->raw_value);
    if (value) return std::move(*value);
  }
  return std::nullopt;
}

Status decode_to_utf8(std::string& text) {
  const bool little = text.starts_with("\xFF\xFE");
  const bool big = text.starts_with("\xFE\xFF");
  if (!little && !big) return {};
  auto unit = [&](size_t at) {
    const auto a = static_cast<unsigned char>(text[at]);
    const auto b = static_cast<unsigned char>(text[at + 1]);
    return static_cast<char32_t>(little ? (b << 8 | a) : (a << 8 | b));
  };
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (size_t at = 2; at < text.size(); at += 2) {
    if (at + 1 >= text.size()) {
      return fail(ErrorKind::kDamaged,
                  "not valid UTF-16: the text ends inside a character at byte " + decimal(at));
    }
    char32_t c = unit(at);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (at + 3 >= text.size()) {
        return fail(ErrorKind::kDamaged,
                    "not valid UTF-16: unpaired surrogate at byte " + decimal(at));
      }
      const char32_t low = unit(at + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        return fail(ErrorKind::kDamaged,
                    "not valid UTF-16: unpaired surrogate at byte " + decimal(at));
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return fail(ErrorKind::kDamaged,
                  "not valid UTF-16: unpaired surrogate at byte " + decimal(at));
    }
    append_utf8(out, c);
  }
  text = std::move(out);
  return {};
}

std::optional<std::string> cut_short(std::string_view text) {
  size_t pos = text.starts_with(kBom) ? kBom.size() : 0;
  // Past the prolog: white space, declarations, comments, the doctype.
  for (;;) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos >= text.size()) return std::nullopt;
    if (text[pos] != '<') return std::nullopt;  // not markup: nothing to judge here
    std::string_view rest = text.substr(pos);
    std::string_view closing;
    if (rest.starts_with("<?"))
      closing = "?>";
    else if (rest.starts_with("<!--"))
      closing = "-->";
    else if (rest.starts_with("<!"))
      closing = ">";
    else
      break;
    const size_t end = rest.find(closing, 2);
    if (end == std::string_view::npos)
      return "la parte si interrompe prima del suo elemento radice";
    pos += end + closing.size();
  }
  size_t name_end = pos + 1;
  while (name_end < text.size() && !is_space(text[name_end]) && text[name_end] != '/' &&
         text[name_end] != '>') {
    ++name_end;
  }
  const std::string_view root = text.substr(pos + 1, name_end - pos - 1);
  if (root.empty()) return std::nullopt;
  const std::string shown_root = "<" + std::string(root) + ">";
  // The end of the root's start tag, quotes honoured.
  const size_t at = tag_end(text, name_end);
  if (at == std::string_view::npos)
    return "la parte si interrompe dentro il tag di apertura di " + shown_root;
  if (text[at - 1] == '/') return std::nullopt;  // an empty root
  // The last markup, past trailing white space, comments and processing instructions.
  std::string_view tail = text.substr(at + 1);
  for (;;) {
    while (!tail.empty() && is_space(tail.back())) tail.remove_suffix(1);
    size_t start = std::string_view::npos;
    if (tail.ends_with("-->"))
      start = tail.rfind("<!--");
    else if (tail.ends_with("?>"))
      start = tail.rfind("<?");
    if (start == std::string_view::npos) break;
    tail = tail.substr(0, start);
  }
  const std::string closing = "</" + std::string(root);
  size_t close = tail.rfind(closing);
  if (close != std::string_view::npos && tail.ends_with('>')) {
    std::string_view between =
        tail.substr(close + closing.size(), tail.size() - 1 - close - closing.size());
    if (std::all_of(between.begin(), between.end(), is_space)) return std::nullopt;
  }
  return "la parte si interrompe prima della chiusura di " + shown_root + " (dopo " +
         decimal(text.size()) + " byte)";
}

bool note_if_cut_short(std::string_view part, std::string_view text,
                       std::string_view what_was_read) {
  auto cut = cut_short(text);
  if (!cut) return false;
  std::string note = std::string(part) + ": " + *cut;
  if (!what_was_read.empty()) note += "; " + std::string(what_was_read);
  note_read_damage(std::move(note));
  return true;
}

}  // namespace tavro::xml
