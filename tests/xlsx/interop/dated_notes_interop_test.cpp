// Notes of a date in our XLSX (threaded comments with their legacy copies)
// read in exceljs, SheetJS and LibreOffice as the notes they are, and a
// workbook of threads SheetJS writes reads as its notes and keeps its reply.
// An ODS's dated notes cross into the XLSX and back with their dates.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/formats/formats.h"
#include "core/util/json.h"
#include "interop_util.h"
#include "support/zip_entries.h"

namespace tavro::xlsx {
namespace {

namespace fs = std::filesystem;
using interop::quote;
using interop::read_file;
using package::PackageFormat;

struct DatedNote {
  const char* cell;
  const char* text;
  const char* author;  // "" for none
  const char* date;
};
constexpr DatedNote kDatedNotes[] = {
    {"A1", "Controlla & firma", "Maria Rossi", "2026-03-04T10:20:00"},
    {"B3", "seconda <nota>", "", "2026-03-05T00:00:00"},
    {"C2", "senza data", "Maria Rossi", ""},
};

workbook::XlsxWorkbook dated_notes_workbook() {
  workbook::XlsxWorkbook wb;
  wb.title = "Note";
  workbook::XlsxSheet& sheet = wb.sheets.emplace_back();
  sheet.id = "s-1";
  sheet.name = "Note";
  sheet.rows = 4;
  sheet.cols = 4;
  for (const DatedNote& n : kDatedNotes) {
    workbook::XlsxCell& cell = sheet.cells[n.cell];
    cell.raw = cell.display = "v";
    auto& style = cell.style.edit();
    style.note = n.text;
    if (*n.author) style.note_author = n.author;
    if (*n.date) style.note_date = n.date;
  }
  return wb;
}

std::string saved(const workbook::XlsxWorkbook& wb, PackageFormat as) {
  auto bytes = formats::write_workbook(formats::file_format(as), workbook::XlsxWorkbook(wb));
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes.value_or("");
}

workbook::XlsxWorkbook read_back(const std::string& bytes, const char* name) {
  auto wb = formats::read_workbook(bytes, name);
  EXPECT_TRUE(wb) << name << ": " << wb.error();
  return wb ? std::move(*wb) : workbook::XlsxWorkbook{};
}

// The notes of a workbook's first sheet as the programs' report has them:
// cell -> [author or null, text].
json::Value notes_of(const workbook::XlsxWorkbook& wb, bool authors) {
  json::Object out;
  if (wb.sheets.empty()) return json::Value(std::move(out));
  for (const auto& [key, cell] : wb.sheets[0].cells) {
    if (cell.style.is_default() || !cell.style->note) continue;
    const auto& author = cell.style->note_author;
    out[std::string(key)] = json::Value(json::Array{
        authors && author ? json::Value(*author) : json::Value(), json::Value(*cell.style->note)});
  }
  return json::Value(std::move(out));
}

// The texts of the notes a program's report gives (cell -> [author, text]),
// each as [null, text]: exceljs keeps no author, SheetJS names a nameless
// one its own way.
std::string note_texts(const json::Value& notes) {
  json::Object texts;
  if (const json::Object* cells = notes.if_object()) {
    for (const auto& [cell, note] : *cells) {
      const json::Array* pair = note.if_array();
      texts[cell] = json::Value(
          json::Array{json::Value(), pair && pair->size() == 2 ? (*pair)[1] : json::Value()});
    }
  }
  return json::to_string(json::Value(std::move(texts)));
}

// The folders of a notes check, its "files" holding the fixtures
// xlsx_notes.mjs makes (and an empty "lo"): what is missing to run it, or
// what failed.
struct NotesFixtures {
  interop::Dirs dirs;
  fs::path out = {};
  std::string skip = {}, failed = {};
};
NotesFixtures notes_fixtures(const char* name) {
  NotesFixtures f{interop::dirs(name)};
  if (!test_support::have_node_packages(f.dirs.interop / "node_modules", {"exceljs", "xlsx"}) ||
      !interop::have_tool("soffice") || !test_support::have_python_modules({"uno"})) {
    f.skip =
        "node with exceljs and xlsx in tests/interop/node_modules, "
        "LibreOffice or python3-uno is not available";
    return f;
  }
  f.out = f.dirs.work / "files";
  fs::remove_all(f.out);
  fs::create_directories(f.out / "lo");
  int status = 0;
  const std::string made =
      interop::run("cd " + quote(f.dirs.interop.string()) + " && node xlsx_notes.mjs make " +
                       quote(f.out) + " 2>&1",
                   &status);
  if (status != 0) f.failed = made;
  return f;
}

TEST(DatedNotesInterop, ThreadsReadAsTheirNotesInEveryProgramAndKeepTheirDates) {
  const NotesFixtures f = notes_fixtures("dated_notes");
  if (!f.skip.empty()) TAVRO_SKIP_OR_FAIL() << f.skip;
  ASSERT_TRUE(f.failed.empty()) << f.failed;
  const interop::Dirs& d = f.dirs;
  const fs::path& out = f.out;
  int status = 0;

  // An ODS's dated notes, into our XLSX; SheetJS's threads, saved by us.
  const workbook::XlsxWorkbook from_ods =
      read_back(saved(dated_notes_workbook(), PackageFormat::kOds), "note.ods");
  const std::string ours = saved(from_ods, PackageFormat::kXlsx);
  std::ofstream(out / "ours_dated.xlsx", std::ios::binary) << ours;
  const workbook::XlsxWorkbook threads =
      read_back(read_file(out / "sheetjs_threads.xlsx"), "sheetjs_threads.xlsx");
  const std::string ours_threads = saved(threads, PackageFormat::kXlsx);
  std::ofstream(out / "ours_threads.xlsx", std::ios::binary) << ours_threads;

  // SheetJS's thread is Anna's note; the reply stays in its part.
  const json::Value want_threads = notes_of(threads, true);
  EXPECT_EQ(json::to_string(want_threads),
            R"({"A1":["Anna","Controlla la voce"],"B2":["Carla","Importo di marzo"]})");
  EXPECT_NE(
      test_support::zip_entries(ours_threads)["xl/threadedComments/threadedComment1.xml"].find(
          "<text>Fatto</text>"),
      std::string::npos);

  const std::string text =
      interop::run("cd " + quote(d.interop.string()) + " && node xlsx_notes.mjs read " +
                       quote(out / "ours_dated.xlsx") + " " + quote(out / "ours_threads.xlsx") +
                       " " + quote(out / "sheetjs_threads.xlsx"),
                   &status);
  ASSERT_EQ(status, 0) << text;
  auto report = json::parse(text);
  ASSERT_TRUE(report) << report.error() << "\n" << text;
  auto read_by = [&](const char* file, const char* who) {
    const json::Value* entry = report->get(file);
    const json::Value* sheets = entry ? entry->get(who) : nullptr;
    const json::Value* notes = sheets ? sheets->get("Note") : nullptr;
    if (!notes && sheets) notes = sheets->get("Conti");
    return notes ? json::to_string(*notes) : "(none: " + text + ")";
  };
  // Our threads read as the notes they are: exceljs reads the legacy copies
  // (it keeps no author), SheetJS the threads.
  EXPECT_EQ(read_by("ours_dated.xlsx", "exceljs"), json::to_string(notes_of(from_ods, false)));
  EXPECT_EQ(read_by("ours_dated.xlsx", "sheetjs"), json::to_string(notes_of(from_ods, true)));
  // SheetJS's threads saved by us read as the original: SheetJS finds its
  // notes; exceljs finds the thread's empty copy and Carla's note as it
  // finds them in the original.
  EXPECT_EQ(read_by("ours_threads.xlsx", "sheetjs"), json::to_string(want_threads));
  for (const char* who : {"exceljs", "sheetjs"}) {
    EXPECT_EQ(read_by("ours_threads.xlsx", who), read_by("sheetjs_threads.xlsx", who)) << who;
  }

  // LibreOffice reads the legacy copies, the text of each note (it takes no
  // author from an XLSX comment); of SheetJS's threads it reads what it reads
  // of the original, whose thread's copy is empty.
  const std::string converted = interop::run(
      "cd " + quote(d.interop.string()) + " && " + test_support::kPython3 + " lo_convert.py " +
          quote(d.work / "lo_profile") + " " + quote(out / "lo") + " ods " +
          quote(out / "ours_dated.xlsx") + " " + quote(out / "ours_threads.xlsx") + " " +
          quote(out / "sheetjs_threads.xlsx") + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << converted;
  auto lo_notes = [&](const char* file) {
    return json::to_string(notes_of(read_back(read_file(out / "lo" / file), file), false));
  };
  EXPECT_EQ(lo_notes("ours_dated.ods"), json::to_string(notes_of(from_ods, false)));
  EXPECT_EQ(lo_notes("ours_threads.ods"), lo_notes("sheetjs_threads.ods"));
  EXPECT_EQ(lo_notes("ours_threads.ods"), R"({"B2":[null,"Importo di marzo"]})");

  // Back into an ODS, each note has the date it came with.
  const workbook::XlsxWorkbook back =
      read_back(saved(read_back(ours, "ours_dated.xlsx"), PackageFormat::kOds), "back.ods");
  ASSERT_FALSE(back.sheets.empty());
  for (const DatedNote& n : kDatedNotes) {
    SCOPED_TRACE(n.cell);
    auto cell = back.sheets[0].cells.find(n.cell);
    ASSERT_NE(cell, back.sheets[0].cells.end());
    EXPECT_EQ(cell->second.style->note, n.text);
    EXPECT_EQ(cell->second.style->note_date.value_or(""), n.date);
  }
}

// A sheet of exceljs's three notes saved by us with one note edited, one
// removed and one added: exceljs, SheetJS and LibreOffice read the notes as
// the user left them; saved untouched, as the original.
TEST(DatedNotesInterop, AnEditedRemovedAndAddedNoteOfAnExceljsSheetReadAsLeftInEveryProgram) {
  const NotesFixtures f = notes_fixtures("edited_notes");
  if (!f.skip.empty()) TAVRO_SKIP_OR_FAIL() << f.skip;
  ASSERT_TRUE(f.failed.empty()) << f.failed;
  const interop::Dirs& d = f.dirs;
  const fs::path& out = f.out;
  int status = 0;
  const workbook::XlsxWorkbook original =
      read_back(read_file(out / "exceljs_three_notes.xlsx"), "exceljs_three_notes.xlsx");
  ASSERT_FALSE(original.sheets.empty());
  EXPECT_EQ(json::to_string(notes_of(original, false)),
            R"({"A1":[null,"Voce di spesa"],"B2":[null,"Importo di marzo"],)"
            R"("C3":[null,"Da togliere"]})");
  workbook::XlsxWorkbook edited = original;
  auto& cells = edited.sheets[0].cells;
  cells["B2"].style.edit().note = "Importo di aprile & maggio";
  cells["C3"].style.edit().note.reset();
  // On a cell of a value: exceljs drops a note of an empty cell.
  cells["C2"].style.edit().note = "Nuova nota";
  std::ofstream(out / "ours_plain.xlsx", std::ios::binary) << saved(original, PackageFormat::kXlsx);
  std::ofstream(out / "ours_edited.xlsx", std::ios::binary) << saved(edited, PackageFormat::kXlsx);
  const std::string want = json::to_string(notes_of(edited, false));
  EXPECT_EQ(want, R"({"A1":[null,"Voce di spesa"],"B2":[null,"Importo di aprile & maggio"],)"
                  R"("C2":[null,"Nuova nota"]})");

  const std::string text =
      interop::run("cd " + quote(d.interop.string()) + " && node xlsx_notes.mjs read " +
                       quote(out / "ours_plain.xlsx") + " " + quote(out / "ours_edited.xlsx") +
                       " " + quote(out / "exceljs_three_notes.xlsx"),
                   &status);
  ASSERT_EQ(status, 0) << text;
  auto report = json::parse(text);
  ASSERT_TRUE(report) << report.error() << "\n" << text;
  // The texts of the notes each program reads (exceljs keeps no author,
  // and SheetJS names a nameless one its own way).
  auto read_by = [&](const char* file, const char* who) {
    const json::Value* entry = report->get(file);
    const json::Value* sheets = entry ? entry->get(who) : nullptr;
    const json::Value* notes = sheets ? sheets->get("Conti") : nullptr;
    if (!notes || !notes->if_object()) return "(none: " + text + ")";
    return note_texts(*notes);
  };
  for (const char* who : {"exceljs", "sheetjs"}) {
    SCOPED_TRACE(who);
    EXPECT_EQ(read_by("ours_plain.xlsx", who), read_by("exceljs_three_notes.xlsx", who));
    EXPECT_EQ(read_by("ours_edited.xlsx", who), want);
  }

  const std::string converted = interop::run(
      "cd " + quote(d.interop.string()) + " && " + test_support::kPython3 + " lo_convert.py " +
          quote(d.work / "lo_profile") + " " + quote(out / "lo") + " ods " +
          quote(out / "ours_plain.xlsx") + " " + quote(out / "ours_edited.xlsx") + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << converted;
  auto lo_notes = [&](const char* file) {
    return json::to_string(notes_of(read_back(read_file(out / "lo" / file), file), false));
  };
  EXPECT_EQ(lo_notes("ours_plain.ods"), json::to_string(notes_of(original, false)));
  EXPECT_EQ(lo_notes("ours_edited.ods"), want);
}

// Notes on cells of no value (after a row's last value, beyond the data),
// as exceljs and SheetJS write them: kept by an XLSX save, in our ODS, and
// read from LibreOffice's ODS of the file and kept by its ODS save; what
// LibreOffice reads of each save is the original's notes.
TEST(DatedNotesInterop, NotesOnEmptyCellsSurviveEverySaveAndLibreOfficesOds) {
  const NotesFixtures f = notes_fixtures("empty_cell_notes");
  if (!f.skip.empty()) TAVRO_SKIP_OR_FAIL() << f.skip;
  ASSERT_TRUE(f.failed.empty()) << f.failed;
  const interop::Dirs& d = f.dirs;
  const fs::path& out = f.out;
  int status = 0;
  const std::string want = R"({"C2":[null,"Dopo il valore"],"D4":[null,"Cella vuota"]})";
  const std::string lo_run = "cd " + quote(d.interop.string()) + " && " + test_support::kPython3 +
                             " lo_convert.py " + quote(d.work / "lo_profile") + " ";
  const char* kMakers[] = {"exceljs", "sheetjs"};
  std::string originals, ours_ods;
  for (const char* maker : kMakers) {
    const std::string name = std::string(maker) + "_empty_notes";
    const workbook::XlsxWorkbook original =
        read_back(read_file(out / (name + ".xlsx")), (name + ".xlsx").c_str());
    EXPECT_EQ(json::to_string(notes_of(original, false)), want) << maker;
    std::ofstream(out / ("ours_" + name + ".xlsx"), std::ios::binary)
        << saved(original, PackageFormat::kXlsx);
    std::ofstream(out / ("ours_" + name + ".ods"), std::ios::binary)
        << saved(original, PackageFormat::kOds);
    EXPECT_EQ(json::to_string(notes_of(
                  read_back(read_file(out / ("ours_" + name + ".xlsx")), name.c_str()), false)),
              want)
        << "our XLSX of " << maker;
    originals += " " + quote(out / (name + ".xlsx"));
    originals += " " + quote(out / ("ours_" + name + ".xlsx"));
    ours_ods += " " + quote(out / ("ours_" + name + ".ods"));
  }

  // The XLSX saves read in exceljs and SheetJS as the originals.
  std::string files;
  for (const char* maker : kMakers) {
    files += " " + quote(out / (std::string(maker) + "_empty_notes.xlsx"));
    files += " " + quote(out / ("ours_" + std::string(maker) + "_empty_notes.xlsx"));
  }
  const std::string text = interop::run(
      "cd " + quote(d.interop.string()) + " && node xlsx_notes.mjs read" + files, &status);
  ASSERT_EQ(status, 0) << text;
  auto report = json::parse(text);
  ASSERT_TRUE(report) << report.error() << "\n" << text;
  auto read_by = [&](const std::string& file, const char* who) {
    const json::Value* entry = report->get(file);
    const json::Value* sheets = entry ? entry->get(who) : nullptr;
    const json::Value* notes = sheets ? sheets->get("Conti") : nullptr;
    return notes ? json::to_string(*notes) : "(none: " + text + ")";
  };
  for (const char* maker : kMakers) {
    const std::string name = std::string(maker) + "_empty_notes.xlsx";
    for (const char* who : kMakers) {
      EXPECT_EQ(read_by("ours_" + name, who), read_by(name, who)) << maker << " in " << who;
    }
  }

  // LibreOffice's ODS of each original and of our XLSX save holds the
  // notes on their empty cells; our save of LibreOffice's ODS keeps them.
  std::string converted =
      interop::run(lo_run + quote(out / "lo") + " ods" + originals + " 2>&1", &status);
  ASSERT_EQ(status, 0) << converted;
  std::string ours_of_lo;
  for (const char* maker : kMakers) {
    const std::string name = std::string(maker) + "_empty_notes";
    const workbook::XlsxWorkbook lo =
        read_back(read_file(out / "lo" / (name + ".ods")), (name + ".ods").c_str());
    EXPECT_EQ(json::to_string(notes_of(lo, false)), want) << "LibreOffice's ODS of " << maker;
    const std::string of_ours = "ours_" + name + ".ods";
    EXPECT_EQ(json::to_string(
                  notes_of(read_back(read_file(out / "lo" / of_ours), of_ours.c_str()), false)),
              want)
        << "LibreOffice's ODS of our XLSX of " << maker;
    std::ofstream(out / ("lo_" + name + ".ods"), std::ios::binary)
        << saved(lo, PackageFormat::kOds);
    std::ofstream(out / ("lo_" + name + "_as.xlsx"), std::ios::binary)
        << saved(lo, PackageFormat::kXlsx);
    ours_of_lo += " " + quote(out / ("lo_" + name + ".ods"));
  }

  // Our XLSX of LibreOffice's ODS: SheetJS reads the notes on their empty
  // cells (the texts: LibreOffice kept no author of them).
  const std::string crossed =
      interop::run("cd " + quote(d.interop.string()) + " && node xlsx_notes.mjs read " +
                       quote(out / "lo_exceljs_empty_notes_as.xlsx") + " " +
                       quote(out / "lo_sheetjs_empty_notes_as.xlsx"),
                   &status);
  ASSERT_EQ(status, 0) << crossed;
  auto crossed_report = json::parse(crossed);
  ASSERT_TRUE(crossed_report) << crossed_report.error() << "\n" << crossed;
  for (const char* maker : kMakers) {
    const std::string file = "lo_" + std::string(maker) + "_empty_notes_as.xlsx";
    const json::Value* entry = crossed_report->get(file);
    const json::Value* sheets = entry ? entry->get("sheetjs") : nullptr;
    const json::Value* notes = sheets ? sheets->get("Conti") : nullptr;
    EXPECT_EQ(notes ? note_texts(*notes) : "(none)", want) << file << ": " << crossed;
  }

  // LibreOffice reads every ODS of ours (the XLSX's, and the save of its
  // own ODS) with the notes on their empty cells, as empty cells.
  converted = interop::run(
      lo_run + quote(out / "lo_back") + " xlsx" + ours_ods + ours_of_lo + " 2>&1", &status);
  ASSERT_EQ(status, 0) << converted;
  for (const char* maker : kMakers) {
    for (const std::string prefix : {"ours_", "lo_"}) {
      const std::string name = prefix + maker + "_empty_notes.xlsx";
      const workbook::XlsxWorkbook back =
          read_back(read_file(out / "lo_back" / name), name.c_str());
      EXPECT_EQ(json::to_string(notes_of(back, false)), want) << name;
      ASSERT_FALSE(back.sheets.empty());
      for (const char* ref : {"C2", "D4"}) {
        auto cell = back.sheets[0].cells.find(ref);
        if (cell != back.sheets[0].cells.end()) {
          EXPECT_EQ(cell->second.raw, "") << name << " " << ref;
        }
      }
    }
  }
}

// A note shown at all times is shown in LibreOffice's ODS of our XLSX and
// its XLSX of our ODS; the other notes stay hidden.
TEST(DatedNotesInterop, AShownNoteIsShownInLibreOfficesSavesOfOurs) {
  if (!interop::have_tool("soffice") || !test_support::have_python_modules({"uno"}))
    TAVRO_SKIP_OR_FAIL() << "LibreOffice or python3-uno is not available";
  const interop::Dirs d = interop::dirs("shown_notes");
  const fs::path out = d.work / "files";
  fs::remove_all(out);
  fs::create_directories(out);
  workbook::XlsxWorkbook wb = dated_notes_workbook();
  wb.sheets[0].cells["A1"].style.edit().note_shown = true;
  std::ofstream(out / "shown.xlsx", std::ios::binary) << saved(wb, PackageFormat::kXlsx);
  std::ofstream(out / "shown.ods", std::ios::binary) << saved(wb, PackageFormat::kOds);
  const std::string lo_run = "cd " + quote(d.interop.string()) + " && " + test_support::kPython3 +
                             " lo_convert.py " + quote(d.work / "lo_profile") + " ";
  int status = 0;
  std::string converted = interop::run(
      lo_run + quote(out / "lo") + " ods " + quote(out / "shown.xlsx") + " 2>&1", &status);
  ASSERT_EQ(status, 0) << converted;
  converted = interop::run(
      lo_run + quote(out / "lo") + " xlsx " + quote(out / "shown.ods") + " 2>&1", &status);
  ASSERT_EQ(status, 0) << converted;
  for (const char* name : {"shown.ods", "shown.xlsx"}) {
    SCOPED_TRACE(name);
    const workbook::XlsxWorkbook lo = read_back(read_file(out / "lo" / name), name);
    ASSERT_FALSE(lo.sheets.empty());
    for (const DatedNote& n : kDatedNotes) {
      auto cell = lo.sheets[0].cells.find(n.cell);
      ASSERT_NE(cell, lo.sheets[0].cells.end()) << n.cell;
      EXPECT_EQ(cell->second.style->note, n.text);
      EXPECT_EQ(cell->second.style->note_shown.value_or(false), std::string_view(n.cell) == "A1")
          << n.cell;
    }
  }
}

}  // namespace
}  // namespace tavro::xlsx
