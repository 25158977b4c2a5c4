#include "core/document/model.h"

#include <string_view>

#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::document {
namespace {

enum class ListKind { kNone, kBullet, kOrdered };

ListKind list_kind_of(const DocxParagraph& p) {
  const std::string& kind = p.list_kind ? *p.list_kind : p.style;
  if (kind == "bullet") return ListKind::kBullet;
  if (kind == "ordered") return ListKind::kOrdered;
  return ListKind::kNone;
}

std::string with_hash(const std::string& colour) {
  return colour.starts_with('#') ? colour : "#" + colour;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A colour goes into a style attribute only as "#" and 3, 4, 6 or 8 hex
// digits, or as a bare colour name: anything else could carry more CSS.
bool is_plain_colour(std::string_view colour) {
  if (colour.starts_with('#')) {
    std::string_view digits = colour.substr(1);
    if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) {
      return false;
    }
    for (char c : digits) {
      if (!is_hex(c)) return false;
    }
    return true;
  }
  if (colour.empty()) return false;
  for (char c : colour) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Font names may hold letters, digits, spaces, commas and the like, but no
// character that ends a declaration, opens a function or a string.
bool is_plain_font_name(std::string_view name) {
  if (trim_white_space(name).empty()) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
    switch (c) {
      case ';':
      case ':':
      case '(':
      case ')':
      case '{':
      case '}':
      case '<':
      case '>':
      case '"':
      case '\'':
      case '\\':
      case '/':
      case '&':
      case '@':
      case '!': return false;
      default: break;
    }
  }
  return true;
}

// Only web and mail links and in-document anchors get an href.
bool is_safe_link(std::string_view url) {
  std::string_view t = trim_white_space(url);
  if (t.starts_with('#')) return true;
  std::string lower = ascii_lower(t);
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("mailto:");
}

// Pictures show only from embedded image data or a web address.
bool is_safe_image_source(std::string_view src) {
  std::string lower = ascii_lower(trim_white_space(src).substr(0, 16));
  return lower.starts_with("data:image/") || lower.starts_with("http://") ||
         lower.starts_with("https://");
}

std::string render_run(const DocxRun& run) {
  std::string s = xml_escape(run.text);
  auto wrap = [&s](std::string_view open, std::string_view close) {
    std::string out;
    out.reserve(open.size() + s.size() + close.size());
    out.append(open).append(s).append(close);
    s = std::move(out);
  };
  if (run.bold) wrap("<strong>", "</strong>");
  if (run.italic) wrap("<em>", "</em>");
  if (run.underline) wrap("<u>", "</u>");
  if (run.strike) wrap("<s>", "</s>");
  if (run.vert_align == "superscript") {
    wrap("<sup>", "</sup>");
  } else if (run.vert_align == "subscript") {
    wrap("<sub>", "</sub>");
  }
  if (run.highlight && !run.highlight->empty()) {
    std::string colour = with_hash(*run.highlight);
    if (is_plain_colour(colour)) {
      std::string e = xml_escape(colour);
      wrap("<mark data-color=\"" + e + "\" style=\"background-color: " + e + "\">", "</mark>");
    }
  }
  std::string style;
  auto add_style = [&style](std::string_view entry) {
    if (!style.empty()) style += "; ";
    style += entry;
  };
  if (run.color && !run.color->empty()) {
    std::string colour = with_hash(*run.color);
    if (is_plain_colour(colour)) add_style("color: " + xml_escape(colour));
  }
  if (run.font_size && *run.font_size != 0) {
    add_style("font-size: " + std::to_string(*run.font_size) + "pt");
  }
  if (run.font_family && !run.font_family->empty() && is_plain_font_name(*run.font_family)) {
    add_style("font-family: " + xml_escape(*run.font_family));
  }
  if (!style.empty()) wrap("<span style=\"" + style + "\">", "</span>");
  if (run.link_url && !run.link_url->empty()) {
    if (is_safe_link(*run.link_url)) {
      wrap("<a href=\"" + xml_escape(*run.link_url) +
               "\" target=\"_blank\" rel=\"noopener noreferrer\">",
           "</a>");
    } else {
      wrap("<a target=\"_blank\" rel=\"noopener noreferrer\">", "</a>");
    }
  }
  if (run.revision == "insertion") {
    wrap("<ins class=\"docx-rev-ins\">", "</ins>");
  } else if (run.revision == "deletion") {
    wrap("<del class=\"docx-rev-del\">", "</del>");
  }
  return s;
}

std::string footnote_label(std::string_view id) {
  while (id.starts_with("fn-")) id.remove_prefix(3);
  return std::string(id);
}

void render_paragraph(const DocxParagraph& p, ListKind kind, std::string& out) {
  std::string content;
  for (const DocxRun& run : p.runs) content += render_run(run);
  for (const std::string& id : p.footnote_ids) {
    content += "<sup data-footnote-id=\"" + xml_escape(id) + "\">[" +
               xml_escape(footnote_label(id)) + "]</sup>";
  }
  std::string style_list;
  if (!p.align.empty() && p.align != "left") style_list = "text-align: " + xml_escape(p.align);
  if (p.indent_level != 0) {
    if (!style_list.empty()) style_list += "; ";
    style_list += "margin-left: " + std::to_string(uint64_t{p.indent_level} * 32) + "px";
  }
  const std::string style_attr = style_list.empty() ? "" : " style=\"" + style_list + "\"";
  const std::string indent_attr =
      p.indent_level == 0 ? "" : " data-indent=\"" + std::to_string(p.indent_level) + "\"";

  if (kind != ListKind::kNone) {
    out += "<li><p" + indent_attr + style_attr + ">" + content + "</p></li>";
  } else if (p.style == "h1" || p.style == "h2" || p.style == "h3") {
    const std::string& tag = p.style;
    out += "<" + tag + indent_attr + style_attr + ">" + content + "</" + tag + ">";
  } else if (p.style == "quote") {
    out += "<blockquote" + style_attr + ">" + content + "</blockquote>";
  } else if (p.style == "code") {
    out += "<pre><code>" + content + "</code></pre>";
  } else {
    out += "<p" + indent_attr + style_attr + ">" + content + "</p>";
  }
}

}  // namespace

std::string xml_escape(std::string_view text) { return xml::escape(text); }

std::string blocks_to_html(const std::vector<DocxBlock>& blocks) {
  std::string out;
  bool ul_open = false;
  bool ol_open = false;
  auto close_lists = [&] {
    if (ul_open) out += "</ul>";
    if (ol_open) out += "</ol>";
    ul_open = ol_open = false;
  };
  for (const DocxBlock& block : blocks) {
    if (const auto* p = std::get_if<DocxParagraph>(&block)) {
      const ListKind kind = list_kind_of(*p);
      if (ul_open && kind != ListKind::kBullet) {
        out += "</ul>";
        ul_open = false;
      }
      if (ol_open && kind != ListKind::kOrdered) {
        out += "</ol>";
        ol_open = false;
      }
      if (kind == ListKind::kBullet && !ul_open) {
        out += "<ul>";
        ul_open = true;
      } else if (kind == ListKind::kOrdered && !ol_open) {
        out += "<ol>";
        ol_open = true;
      }
      render_paragraph(*p, kind, out);
      continue;
    }
    close_lists();
    if (const auto* t = std::get_if<DocxTable>(&block)) {
      out += "<table><tbody>";
      const DocxTableGrid grid = table_grid(*t);
      for (size_t r = 0; r < t->rows.size(); ++r) {
        out += "<tr>";
        const bool header = r == 0 && t->has_header;
        const char* tag = header ? "th" : "td";
        for (size_t c = 0; c < t->rows[r].size(); ++c) {
          std::string spans;
          if (const DocxCellMerge* m = grid.merge_at(r, c)) {
            if (m->row != r || m->col != c) continue;  // covered by the merged cell
            if (m->col_span > 1) spans += " colspan=\"" + std::to_string(m->col_span) + "\"";
            if (m->row_span > 1) spans += " rowspan=\"" + std::to_string(m->row_span) + "\"";
          }
          out += std::string("<") + tag + spans + "><p>";
          out += xml_escape(t->rows[r][c]);
          out += std::string("</p></") + tag + ">";
        }
        out += "</tr>";
      }
      out += "</tbody></table>";
    } else if (std::holds_alternative<DocxPageBreak>(block)) {
      out += "<hr data-page-break=\"true\" />";
    } else if (const auto* img = std::get_if<DocxImage>(&block)) {
      const std::string src = is_safe_image_source(img->data_url) ? xml_escape(img->data_url) : "";
      out += "<img src=\"" + src + "\" alt=\"" + xml_escape(img->caption) + "\" width=\"" +
             std::to_string(img->width_px) + "\" data-align=\"" +
             xml_escape(img->align ? *img->align : std::string("center")) + "\" />";
    }
  }
  close_lists();
  return out;
}

}  // namespace tavro::document
