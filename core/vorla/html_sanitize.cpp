// HTML that a model wrote, cut down to what the editor's document model
// holds. Tags outside the allow-list are dropped with their markup (their
// text stays), except the ones whose content is code or hidden text, which
// go whole. Attributes outside the allow-list are dropped, so no event
// handler or inline style survives; link targets keep only safe schemes.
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
      if (tag->closing) continue;
      // Skip to the matching end tag, or to the end of the fragment.
      std::string lower = ascii_lower(html.substr(i));
      size_t end = lower.find("</" + tag->name);
      if (end == std::string::npos) {
        i = html.size();
      } else {
        size_t close = html.find('>', i + end);
        i = close == std::string_view::npos ? html.size() : close + 1;
      }
      continue;
    }
    if (!one_of(tag->name, kAllowedTags)) continue;
    if (tag->closing) {
      if (!one_of(tag->name, kVoidTags)) out += "</" + tag->name + ">";
      continue;
    }
    out += "<" + tag->name;
    for (const auto& [name, value] : tag->attributes) {
      if (!allowed_attribute(tag->name, name)) continue;
      if (name == "href" && !safe_link(value)) continue;
      out += " " + name + "=\"";
      append_attribute_value(out, value);
      out += "\"";
    }
    if (tag->name == "a") out += " rel=\"noopener noreferrer\"";
    out += ">";
  }
  return out;
}

}  // namespace tavro::vorla
