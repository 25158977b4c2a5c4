// The notes of a sheet that keeps its file's own comments: the comments
// part read as its cells' notes, and the comments, threads and drawing
// parts written again when the user changed notes, each changed note
// written anew and every other comment, thread entry and shape as read.
// Sheets whose notes this writer writes whole are not its concern.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/workbook/model.h"

namespace tavro::xlsx {

// A comment of a comments part as the note of its cell: its runs' texts
// joined, and its author, none for a name of white space alone or the link
// of a threaded comment's copy ("tc={id}"). Comments of no cell or of no
// text are left out.
struct CommentNote {
  std::string key = {};  // the cell, "B2"
  std::string text = {};
  std::optional<std::string> author = {};
};
std::vector<CommentNote> read_comment_notes(std::string_view part);

// The package parts named by a sheet's kept relationships of a type ending
// in `type_suffix` ("/comments"), resolved from the worksheets' folder.
std::vector<std::string> kept_sheet_targets(const workbook::XlsxSheet& sheet,
                                            std::string_view type_suffix);

// One note's shape in a notes drawing: beside its cell (0-based row and
// column), hidden until pointed at or `shown` at all times, of the given
// shape number and stacking.
std::string note_vml_shape(uint64_t number, size_t z, uint64_t row, uint64_t col,
                           bool shown = false);

// The cells (0-based row and column) whose note shapes a notes drawing shows
// at all times (`x:Visible` in the shape's client data).
std::vector<std::pair<uint64_t, uint64_t>> shown_note_cells(std::string_view drawing);

// A part written anew.
struct EditedPart {
  std::string name = {};
  std::string text = {};
};

// The comments, threads and drawing parts of a sheet that keeps its file's
// comments, written again where the model's notes differ from the ones they
// hold: an edited note's text (and author) in its comment and its thread's
// first entry, a removed note's comment, thread and shape left out, an
// added note's comment and shape added. None while every note is as read.
// A thread's note of another author names its person; one the workbook's
// persons list lacks is added to `persons_added`, for the writer to add
// to the list.
std::vector<EditedPart> edited_note_parts(const workbook::XlsxWorkbook& workbook,
                                          const workbook::XlsxSheet& sheet,
                                          std::vector<std::string>& persons_added);

}  // namespace tavro::xlsx
