// Pictures with a title and a description (in an XLSX and in an ODS), and
// cells with phonetic runs, in files written as Office programs write them:
// LibreOffice reads our XLSX and ODS saves of them with what the file gave
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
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

// The folders of a check, its "files" holding the fixtures the script
// writes: what is missing to run it, or what failed.
struct DescribedFixtures {
  interop::Dirs dirs;
  fs::path out = {};
  std::string skip = {}, failed = {};
};
DescribedFixtures described_fixtures(const char* name) {
  DescribedFixtures f{interop::dirs(name)};
  if (!interop::have_tool("soffice") || !test_support::have_python_modules({"uno"})) {
    f.skip = "LibreOffice or python3-uno is not available";
    return f;
  }
  f.out = f.dirs.work / "files";
  fs::remove_all(f.out);
  fs::create_directories(f.out);
  int status = 0;
  const std::string made =
      interop::run("cd " + quote(f.dirs.interop.string()) + " && " + test_support::kPython3 +
                       " lo_described_pictures.py make " + quote(f.out) + " 2>&1",
                   &status);
  if (status != 0) f.failed = made;
  return f;
}

// Our save of `from` (a file of `out`) in `format`, written beside it as
// `name`.
void save_described(const fs::path& out, const char* from, PackageFormat format, const char* name) {
  auto wb = formats::read_workbook(read_file(out / from), from);
  ASSERT_TRUE(wb) << from << ": " << wb.error();
  auto bytes = formats::write_workbook(formats::file_format(format), std::move(*wb));
  ASSERT_TRUE(bytes) << name << ": " << bytes.error();
  std::ofstream(out / name, std::ios::binary) << *bytes;
}

// What LibreOffice reads of each of `files` (of `out`), in one soffice:
// file name -> {"pictures": [[sheet, title, description]], "cells": {...}}.
json::Value described_facts(const DescribedFixtures& f, const std::vector<std::string>& files) {
  std::string command = "cd " + quote(f.dirs.interop.string()) + " && timeout 300 " +
                        test_support::kPython3 + " lo_described_pictures.py facts " +
                        quote(f.dirs.work / "lo_profile");
  for (const std::string& file : files) command += " " + quote(f.out / file);
  int status = 0;
  const std::string printed = interop::run(command + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << printed;
  auto facts = json::parse(printed);
  EXPECT_TRUE(facts) << printed;
  return facts ? std::move(*facts) : json::Value();
}

std::string facts_part(const json::Value& facts, const std::string& file, const char* kind) {
  const json::Value* of_file = facts.get(file);
  const json::Value* part = of_file ? of_file->get(kind) : nullptr;
  return part ? json::to_string(*part) : "(none)";
}

// LibreOffice reads no title from an XLSX picture, its own or ours, so the
// XLSX saves hold the title in their drawing as the file wrote it, and
// LibreOffice reads it from our ODS saves.
TEST(DescribedPicturesInterop, KeepTheirTitlesAndDescriptionsInEverySave) {
  const DescribedFixtures f = described_fixtures("described_pictures");
  if (!f.skip.empty()) TAVRO_SKIP_OR_FAIL() << f.skip;
  ASSERT_TRUE(f.failed.empty()) << f.failed;
  // From the XLSX and from an ODS of the same pictures: each one's own save,
  // the crossing, and the crossing's saves.
  save_described(f.out, "described.xlsx", PackageFormat::kXlsx, "ours.xlsx");
  save_described(f.out, "described.xlsx", PackageFormat::kOds, "ours.ods");
  save_described(f.out, "ours.ods", PackageFormat::kOds, "ours_again.ods");
  save_described(f.out, "ours.ods", PackageFormat::kXlsx, "ours_back.xlsx");
  save_described(f.out, "described.ods", PackageFormat::kOds, "ods_ours.ods");
  save_described(f.out, "described.ods", PackageFormat::kXlsx, "ods_ours.xlsx");
  save_described(f.out, "ods_ours.xlsx", PackageFormat::kOds, "ods_back.ods");
  const std::vector<std::string> xlsx_saves = {"ours.xlsx", "ours_back.xlsx", "ods_ours.xlsx"};
  const std::vector<std::string> ods_saves = {"ours.ods", "ours_again.ods", "ods_ours.ods",
                                              "ods_back.ods"};
  for (const std::string& file : xlsx_saves) {
    SCOPED_TRACE(file);
    std::string drawing;
    for (const auto& [name, text] : test_support::zip_entries(read_file(f.out / file))) {
      if (name.starts_with("xl/drawings/drawing") && name.ends_with(".xml")) drawing += text;
    }
    for (const char* kept : {" descr=\"Il logo &amp; il nome &lt;grande&gt;\" title=\"Marchio\"",
                             " title=\"Grafico delle vendite\""})
      EXPECT_NE(drawing.find(kept), std::string::npos) << kept << "\n" << drawing;
  }
  std::vector<std::string> files = {"described.xlsx", "described.ods"};
  files.insert(files.end(), xlsx_saves.begin(), xlsx_saves.end());
  files.insert(files.end(), ods_saves.begin(), ods_saves.end());
  const json::Value facts = described_facts(f, files);
  const std::string original = facts_part(facts, "described.xlsx", "pictures");
  EXPECT_EQ(original, R"([["Foto","","Il logo & il nome <grande>"],)"
                      R"(["Foto","","Vendite del 2025, \"per mese\""]])");
  for (const std::string& file : xlsx_saves)
    EXPECT_EQ(facts_part(facts, file, "pictures"), original) << file;
  const std::string titled = facts_part(facts, "described.ods", "pictures");
  EXPECT_EQ(titled, R"([["Foto","Marchio","Il logo & il nome <grande>"],)"
                    R"(["Foto","Grafico delle vendite","Vendite del 2025, \"per mese\""]])");
  for (const std::string& file : ods_saves)
    EXPECT_EQ(facts_part(facts, file, "pictures"), titled) << file;
}

// The bodies of `element` (<si> or <is>) in an XLSX's part `part`, in order.
std::vector<std::string> string_bodies(const fs::path& file, const std::string& part,
                                       const std::string& element) {
  std::vector<std::string> out;
  for (const auto& [name, text] : test_support::zip_entries(read_file(file))) {
    if (name != part) continue;
    const std::regex body("<" + element + ">(.*?)</" + element + ">");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), body);
         it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1].str());
  }
  return out;
}

// Phonetic runs are a reading aid: an untouched save writes each shared
// string's runs, phonetic ones and their properties included, as the file
// wrote them (in the cell, as our saves write every text), and LibreOffice
// shows each cell's own text, not its reading, in the file and in our XLSX
// and ODS saves.
TEST(PhoneticRunsInterop, AnUntouchedSaveKeepsThemAndTheCellsTexts) {
  const DescribedFixtures f = described_fixtures("phonetic_runs");
  if (!f.skip.empty()) TAVRO_SKIP_OR_FAIL() << f.skip;
  ASSERT_TRUE(f.failed.empty()) << f.failed;
  save_described(f.out, "phonetic.xlsx", PackageFormat::kXlsx, "ours.xlsx");
  save_described(f.out, "phonetic.xlsx", PackageFormat::kOds, "ours.ods");
  const auto shared = string_bodies(f.out / "phonetic.xlsx", "xl/sharedStrings.xml", "si");
  ASSERT_EQ(shared.size(), 3u);
  EXPECT_NE(shared[0].find("<rPh sb=\"0\" eb=\"2\">"), std::string::npos) << shared[0];
  EXPECT_EQ(string_bodies(f.out / "ours.xlsx", "xl/worksheets/sheet1.xml", "is"), shared);
  const json::Value facts = described_facts(f, {"phonetic.xlsx", "ours.xlsx", "ours.ods"});
  const std::string original = facts_part(facts, "phonetic.xlsx", "cells");
  EXPECT_EQ(original, R"({"Nomi!A1":"東京","Nomi!A2":"大阪","Nomi!A3":"京都"})");
  for (const char* file : {"ours.xlsx", "ours.ods"})
    EXPECT_EQ(facts_part(facts, file, "cells"), original) << file;
}

}  // namespace
}  // namespace tavro::xlsx
