// Threaded comments of an XLSX: the notes that hold a date and an author of
// the workbook's persons list, each shown to older programs by a legacy
// comment of the same cell. The reader takes a thread's first entry as the
// cell's note; replies stay in the part, which is carried as written.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::xlsx {

inline constexpr std::string_view kThreadedCommentsRelType =
    "http://schemas.microsoft.com/office/2017/10/relationships/threadedComment";
inline constexpr std::string_view kPersonsRelType =
    "http://schemas.microsoft.com/office/2017/10/relationships/person";
inline constexpr std::string_view kThreadedCommentsContentType =
    "application/vnd.ms-excel.threadedcomments+xml";
inline constexpr std::string_view kPersonsContentType = "application/vnd.ms-excel.person+xml";
// Where this writer puts the persons list, and its name in the workbook's
// kept form, which holds a file's own list as written.
inline constexpr std::string_view kPersonsPart = "xl/persons/person.xml";

// The first entry of a thread, as written (a reply names its parent and is
// part of its thread, not a note of its own).
struct ThreadedNote {
  std::string ref;
  std::string date;       // dT
  std::string person_id;  // personId
  std::string id;
  std::string text;
};
std::vector<ThreadedNote> read_threaded_notes(std::string_view part);
// The cells of the replies in a threaded comments part, in its order.
std::vector<std::string> threaded_reply_refs(std::string_view part);

// A persons list: each person's id and display name.
struct ThreadedPerson {
  std::string id;
  std::string name;
};
std::vector<ThreadedPerson> read_persons(std::string_view part);

// Whether a threaded comment can hold `date` as its dT: a date and time of
// the XML schema form ("2026-03-04T10:20:00", seconds' fractions and a zone
// allowed).
bool is_threaded_date(std::string_view date);

// A note as this writer writes it into a threaded comments part.
struct ThreadedNoteOut {
  std::string ref;
  std::string date;
  std::string person_id;
  std::string id;
  std::string_view text;
};
std::string threaded_comments_xml(const std::vector<ThreadedNoteOut>& notes);

// The id of a note's thread or of a person, the same for the same `seed` in
// every save, in the braced form the format gives ids.
std::string threaded_id(std::string_view seed);

// The persons list with `names` in it: `kept` (a file's own, possibly empty)
// with the persons it lacks added before its end, or written anew when there
// is none. Each name's id is in `ids`.
std::string persons_xml(std::string_view kept, const std::vector<std::string>& names,
                        std::map<std::string, std::string, std::less<>>& ids);

}  // namespace tavro::xlsx
