#include "core/xlsx/kept_notes.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "core/util/base64.h"
#include "core/util/kept_form.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/xlsx/sheet_pieces.h"
#include "core/xlsx/threaded_comments.h"
#include "core/xlsx/xstring.h"

namespace tavro::xlsx {

using workbook::cell_ref_to_coords;
using workbook::coords_to_cell_ref;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

namespace {

// "B2" for any spelling of a cell the format allows ("b2", "$B$2").
std::optional<std::string> cell_key(std::string_view ref) {
  auto at = cell_ref_to_coords(ref);
  if (!at) return std::nullopt;
  return coords_to_cell_ref(at->row, at->col);
}

std::string attribute_text(const xml::Event& ev, std::string_view local) {
  return xml::resolved_attribute(ev, local).value_or("");
}

// A note as the model or a file holds it.
struct Note {
  std::string text;
  std::optional<std::string> author;
  bool operator==(const Note&) const = default;
};
using NoteMap = std::map<std::string, Note, std::less<>>;

std::string carried_text(const XlsxWorkbook& wb, const std::string& name) {
  auto part = wb.passthrough_parts.find(name);
  return part == wb.passthrough_parts.end() ? std::string()
                                            : base64_decode(part->second).value_or("");
}

// A span of a part's text and what stands there instead.
struct Splice {
  size_t begin = 0, end = 0;
  std::string text;
};

std::string spliced(std::string_view text, std::vector<Splice> splices) {
  std::ranges::sort(splices, {}, &Splice::begin);
  std::string out;
  size_t at = 0;
  for (const Splice& s : splices) {
    if (s.begin < at) continue;  // overlapping spans keep the first
    out += text.substr(at, s.begin - at);
    out += s.text;
    at = s.end;
  }
  out += text.substr(at);
  return out;
}

// The span of the first child element named `local` of `element` (which
// starts at `offset` of its part), or none.
std::optional<std::pair<size_t, size_t>> child_span(std::string_view element, size_t offset,
                                                    std::string_view local) {
  std::optional<std::pair<size_t, size_t>> out;
  xml::for_each_element_at(element, 1, [&](const xml::Event& start, std::string_view child) {
    if (out || start.local_name() != local) return;
    out.emplace(offset + start.offset, offset + start.offset + child.size());
  });
  return out;
}

// The notes the file's parts give the sheet's cells, by the reader's rule:
// a thread's first entry first, a comment for a cell of no thread.
NoteMap file_notes(const std::vector<std::string>& threads,
                   const std::vector<std::string>& comments,
                   const std::map<std::string, std::string, std::less<>>& persons) {
  NoteMap out;
  for (const std::string& part : threads) {
    for (ThreadedNote& note : read_threaded_notes(part)) {
      auto key = cell_key(note.ref);
      if (!key) continue;
      auto person = persons.find(note.person_id);
      std::optional<std::string> by;
      if (person != persons.end() && !trim_white_space(person->second).empty()) by = person->second;
      auto found = out.find(*key);
      if (found == out.end()) {
        if (!note.text.empty()) out.emplace(*key, Note{std::move(note.text), std::move(by)});
      } else if (by && !found->second.author) {
        found->second.author = std::move(by);
      }
    }
  }
  for (const std::string& part : comments) {
    for (CommentNote& note : read_comment_notes(part)) {
      auto found = out.find(note.key);
      if (found == out.end())
        out.emplace(note.key, Note{std::move(note.text), std::move(note.author)});
      else if (note.author && !found->second.author)
        found->second.author = std::move(note.author);
    }
  }
  return out;
}

NoteMap model_notes(const XlsxSheet& sheet) {
  NoteMap out;
  for (const auto& [key, cell] : sheet.cells) {
    if (cell.style.is_default() || !cell.style->note || cell.style->note->empty()) continue;
    const auto& author = cell.style->note_author;
    out.emplace(std::string(key),
                Note{*cell.style->note,
                     author && !author->empty() ? author : std::optional<std::string>()});
  }
  return out;
}

// A comment's text as one run, as this writer writes a note's.
std::string comment_text(std::string_view note) {
  std::string out = "<text><r><t xml:space=\"preserve\">";
  append_xstring(out, note);
  return out + "</t></r></text>";
}

// The comments part with the changed notes written anew: a comment's text
// and author replaced, a removed note's comment left out, an added note's
// comment after the others. Authors the part lacks are added to its list.
std::string edited_comments(std::string_view part, const NoteMap& file, const NoteMap& model,
                            const std::set<std::string, std::less<>>& changed) {
  std::vector<std::string> authors;
  std::optional<size_t> authors_end, list_end;
  std::vector<Splice> splices;
  std::set<std::string, std::less<>> seen;
  xml::for_each_element_at(part, 1, [&](const xml::Event& start, std::string_view element) {
    if (start.local_name() == "authors") {
      if (start.kind == xml::EventKind::kStart) authors_end = start.offset + element.rfind('<');
      xml::for_each_element_at(element, 1, [&](const xml::Event& a, std::string_view text) {
        std::string name;
        if (a.kind == xml::EventKind::kStart) {
          xml::Reader reader(text);
          for (auto ev = reader.next(); ev && ev->kind != xml::EventKind::kEof; ev = reader.next())
            if (ev->kind == xml::EventKind::kText) (void)xml::unescape_append(ev->raw, name);
        }
        authors.push_back(std::move(name));
      });
    } else if (start.local_name() == "commentList" && start.kind == xml::EventKind::kStart) {
      list_end = start.offset + element.rfind('<');
    }
  });
  // The id of an author, added to the list when it lacks the name; a note
  // of no author's takes a nameless one.
  std::string added_authors;
  auto author_id = [&](const std::optional<std::string>& author) {
    const std::string name = author.value_or("");
    for (size_t i = 0; i < authors.size(); ++i) {
      if (author ? authors[i] == name : trim_white_space(authors[i]).empty())
        return std::to_string(i);
    }
    authors.push_back(name);
    added_authors += "<author>";
    append_xstring(added_authors, name);
    added_authors += "</author>";
    return std::to_string(authors.size() - 1);
  };
  xml::for_each_element_at(part, 2, [&](const xml::Event& start, std::string_view element) {
    if (start.local_name() != "comment") return;
    auto key = cell_key(attribute_text(start, "ref"));
    if (!key || !changed.contains(*key) || !seen.insert(*key).second) return;
    const size_t begin = start.offset, end = start.offset + element.size();
    auto note = model.find(*key);
    if (note == model.end()) {
      splices.push_back({begin, end, ""});
      return;
    }
    // The comment's own start tag with the author of the note, and its new
    // text among its other children.
    const bool empty = start.kind == xml::EventKind::kEmpty;
    const size_t tag_end = part.find('>', begin) + 1;
    std::string tag(part.substr(begin, tag_end - begin));
    if (empty) tag.erase(tag.rfind('/'), 1);
    // A comment whose note keeps its author keeps its own author's id (a
    // thread's copy names the thread there).
    const auto was = file.find(*key);
    const bool same_author = was != file.end() && was->second.author == note->second.author;
    const std::string id = same_author ? std::string() : author_id(note->second.author);
    if (same_author) {
    } else if (const size_t at = tag.find(" authorId=\""); at != std::string::npos) {
      const size_t value = at + 11, close = tag.find('"', value);
      tag.replace(value, close - value, id);
    } else {
      tag.insert(tag.size() - 1, " authorId=\"" + id + "\"");
    }
    std::string rest = comment_text(note->second.text);
    if (!empty) {
      const size_t close = begin + element.rfind('<');
      if (auto text = child_span(element, begin, "text"))
        rest = std::string(part.substr(tag_end, text->first - tag_end)) + rest +
               std::string(part.substr(text->second, close - text->second));
      else
        rest += std::string(part.substr(tag_end, close - tag_end));
    }
    splices.push_back({begin, end, tag + rest + "</" + std::string(start.qname) + ">"});
  });
  std::string added;
  for (const auto& key : changed) {
    auto note = model.find(key);
    if (note == model.end() || seen.contains(key)) continue;
    added += "<comment ref=\"" + key + "\" authorId=\"" + author_id(note->second.author) + "\">" +
             comment_text(note->second.text) + "</comment>";
  }
  if (!added.empty() && list_end) splices.push_back({*list_end, *list_end, added});
  if (!added_authors.empty() && authors_end)
    splices.push_back({*authors_end, *authors_end, added_authors});
  return spliced(part, std::move(splices));
}

// The threads part with an edited note's first entry holding its new text
// and a removed note's thread, replies and all, left out.
std::string edited_threads(std::string_view part, const NoteMap& file, const NoteMap& model,
                           const std::set<std::string, std::less<>>& changed,
                           const std::function<std::string(const std::string&)>& person_of) {
  std::vector<Splice> splices;
  xml::for_each_element_at(part, 1, [&](const xml::Event& start, std::string_view element) {
    if (start.local_name() != "threadedComment") return;
    auto key = cell_key(attribute_text(start, "ref"));
    if (!key || !changed.contains(*key)) return;
    const size_t begin = start.offset, end = start.offset + element.size();
    auto note = model.find(*key);
    if (note == model.end()) {
      splices.push_back({begin, end, ""});
      return;
    }
    if (xml::resolved_attribute(start, "parentId")) return;
    // A note of another author is its person's.
    const auto was = file.find(*key);
    if (was != file.end() && was->second.author != note->second.author) {
      const size_t tag_end = part.find('>', begin) + 1;
      std::string tag(part.substr(begin, tag_end - begin));
      const std::string id = person_of(note->second.author.value_or(""));
      if (const size_t at = tag.find(" personId=\""); at != std::string::npos) {
        const size_t value = at + 11, close = tag.find('"', value);
        tag.replace(value, close - value, id);
      } else {
        tag.insert(tag.size() - 1, " personId=\"" + id + "\"");
      }
      splices.push_back({begin, tag_end, std::move(tag)});
    }
    if (auto text = child_span(element, begin, "text")) {
      std::string replaced = "<text>";
      append_xstring(replaced, note->second.text);
      splices.push_back({text->first, text->second, replaced + "</text>"});
    }
  });
  return spliced(part, std::move(splices));
}

constexpr std::string_view kNoteShapeType =
    "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
    "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/>"
    "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";

// The cell a drawing's note shape stands beside, 0-based.
std::optional<std::pair<uint64_t, uint64_t>> shape_cell(std::string_view shape) {
  std::optional<uint64_t> row, col;
  xml::Reader reader(shape);
  std::string_view in;
  for (auto ev = reader.next(); ev && ev->kind != xml::EventKind::kEof; ev = reader.next()) {
    if (ev->kind == xml::EventKind::kStart) in = ev->local_name();
    if (ev->kind == xml::EventKind::kEnd) in = {};
    if (ev->kind != xml::EventKind::kText) continue;
    if (in == "Row") row = parse_u64(trim_white_space(ev->raw));
    if (in == "Column") col = parse_u64(trim_white_space(ev->raw));
  }
  if (!row || !col) return std::nullopt;
  return std::pair{*row, *col};
}

// The drawing with a removed note's shape left out and an added note's
// shape after the others, of the drawing's own note type when it has one.
std::string edited_drawing(std::string_view part, const NoteMap& model,
                           const std::set<std::string, std::less<>>& changed) {
  std::vector<Splice> splices;
  std::set<std::string, std::less<>> shaped;
  uint64_t last_number = 0;
  size_t shapes = 0;
  std::optional<size_t> root_end;
  xml::for_each_element_at(part, 0, [&](const xml::Event& start, std::string_view element) {
    if (start.kind == xml::EventKind::kStart && !root_end)
      root_end = start.offset + element.rfind('<');
  });
  xml::for_each_element_at(part, 1, [&](const xml::Event& start, std::string_view element) {
    if (start.local_name() != "shape") return;
    ++shapes;
    const std::string id = attribute_text(start, "id");
    if (const size_t s = id.rfind('s'); s != std::string::npos)
      last_number =
          std::max(last_number, parse_u64(std::string_view(id).substr(s + 1)).value_or(0));
    auto cell = shape_cell(element);
    if (!cell) return;
    const std::string key = coords_to_cell_ref(cell->first, cell->second);
    shaped.insert(key);
    if (changed.contains(key) && !model.contains(key))
      splices.push_back({start.offset, start.offset + element.size(), ""});
  });
  std::string added;
  for (const auto& key : changed) {
    if (!model.contains(key) || shaped.contains(key)) continue;
    auto at = cell_ref_to_coords(key);
    if (!at) continue;
    added += note_vml_shape(++last_number, ++shapes, at->row, at->col);
  }
  // The note type the added shapes name, where the drawing lacks it.
  if (!added.empty() && part.find("id=\"_x0000_t202\"") == std::string_view::npos)
    added = std::string(kNoteShapeType) + added;
  if (!added.empty() && root_end) splices.push_back({*root_end, *root_end, added});
  return spliced(part, std::move(splices));
}

}  // namespace

std::vector<CommentNote> read_comment_notes(std::string_view part) {
  std::vector<CommentNote> out;
  xml::Reader reader(part);
  std::vector<std::string_view> path;
  std::vector<std::string> authors;
  std::string ref, note;
  std::optional<uint64_t> author;
  bool in_comment = false;
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const std::string_view name = ev->local_name();
    if (ev->kind == xml::EventKind::kStart) {
      path.push_back(name);
      if (name == "author" && path.size() == 3 && path[1] == "authors") authors.emplace_back();
      if (name == "comment") {
        in_comment = true;
        ref = xml::resolved_attribute(*ev, "ref").value_or("");
        author = parse_u64(xml::resolved_attribute(*ev, "authorId").value_or(""));
        note.clear();
      }
    } else if (ev->kind == xml::EventKind::kEnd) {
      if (!path.empty()) path.pop_back();
      if (name != "comment" || !in_comment) continue;
      in_comment = false;
      auto key = cell_key(ref);
      if (!key || note.empty()) continue;
      CommentNote out_note{*key, has_xstring_escape(note) ? unescape_xstring(note) : note, {}};
      // A name of white space alone (LibreOffice's, for a user of no name)
      // names nobody, nor does the link of a threaded comment's copy.
      if (author && *author < authors.size() && !trim_white_space(authors[*author]).empty() &&
          !authors[*author].starts_with("tc="))
        out_note.author = authors[*author];
      out.push_back(std::move(out_note));
    } else if (ev->kind == xml::EventKind::kText && path.size() == 3 && path[1] == "authors" &&
               path[2] == "author" && !authors.empty()) {
      (void)xml::unescape_append(ev->raw, authors.back());
    } else if (ev->kind == xml::EventKind::kText && in_comment && path.size() >= 2 &&
               path.back() == "t" &&
               (path[path.size() - 2] == "r" || path[path.size() - 2] == "text")) {
      (void)xml::unescape_append(ev->raw, note);
    }
  }
  return out;
}

std::vector<std::string> kept_sheet_targets(const XlsxSheet& sheet, std::string_view type_suffix) {
  std::vector<std::string> out;
  const std::string* rels = kept_xml(sheet.kept, kKeptSheetRels);
  if (!rels) return out;
  xml::for_each_element_at(*rels, 0, [&](const xml::Event& ev, std::string_view) {
    if (!xml::resolved_attribute(ev, "Type").value_or("").ends_with(type_suffix)) return;
    if (xml::resolved_attribute(ev, "TargetMode").value_or("") == "External") return;
    std::string target = xml::resolved_attribute(ev, "Target").value_or("");
    if (target.starts_with('/'))
      target.erase(0, 1);
    else if (target.starts_with("../"))
      target = "xl/" + target.substr(3);
    else
      target = "xl/worksheets/" + target;
    out.push_back(std::move(target));
  });
  return out;
}

std::string note_vml_shape(uint64_t number, size_t z, uint64_t row, uint64_t col, bool shown) {
  return "<v:shape id=\"_x0000_s" + std::to_string(number) +
         "\" type=\"#_x0000_t202\" style=\"position:absolute;width:108pt;height:59.25pt;"
         "z-index:" +
         std::to_string(z) + (shown ? ";visibility:visible" : ";visibility:hidden") +
         "\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
         "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
         "<v:path o:connecttype=\"none\"/><v:textbox/><x:ClientData ObjectType=\"Note\">"
         "<x:MoveWithCells/><x:SizeWithCells/><x:Anchor>" +
         std::to_string(col + 1) + ", 15, " + std::to_string(row) + ", 2, " +
         std::to_string(col + 3) + ", 15, " + std::to_string(row + 4) +
         ", 16</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>" + std::to_string(row) +
         "</x:Row><x:Column>" + std::to_string(col) + "</x:Column>" +
         (shown ? "<x:Visible/>" : "") + "</x:ClientData></v:shape>";
}

std::vector<std::pair<uint64_t, uint64_t>> shown_note_cells(std::string_view drawing) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  xml::for_each_element_at(drawing, 1, [&](const xml::Event& start, std::string_view element) {
    if (start.local_name() != "shape") return;
    bool shown = false;
    xml::Reader reader(element);
    for (auto ev = reader.next(); ev && ev->kind != xml::EventKind::kEof; ev = reader.next())
      if ((ev->kind == xml::EventKind::kEmpty || ev->kind == xml::EventKind::kStart) &&
          ev->local_name() == "Visible")
        shown = true;
    if (!shown) return;
    if (auto cell = shape_cell(element)) out.push_back(*cell);
  });
  return out;
}

std::vector<EditedPart> edited_note_parts(const XlsxWorkbook& wb, const XlsxSheet& sheet,
                                          std::vector<std::string>& persons_added) {
  const std::vector<std::string> comment_parts = kept_sheet_targets(sheet, "/comments");
  if (comment_parts.empty()) return {};
  std::vector<std::string> comments, threads;
  for (const auto& name : comment_parts) comments.push_back(carried_text(wb, name));
  const std::vector<std::string> thread_parts = kept_sheet_targets(sheet, kThreadedCommentsRelType);
  for (const auto& name : thread_parts) threads.push_back(carried_text(wb, name));
  std::map<std::string, std::string, std::less<>> persons, person_ids;
  if (const std::string* list = kept_xml(wb.kept, kPersonsPart)) {
    for (ThreadedPerson& p : read_persons(*list)) {
      person_ids.emplace(p.name, p.id);
      persons.emplace(std::move(p.id), std::move(p.name));
    }
  }
  // The id the persons list gives a name, as the writer writes the list: a
  // person of the file's, else one it adds.
  auto person_of = [&](const std::string& name) {
    if (auto it = person_ids.find(name); it != person_ids.end()) return it->second;
    if (std::ranges::find(persons_added, name) == persons_added.end())
      persons_added.push_back(name);
    return threaded_id("person:" + name);
  };
  const NoteMap file = file_notes(threads, comments, persons);
  const NoteMap model = model_notes(sheet);
  std::set<std::string, std::less<>> changed;
  for (const auto& [key, note] : file) {
    auto now = model.find(key);
    if (now == model.end() || now->second != note) changed.insert(key);
  }
  for (const auto& [key, note] : model) {
    if (!file.contains(key)) changed.insert(key);
  }
  if (changed.empty()) return {};

  // A sheet has one comments part and one drawing of its notes.
  std::vector<EditedPart> out;
  if (std::string text = edited_comments(comments[0], file, model, changed); text != comments[0])
    out.push_back({comment_parts[0], std::move(text)});
  for (size_t i = 0; i < thread_parts.size(); ++i) {
    std::string text = edited_threads(threads[i], file, model, changed, person_of);
    if (text != threads[i]) out.push_back({thread_parts[i], std::move(text)});
  }
  const std::vector<std::string> drawings = kept_sheet_targets(sheet, "/vmlDrawing");
  if (!drawings.empty()) {
    const std::string drawing = carried_text(wb, drawings[0]);
    std::string text = edited_drawing(drawing, model, changed);
    if (!drawing.empty() && text != drawing) out.push_back({drawings[0], std::move(text)});
  }
  return out;
}

}  // namespace tavro::xlsx
