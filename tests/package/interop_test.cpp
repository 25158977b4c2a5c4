// Packages written by other programs (npm's docx, exceljs and pptxgenjs, and
// LibreOffice), made at test time by tests/interop/make_package_fixtures.sh;
// and LibreOffice opening what the package tools rebuilt.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/package/package.h"
#include "core/util/read_notes.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/zip.h"
#include "package_test_zip.h"
#include "support/command.h"
#include "support/files.h"
#include "support/outside_tools.h"

namespace tavro::package_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

std::string capture(const std::string& command, int& status) {
  return test_support::output_of(command, &status);
}

struct Fixture {
  fs::path path;
  std::string name;  // as reported: the file name
  std::string ext;
};

class OtherPrograms : public ::testing::Test {
 protected:
  // One generation per build directory; every test process reuses it. The
  // script exits 3 naming what is missing, anything else but 0 when a
  // program that is there failed.
  static void SetUpTestSuite() {
    const fs::path dir = TAVRO_FIXTURE_DIR;
    missing_.clear();
    failure_.clear();
    if (!fs::exists(dir / "done")) {
      fs::remove_all(dir);
      fs::create_directories(dir);
      const std::string command = "sh \"" + std::string(TAVRO_INTEROP_DIR) +
                                  "/make_package_fixtures.sh\" \"" + dir.string() + "\" 2>&1";
      int status = 0;
      const std::string output = capture(command, status);
      if (status == 0) {
        write_file(dir / "done", "");
      } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        missing_ = output;
      } else {
        failure_ = "the fixture script failed: " + output;
      }
    }
    fixtures_.clear();
    for (const fs::path& sub : {dir, dir / "lo"}) {
      if (!fs::is_directory(sub)) continue;
      for (const auto& e : fs::directory_iterator(sub)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".docx" || ext == ".xlsx" || ext == ".pptx" || ext == ".odt" || ext == ".ods" ||
            ext == ".odp") {
          fixtures_.push_back(
              {e.path(), (sub == dir ? "" : "lo-") + e.path().filename().string(), ext});
        }
      }
    }
    std::sort(fixtures_.begin(), fixtures_.end(), [](auto& a, auto& b) { return a.name < b.name; });
  }

  void SetUp() override {
    if (!missing_.empty()) TAVRO_SKIP_OR_FAIL() << "no fixtures from other programs: " << missing_;
    ASSERT_TRUE(failure_.empty()) << failure_;
    ASSERT_FALSE(fixtures_.empty()) << "the fixture script made nothing";
  }

  static std::vector<Fixture> ooxml() {
    std::vector<Fixture> out;
    for (const auto& f : fixtures_) {
      if (f.ext == ".docx" || f.ext == ".xlsx" || f.ext == ".pptx") out.push_back(f);
    }
    return out;
  }
  static std::vector<Fixture> odf() {
    std::vector<Fixture> out;
    for (const auto& f : fixtures_) {
      if (f.ext == ".odt" || f.ext == ".ods" || f.ext == ".odp") out.push_back(f);
    }
    return out;
  }

  static inline std::vector<Fixture> fixtures_;
  static inline std::string missing_, failure_;
};

std::string_view family_for(std::string_view ext) {
  if (ext == ".docx") return "WordprocessingML (.docx \u2014 ISO/IEC 29500)";
  if (ext == ".xlsx") return "SpreadsheetML (.xlsx \u2014 ISO/IEC 29500)";
  if (ext == ".pptx") return "PresentationML (.pptx \u2014 ISO/IEC 29500)";
  if (ext == ".odt") return "OpenDocument Text (.odt \u2014 OASIS ISO/IEC 26300 v1.2)";
  if (ext == ".ods") return "OpenDocument Spreadsheet (.ods \u2014 OASIS ISO/IEC 26300 v1.2)";
  return "OpenDocument Presentation (.odp \u2014 OASIS ISO/IEC 26300 v1.2)";
}

TEST_F(OtherPrograms, FormatsAreKnownByWhatThePackagesDeclare) {
  struct Kind {
    std::string ext;
    package::PackageFormat format;
    package::DocumentFamily family;
    std::string sibling;  // the other extension of the family
  } kinds[] = {
      {".docx", package::PackageFormat::kDocx, package::DocumentFamily::kText, ".odt"},
      {".odt", package::PackageFormat::kOdt, package::DocumentFamily::kText, ".docx"},
      {".xlsx", package::PackageFormat::kXlsx, package::DocumentFamily::kSheet, ".ods"},
      {".ods", package::PackageFormat::kOds, package::DocumentFamily::kSheet, ".xlsx"},
      {".pptx", package::PackageFormat::kPptx, package::DocumentFamily::kDeck, ".odp"},
      {".odp", package::PackageFormat::kOdp, package::DocumentFamily::kDeck, ".pptx"},
  };
  for (const auto& f : fixtures_) {
    const std::string bytes = read_file(f.path);
    for (const auto& kind : kinds) {
      if (kind.ext != f.ext) continue;
      EXPECT_EQ(package::detect_package_format(bytes), kind.format) << f.name;
      // Under the other extension of its family it is read as what it is, and said so.
      ReadNotes notes;
      auto renamed = package::choose_reader_format(kind.family, bytes, "renamed" + kind.sibling);
      ASSERT_TRUE(renamed) << f.name << ": " << renamed.error();
      EXPECT_EQ(*renamed, kind.format) << f.name;
      EXPECT_EQ(notes.notes().size(), 1u) << f.name;
      // On another family's road it is refused, naming what it is.
      for (auto family : {package::DocumentFamily::kText, package::DocumentFamily::kSheet,
                          package::DocumentFamily::kDeck}) {
        if (family == kind.family) continue;
        auto refused = package::choose_reader_format(family, bytes, f.name);
        ASSERT_FALSE(refused) << f.name;
        EXPECT_TRUE(refused.error().starts_with(
            std::string(package::kWrongFormatPrefix) + f.name + " \xC3\xA8 " +
            std::string(package::package_format_label(kind.format))))
            << refused.error();
      }
    }
  }
}

TEST_F(OtherPrograms, InspectionListsEveryEntryWithKindsAndPreviews) {
  for (const auto& f : fixtures_) {
    const std::string bytes = read_file(f.path);
    auto report = package::inspect_ooxml_bytes(bytes, f.name);
    ASSERT_TRUE(report.has_value()) << f.name << ": " << report.error();
    const bool is_odf = f.ext.starts_with(".od");
    EXPECT_EQ(report->format_family, family_for(f.ext)) << f.name;
    EXPECT_EQ(report->ecma376_compliant, !is_odf) << f.name;
    EXPECT_EQ(report->iso26300_compliant, is_odf) << f.name;
    EXPECT_TRUE(report->standard_compliant) << f.name;
    EXPECT_EQ(report->sha256, sha256_hex(bytes));
    EXPECT_EQ(report->total_compressed_bytes, bytes.size());
    EXPECT_GE(report->compression_ratio_pct, 0.0)
        << f.name;  // pptxgenjs stores, so 0.0 is possible
    EXPECT_LT(report->compression_ratio_pct, 100.0) << f.name;

    auto archive = zip::Archive::open(bytes);
    ASSERT_TRUE(archive.has_value());
    ASSERT_EQ(report->entry_count, archive->size()) << f.name;
    uint64_t total = 0;
    for (size_t i = 0; i < archive->size(); ++i) {
      const auto& entry = report->entries[i];
      EXPECT_EQ(entry.path, archive->entry(i).name);
      EXPECT_EQ(entry.uncompressed_bytes, archive->entry(i).size);
      total += entry.uncompressed_bytes;
      const bool xml_part = entry.path.ends_with(".xml") || entry.path.ends_with(".rels");
      EXPECT_EQ(entry.content_preview.has_value(), xml_part || entry.path == "mimetype")
          << entry.path;
      if (xml_part) {
        // Every line of a preview is one piece of markup or text, indented by pairs of spaces.
        EXPECT_FALSE(entry.content_preview->empty()) << f.name << " " << entry.path;
        EXPECT_TRUE(entry.content_preview->starts_with("<")) << f.name << " " << entry.path;
      }
    }
    EXPECT_EQ(report->total_uncompressed_bytes, total);
  }
}

// The content-type declarations of a "[Content_Types].xml" text.
struct Declared {
  std::set<std::string> defaults;   // extensions, lower case
  std::set<std::string> overrides;  // part names without the slash, lower case
};
Declared declared(std::string_view text) {
  Declared out;
  xml::Reader reader(text);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    auto it = e->attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      if (e->local_name() == "Default" && (*a)->local_name() == "Extension") {
        out.defaults.insert(ascii_lower((*a)->raw_value));
      }
      if (e->local_name() == "Override" && (*a)->local_name() == "PartName") {
        out.overrides.insert(ascii_lower(std::string_view((*a)->raw_value).substr(1)));
      }
    }
  }
  return out;
}

TEST_F(OtherPrograms, PassthroughCarriesEveryUnmodelledPartWithItsContentType) {
  for (const auto& f : ooxml()) {
    const std::string bytes = read_file(f.path);
    auto archive = zip::Archive::open(bytes);
    ASSERT_TRUE(archive.has_value());
    // A reader that models only the package relationships; its writer declares rels and xml alone.
    const std::vector<std::string_view> known = {"[Content_Types].xml", "_rels/.rels"};
    auto kept = package::extract_passthrough_entries(*archive, known, {});
    const std::string base =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
        "  <Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
        "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
        "</Types>";
    const std::string merged =
        package::merge_extra_content_types(base, kept.content_types, kept.parts);
    zip::Writer writer;
    ASSERT_TRUE(writer.add("[Content_Types].xml", merged).has_value());
    ASSERT_TRUE(writer.add("_rels/.rels", *archive->read("_rels/.rels")).has_value());
    auto count = package::write_passthrough_entries(writer, zip::EntryOptions{}, kept.parts,
                                                    {"[Content_Types].xml", "_rels/.rels"});
    ASSERT_TRUE(count.has_value()) << count.error();
    auto rebuilt = writer.finish();
    ASSERT_TRUE(rebuilt.has_value());

    std::map<std::string, std::string> before, after;
    for (const auto& [name, data] : read_all(bytes)) {
      if (!name.ends_with('/') && name != "[Content_Types].xml") before[name] = data;
    }
    for (const auto& [name, data] : read_all(*rebuilt)) {
      if (name != "[Content_Types].xml") after[name] = data;
    }
    EXPECT_EQ(after, before) << f.name;

    const Declared types = declared(merged);
    for (const auto& [name, data] : after) {
      // As a package extension: after the last dot, ".rels" included.
      const std::string file = fs::path(name).filename().string();
      const size_t dot = file.rfind('.');
      const std::string ext = dot == std::string::npos ? "" : ascii_lower(file.substr(dot + 1));
      EXPECT_TRUE(types.defaults.contains(ext) || types.overrides.contains(ascii_lower(name)))
          << f.name << ": " << name << " has no content type";
    }
  }
}

TEST_F(OtherPrograms, SanitisedAndPatchedPackagesStillOpenInLibreOffice) {
  // The fixtures may be there from an earlier run; LibreOffice must be too.
  if (!test_support::have_program("soffice"))
    TAVRO_SKIP_OR_FAIL() << "LibreOffice (soffice) is not installed";
  const fs::path out = fs::path(TAVRO_FIXTURE_DIR) / "rebuilt";
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<std::string> names;
  for (const auto& f : fixtures_) {
    const std::string bytes = read_file(f.path);
    auto clean = package::sanitize_ooxml_metadata(bytes, f.name);
    ASSERT_TRUE(clean.has_value()) << f.name << ": " << clean.error();
    const Files in = read_all(bytes), got = read_all(clean->bytes);
    const bool is_odf = f.ext.starts_with(".od");
    EXPECT_EQ(clean->scrubbed_fields.size(), is_odf ? 4u : 5u);
    for (const auto& [name, data] : got) {
      if (name == "docProps/core.xml" || name == "docProps/app.xml" || name == "meta.xml") {
        EXPECT_EQ(data.find("Maria Rossi"), std::string::npos) << f.name << " " << name;
        EXPECT_EQ(data.size(), name == "meta.xml"            ? 718u
                               : name == "docProps/core.xml" ? 677u
                                                             : 339u);
      }
    }
    if (is_odf) {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.front().first, "mimetype");
    }
    // Everything but the metadata parts is carried byte for byte.
    std::map<std::string, std::string> other_in, other_out;
    for (const auto& [n, d] : in) other_in[n] = d;
    for (const auto& [n, d] : got) other_out[n] = d;
    for (auto* m : {&other_in, &other_out}) {
      m->erase("docProps/core.xml");
      m->erase("docProps/app.xml");
      if (is_odf) m->erase("meta.xml");
    }
    EXPECT_EQ(other_out, other_in) << f.name;
    const std::string sanitized = "sanitized-" + f.name;
    write_file(out / sanitized, clean->bytes);
    names.push_back(sanitized);
  }

  // A patched body, read back through a fresh inspection, must still open.
  for (const auto& f : ooxml()) {
    if (f.ext != ".docx") continue;
    const std::string bytes = read_file(f.path);
    auto archive = zip::Archive::open(bytes);
    auto body = archive->read("word/document.xml");
    ASSERT_TRUE(body.has_value());
    std::string edited = *body;
    const size_t at = edited.find("Relazione trimestrale");
    ASSERT_NE(at, std::string::npos) << f.name;
    edited.replace(at, 9, "Rapporto");
    auto patched = package::patch_ooxml_entry(bytes, f.name, "word/document.xml", edited);
    ASSERT_TRUE(patched.has_value()) << patched.error();
    auto report = package::inspect_ooxml_bytes(patched->bytes, f.name);
    ASSERT_TRUE(report.has_value());
    bool found = false;
    for (const auto& e : report->entries) {
      if (e.path == "word/document.xml")
        found = e.content_preview->find("Rapporto trimestrale") != std::string::npos;
    }
    EXPECT_TRUE(found) << f.name;
    const std::string name = "patched-" + f.name;
    write_file(out / name, patched->bytes);
    names.push_back(name);
  }

  const fs::path profile = out / "profile";
  std::string command = "cd \"" + out.string() + "\" && soffice -env:UserInstallation=file://" +
                        profile.string() + " --headless --norestore --convert-to pdf --outdir pdf";
  for (const auto& n : names) command += " \"" + n + "\"";
  command += " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::regex page(R"(/Type\s*/Page[^s])");
  for (const auto& n : names) {
    const fs::path pdf = out / "pdf" / fs::path(n).replace_extension(".pdf");
    const std::string text = read_file(pdf);
    const auto pages =
        std::distance(std::sregex_iterator(text.begin(), text.end(), page), std::sregex_iterator());
    EXPECT_GT(pages, 0) << n << " did not convert";
  }
}

}  // namespace
}  // namespace tavro::package_test
