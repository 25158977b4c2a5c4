// The tables of a spreadsheet's content.xml onto the workbook model.
//
// Rows and cells advance by their repeat counts and covered cells take their
// columns, so a value after a blank run or a merge keeps its address. A
// repeated value is stored in every cell it covers, and its link is on each,
// within the grid and the budget of stored cells; a repeat that would go
// beyond either is an error rather than a silently shortened sheet.
//
// A large body is read in slices on several threads: the text is cut at row
// start tags, each slice is walked as rows of the open table counted from
// zero, and one pass in document order then takes each slice over where the
// walk before it ends in the state the slice assumed (the same open elements,
// between rows of a table). Whatever a slice cannot stand for on its own (a
// table's start or end, a style, an XML error, a limit, a cut inside a
// comment) is walked in that pass from the exact state, so the result is the
// one a single walk gives.
#include "core/ods/ods.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "core/calc/calc.h"
#include "core/ods/kept_pieces.h"
#include "core/ods/styles.h"
#include "core/ods/validations.h"
#include "core/util/number_text.h"
#include "core/util/parallel.h"
#include "core/util/quoted_text.h"
#include "core/util/read_notes.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/xml_fragment.h"

namespace tavro::odf {

namespace {

using workbook::XlsxCell;
using workbook::XlsxCellMap;
using workbook::XlsxSheet;

constexpr uint64_t kBaseRows = 28;
constexpr uint64_t kBaseCols = 12;
// A run of columns or rows of one size that is taken whole where it goes
// past those that hold something; a longer one only up to them.
constexpr uint64_t kShortSizeRun = 64;

// A run of columns or rows of one length as the file gives it, and of the
// size the model took of it (kOdsPlaced*).
struct PlacedRun {
  uint64_t first = 0, count = 0;
  double cm = 0;
  std::optional<uint32_t> size = {};
};

// A repeat count: digits with an optional "+"; anything unreadable counts as
// one, a number too large for 64 bits as the largest (and then hits a limit
// when it carries a value).
uint64_t read_repeat(std::string_view raw) {
  std::string_view t = raw;
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 1;
  }
  return parse_u64(t).value_or(std::numeric_limits<uint64_t>::max());
}

std::optional<std::string> attribute_text(const xml::Attribute& a) {
  auto v = xml::unescape(a.raw_value);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::string limit_error(std::string_view what, uint64_t limit, std::string_view unit,
                        std::string_view sheet) {
  return "Invalid content.xml in .ods: " + std::string(what) + " beyond the limit of " +
         std::to_string(limit) + " " + std::string(unit) + " (sheet " + std::string(sheet) + ")";
}

constexpr size_t kSlicesPerThread = 4;
constexpr size_t kMaxReaderThreads = 16;

using OpenElements = std::vector<std::string_view>;

using Format = OdsFormat;

bool is_date_kind(Format f) {
  return f == Format::kDate || f == Format::kTime || f == Format::kDateTime;
}

// A print range of one sheet ("Conti.A1:Conti.C9", "$Conti.$A$1:.$C$9") as
// an A1 range of the sheet; none for several ranges.
std::optional<std::string> print_area_of(std::string_view ranges) {
  ranges = trim_white_space(ranges);
  if (ranges.empty() || ranges.find(' ') != std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::string_view part : split_outside_quotes(ranges, ':')) {
    if (auto dot = part.rfind('.'); dot != std::string_view::npos) part = part.substr(dot + 1);
    if (!out.empty()) out += ':';
    for (char ch : part) {
      if (ch != '$') out += ch;
    }
  }
  if (out.empty() || out.front() == ':' || out.back() == ':') return std::nullopt;
  return out;
}

// An ISO 8601 duration as a number of days: "PT12H30M00S", "P1DT2H",
// "-PT1H"; none for anything else.
std::optional<double> duration_days(std::string_view text) {
  text = trim_white_space(text);
  bool negative = false;
  if (text.starts_with('-')) {
    negative = true;
    text.remove_prefix(1);
  }
  if (!text.starts_with('P')) return std::nullopt;
  text.remove_prefix(1);
  double days = 0;
  bool in_time = false, any = false;
  while (!text.empty()) {
    if (text.front() == 'T') {
      in_time = true;
      text.remove_prefix(1);
      continue;
    }
    size_t n = 0;
    while (n < text.size() &&
           ((text[n] >= '0' && text[n] <= '9') || text[n] == '.' || text[n] == ','))
      ++n;
    if (n == 0 || n == text.size()) return std::nullopt;
    std::string number(text.substr(0, n));
    std::replace(number.begin(), number.end(), ',', '.');
    const auto x = parse_f64(number);
    if (!x) return std::nullopt;
    const char unit = text[n];
    text.remove_prefix(n + 1);
    any = true;
    if (!in_time && unit == 'D')
      days += *x;
    else if (!in_time && unit == 'W')
      days += *x * 7;
    else if (in_time && unit == 'H')
      days += *x / 24;
    else if (in_time && unit == 'M')
      days += *x / 1440;
    else if (in_time && unit == 'S')
      days += *x / 86400;
    else
      return std::nullopt;  // years and months have no length in days
  }
  if (!any) return std::nullopt;
  return negative ? -days : days;
}

// A `table:cell-range-address` ("$Dati.$B$2:.$B$9") or a `table:expression`
// ("of:=[.A1]*2") as the model's reference text ("Dati!$B$2:$B$9", "A1*2").
std::string named_reference(std::string_view value, bool expression) {
  std::string a1 = ods_formula_to_a1(expression ? value : "[" + std::string(value) + "]");
  if (a1.starts_with('=')) a1.erase(0, 1);
  return a1;
}

// A slice's cells are gathered under a provisional key, their row counted
// from the slice's first row and their column, until the order walk knows
// the row the slice starts at.
constexpr size_t kPlaceKeySize = 15;  // kept in place by CellText

std::string_view place_key(uint64_t row, uint64_t col, char (&buf)[kPlaceKeySize]) {
  std::memcpy(buf, &row, 8);
  std::memcpy(buf + 8, &col, 7);  // columns are far below 2^56
  return {buf, kPlaceKeySize};
}

workbook::CellText key_of_place(std::string_view place, uint64_t row_offset) {
  uint64_t row = 0, col = 0;
  std::memcpy(&row, place.data(), 8);
  std::memcpy(&col, place.data() + 8, 7);
  return workbook::coords_to_cell_ref(row_offset + row, col);
}

// A spanned cell of a slice; its range is written once its row is known.
struct PendingMerge {
  uint64_t row;
  uint64_t col;
  uint64_t col_span;
  uint64_t row_span;
};

// A link of a run of cells of one row, and of the rows that repeat it; its
// ref is made when the sheet ends.
struct PendingLink {
  uint64_t row;
  uint64_t col;
  uint64_t count;
  workbook::XlsxHyperlink link;
  uint64_t rows = 1;
};

// A link's href as the model holds it: a place in the workbook
// ("#Sheet.A1", "#$'A sheet'.$B$2") as a location ("Sheet!A1", "'A sheet'!B2"),
// anything else as its target.
void take_href(std::string_view href, workbook::XlsxHyperlink& link) {
  if (!href.starts_with('#')) {
    link.target = std::string(href);
    return;
  }
  href.remove_prefix(1);
  // The dot after the sheet's name, outside its quotes.
  size_t dot = std::string_view::npos;
  bool quoted = false;
  for (size_t i = 0; i < href.size(); ++i) {
    if (href[i] == '\'') quoted = !quoted;
    if (href[i] == '.' && !quoted) dot = i;
  }
  // Without the dollars that make its parts absolute.
  std::string location;
  quoted = false;
  for (size_t i = 0; i < href.size(); ++i) {
    if (href[i] == '\'') quoted = !quoted;
    if (i == dot) {
      location += '!';
    } else if (href[i] != '$' || quoted || dot == std::string_view::npos) {
      location += href[i];
    }
  }
  if (dot == 0) location.erase(0, 1);  // a place on this sheet
  link.location = std::move(location);
}

struct Place {
  uint64_t row = 0;
  uint64_t col = 0;
  bool operator<(const Place& o) const { return row != o.row ? row < o.row : col < o.col; }
};

// The next row start tag at or after `from`, or npos.
size_t next_row_start(std::string_view text, size_t from) {
  constexpr std::string_view kRow = "<table:table-row";
  for (;;) {
    const size_t at = text.find(kRow, from);
    if (at == std::string_view::npos || at + kRow.size() >= text.size())
      return std::string_view::npos;
    const char c = text[at + kRow.size()];
    if (c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r') return at;
    from = at + kRow.size();
  }
}

enum class Mode {
  kCollect,   // the walk in document order, of the whole text or of a sliced read
  kFragment,  // one slice: rows of the open table from zero
};

enum class SliceEnd { kDone, kStopped, kBad };

// The value types of a cell.
enum class ValueType : uint8_t {
  kNone,
  kFloat,
  kPercentage,
  kCurrency,
  kDate,
  kTime,
  kBoolean,
  kString,
  kOther
};

ValueType value_type_of(std::string_view v) {
  if (v == "float") return ValueType::kFloat;
  if (v == "percentage") return ValueType::kPercentage;
  if (v == "currency") return ValueType::kCurrency;
  if (v == "date") return ValueType::kDate;
  if (v == "time") return ValueType::kTime;
  if (v == "boolean") return ValueType::kBoolean;
  if (v == "string") return ValueType::kString;
  return ValueType::kOther;
}

struct CellState {
  std::optional<std::string> formula;
  std::optional<double> number;
  ValueType type = ValueType::kNone;
  std::optional<bool> truth;   // office:boolean-value
  std::optional<double> date;  // office:date-value as a serial
  bool date_has_time = false;
  std::optional<double> time;               // office:time-value in days
  std::optional<std::string> string_value;  // office:string-value
  std::string text;                         // the paragraphs, joined by line feeds
  std::string note;
  std::string note_author, note_date;  // the annotation's dc:creator and dc:date
  bool note_shown = false;             // office:display="true"
  // The annotation's box as attributes written back (its place, size, caption
  // point and the styles it names), with a space before each.
  std::string note_box;
  uint64_t repeat = 1;
  uint64_t col_span = 1;
  uint64_t row_span = 1;
  // The range an array formula held here fills (none when 0).
  uint64_t matrix_cols = 0;
  uint64_t matrix_rows = 0;
  // The cell's style name (its look is looked up at the cell's end), and
  // whether the file says its value is an error.
  std::string style_name;
  bool has_style = false;
  bool error_value = false;
  std::string validation;  // the content validation it names
  // Where its paragraphs stand in the text walked, from the first one's
  // start to the last one's end, and whether a run of its own look is among
  // them (rich text, kept as written).
  const char* paragraphs_begin = nullptr;
  const char* paragraphs_end = nullptr;
  bool rich = false;
  // Where the walk stands in the cell's content: elements open in it, the
  // paragraph being read and any element inside it whose text is not the
  // cell's (a nested frame's paragraphs).
  uint32_t depth = 0;
  uint32_t paragraphs = 0;
  uint32_t paragraph_depth = 0;
  uint32_t skip_depth = 0;
  bool ignore_space = true;  // white space is collapsed as ODF has it
  // The cell's first link: its element's depth while open, and where its
  // text starts in `text`.
  std::optional<workbook::XlsxHyperlink> link;
  uint32_t link_depth = 0;
  size_t link_text_start = 0;
};

class ContentWalker {
  friend class StreamedRead;

 public:
  explicit ContentWalker(Mode mode = Mode::kCollect) : mode_(mode) {
    // The number styles this writer gives each format keyword stand for the
    // keyword alone: a workbook written here reads back without codes.
    styles_.set_keyword_styles(
        {"N_number", "N_percent", "N_currency", "N_date", "N_time", "N_datetime"});
    styles_.name_styles(true);
  }

  // The styles part before the body: its cell styles and data styles are
  // the ones the body's styles build on. Read as far as it goes.
  void walk_styles(std::string_view styles_xml) {
    if (styles_xml.empty()) return;
    xml::Reader reader(styles_xml);
    for (;;) {
      auto ev = reader.next();
      if (!ev || ev->kind == xml::EventKind::kEof) break;
      styles_.on_event(*ev);
    }
  }

  // The cells are gathered apart and joined once the walk is done, as the
  // sliced read does: cells in row order then need no lookup each.
  Result<OdsContent> walk(std::string_view text) {
    xml::Reader reader(text);
    for (;;) {
      auto ev = reader.next();
      if (!ev || ev->kind == xml::EventKind::kEof) break;  // an XML error ends the walk
      if (auto s = on_event(*ev); !s) return fail(s.error());
    }
    join_cells(parallel::threads(kMaxReaderThreads));
    return finish();
  }

  // The sliced read. `owned`, when given, holds `text` and is released once
  // the walk is done with it, before the cells are joined.
  Result<OdsContent> walk_in_slices(std::string_view text, size_t slice_bytes, std::string* owned) {
    const size_t threads = parallel::threads(kMaxReaderThreads);
    const size_t first = next_row_start(text, 0);
    slice_bytes = std::max<size_t>(slice_bytes, 1);
    if (threads < 2 || first == std::string_view::npos || (text.size() - first) / 2 < slice_bytes) {
      return walk(text);
    }
    const size_t count = std::min(threads * kSlicesPerThread, (text.size() - first) / slice_bytes);
    std::vector<size_t> cuts{first};
    for (size_t i = 1; i < count; ++i) {
      const size_t at = first + (text.size() - first) / count * i;
      const size_t cut = next_row_start(text, std::max(at, cuts.back() + 1));
      if (cut == std::string_view::npos) break;
      cuts.push_back(cut);
    }

    // The part before the first row, in order: styles, the first table's start.
    size_t pos = 0, k = 0;
    OpenElements open;
    auto more = walk_to_cut(text, pos, open, cuts, k);
    if (!more) return fail(std::move(more.error()));
    std::vector<ContentWalker> slices;
    if (*more && between_rows() && pos == cuts[k]) {
      const OpenElements assumed = open;
      styles_.resolve();  // the slices look styles up at once from several threads
      styles_seen_ = styles_.version();
      std::atomic<uint64_t> stored{0};
      slices.reserve(cuts.size());
      for (size_t i = 0; i < cuts.size(); ++i) {
        ContentWalker& s = slices.emplace_back(Mode::kFragment);
        s.styles_lookup_ = &styles_;
        s.shared_stored_ = &stored;
        s.in_table_ = true;
      }
      parallel::for_each(
          cuts.size() - k,
          [&](size_t j) {
            const size_t i = k + j;
            const size_t end = i + 1 < cuts.size() ? cuts[i + 1] : text.size();
            slices[i].run_slice(text.substr(cuts[i], end - cuts[i]), assumed);
          },
          threads);
      // Document order: each slice taken over where the walk meets it as it assumed.
      while (pos < text.size()) {
        if (k < cuts.size() && pos == cuts[k] && can_take(slices[k], open, assumed)) {
          ContentWalker& s = slices[k];
          take(s, k);
          pos = cuts[k] + s.end_offset_;
          open = std::move(s.end_open_);
          const bool whole = s.end_ == SliceEnd::kDone;
          ++k;
          if (whole) continue;
        }
        more = walk_to_cut(text, pos, open, cuts, k);
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
      }
    } else {
      while (*more) {
        more = walk_to_cut(text, pos, open, cuts, k);
        if (!more) return fail(std::move(more.error()));
      }
    }
    if (owned) std::string().swap(*owned);
    key_slice_parts(slices, threads);
    join_cells(threads);
    return finish();
  }

 private:
  // The first reference a text left out, named once the walk is done (on
  // the thread that asked for the read).
  void note_left_out(std::optional<std::string> reference) {
    if (reference && left_out_.empty()) left_out_ = std::move(*reference);
  }

  Result<OdsContent> finish() {
    if (!left_out_.empty()) xml::note_unexpanded_reference("content.xml", left_out_);
    if (sheets_.empty()) {
      XlsxSheet sheet;
      sheet.id = "sheet-1";
      sheet.name = "Foglio 1";
      sheet.rows = kBaseRows;
      sheet.cols = kBaseCols;
      sheets_.push_back(std::move(sheet));
    }
    kept_styles_.merge(sizes_);
    for (auto [name, text] : {std::pair{kOdsDatabaseRanges, &database_ranges_},
                              std::pair{kOdsPivotTables, &pivot_tables_}}) {
      if (text->empty()) continue;
      kept_styles_.insert_or_assign(
          std::string(name),
          xml::standalone_element(*text, scope_, [](std::string_view p, std::string_view u) {
            return bound_in_our_ods_content(p, u);
          }));
      kept_styles_.insert_or_assign(std::string(kOdsSettingsSheets), ods_sheet_names(sheets_));
    }
    // A pivot table is kept for the ODS alone: another format's save leaves
    // it out, its cells staying as values.
    xml::for_each_element_at(pivot_tables_, 1, [](const xml::Event& start, std::string_view) {
      if (start.local_name() != "data-pilot-table") return;
      note_read_damage("content.xml: tabella pivot \"" +
                       xml::resolved_attribute(start, "name").value_or("") +
                       "\" tenuta com'\xC3\xA8 solo per l'ODS; un salvataggio in XLSX la lascia "
                       "fuori, le sue celle restano valori");
    });
    return OdsContent{std::move(sheets_), std::move(named_), std::move(kept_styles_)};
  }

  // --- Slices ------------------------------------------------------------------

  // Walks from `pos` with `open` elements open until it stands exactly at a
  // cut past `pos` (true, with pos, open and k there) or the walk ends at the
  // end of the text or an XML error (false). Cuts it steps over are passed.
  Result<bool> walk_to_cut(std::string_view text, size_t& pos, OpenElements& open,
                           const std::vector<size_t>& cuts, size_t& k) {
    const size_t start = pos;
    xml::Reader reader =
        start == 0 ? xml::Reader(text) : xml::Reader(text.substr(start), std::move(open));
    for (;;) {
      const size_t at = start + reader.offset();
      while (k < cuts.size() && cuts[k] < at) ++k;
      if (k < cuts.size() && cuts[k] == at && at > start) {
        pos = at;
        open = reader.open_elements();
        return true;
      }
      auto ev = reader.next();
      if (!ev || ev->kind == xml::EventKind::kEof) return false;
      auto go = on_event(*ev);
      if (!go) return fail(std::move(go.error()));
    }
  }

  // Where a slice may start: inside a table, outside any row or style.
  bool between_rows() const { return in_table_ && !in_row_ && !in_cell_ && !keeping_; }

  // What a slice leaves to the order walk: a table's start or end, and
  // whatever defines styles or names, which the walk keeps for the workbook.
  bool stops_slice(const xml::Event& ev) const {
    const std::string_view name = ev.local_name();
    const bool titles =
        name == "table-header-rows" || name == "table-header-columns" || name == "table-row-group";
    if (ev.kind == xml::EventKind::kEnd) return (name == "table" || titles) && in_table_;
    if (ev.kind != xml::EventKind::kStart && ev.kind != xml::EventKind::kEmpty) return false;
    if (in_cell_ || name == "table-cell" || name == "table-row") return false;
    return (name == "table" && ev.kind == xml::EventKind::kStart) || titles || name == "style" ||
           name == "named-range" || name == "named-expression";
  }

  // One slice, walked on a worker thread from the state a cut assumes.
  void run_slice(std::string_view text, const OpenElements& assumed) {
    struct GiveBack {
      ContentWalker& w;
      ~GiveBack() { w.give_back_claim(); }
    } give_back{*this};
    xml::Reader reader(text, assumed);
    for (;;) {
      auto ev = reader.next();
      if (!ev) {
        end_ = SliceEnd::kBad;
        return;
      }
      if (ev->kind == xml::EventKind::kEof) {
        end_ = SliceEnd::kDone;
        end_offset_ = text.size();
        end_open_ = reader.open_elements();
        return;
      }
      if (stops_slice(*ev)) {
        // The order walk goes on from this event, with the elements open before it.
        end_ = SliceEnd::kStopped;
        end_offset_ = ev->offset;
        end_open_ = reader.open_elements();
        if (ev->kind == xml::EventKind::kStart)
          end_open_.pop_back();
        else if (ev->kind == xml::EventKind::kEnd)
          end_open_.push_back(ev->qname);
        return;
      }
      if (!on_event(*ev)) {
        end_ = SliceEnd::kBad;
        return;
      }
    }
  }

  // Whether the walk, standing at a slice's cut with `open`, is where the
  // slice assumed it to be, and the slice's cells fit the limits from here.
  bool can_take(const ContentWalker& s, const OpenElements& open,
                const OpenElements& assumed) const {
    // A style defined since the slices were walked is one they did not know.
    if (s.end_ == SliceEnd::kBad || s.keeping_ || !between_rows() || open != assumed ||
        styles_.version() != styles_seen_) {
      return false;
    }
    if (s.any_put_ && saturating_add(row_, s.max_row_) >= kMaxOdsRows) return false;
    return saturating_add(stored_, s.stored_) <= kMaxOdsCells;
  }

  // The slice's cells become the next part of the open sheet, and its state
  // at its end the walk's state.
  void take(ContentWalker& s, size_t index) {
    const uint64_t offset = row_;
    if (s.any_put_) {
      flush_part();
      parts_.push_back(Part{.cells = {}, .slice = index, .row_offset = offset});
      const Place first{offset + s.first_.row, s.first_.col};
      if (!s.ordered_ || (any_put_ && !(last_ < first))) ordered_ = false;
      if (!any_put_) first_ = first;
      last_ = Place{offset + s.last_.row, s.last_.col};
      any_put_ = true;
      sheet_.rows = std::max(sheet_.rows, saturating_add(offset + s.max_row_, 2));
      sheet_.cols = std::max(sheet_.cols, saturating_add(s.max_col_, 2));
    }
    for (const PendingMerge& m : s.merges_)
      add_merge(offset + m.row, m.col, m.col_span, m.row_span);
    for (const PendingMerge& m : s.arrays_)
      add_array(offset + m.row, m.col, m.col_span, m.row_span);
    for (PendingLink& l : s.links_) {
      l.row = saturating_add(offset, l.row);
      links_.push_back(std::move(l));
    }
    for (uint64_t r : s.hidden_rows_) hidden_rows_.push_back(saturating_add(offset, r));
    for (ValidationRun& run : s.validation_runs_) {
      if (validation_runs_.size() >= kMaxValidationRuns) break;
      run.row = saturating_add(offset, run.row);
      validation_runs_.push_back(std::move(run));
    }
    row_validations_ = std::move(s.row_validations_);
    for (RichCell& r : s.rich_cells_) {
      r.row = saturating_add(offset, r.row);
      rich_cells_.push_back(std::move(r));
    }
    for (NoteBox& b : s.note_boxes_) {
      b.row = saturating_add(offset, b.row);
      note_boxes_.push_back(std::move(b));
    }
    sizes_.merge(s.sizes_);
    for (SizeRun run : s.row_heights_) {
      run.first = saturating_add(offset, run.first);
      row_heights_.push_back(run);
    }
    for (PlacedRun run : s.placed_rows_) {
      run.first = saturating_add(offset, run.first);
      add_placed(placed_rows_, run);
    }
    for (auto& piece : s.pieces_) pieces_.push_back(std::move(piece));
    for (CellFrame& f : s.cell_frames_) {
      f.row = saturating_add(offset, f.row);
      cell_frames_.push_back(std::move(f));
    }
    stored_ += s.stored_;
    note_left_out(s.left_out_.empty() ? std::nullopt : std::optional(std::move(s.left_out_)));
    row_ = saturating_add(offset, s.row_);
    col_ = s.col_;
    row_repeat_ = s.row_repeat_;
    row_hidden_ = s.row_hidden_;
    row_cells_ = std::move(s.row_cells_);
    cell_ = std::move(s.cell_);
    in_row_ = s.in_row_;
    in_cell_ = s.in_cell_;
    annotation_depth_ = s.annotation_depth_;
    note_paragraphs_ = s.note_paragraphs_;
    note_field_ = nullptr;
  }

  void flush_part() {
    if (cur_.size() == 0) return;
    parts_.push_back(Part{.cells = std::move(cur_), .slice = kNoSlice, .row_offset = 0});
    cur_ = XlsxCellMap::Builder();
  }

  // A taken slice's cells under their A1 keys, in place, the slice's first
  // row being `row_offset` of its sheet.
  void key_cells(uint64_t row_offset) {
    placed_.rekey([row_offset](std::string_view place) { return key_of_place(place, row_offset); });
  }

  // The slices' cells get their keys on all threads and become their parts.
  void key_slice_parts(std::vector<ContentWalker>& slices, size_t threads) {
    std::vector<Part*> keyed;
    for (auto& parts : sheet_parts_) {
      for (auto& part : parts) {
        if (part.slice != kNoSlice) keyed.push_back(&part);
      }
    }
    parallel::for_each(
        keyed.size(),
        [&](size_t i) {
          Part& part = *keyed[i];
          ContentWalker& slice = slices[part.slice];
          slice.key_cells(part.row_offset);
          part.cells = std::move(slice.placed_);
          part.slice = kNoSlice;
        },
        threads);
  }

  // Every sheet's parts, all keyed, in one store.
  void join_cells(size_t threads) {
    for (size_t i = 0; i < sheet_parts_.size(); ++i) {
      std::vector<XlsxCellMap::Builder> builders;
      for (auto& part : sheet_parts_[i]) builders.push_back(std::move(part.cells));
      sheets_[i].cells = sheet_distinct_[i]
                             ? XlsxCellMap::join_distinct(std::move(builders), threads)
                             : XlsxCellMap::join(std::move(builders));
    }
  }

  Result<bool> on_event(const xml::Event& ev) {
    if (keeping_) {
      keep_event(ev);
      return true;
    }
    const std::string_view name = ev.local_name();
    // Styles are defined outside the tables (before the body, as files write
    // them).
    if (!in_table_) {
      styles_.on_event(ev);
      if (in_kept_styles_) keep_style_event(ev);
    }
    switch (ev.kind) {
      case xml::EventKind::kStart:
      case xml::EventKind::kEmpty: {
        const bool empty = ev.kind == xml::EventKind::kEmpty;
        if (in_cell_) return cell_content_start(ev, name, empty);
        // The body's elements first: they are nearly all there is.
        if ((name == "table-cell" || name == "covered-table-cell") && in_table_ && in_row_) {
          start_cell(ev, empty);
          if (empty) return ok(end_cell());
          return true;
        }
        if (name == "table-row" && in_table_) {
          start_row(ev);
          if (empty) return ok(end_row());
          return true;
        }
        if (name == "table" && !empty) {
          start_table(ev);
        } else if (name == "named-range" || name == "named-expression") {
          read_named(ev, name == "named-expression");
        } else if (in_table_ && !in_row_) {
          if (name == "table-column") {
            read_column(ev);
          } else if (name == "table-header-rows" && !empty) {
            title_row_start_ = row_;
          } else if (name == "table-row-group" && !empty) {
            const auto display = xml::resolved_attribute(ev, "display");
            row_group_starts_.push_back({row_, display == "false"});
          } else if (name == "table-header-columns" && !empty) {
            title_col_start_ = column_;
          } else if (ods_sheet_piece(ev.qname)) {
            keeping_ = true;
            keep_event(ev);
          }
        } else if (name == "content-validations" && !in_table_ && !empty && sheets_.empty() &&
                   validations_.empty()) {
          // The workbook's content validations, before its tables.
          keeping_ = true;
          keep_event(ev);
        } else if (name == "data-pilot-tables" && !in_table_ && !empty && pivot_tables_.empty()) {
          // The workbook's pivot tables, after its tables.
          keeping_ = true;
          keep_event(ev);
        } else if (name == "database-ranges" && !in_table_ && database_ranges_.empty()) {
          // The workbook's database ranges (autofilters), after its tables.
          keeping_ = true;
          keep_event(ev);
        } else if (name == "document-content" && !in_table_) {
          scope_.enter(ev, 0);
        } else if ((name == "automatic-styles" || name == "font-face-decls") && !in_table_ &&
                   !empty && sheets_.empty()) {
          in_kept_styles_ = true;
          style_prefix_ = name == "font-face-decls" ? kOdsFontFacePrefix : kOdsAutomaticStylePrefix;
        }
        return true;
      }
      case xml::EventKind::kEnd:
        if (in_cell_) {
          // The end tags match their starts: at depth 0 it is the cell's own.
          if (cell_.depth == 0) return ok(end_cell());
          cell_content_end(ev, name);
        } else if (name == "table-row" && in_row_) {
          return ok(end_row());
        } else if (name == "table" && in_table_) {
          end_table();
        } else if (name == "table-header-rows" && in_table_ && !in_row_) {
          end_title_rows();
        } else if (name == "table-row-group" && in_table_ && !in_row_) {
          end_row_group();
        } else if (name == "table-header-columns" && in_table_ && !in_row_) {
          end_title_cols();
        }
        return true;
      case xml::EventKind::kText:
        if (in_cell_ && annotation_depth_ > 0) {
          if (note_paragraphs_ > 0) {
            note_left_out(xml::unescape_append_keeping(ev.raw, cell_.note));
          } else if (note_field_ != nullptr) {
            note_left_out(xml::unescape_append_keeping(ev.raw, *note_field_));
          }
        } else if (in_cell_ && cell_.paragraph_depth > 0 && cell_.skip_depth == 0) {
          append_paragraph_text(ev.raw);
        }
        return true;
      default: return true;
    }
  }

  // A named range or expression of the workbook; one inside a table is the
  // sheet's own and gives way to a workbook's name of the same name.
  void read_named(const xml::Event& ev, bool expression) {
    std::optional<std::string> name, value;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const std::string_view local = (*a)->local_name();
      if (local == "name")
        name = attribute_text(**a);
      else if (local == (expression ? "expression" : "cell-range-address"))
        value = attribute_text(**a);
    }
    if (!name || !value || trim_white_space(*name).empty() || trim_white_space(*value).empty())
      return;
    std::string reference = named_reference(*value, expression);
    if (in_table_)
      named_.emplace(std::move(*name), std::move(reference));
    else
      named_.insert_or_assign(std::move(*name), std::move(reference));
  }

  // --- A cell's content ----------------------------------------------------------

  Result<bool> cell_content_start(const xml::Event& ev, std::string_view name, bool empty) {
    CellState& c = cell_;
    if (name == "frame" && c.depth == 0 && annotation_depth_ == 0) {
      // A drawn object anchored in the cell, kept whole as a possible chart.
      frame_place_ = Place{row_, col_};
      keeping_ = true;
      keep_event(ev);
      return true;
    }
    if (name == "annotation" && c.depth == 0 && !empty) {
      if (c.paragraphs_begin) c.rich = false;  // the paragraphs are not all in one run
      c.paragraphs_begin = nullptr;
      ++annotation_depth_;
      auto it = ev.attributes();
      for (auto a = it.next(); a; a = it.next()) {
        if (!*a) continue;
        if ((*a)->local_name() == "display") c.note_shown = attribute_text(**a) == "true";
        keep_note_box_attribute(**a);
      }
    } else if (annotation_depth_ > 0) {
      if (c.depth == 1 && !empty && ev.prefix() == "dc" && (name == "creator" || name == "date"))
        note_field_ = name == "creator" ? &c.note_author : &c.note_date;
      if (name == "p" && !empty) {
        if (!cell_.note.empty()) cell_.note += '\n';
        ++note_paragraphs_;
      }
    } else if (name == "p" || name == "h") {
      if (c.depth == 0) {
        // Paragraphs of the cell, each a line of its text.
        if (!c.paragraphs_begin) c.paragraphs_begin = ev.qname.data() - 1;
        if (empty) c.paragraphs_end = ev.raw.data() + ev.raw.size() + 2;
        if (c.paragraphs++ > 0) c.text += '\n';
        c.ignore_space = true;
        if (!empty) c.paragraph_depth = c.depth + 1;
      } else if (c.paragraph_depth > 0 && c.skip_depth == 0 && !empty) {
        c.skip_depth = c.depth + 1;  // text of a frame or note inside the paragraph
      }
    } else if (c.paragraph_depth > 0 && c.skip_depth == 0) {
      if (name == "span") c.rich = true;
      if (name == "s") {
        uint64_t count = 1;
        auto it = ev.attributes();
        for (auto a = it.next(); a; a = it.next()) {
          if (*a && (*a)->local_name() == "c")
            count = std::max<uint64_t>(read_repeat((*a)->raw_value), 1);
        }
        if (count > kMaxOdsSpaceRepeat) {
          return fail(
              limit_error("spaces of one text:s", kMaxOdsSpaceRepeat, "spaces", sheet_.name));
        }
        c.text.append(count, ' ');
        c.ignore_space = false;
      } else if (name == "tab") {
        c.text += '\t';
        c.ignore_space = false;
      } else if (name == "line-break") {
        c.text += '\n';
        c.ignore_space = false;
      } else if (name == "a" && !empty && c.link_depth == 0) {
        workbook::XlsxHyperlink link;
        xml::for_each_resolved_attribute(ev, [&](std::string_view local, const std::string& v) {
          if (local == "href")
            take_href(v, link);
          else if (local == "title" && !v.empty())
            link.tooltip = v;
        });
        // The same link again (on the cell's next line) shows the text
        // through its end.
        if (c.link && link.target == c.link->target && link.location == c.link->location) {
          c.link_depth = c.depth + 1;
        } else if (!c.link && (link.target || link.location)) {
          c.link = std::move(link);
          c.link_depth = c.depth + 1;
          c.link_text_start = c.text.size();
        }
      }
    }
    if (!empty) ++c.depth;
    return true;
  }

  void cell_content_end(const xml::Event& ev, std::string_view name) {
    CellState& c = cell_;
    if (c.depth == 0) return;
    if (c.depth == 1 && annotation_depth_ == 0 && (name == "p" || name == "h"))
      c.paragraphs_end = ev.qname.data() + ev.qname.size() + 1;
    if (annotation_depth_ > 0) {
      if (name == "p" && note_paragraphs_ > 0) --note_paragraphs_;
      if (name == "creator" || name == "date") note_field_ = nullptr;
      if (name == "annotation" && c.depth == 1) --annotation_depth_;
    } else {
      if (c.depth == c.skip_depth) c.skip_depth = 0;
      if (c.depth == c.paragraph_depth) c.paragraph_depth = 0;
      if (c.depth == c.link_depth) {
        c.link_depth = 0;
        if (c.link) c.link->display = c.text.substr(std::min(c.link_text_start, c.text.size()));
      }
    }
    --c.depth;
  }

  // Character data of a paragraph: tabs, line ends and runs of spaces are one
  // space, and none at the start of the paragraph; spaces that count are
  // written as text:s.
  void append_paragraph_text(std::string_view raw) {
    CellState& c = cell_;
    std::string_view text = raw;
    if (xml::needs_unescape(raw)) {
      scratch_.clear();
      // A reference the reader cannot resolve costs only itself.
      note_left_out(xml::unescape_append_keeping(raw, scratch_));
      text = scratch_;
    }
    constexpr std::string_view kWhite = " \t\n\r";
    while (!text.empty()) {
      const size_t run = std::min(text.find_first_of(kWhite), text.size());
      if (run > 0) {
        c.text.append(text.substr(0, run));
        c.ignore_space = false;
        text.remove_prefix(run);
      }
      const size_t white = std::min(text.find_first_not_of(kWhite), text.size());
      if (white > 0) {
        if (!c.ignore_space) c.text += ' ';
        c.ignore_space = true;
        text.remove_prefix(white);
      }
    }
  }

  static Result<bool> ok(Status s) {
    if (!s) return fail(std::move(s.error()));
    return true;
  }

  void start_table(const xml::Event& ev) {
    sheet_ = XlsxSheet{};
    hidden_rows_.clear();
    row_heights_.clear();
    column_widths_.clear();
    placed_columns_.clear();
    placed_rows_.clear();
    links_.clear();
    column_ = 0;
    pieces_.clear();
    scale_pages_.clear();
    rich_cells_.clear();
    note_boxes_.clear();
    validation_runs_.clear();
    row_validations_.clear();
    protection_key_.clear();
    title_row_start_.reset();
    title_col_start_.reset();
    sheet_.name = "Foglio " + std::to_string(sheets_.size() + 1);
    std::optional<std::string> table_style, print_ranges;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const std::string_view local = (*a)->local_name();
      if (local == "name") {
        if (auto v = attribute_text(**a)) sheet_.name = std::move(*v);
      } else if (local == "style-name") {
        table_style = attribute_text(**a);
      } else if (local == "protected") {
        if ((*a)->raw_value == "true") sheet_.protection = true;
      } else if (local.starts_with("protection-key") &&
                 (*a)->raw_value.find_first_of("\"<") == std::string_view::npos) {
        // What the password is checked against, as written.
        protection_key_ += ' ';
        protection_key_ += (*a)->qname;
        protection_key_ += "=\"";
        protection_key_ += (*a)->raw_value;
        protection_key_ += '"';
      } else if (local == "print-ranges") {
        print_ranges = attribute_text(**a);
      }
    }
    std::string master_page = "Default";  // the page style of a sheet that names none
    if (table_style) {
      if (auto look = styles_lookup_->table_look(*table_style)) {
        if (look->hidden) sheet_.hidden = true;
        sheet_.tab_color = look->tab_color;
        if (look->master_page) {
          master_page = *look->master_page;
          sheet_.print = styles_lookup_->page_setup(master_page);
          if (auto pages = styles_lookup_->scale_pages(master_page))
            scale_pages_ = std::to_string(*pages);
        }
      }
    }
    // Pages are numbered anew where the page style changes from the sheet
    // before's, and go on where it stays.
    if (sheet_.print && last_master_page_ == master_page) {
      sheet_.print->first_page_number.reset();
      if (*sheet_.print == workbook::XlsxPrintSetup{}) sheet_.print.reset();
    }
    last_master_page_ = std::move(master_page);
    if (print_ranges) {
      if (auto area = print_area_of(*print_ranges)) {
        if (!sheet_.print) sheet_.print.emplace();
        sheet_.print->print_area = std::move(area);
      }
    }
    sheet_.rows = kBaseRows;
    sheet_.cols = kBaseCols;
    row_ = 0;
    parts_.clear();
    cur_ = XlsxCellMap::Builder();
    any_put_ = false;
    ordered_ = true;
    in_table_ = true;
    in_row_ = false;
    in_cell_ = false;
  }

  void end_table() {
    sheet_.id = "sheet-" + std::to_string(sheets_.size() + 1);
    // The sizes of the columns and rows that hold something, and of short
    // runs past them: a file sizes every column and row it spans, up to the
    // grid's end.
    auto apply_sizes = [](const std::vector<SizeRun>& runs, uint64_t used, uint64_t grid,
                          uint64_t base, workbook::XlsxSizeMap& sizes) {
      for (const SizeRun& run : runs) {
        if (run.first >= grid) continue;
        uint64_t count = run.count;
        if (count > kShortSizeRun) count = std::min(count, used > run.first ? used - run.first : 0);
        count = std::min(count, grid - run.first);
        for (uint64_t i = 0; i < count; ++i) sizes.insert_or_assign(base + run.first + i, run.size);
      }
    };
    apply_sizes(column_widths_, sheet_.cols, kMaxOdsColumns, 0, sheet_.col_widths);
    apply_sizes(row_heights_, sheet_.rows, kMaxOdsRows, 1, sheet_.row_heights);
    column_widths_.clear();
    row_heights_.clear();
    if (!hidden_rows_.empty()) {
      std::sort(hidden_rows_.begin(), hidden_rows_.end());
      hidden_rows_.erase(std::unique(hidden_rows_.begin(), hidden_rows_.end()), hidden_rows_.end());
      sheet_.hidden_rows.reserve(hidden_rows_.size());
      for (uint64_t r : hidden_rows_) sheet_.hidden_rows.push_back(r + 1);
      hidden_rows_.clear();
    }
    for (PendingLink& l : links_) {
      l.link.ref = workbook::coords_to_cell_ref(l.row, l.col);
      if (l.count > 1 || l.rows > 1) {
        l.link.ref += ":" + workbook::coords_to_cell_ref(l.row + l.rows - 1, l.col + l.count - 1);
      }
      sheet_.hyperlinks.push_back(std::move(l.link));
    }
    links_.clear();
    add_validations();
    keep_sheet_pieces();
    if (mode_ == Mode::kCollect) {
      flush_part();
      sheet_parts_.push_back(std::move(parts_));
      sheet_distinct_.push_back(ordered_);
      parts_.clear();
    }
    sheets_.push_back(std::move(sheet_));
    sheet_ = XlsxSheet{};
    in_table_ = false;
    in_row_ = false;
    in_cell_ = false;
  }

  // The group of rows just closed, if it holds rows within the grid.
  void end_row_group() {
    if (row_group_starts_.empty()) return;
    const RowGroupStart start = row_group_starts_.back();
    row_group_starts_.pop_back();
    // A group holds rows: past this many the rest are not kept.
    constexpr size_t kMaxRowGroups = 1 << 16;
    if (row_ <= start.row || start.row >= kMaxOdsRows || row_groups_.size() >= kMaxRowGroups)
      return;
    row_groups_.push_back({start.row, std::min(row_, kMaxOdsRows) - 1, start.collapsed});
  }

  // The header rows just closed are the rows printed atop every page
  // ("1:2"); the first group of them is the sheet's.
  void end_title_rows() {
    const std::optional<uint64_t> start = std::exchange(title_row_start_, std::nullopt);
    if (!start || row_ <= *start || *start >= kMaxOdsRows) return;
    if (sheet_.print && sheet_.print->title_rows) return;
    const uint64_t last = std::min(row_, kMaxOdsRows);
    if (!sheet_.print) sheet_.print.emplace();
    sheet_.print->title_rows = std::to_string(*start + 1) + ":" + std::to_string(last);
  }

  // The header columns just closed are the columns printed at the left of
  // every page ("A:B").
  void end_title_cols() {
    const std::optional<uint64_t> start = std::exchange(title_col_start_, std::nullopt);
    if (!start || column_ <= *start || *start >= kMaxOdsColumns) return;
    if (sheet_.print && sheet_.print->title_cols) return;
    const uint64_t last = std::min(column_, kMaxOdsColumns) - 1;
    if (!sheet_.print) sheet_.print.emplace();
    sheet_.print->title_cols =
        workbook::col_index_to_letter(*start) + ":" + workbook::col_index_to_letter(last);
  }

  // A column element before the rows: the columns it stands for, hidden
  // ones among the sheet's hidden columns.
  void read_column(const xml::Event& ev) {
    uint64_t repeat = 1;
    bool hidden = false;
    std::optional<uint32_t> width;
    std::optional<double> cm;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const std::string_view local = (*a)->local_name();
      if (local == "number-columns-repeated")
        repeat = read_repeat((*a)->raw_value);
      else if (local == "visibility")
        hidden = (*a)->raw_value != "visible";
      else if (local == "style-name") {
        const std::string name = attribute_text(**a).value_or("");
        width = styles_lookup_->column_width(name);
        cm = styles_lookup_->column_cm(name);
        if (width)
          keep_length(ods_column_style(*width), styles_lookup_->column_length(name),
                      ods_size_length(*width, false));
      }
    }
    if (width && column_ < kMaxOdsColumns) column_widths_.push_back({column_, repeat, *width});
    if (cm && column_ < kMaxOdsColumns) add_placed(placed_columns_, {column_, repeat, *cm, width});
    if (hidden) {
      const uint64_t end = std::min(saturating_add(column_, repeat), kMaxOdsColumns);
      for (uint64_t c = column_; c < end; ++c) sheet_.hidden_cols.push_back(c);
    }
    column_ = saturating_add(column_, repeat);
  }

  // A run of one length, joined to the one before where it goes on from it.
  static void add_placed(std::vector<PlacedRun>& runs, PlacedRun run) {
    if (!runs.empty()) {
      PlacedRun& last = runs.back();
      if (last.cm == run.cm && last.size == run.size &&
          saturating_add(last.first, last.count) == run.first) {
        last.count = saturating_add(last.count, run.count);
        return;
      }
    }
    runs.push_back(run);
  }

  static std::string placed_text(const std::vector<PlacedRun>& runs, uint64_t grid) {
    std::string out;
    for (const PlacedRun& r : runs) {
      if (r.first >= grid) continue;
      if (!out.empty()) out += ' ';
      out += std::to_string(r.first) + "+" + std::to_string(std::min(r.count, grid - r.first)) +
             "=" + format_f64(r.cm) + ":" + (r.size ? std::to_string(*r.size) : std::string("~"));
    }
    return out;
  }

  // The length a file wrote for a size the model holds rounded, where it is
  // not the one our style of that size writes: the first one met.
  void keep_length(const std::string& style, std::string_view written, std::string_view ours) {
    if (written.empty() || written == ours) return;
    sizes_.try_emplace(std::string(kOdsSizePrefix) + style, written);
  }

  // A kept piece starts with the element `qname`: a frame in a cell, a piece
  // of a table, or the workbook's database ranges.
  void begin_piece(std::string_view qname) {
    kept_.clear();
    keep_name_ = in_cell_                                          ? kOdsChartFrame
                 : in_table_                                       ? ods_sheet_piece_name(qname)
                 : xml::local_name(qname) == "content-validations" ? kOdsValidations
                 : xml::local_name(qname) == "data-pilot-tables"   ? kOdsPivotTables
                                                                   : kOdsDatabaseRanges;
  }

  // One event of a kept piece, copied as written (comments and processing
  // instructions left out); the piece ends with its element.
  void keep_event(const xml::Event& ev) {
    switch (ev.kind) {
      case xml::EventKind::kStart:
        if (keep_depth_++ == 0) {
          begin_piece(ev.qname);
        }
        kept_ += '<';
        kept_ += ev.qname;
        kept_ += ev.raw;
        kept_ += '>';
        return;
      case xml::EventKind::kEmpty:
        if (keep_depth_ == 0) {
          begin_piece(ev.qname);
        }
        kept_ += '<';
        kept_ += ev.qname;
        kept_ += ev.raw;
        kept_ += "/>";
        break;
      case xml::EventKind::kEnd:
        kept_ += "</";
        kept_ += ev.qname;
        kept_ += '>';
        --keep_depth_;
        break;
      case xml::EventKind::kText: kept_ += ev.raw; return;
      case xml::EventKind::kCData:
        kept_ += "<![CDATA[";
        kept_ += ev.raw;
        kept_ += "]]>";
        return;
      default: return;
    }
    if (keep_depth_ > 0) return;
    keeping_ = false;
    if (keep_name_ == kOdsChartFrame)
      cell_frames_.push_back({frame_place_.row, frame_place_.col, std::move(kept_)});
    else if (keep_name_ == kOdsDatabaseRanges)
      database_ranges_ = std::move(kept_);
    else if (keep_name_ == kOdsValidations)
      read_validations();
    else if (keep_name_ == kOdsPivotTables)
      pivot_tables_ = std::move(kept_);
    else
      pieces_.emplace_back(std::string(keep_name_), std::move(kept_));
    kept_ = std::string();
  }

  // Each content validation just kept, standing alone, by its name.
  void read_validations() {
    xml::for_each_element_at(kept_, 1, [&](const xml::Event& start, std::string_view element) {
      if (start.local_name() != "content-validation") return;
      std::string name = ods_validation_name(element);
      if (name.empty()) return;
      validations_.emplace_back(
          std::move(name),
          xml::standalone_element(element, scope_, [](std::string_view p, std::string_view u) {
            return bound_in_our_ods_content(p, u);
          }));
    });
  }

  // One event inside the content's automatic styles or font faces: each
  // style or font of a name that is not one of ours, but for the styles of
  // tables, columns and rows, is copied as written and kept standing alone.
  void keep_style_event(const xml::Event& ev) {
    if (style_depth_ == 0) {
      if (ev.kind == xml::EventKind::kEnd) {
        in_kept_styles_ = false;  // the list's own end
        return;
      }
      if (ev.kind != xml::EventKind::kStart && ev.kind != xml::EventKind::kEmpty) return;
      auto style_name = xml::resolved_attribute(ev, "name");
      bool keep = style_name && !ods_own_style_name(*style_name);
      if (keep && ev.local_name() == "style") {
        const auto family = xml::resolved_attribute(ev, "family");
        keep = family != "table" && family != "table-column" && family != "table-row";
      }
      skipping_style_ = !keep;
      style_text_.clear();
      if (keep) style_name_ = std::move(*style_name);
    }
    switch (ev.kind) {
      case xml::EventKind::kStart:
        ++style_depth_;
        if (skipping_style_) return;
        style_text_ += '<';
        style_text_ += ev.qname;
        style_text_ += ev.raw;
        style_text_ += '>';
        return;
      case xml::EventKind::kEmpty:
        if (skipping_style_) break;
        style_text_ += '<';
        style_text_ += ev.qname;
        style_text_ += ev.raw;
        style_text_ += "/>";
        break;
      case xml::EventKind::kEnd:
        --style_depth_;
        if (skipping_style_) break;
        style_text_ += "</";
        style_text_ += ev.qname;
        style_text_ += '>';
        break;
      case xml::EventKind::kText:
        if (!skipping_style_) style_text_ += ev.raw;
        return;
      default: return;
    }
    if (style_depth_ > 0 || skipping_style_) return;
    kept_styles_.try_emplace(
        std::string(style_prefix_) + style_name_,
        xml::standalone_element(style_text_, scope_, [](std::string_view p, std::string_view u) {
          return bound_in_our_ods_content(p, u);
        }));
    style_name_.clear();
  }

  // What the open sheet keeps beyond the model, each piece standing alone.
  void keep_sheet_pieces() {
    // The frames anchored in cells, each standing alone with its cell, until
    // the package tells which show a chart.
    for (CellFrame& f : cell_frames_) {
      workbook::XlsxEmbeddedChart chart;
      KeptForm frame;
      frame.xml.emplace(
          std::string(kOdsChartFrame),
          xml::standalone_element(f.text, scope_, [](std::string_view p, std::string_view u) {
            return bound_in_our_ods_content(p, u);
          }));
      frame.xml.emplace(std::string(kOdsChartCell), workbook::coords_to_cell_ref(f.row, f.col));
      chart.kept = std::move(frame);
      sheet_.charts.push_back(std::move(chart));
    }
    cell_frames_.clear();
    const bool key = !protection_key_.empty() && sheet_.protection.value_or(false);
    std::string groups;
    // Outer groups first: by first row, the longer first.
    std::sort(row_groups_.begin(), row_groups_.end(), [](const RowGroup& a, const RowGroup& b) {
      return a.first != b.first ? a.first < b.first : a.last > b.last;
    });
    for (const RowGroup& g : row_groups_) {
      if (!groups.empty()) groups += ' ';
      groups += std::to_string(g.first + 1) + ":" + std::to_string(g.last + 1);
      if (g.collapsed) groups += '!';
    }
    // The groups' rows are grouped rows of the model, as an XLSX's are.
    if (!row_groups_.empty()) sheet_.row_outline_levels = ods_group_levels(row_groups_);
    row_groups_.clear();
    row_group_starts_.clear();
    if (pieces_.empty() && !key && groups.empty() && scale_pages_.empty() && rich_cells_.empty() &&
        note_boxes_.empty())
      return;
    KeptForm kept;
    kept.digest = kept_digest(ods_sheet_modelled(sheet_));
    for (auto& [name, text] : pieces_) {
      if (kept.xml.contains(name)) continue;  // a table has one of each
      kept.xml.emplace(
          name, xml::standalone_element(text, scope_, [](std::string_view p, std::string_view u) {
            return bound_in_our_ods_content(p, u);
          }));
    }
    if (key) kept.xml.emplace(std::string(kOdsProtectionKey), protection_key_);
    if (!groups.empty()) kept.xml.emplace(std::string(kOdsRowGroups), std::move(groups));
    if (!scale_pages_.empty()) kept.xml.emplace(std::string(kOdsScaleToPages), scale_pages_);
    // Only a sheet with drawn objects places anything by them.
    if (kept.xml.contains(kOdsShapes)) {
      kept.xml.emplace(std::string(kOdsPlacedColumns),
                       placed_text(placed_columns_, kMaxOdsColumns));
      kept.xml.emplace(std::string(kOdsPlacedRows), placed_text(placed_rows_, kMaxOdsRows));
    }
    placed_columns_.clear();
    placed_rows_.clear();
    for (RichCell& r : rich_cells_) {
      if (r.row >= kMaxOdsRows || r.col >= kMaxOdsColumns) continue;
      const std::string ref = workbook::coords_to_cell_ref(r.row, r.col);
      kept.xml.insert_or_assign(std::string(kOdsRichTextPrefix) + ref, std::move(r.xml));
      kept.xml.insert_or_assign(std::string(kOdsRichShownPrefix) + ref, std::move(r.text));
    }
    rich_cells_.clear();
    for (NoteBox& b : note_boxes_) {
      if (b.row >= kMaxOdsRows || b.col >= kMaxOdsColumns) continue;
      const std::string ref = workbook::coords_to_cell_ref(b.row, b.col);
      kept.xml.insert_or_assign(std::string(kOdsNoteBoxPrefix) + ref, std::move(b.box));
      kept.xml.insert_or_assign(std::string(kOdsNoteBoxNotePrefix) + ref, std::move(b.note));
      kept.xml.insert_or_assign(std::string(kOdsNoteBoxAuthorPrefix) + ref, std::move(b.author));
    }
    note_boxes_.clear();
    pieces_.clear();
    protection_key_.clear();
    sheet_.kept = std::move(kept);
  }

  void start_row(const xml::Event& ev) {
    row_repeat_ = 1;
    row_hidden_ = false;
    row_height_.reset();
    row_cm_.reset();
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const std::string_view local = (*a)->local_name();
      if (local == "number-rows-repeated")
        row_repeat_ = read_repeat((*a)->raw_value);
      else if (local == "visibility")
        row_hidden_ = (*a)->raw_value != "visible";
      else if (local == "style-name" && styles_lookup_->any_shown_row_length()) {
        const std::string name = attribute_text(**a).value_or("");
        row_cm_ = styles_lookup_->shown_row_cm(name);
        row_height_ = styles_lookup_->row_height(name);
        if (row_height_)
          keep_length(ods_row_style(*row_height_), styles_lookup_->row_length(name),
                      ods_size_length(*row_height_, true));
      }
    }
    col_ = 0;
    row_cells_.clear();
    in_row_ = true;
  }

  // A repeated row holds the same cells in every row it stands for.
  // (row_cells_ is gathered only while the open row repeats.)
  Status end_row() {
    in_row_ = false;
    const uint64_t repeat = row_repeat_;
    if (!row_cells_.empty() && repeat > 1) {
      if (saturating_add(row_, repeat) > kMaxOdsRows) {
        return fail(limit_error("repeated row", kMaxOdsRows, "rows", sheet_.name));
      }
      const uint64_t copies = (repeat - 1) * row_cells_.size();
      if (!claim(copies)) {
        return fail(limit_error("repeated row", kMaxOdsCells, "stored cells", sheet_.name));
      }
      for (uint64_t r = row_ + 1; r < row_ + repeat; ++r) {
        for (const auto& [col, cell] : row_cells_) put(r, col, XlsxCell(cell));
      }
      // The row's links, the last ones taken, are on every row it stands for.
      for (auto l = links_.rbegin(); l != links_.rend() && l->row == row_; ++l) l->rows = repeat;
    }
    if (row_height_ && row_ < kMaxOdsRows) row_heights_.push_back({row_, repeat, *row_height_});
    if (row_cm_ && row_ < kMaxOdsRows)
      add_placed(placed_rows_, {row_, repeat, *row_cm_, row_height_});
    if (row_hidden_) {
      // Hidden rows within the grid: a hidden run past it hides nothing.
      const uint64_t end = std::min(saturating_add(row_, repeat), kMaxOdsRows);
      for (uint64_t r = row_; r < end; ++r) hidden_rows_.push_back(r);
    }
    for (ValidationRun& run : row_validations_) {
      if (validation_runs_.size() >= kMaxValidationRuns) break;
      run.row = row_;
      run.rows = repeat;
      validation_runs_.push_back(std::move(run));
    }
    row_validations_.clear();
    row_ = saturating_add(row_, repeat);
    row_cells_.clear();
    return {};
  }

  // An attribute of a note's box: where it stands, how large it is, where
  // its caption points and the styles it is drawn in.
  void keep_note_box_attribute(const xml::Attribute& a) {
    const std::string_view q = a.qname;
    const std::string_view local = a.local_name();
    const bool box =
        (q.starts_with("svg:") &&
         (local == "x" || local == "y" || local == "width" || local == "height")) ||
        (q.starts_with("draw:") && (local == "style-name" || local == "text-style-name" ||
                                    local == "caption-point-x" || local == "caption-point-y"));
    if (!box) return;
    const std::optional<std::string> v = attribute_text(a);
    if (!v) return;
    std::string& out = cell_.note_box;
    out += ' ';
    out += q;
    out += "=\"";
    xml::append_escaped(out, *v);
    out += '"';
  }

  // A note's box with the note it belongs to: written back while the cell's
  // note and its author are as read.
  void keep_note_box() {
    constexpr size_t kMaxNoteBoxes = 1 << 16;
    if (note_boxes_.size() >= kMaxNoteBoxes) return;
    note_boxes_.push_back({row_, col_, cell_.note_box, cell_.note, cell_.note_author});
  }

  // A text cell's paragraphs with runs of their own look, as written, with
  // the text they show: written back while the cell shows that text.
  void keep_rich_text() {
    const CellState& c = cell_;
    constexpr size_t kMaxRichCells = 1 << 16;
    constexpr size_t kMaxRichBytes = 1 << 16;
    if (c.formula || !c.paragraphs_begin || c.paragraphs_end <= c.paragraphs_begin ||
        static_cast<size_t>(c.paragraphs_end - c.paragraphs_begin) > kMaxRichBytes ||
        rich_cells_.size() >= kMaxRichCells || *c.paragraphs_begin != '<' ||
        *(c.paragraphs_end - 1) != '>')
      return;
    rich_cells_.push_back({row_, col_, std::string(c.paragraphs_begin, c.paragraphs_end), c.text});
  }

  // The cell names a content validation: a run of the open row, joined to
  // the run before it when that one ends where it starts.
  void note_validation(uint64_t repeat) {
    if (col_ >= kMaxOdsColumns) return;
    if (!row_validations_.empty()) {
      ValidationRun& last = row_validations_.back();
      if (last.name == cell_.validation && last.col + last.cols == col_) {
        last.cols = saturating_add(last.cols, repeat);
        return;
      }
    }
    if (row_validations_.size() < kMaxValidationRuns)
      row_validations_.push_back({0, 1, col_, repeat, cell_.validation});
  }

  // The open sheet's validations: for each one the file defines, in its
  // order, the cells naming it, as ranges parted by spaces.
  void add_validations() {
    if (validation_runs_.empty()) return;
    std::map<std::string_view, std::vector<ValidationRun*>> by_name;
    for (ValidationRun& run : validation_runs_) by_name[run.name].push_back(&run);
    for (const auto& [name, element] : validations_) {
      auto it = by_name.find(name);
      if (it == by_name.end()) continue;
      // Runs of the same columns in rows that follow each other are one range.
      std::vector<ValidationRun*>& runs = it->second;
      std::stable_sort(
          runs.begin(), runs.end(), [](const ValidationRun* a, const ValidationRun* b) {
            return std::tie(a->col, a->cols, a->row) < std::tie(b->col, b->cols, b->row);
          });
      std::vector<ValidationRun> ranges;
      for (const ValidationRun* run : runs) {
        if (!ranges.empty()) {
          ValidationRun& last = ranges.back();
          if (last.col == run->col && last.cols == run->cols && last.row + last.rows == run->row) {
            last.rows = saturating_add(last.rows, run->rows);
            continue;
          }
        }
        ranges.push_back({run->row, run->rows, run->col, run->cols, {}});
      }
      std::sort(ranges.begin(), ranges.end(), [](const ValidationRun& a, const ValidationRun& b) {
        return std::tie(a.row, a.col) < std::tie(b.row, b.col);
      });
      std::string sqref;
      for (const ValidationRun& r : ranges) {
        if (r.row >= kMaxOdsRows) continue;
        const uint64_t last_row = std::min(saturating_add(r.row, r.rows - 1), kMaxOdsRows - 1);
        const uint64_t last_col = std::min(saturating_add(r.col, r.cols - 1), kMaxOdsColumns - 1);
        if (!sqref.empty()) sqref += ' ';
        sqref += workbook::coords_to_cell_ref(r.row, r.col);
        if (last_row != r.row || last_col != r.col)
          sqref += ":" + workbook::coords_to_cell_ref(last_row, last_col);
      }
      if (sqref.empty()) continue;
      if (auto rule = ods_validation_rule(element, std::move(sqref)))
        sheet_.validations.push_back(std::move(*rule));
    }
    validation_runs_.clear();
  }

  void start_cell(const xml::Event& ev, bool empty) {
    // Cleared field by field: the texts keep their buffers from cell to cell.
    CellState& c = cell_;
    c.formula.reset();
    c.number.reset();
    c.type = ValueType::kNone;
    c.truth.reset();
    c.date.reset();
    c.date_has_time = false;
    c.time.reset();
    c.string_value.reset();
    c.text.clear();
    c.note.clear();
    c.note_author.clear();
    c.note_date.clear();
    c.note_shown = false;
    c.note_box.clear();
    c.repeat = c.col_span = c.row_span = 1;
    c.matrix_cols = c.matrix_rows = 0;
    c.style_name.clear();
    c.validation.clear();
    c.paragraphs_begin = c.paragraphs_end = nullptr;
    c.rich = false;
    c.has_style = false;
    c.error_value = false;
    c.depth = c.paragraphs = c.paragraph_depth = c.skip_depth = 0;
    c.ignore_space = true;
    c.link.reset();
    c.link_depth = 0;
    bool office_type = false;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const std::string_view local = (*a)->local_name();
      const std::string_view raw = (*a)->raw_value;
      if (local == "number-columns-repeated") {
        c.repeat = read_repeat(raw);
      } else if (local == "number-columns-spanned") {
        c.col_span = read_repeat(raw);
      } else if (local == "number-rows-spanned") {
        c.row_span = read_repeat(raw);
      } else if (local == "number-matrix-columns-spanned") {
        c.matrix_cols = read_repeat(raw);
      } else if (local == "number-matrix-rows-spanned") {
        c.matrix_rows = read_repeat(raw);
      } else if (local == "value") {
        c.number = parse_f64(raw);
      } else if (local == "value-type") {
        // The office type, which LibreOffice repeats in its own namespace
        // (where an error result is "error" and the office type "string").
        const bool office = (*a)->qname.substr(0, (*a)->qname.size() - local.size()) != "calcext:";
        if (office || !office_type) c.type = value_type_of(raw);
        office_type = office_type || office;
        if (!office && raw == "error") c.error_value = true;
      } else if (local == "boolean-value") {
        const std::string_view v = trim_white_space(raw);
        if (v == "true" || v == "1")
          c.truth = true;
        else if (v == "false" || v == "0")
          c.truth = false;
      } else if (local == "date-value") {
        c.date = workbook::iso_date_time_to_serial(raw);
        c.date_has_time = raw.find('T') != std::string_view::npos;
      } else if (local == "time-value") {
        c.time = duration_days(raw);
      } else if (local == "string-value") {
        c.string_value = attribute_text(**a);
      } else if (local == "formula") {
        if (auto v = attribute_text(**a)) c.formula = ods_formula_to_a1(*v);
      } else if (local == "style-name") {
        if (auto v = attribute_text(**a)) {
          c.style_name = std::move(*v);
          c.has_style = true;
        }
      } else if (local == "content-validation-name") {
        c.validation = attribute_text(**a).value_or("");
      }
    }
    if (empty && c.type == ValueType::kNone && !c.formula) {
      // A self-closing cell with neither a value nor a formula only takes
      // its place; one with a value (`office:value-type="float"
      // office:value="7"`, as some programs write a number without its
      // paragraph) holds it as any cell does.
      c.number.reset();
      c.truth.reset();
      c.date.reset();
      c.time.reset();
      c.string_value.reset();
      c.style_name.clear();
      c.has_style = false;
      c.error_value = false;
    }
    in_cell_ = true;
    annotation_depth_ = 0;
    note_paragraphs_ = 0;
    note_field_ = nullptr;
  }

  // What the cell holds by its value type: a number with the format kind
  // the type stands for, a truth value, or a text; nothing for an empty cell.
  struct CellValue {
    std::optional<double> number;
    std::optional<bool> truth;
    std::optional<std::string_view> text;
    Format format = Format::kNone;
  };

  CellValue value_of_cell() const {
    const CellState& c = cell_;
    CellValue v;
    v.format = look_->format;
    switch (c.type) {
      case ValueType::kFloat:
      case ValueType::kOther: v.number = c.number; break;
      case ValueType::kPercentage:
        v.number = c.number;
        v.format = Format::kPercent;
        break;
      case ValueType::kCurrency:
        v.number = c.number;
        v.format = Format::kCurrency;
        break;
      case ValueType::kDate:
        v.number = c.date ? c.date : c.number;
        if (v.format != Format::kDate && v.format != Format::kDateTime) {
          v.format = c.date_has_time ? Format::kDateTime : Format::kDate;
        }
        break;
      case ValueType::kTime:
        v.number = c.time ? c.time : c.number;
        v.format = Format::kTime;
        break;
      case ValueType::kBoolean:
        v.truth = c.truth;
        if (!v.truth && c.number) v.truth = *c.number != 0;
        break;
      case ValueType::kString:
        v.text = c.string_value ? std::string_view(*c.string_value) : std::string_view(c.text);
        break;
      case ValueType::kNone:
        // No type: a value without one, else the text as a text.
        v.number = c.number;
        break;
    }
    if (!v.number && !v.truth && !v.text && !c.text.empty()) v.text = c.text;
    if (v.text && v.text->empty()) v.text.reset();
    return v;
  }

  // The style a cell gets: one handle per style and kind of value for the
  // cells without a note, so the cells of a sheet share a few.
  workbook::XlsxStyleRef style_of(Format format) {
    // A style that shows nothing of its own is no style.
    if (format == Format::kNone && cell_.note.empty() &&
        (look_ == OdsStyleBook::plain() || look_->style == workbook::XlsxCellStyle{})) {
      return {};
    }
    const workbook::XlsxCellStyle& base = look_->style;
    auto make = [&] {
      workbook::XlsxCellStyle style = base;
      if (ods_format_of_keyword(style.format) != format) {
        // The value's own kind is the cell's: the code of another kind goes.
        style.format = ods_format_keyword(format);
        style.format_code.reset();
      }
      if (!cell_.note.empty()) {
        style.note = cell_.note;
        if (!cell_.note_author.empty()) style.note_author = cell_.note_author;
        if (!cell_.note_date.empty()) style.note_date = cell_.note_date;
        if (cell_.note_shown) style.note_shown = true;
      }
      return style;
    };
    if (!cell_.note.empty()) return workbook::XlsxStyleRef(make());
    auto& shared = shared_styles_[{look_, format}];
    if (!shared) shared = workbook::XlsxStyleRef(make());
    return *shared;
  }

  Status end_cell() {
    in_cell_ = false;
    annotation_depth_ = 0;
    note_field_ = nullptr;
    if (!cell_.has_style) {
      look_ = OdsStyleBook::plain();
    } else if (!last_look_ || cell_.style_name != last_style_name_) {
      look_ = last_look_ = styles_lookup_->look(cell_.style_name);
      last_style_name_ = cell_.style_name;
    } else {
      look_ = last_look_;
    }
    const uint64_t repeat = cell_.repeat;
    const CellValue value = value_of_cell();
    const bool stored = cell_.formula || value.number || value.truth || value.text;
    // A cell of only a note (a comment on an empty cell) is held too: the
    // note lives in the cell's style.
    if ((stored || !cell_.note.empty()) && repeat > 0) {
      if (saturating_add(col_, repeat) > kMaxOdsColumns) {
        return fail(limit_error("cell", kMaxOdsColumns, "columns", sheet_.name));
      }
      if (row_ >= kMaxOdsRows) {
        return fail(limit_error("cell", kMaxOdsRows, "rows", sheet_.name));
      }
      if (!claim(repeat)) {
        return fail(limit_error("repeated cell", kMaxOdsCells, "stored cells", sheet_.name));
      }
      XlsxCell cell;
      if (value.truth) {
        cell.display = *value.truth ? "TRUE" : "FALSE";
      } else if (value.text) {
        cell.display = *value.text;
      } else if (stored) {
        cell.display = cell_.text;
        cell.numeric = value.number;
      }
      if (!stored) {
        // No value: the cell stays empty beside its note.
      } else if (cell_.formula) {
        cell.raw = *cell_.formula;
        cell.formula = cell.raw.substr(1);
        // A text result stays a text, whatever it reads as; an error is
        // written as a text with the error's code.
        if (value.text && !calc::error_code_of_display(*value.text)) cell.numeric.set_text();
      } else if (value.truth) {
        cell.raw = cell.display;
      } else if (value.text && cell_.error_value) {
        // An error the file types as one stays an error, not its text.
        cell.raw = std::string(*value.text);
      } else if (value.text) {
        cell.raw = workbook::raw_of_text(*value.text);
        // A text that reads as a date where the format shows dates stays a
        // text.
        if (!workbook::raw_is_typed_text(cell.raw) && is_date_kind(value.format) &&
            workbook::iso_date_time_to_serial(cell.raw)) {
          cell.raw = std::string(1, workbook::kTypedTextMark) + std::string(cell.raw);
        }
      } else {
        cell.raw = format_f64(*value.number);
      }
      cell.style = style_of(value.format);
      if (cell_.link) links_.push_back({row_, col_, repeat, std::move(*cell_.link), 1});
      for (uint64_t c = col_; c < col_ + repeat; ++c) {
        if (row_repeat_ > 1) row_cells_.emplace_back(c, cell);
        put(row_, c, c + 1 < col_ + repeat ? XlsxCell(cell) : std::move(cell));
      }
    }
    if (!cell_.validation.empty() && repeat > 0) note_validation(repeat);
    if (cell_.rich && stored && repeat == 1) keep_rich_text();
    if (!cell_.note_box.empty() && !cell_.note.empty() && repeat == 1) keep_note_box();
    if (cell_.formula && cell_.matrix_cols > 0 && cell_.matrix_rows > 0 && repeat == 1) {
      if (mode_ == Mode::kFragment) {
        arrays_.push_back({row_, col_, cell_.matrix_cols, cell_.matrix_rows});
      } else {
        add_array(row_, col_, cell_.matrix_cols, cell_.matrix_rows);
      }
    }
    if ((cell_.col_span > 1 || cell_.row_span > 1) && repeat > 0) {
      if (mode_ == Mode::kFragment) {
        merges_.push_back({row_, col_, cell_.col_span, cell_.row_span});
      } else {
        add_merge(row_, col_, cell_.col_span, cell_.row_span);
      }
    }
    col_ = saturating_add(col_, repeat);
    return {};
  }

  // An array formula held at (row, col) filling the range from there, as the
  // model holds one: "F2" -> "F2:F4", a single cell by its own address.
  void add_array(uint64_t row, uint64_t col, uint64_t cols, uint64_t rows) {
    if (col >= kMaxOdsColumns || row >= kMaxOdsRows) return;
    const uint64_t last_col = std::min(saturating_add(col, cols - 1), kMaxOdsColumns - 1);
    const uint64_t last_row = std::min(saturating_add(row, rows - 1), kMaxOdsRows - 1);
    std::string anchor = workbook::coords_to_cell_ref(row, col);
    std::string range = last_col == col && last_row == row
                            ? anchor
                            : anchor + ":" + workbook::coords_to_cell_ref(last_row, last_col);
    sheet_.array_formulas.insert_or_assign(std::move(anchor), std::move(range));
  }

  void add_merge(uint64_t row, uint64_t col, uint64_t col_span, uint64_t row_span) {
    if (col >= kMaxOdsColumns || row >= kMaxOdsRows) return;
    const uint64_t last_col = std::min(saturating_add(col, col_span - 1), kMaxOdsColumns - 1);
    const uint64_t last_row = std::min(saturating_add(row, row_span - 1), kMaxOdsRows - 1);
    sheet_.merged_ranges.push_back(workbook::coords_to_cell_ref(row, col) + ":" +
                                   workbook::coords_to_cell_ref(last_row, last_col));
  }

  // Room for n more stored cells in the workbook (and, for a slice, among
  // all slices together, so that a repeat bomb stops as early on threads).
  // A slice takes its room from the shared count in blocks, so that the
  // threads do not meet on it at every cell; near the limit only what is
  // needed counts, and what is left is given back when the slice ends.
  bool claim(uint64_t n) {
    if (saturating_add(stored_, n) > kMaxOdsCells) return false;
    if (!shared_stored_) return true;
    if (n <= claimed_) {
      claimed_ -= n;
      return true;
    }
    const uint64_t need = n - claimed_;
    const uint64_t block = std::max(need, kClaimBlock);
    const uint64_t before = shared_stored_->fetch_add(block);
    if (saturating_add(before, block) <= kMaxOdsCells) {
      claimed_ = block - need;
      return true;
    }
    shared_stored_->fetch_sub(block - need);
    claimed_ = 0;
    return saturating_add(before, need) <= kMaxOdsCells;
  }
  void give_back_claim() {
    if (shared_stored_ && claimed_ > 0) shared_stored_->fetch_sub(claimed_);
    claimed_ = 0;
  }

  void put(uint64_t row, uint64_t col, XlsxCell&& cell) {
    ++stored_;
    const Place at{row, col};
    if (any_put_ && !(last_ < at)) ordered_ = false;
    if (!any_put_) first_ = at;
    last_ = at;
    any_put_ = true;
    switch (mode_) {
      case Mode::kCollect:
        sheet_.rows = std::max(sheet_.rows, row + 2);
        sheet_.cols = std::max(sheet_.cols, col + 2);
        cur_.append(workbook::coords_to_cell_ref(row, col), std::move(cell));
        break;
      case Mode::kFragment:
        max_row_ = std::max(max_row_, row);
        max_col_ = std::max(max_col_, col);
        char key[kPlaceKeySize];
        placed_.append(place_key(row, col, key), std::move(cell));
        break;
    }
  }

  // A run of the open sheet's cells: gathered by the order walk, or a
  // slice's cells to be keyed from its first row.
  static constexpr size_t kNoSlice = std::numeric_limits<size_t>::max();
  struct Part {
    XlsxCellMap::Builder cells;
    size_t slice = kNoSlice;
    uint64_t row_offset = 0;
  };

  Mode mode_;
  std::vector<XlsxSheet> sheets_;
  XlsxSheet sheet_;
  OdsStyleBook styles_;
  const OdsStyleBook* styles_lookup_ = &styles_;
  std::string scratch_;          // character data with its references resolved
  workbook::XlsxTextMap named_;  // named ranges and expressions
  std::map<std::pair<const OdsCellLook*, Format>, std::optional<workbook::XlsxStyleRef>>
      shared_styles_;
  const OdsCellLook* look_ = OdsStyleBook::plain();  // of the cell being finished
  const OdsCellLook* last_look_ = nullptr;
  std::string last_style_name_;
  std::vector<std::pair<uint64_t, XlsxCell>> row_cells_;  // stored in the open row
  CellState cell_;
  uint64_t row_ = 0;
  uint64_t col_ = 0;
  uint64_t row_repeat_ = 1;
  bool row_hidden_ = false;
  uint64_t stored_ = 0;
  // The open sheet's hidden rows (zero-based; a slice's from its first row),
  // the column its next column element starts at, and what it keeps beyond
  // the model: the pieces as written, the protection key's attributes.
  std::vector<uint64_t> hidden_rows_;
  // Runs of columns or rows of one size (whole pixels, or points), from
  // the zero-based `first`.
  struct SizeRun {
    uint64_t first, count;
    uint32_t size;
  };
  std::vector<SizeRun> column_widths_, row_heights_;
  std::optional<uint32_t> row_height_;  // of the open row
  // Runs of columns or rows of one length as the file gives it (kOdsPlaced*).
  std::vector<PlacedRun> placed_columns_, placed_rows_;
  std::optional<double> row_cm_;                           // of the open row
  std::map<std::string, std::string, std::less<>> sizes_;  // by kOdsSizePrefix and style
  uint64_t column_ = 0;
  // Where the open sheet's header rows and columns started (the rows and
  // columns printed on every page); the walk in order reads them.
  std::optional<uint64_t> title_row_start_, title_col_start_;
  // The page style the sheet before is printed on.
  std::optional<std::string> last_master_page_;
  std::vector<std::pair<std::string, std::string>> pieces_;
  // The drawn objects anchored in the open sheet's cells, by where the cell
  // stands, and where the one being kept stands.
  struct CellFrame {
    uint64_t row = 0, col = 0;
    std::string text;
  };
  std::vector<CellFrame> cell_frames_;
  Place frame_place_;
  std::string protection_key_;
  std::string scale_pages_;  // of the open sheet's page style, as a number
  // The open sheet's cells of rich text (rows counted from the slice's start
  // in a slice): their paragraphs as written and the text they show.
  struct RichCell {
    uint64_t row, col;
    std::string xml, text;
  };
  std::vector<RichCell> rich_cells_;
  // The open sheet's notes' boxes, counted as the rich text is.
  struct NoteBox {
    uint64_t row, col;
    std::string box, note, author;
  };
  std::vector<NoteBox> note_boxes_;
  // A kept piece being copied, with its elements open.
  bool keeping_ = false;
  size_t keep_depth_ = 0;
  std::string kept_;
  std::string_view keep_name_;
  std::string database_ranges_;  // as written
  std::string pivot_tables_;     // as written
  // The content validations by name, each standing alone, in the file's
  // order; and the cells of the open sheet that name one, in runs of a row
  // (rows counted from the slice's start in a slice).
  std::vector<std::pair<std::string, std::string>> validations_;
  struct ValidationRun {
    uint64_t row, rows, col, cols;
    std::string name;
  };
  static constexpr size_t kMaxValidationRuns = 1 << 16;
  std::vector<ValidationRun> validation_runs_;
  std::vector<ValidationRun> row_validations_;  // of the open row
  std::string left_out_;                        // an entity reference no text could expand
  // The open sheet's groups of rows, zero-based, and those still open.
  struct RowGroup {
    uint64_t first;
    uint64_t last;
    bool collapsed;
  };
  struct RowGroupStart {
    uint64_t row;
    bool collapsed;
  };
  std::vector<RowGroup> row_groups_;
  std::vector<RowGroupStart> row_group_starts_;
  // The namespaces the document's root binds, for the kept pieces.
  xml::NamespaceScope scope_;
  // The content's automatic styles being kept: the one being copied, with
  // its elements open, or one passed over.
  bool in_kept_styles_ = false;
  std::string_view style_prefix_;
  bool skipping_style_ = false;
  size_t style_depth_ = 0;
  std::string style_name_;
  std::string style_text_;
  std::map<std::string, std::string, std::less<>> kept_styles_;
  int annotation_depth_ = 0;
  int note_paragraphs_ = 0;            // open paragraphs of the annotation
  std::string* note_field_ = nullptr;  // the annotation's creator or date being read
  bool in_table_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;

  // Cells put in the open sheet: whether in strictly increasing order.
  bool any_put_ = false;
  bool ordered_ = true;
  Place first_, last_;

  // The order walk of a sliced read.
  size_t styles_seen_ = 0;  // the styles' version the slices know
  XlsxCellMap::Builder cur_;
  std::vector<Part> parts_;                     // of the open sheet
  std::vector<std::vector<Part>> sheet_parts_;  // per completed sheet
  std::vector<bool> sheet_distinct_;

  // A slice.
  static constexpr uint64_t kClaimBlock = 1024;
  std::atomic<uint64_t>* shared_stored_ = nullptr;
  uint64_t claimed_ = 0;         // taken from the shared count, not yet used
  XlsxCellMap::Builder placed_;  // under place keys
  std::vector<PendingMerge> merges_;
  std::vector<PendingMerge> arrays_;  // anchored array formulas, spans as their size
  std::vector<PendingLink> links_;    // of the open sheet
  uint64_t max_row_ = 0;
  uint64_t max_col_ = 0;
  SliceEnd end_ = SliceEnd::kBad;
  size_t end_offset_ = 0;
  OpenElements end_open_;
};

// The sliced read of a text that arrives in runs while its entry inflates.
// The text before the first row is walked first; from there on the text is
// cut at a row start once about a slice has gathered, and each slice is
// walked on a worker from the state after that first part while the order
// walk takes the finished slices over in document order, as the sliced read
// of a whole text does. A slice's text is reused for a later slice once the
// order walk is past it, so no more than a few slices are held at once.
// Whatever the whole-text read would settle otherwise (an XML error, a limit,
// text that is not UTF-8, a damaged entry, a token across a cut) stops this
// read, and the caller reads the text whole.
class StreamedRead {
 public:
  StreamedRead(size_t slice_bytes, size_t threads)
      : slice_bytes_(std::max<size_t>(slice_bytes, 1)), threads_(threads) {}
  StreamedRead(const StreamedRead&) = delete;
  StreamedRead& operator=(const StreamedRead&) = delete;
  ~StreamedRead() { stop_workers(); }

  std::optional<OdsContent> run(zip::Archive& archive, size_t index, std::string_view styles_xml) {
    order_.walk_styles(styles_xml);
    zip::Archive probe = archive;  // a read that gives up leaves the budget as it was
    const size_t window = std::clamp<size_t>(slice_bytes_ / 4, 64, kMaxWindow);
    auto read =
        probe.read_in_windows(index, window, [&](std::string_view run) { return on_text(run); });
    bool good = read.has_value() && started_ && !stop_;
    if (good && !carry_.empty()) good = dispatch(std::exchange(carry_, std::string()));
    while (good && ordered_ < slices_.size()) good = order_next();
    if (!good) stop_ = true;
    stop_workers();  // they finish every job queued, the keying included
    if (!good) return std::nullopt;
    for (auto& parts : order_.sheet_parts_) {
      for (auto& part : parts) {
        if (part.slice == ContentWalker::kNoSlice) continue;
        part.cells = std::move(slices_[part.slice].walker.placed_);
        part.slice = ContentWalker::kNoSlice;
      }
    }
    order_.join_cells(threads_);
    auto content = order_.finish();
    if (!content) return std::nullopt;
    archive = std::move(probe);
    return std::move(*content);
  }

 private:
  static constexpr size_t kMaxWindow = size_t{256} << 10;
  static constexpr std::string_view kRow = "<table:table-row";

  struct Slice {
    ContentWalker walker{Mode::kFragment};
    std::string text;
    bool utf8 = false;
    bool done = false;  // under mutex_
    // Once taken over, its cells get their keys from this row on a worker.
    uint64_t row_offset = 0;
  };
  struct Job {
    Slice* slice;
    bool key;  // else walk
  };

  bool give_up() {
    stop_ = true;
    return false;
  }

  // One run of inflated text.
  bool on_text(std::string_view run) {
    if (stop_) return false;
    carry_.append(run);
    if (!started_ && !start()) return false;
    while (started_ && carry_.size() >= slice_bytes_) {
      const size_t cut = next_row_start(carry_, std::max(slice_bytes_, searched_));
      if (cut == std::string_view::npos) {
        // Not yet: the next search starts where a row start could still begin.
        searched_ = std::max(searched_, carry_.size() - std::min(carry_.size(), kRow.size()));
        break;
      }
      searched_ = 0;
      std::string rest = spare_text();
      rest.assign(carry_, cut);
      carry_.resize(cut);
      if (!dispatch(std::exchange(carry_, std::move(rest)))) return false;
    }
    return true;
  }

  // The text before the first row, walked in order once it is all there.
  bool start() {
    const size_t first = next_row_start(carry_, searched_);
    if (first == std::string_view::npos) {
      searched_ = carry_.size() - std::min(carry_.size(), kRow.size());
      return true;
    }
    searched_ = 0;
    head_.assign(carry_, 0, first);
    carry_.erase(0, first);
    if (!is_valid_utf8(head_)) return give_up();
    xml::Reader reader(head_);
    for (;;) {
      auto ev = reader.next();
      if (!ev) return give_up();
      if (ev->kind == xml::EventKind::kEof) break;
      if (auto go = order_.on_event(*ev); !go) return give_up();
    }
    if (!order_.between_rows()) return give_up();
    assumed_ = reader.open_elements();  // names in head_, which stays as it is
    open_ = assumed_;
    styles_ = order_.styles_;
    styles_.resolve();  // looked up at once from several threads
    order_.styles_seen_ = order_.styles_.version();
    started_ = true;
    for (size_t t = 1; t < threads_; ++t) workers_.emplace_back([this] { work(); });
    return true;
  }

  std::string spare_text() {
    if (spare_.empty()) return {};
    std::string text = std::move(spare_.back());
    spare_.pop_back();
    text.clear();
    return text;
  }

  // A slice to the workers; the order walk keeps up so that few are held.
  bool dispatch(std::string&& text) {
    Slice& s = slices_.emplace_back();
    s.text = std::move(text);
    s.walker.styles_lookup_ = &styles_;
    s.walker.shared_stored_ = &stored_;
    s.walker.in_table_ = true;
    queue(Job{&s, false});
    while (slices_.size() - ordered_ > threads_ + 1) {
      if (!order_next()) return give_up();
    }
    return true;
  }

  void queue(Job job) {
    if (workers_.empty()) {
      do_job(job);  // one CPU: the reading thread walks each slice as it is cut
      return;
    }
    {
      std::lock_guard lock(mutex_);
      todo_.push_back(job);
    }
    wake_.notify_one();
  }

  void work() {
    for (;;) {
      Job job{};
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || !todo_.empty(); });
        if (todo_.empty()) return;
        job = todo_.front();
        todo_.pop_front();
      }
      do_job(job);
    }
  }

  void do_job(Job job) {
    Slice& s = *job.slice;
    if (job.key) {
      s.walker.key_cells(s.row_offset);
      return;
    }
    if (!stop_) {
      s.utf8 = is_valid_utf8(s.text);
      if (s.utf8) s.walker.run_slice(s.text, assumed_);
    }
    // A mutex and a condition rather than a wait on an atomic: the C++
    // library of the Windows build loses such wake-ups now and then, and
    // the walk would wait for ever.
    {
      std::lock_guard lock(mutex_);
      s.done = true;
    }
    walked_.notify_all();
  }

  void stop_workers() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    workers_.clear();
  }

  // The next slice in document order: taken over when the walk stands where
  // it assumed, else walked here; either way the walk ends at its end.
  bool order_next() {
    Slice& s = slices_[ordered_];
    {
      std::unique_lock lock(mutex_);
      walked_.wait(lock, [&] { return s.done; });
    }
    if (!s.utf8 || stop_) return give_up();
    size_t pos = 0;
    ContentWalker& w = s.walker;
    if (order_.can_take(w, open_, assumed_)) {
      s.row_offset = order_.row_;
      order_.take(w, ordered_);
      if (w.any_put_) queue(Job{&s, true});
      open_ = intern(w.end_open_);
      pos = w.end_ == SliceEnd::kDone ? s.text.size() : w.end_offset_;
    }
    if (pos < s.text.size()) {
      xml::Reader reader(std::string_view(s.text).substr(pos), open_);
      for (;;) {
        auto ev = reader.next();
        if (!ev) return give_up();  // an XML error, or a token across the cut
        if (ev->kind == xml::EventKind::kEof) break;
        if (auto go = order_.on_event(*ev); !go) return give_up();
      }
      open_ = intern(reader.open_elements());
    }
    w.end_open_.clear();
    spare_.push_back(std::move(s.text));
    s.text = std::string();
    ++ordered_;
    return true;
  }

  // The names of open elements, kept apart from slice texts that are reused.
  OpenElements intern(const OpenElements& open) {
    OpenElements out;
    out.reserve(open.size());
    for (std::string_view name : open) out.push_back(*names_.emplace(name).first);
    return out;
  }

  const size_t slice_bytes_;
  const size_t threads_;
  ContentWalker order_{Mode::kCollect};
  std::string head_;   // the text before the first row
  std::string carry_;  // text not yet cut into a slice
  size_t searched_ = 0;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  OpenElements assumed_, open_;
  OdsStyleBook styles_;  // the styles known to the slices
  std::set<std::string, std::less<>> names_;
  std::atomic<uint64_t> stored_{0};
  std::deque<Slice> slices_;
  size_t ordered_ = 0;  // slices the order walk is past
  std::vector<std::string> spare_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable walked_;  // a slice is done
  std::deque<Job> todo_;
  bool closing_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace

std::optional<OdsContent> parse_ods_content_streamed(zip::Archive& archive, size_t index,
                                                     size_t slice_bytes,
                                                     std::string_view styles_xml) {
  // Small bodies are read whole, as before. A large one is read while it
  // inflates even on one CPU, so that its text is never held whole.
  if (index >= archive.size() || archive.entry(index).size / 4 < slice_bytes) return std::nullopt;
  return StreamedRead(slice_bytes, parallel::threads(kMaxReaderThreads))
      .run(archive, index, styles_xml);
}

Result<OdsContent> parse_ods_content_xml(std::string_view xml, size_t slice_bytes,
                                         std::string_view styles_xml) {
  ContentWalker walker;
  walker.walk_styles(styles_xml);
  return walker.walk_in_slices(xml, slice_bytes, nullptr);
}

Result<OdsContent> parse_ods_content_xml(std::string&& xml, size_t slice_bytes,
                                         std::string_view styles_xml) {
  std::string text = std::move(xml);
  ContentWalker walker;
  walker.walk_styles(styles_xml);
  return walker.walk_in_slices(text, slice_bytes, &text);
}

}  // namespace tavro::odf
