/*
 * Reads and writes the two XML parts behind threaded comments: the comments themselves and the
 * persons list. The readers visit the root's direct children and copy out what they need; the
 * writers append to one string, with values put through append_xstring. The functions share no
 * state, but the parts are tied by ids: a note's person_id names a person's id, and persons_xml
 * hands those ids out by name. The persons list therefore has to be settled before notes that use
 * its ids are written.
 */
#include "core/xlsx/threaded_comments.h"

#include <algorithm>

#include "core/util/sha256.h"
#include "core/util/xml.h"
#include "core/xlsx/xstring.h"

namespace tavro::xlsx {

namespace {

constexpr std::string_view kThreadedNs =
    "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments";
constexpr std::string_view kSheetMainNs =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kXmlDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string attribute_or_empty(const xml::Event& ev, std::string_view local) {
  return xml::resolved_attribute(ev, local).value_or("");
}

void threaded_attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_xstring(out, value);
  out += '"';
}

// The bounds test comes first, so a text too short for the range gives false instead of a read
// past its end.
bool digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  return std::all_of(s.begin() + at, s.begin() + at + n,
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<ThreadedNote> read_threaded_notes(std::string_view part) {
  std::vector<ThreadedNote> out;
  xml::for_each_element_at(part, 1, [&](const xml::Event& start, std::string_view element) {
    // The presence of parentId marks a reply, whatever its value; threaded_reply_refs makes the
    // opposite test, so an entry lands in one result or the other.
    if (start.local_name() != "threadedComment" || xml::resolved_attribute(start, "parentId"))
      return;
    ThreadedNote note;
    note.ref = attribute_or_empty(start, "ref");
    note.date = attribute_or_empty(start, "dT");
    note.person_id = attribute_or_empty(start, "personId");
    note.id = attribute_or_empty(start, "id");
    // The text is the entry's own <text>, not a mention's.
    xml::for_each_element_at(element, 1, [&](const xml::Event& child, std::string_view text) {
      if (child.local_name() != "text" || child.kind != xml::EventKind::kStart) return;
      xml::Reader reader(text);
      // Text events are joined in order, since one text may arrive in several. An XML error ends
      // the loop with the text so far kept, and a failed unescape does not drop the note.
      for (auto ev = reader.next(); ev && ev->kind != xml::EventKind::kEof; ev = reader.next()) {
        if (ev->kind == xml::EventKind::kText) (void)xml::unescape_append(ev->raw, note.text);
      }
    });
    // Runs on the joined text, after the XML entities: an escape such as _x000D_ split between two
    // events would be missed piece by piece.
    if (has_xstring_escape(note.text)) note.text = unescape_xstring(note.text);
    out.push_back(std::move(note));
  });
  return out;
}

// A cell appears once per reply, and a reply without a ref adds an empty string.
std::vector<std::string> threaded_reply_refs(std::string_view part) {
  std::vector<std::string> out;
  xml::for_each_element_at(part, 1, [&](const xml::Event& start, std::string_view) {
    if (start.local_name() == "threadedComment" && xml::resolved_attribute(start, "parentId"))
      out.push_back(attribute_or_empty(start, "ref"));
  });
  return out;
}

std::vector<ThreadedPerson> read_persons(std::string_view part) {
  std::vector<ThreadedPerson> out;
  xml::for_each_element_at(part, 1, [&](const xml::Event& start, std::string_view) {
    if (start.local_name() != "person") return;
    std::string name = attribute_or_empty(start, "displayName");
    if (has_xstring_escape(name)) name = unescape_xstring(name);
    out.push_back({attribute_or_empty(start, "id"), std::move(name)});
  });
  return out;
}

// Checks the shape, not the ranges: month 13 passes. The size test stands before the first index,
// as the fixed part fills 0 to 18.
bool is_threaded_date(std::string_view d) {
  // YYYY-MM-DDTHH:MM:SS
  if (!digits(d, 0, 4) || d.size() < 19 || d[4] != '-' || !digits(d, 5, 2) || d[7] != '-' ||
      !digits(d, 8, 2) || d[10] != 'T' || !digits(d, 11, 2) || d[13] != ':' || !digits(d, 14, 2) ||
      d[16] != ':' || !digits(d, 17, 2))
    return false;
  size_t at = 19;
  if (at < d.size() && d[at] == '.') {
    // For "10:20:00.5Z" at the end of a date, from is 20 and at stops at 21, leaving "Z" as the
    // zone; a bare point leaves at equal to from and is refused.
    const size_t from = ++at;
    while (at < d.size() && d[at] >= '0' && d[at] <= '9') ++at;
    if (at == from) return false;
  }
  const std::string_view zone = d.substr(at);
  return zone.empty() || zone == "Z" ||
         (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) &&
          zone[3] == ':' && digits(zone, 4, 2));
}

std::string threaded_comments_xml(const std::vector<ThreadedNoteOut>& notes) {
  std::string out(kXmlDecl);
  out += "<ThreadedComments xmlns=\"" + std::string(kThreadedNs) + "\" xmlns:x=\"" +
         std::string(kSheetMainNs) + "\">";
  for (const ThreadedNoteOut& note : notes) {
    out += "<threadedComment";
    threaded_attr(out, "ref", note.ref);
    threaded_attr(out, "dT", note.date);
    threaded_attr(out, "personId", note.person_id);
    threaded_attr(out, "id", note.id);
    out += "><text>";
    append_xstring(out, note.text);
    out += "</text></threadedComment>";
  }
  out += "</ThreadedComments>";
  return out;
}

// Takes the first 32 of the hash's 64 hex digits, in upper case, and cuts them 8-4-4-4-12.
std::string threaded_id(std::string_view seed) {
  std::string hex = sha256_hex(seed).substr(0, 32);
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
  return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20) + "}";
}

std::string persons_xml(std::string_view kept, const std::vector<std::string>& names,
                        std::map<std::string, std::string, std::less<>>& ids) {
  // emplace keeps an entry already there, so the first of two persons with one name gives the id.
  for (const ThreadedPerson& p : read_persons(kept)) ids.emplace(p.name, p.id);
  std::string added;
  for (const std::string& name : names) {
    // Also skips a name repeated in names. A name in ids on entry counts as listed and gets no
    // element.
    if (ids.contains(name)) continue;
    const std::string id = threaded_id("person:" + name);
    ids.emplace(name, id);
    added += "<person";
    threaded_attr(added, "displayName", name);
    threaded_attr(added, "id", id);
    threaded_attr(added, "userId", name);
    added += " providerId=\"None\"/>";
  }
  if (added.empty()) return std::string(kept);
  // The file's own persons stay as written, the new ones after them.
  const size_t end = kept.rfind("</");
  // The last "</" is taken as the root's end tag, so new persons go in just before it.
  if (!kept.empty() && end != std::string_view::npos) {
    std::string out(kept.substr(0, end));
    out += added;
    out += kept.substr(end);
    return out;
  }
  std::string out(kXmlDecl);
  out += "<personList xmlns=\"" + std::string(kThreadedNs) + "\" xmlns:x=\"" +
         std::string(kSheetMainNs) + "\">" + added + "</personList>";
  return out;
}

}  // namespace tavro::xlsx
