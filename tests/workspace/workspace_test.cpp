/*
 * Exercises the workspace functions from choosing the data directory and judging file names up to
 * saving, reading, listing and deleting real files. The first tests are tables of cases run in a
 * loop and touch no disk. The fixture tests work on a temporary directory that the code under test
 * finds through TAVRO_DATA_DIR. That variable belongs to the whole process, so it must be set
 * before the first workspace call of a test. Several tests also change the directory directly, so
 * that the functions meet folders, links and file times that a save would not produce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/util/sha256.h"
#include "core/workspace/workspace.h"

namespace tavro::workspace {
namespace {

namespace fs = std::filesystem;

// The override wins if something is left after trimming: "  D:\\docs  " gives "D:\\docs". A blank
// one, or one holding the byte FF, which is not valid UTF-8, falls through to LOCALAPPDATA, then
// APPDATA, then the user's home, and at last a relative directory. Only the override is trimmed:
// APPDATA " R " keeps its spaces, though a blank LOCALAPPDATA is passed over.
TEST(DataDir, ChoiceOrder) {
  using Env = std::map<std::string, std::string>;
  const fs::path home = "/home/u/.local/share";
  struct Case {
    Env env;
    std::optional<fs::path> user_home;
    fs::path expected;
    bool from_override;
  } cases[] = {
      {{{"TAVRO_DATA_DIR", "  D:\\docs  "}, {"LOCALAPPDATA", "L"}}, home, "D:\\docs", true},
      {{{"TAVRO_DATA_DIR", " \t "}, {"LOCALAPPDATA", "L"}},
       home,
       fs::path("L") / "Quenmar" / "Tavro",
       false},
      {{{"TAVRO_DATA_DIR", "\xFF"}, {"APPDATA", "R"}},
       home,
       fs::path("R") / "Quenmar" / "Tavro",
       false},
      {{{"LOCALAPPDATA", "  "}, {"APPDATA", " R "}},
       home,
       fs::path(" R ") / "Quenmar" / "Tavro",
       false},
      {{}, home, home / "Quenmar" / "Tavro", false},
      {{}, std::nullopt, ".tavro_data", false},
  };
  for (const auto& c : cases) {
    // The lookup is passed in as a function, so these cases neither read nor change the real
    // environment. An absent name gives nullopt, which is distinct from a variable set to blanks.
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    auto choice = choose_data_dir(env, c.user_home);
    EXPECT_EQ(choice.path, c.expected);
    EXPECT_EQ(choice.from_override, c.from_override) << c.expected;
  }
}

// Names are trimmed before they are judged, and errors quote the trimmed form: " c:x.docx" is
// reported as "c:x.docx". Two dots are refused even inside a name, as in "a..b.docx". Reserved
// device names match in either case and with an extension, but only as the whole stem, so
// "console.docx" and "COM10.docx" pass. The name with an embedded NUL is built with its length,
// since a plain literal would end at "a".
TEST(SafeNames, Validation) {
  const std::string traversal = "Percorso file non consentito (path traversal bloccato): ";
  struct Case {
    std::string name;
    std::string result;  // the accepted name, or the error
    bool ok;
  } cases[] = {
      {"  ok.docx  ", "ok.docx", true},
      {"r\xC3\xA9sum\xC3\xA9.docx", "r\xC3\xA9sum\xC3\xA9.docx", true},
      {"", "Nome file vuoto non valido", false},
      {" \t ", "Nome file vuoto non valido", false},
      {"a/b", traversal + "a/b", false},
      {"a\\b", traversal + "a\\b", false},
      {" c:x.docx", traversal + "c:x.docx", false},
      {std::string("a\0b", 3), traversal + std::string("a\0b", 3), false},
      {"..", traversal + "..", false},
      {".", traversal + ".", false},
      {"a..b.docx", traversal + "a..b.docx", false},
      {"a\x01.docx", "Nome file non consentito (carattere di controllo): a\x01.docx", false},
      {"report.docx.", "Nome file non consentito (punto finale): report.docx.", false},
      {"CON", "Nome file non consentito (nome riservato di sistema): CON", false},
      {"nul.txt", "Nome file non consentito (nome riservato di sistema): nul.txt", false},
      {"Com1.docx", "Nome file non consentito (nome riservato di sistema): Com1.docx", false},
      {"LPT9", "Nome file non consentito (nome riservato di sistema): LPT9", false},
      {"console.docx", "console.docx", true},
      {"COM10.docx", "COM10.docx", true},
  };
  for (const auto& c : cases) {
    auto r = validate_safe_workspace_filename(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.name;
  }
}

// Unlike validation, this rewrites the name instead of refusing it. Directories go, whichever
// slash separates them, and outer dots and blanks are stripped. Replacement is by character, not
// by byte: the two bytes of an accented letter become one underscore, while \x7F and "<" side by
// side become two. If nothing remains, a fixed fallback name is used; "dir/.." still leaves
// "dir_".
TEST(SafeNames, SaveNames) {
  struct Case {
    std::string given, stored;
  } cases[] = {
      {"../../secret/plan.docx", "plan.docx"},
      {"C:\\Users\\x\\plan.docx", "plan.docx"},
      {"r\xC3\xA9sum\xC3\xA9.docx", "r_sum_.docx"},
      {"...", "Documento_Tavro.bin"},
      {"", "Documento_Tavro.bin"},
      {"   ", "Documento_Tavro.bin"},
      {"dir/..", "dir_"},
      {" .hidden. ", "hidden"},
      {"a\x7F<b>.xlsx", "a__b_.xlsx"},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace_name_for(c.given), c.stored) << c.given;
}

// The ending is compared without regard to case and needs its dot: a file named just "xlsx" has no
// ending and gets "docx", as unknown endings do.
TEST(Kinds, FromTheEnding) {
  struct Case {
    std::string_view name, kind;
  } cases[] = {{"REPORT.XLSX", "xlsx"}, {"a.ods", "xlsx"}, {"b.odp", "pptx"},
               {"d.pptx", "pptx"},      {"c.PDF", "pdf"},  {"notes.txt", "docx"},
               {"xlsx", "docx"}};
  for (const auto& c : cases) EXPECT_EQ(workspace_kind_for(c.name), c.kind) << c.name;
}

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "tavro-ws-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    // The blanks around the path send every fixture test through the trimming of the override as
    // well.
    setenv("TAVRO_DATA_DIR", (" " + dir_.string() + " ").c_str(), 1);
    // The directory is not created here; tests that put files in it directly create it first.
    ws_ = dir_ / "workspace_files";
  }
  void TearDown() override {
    // Left set, the variable would point later tests in this process at a directory that is gone.
    unsetenv("TAVRO_DATA_DIR");
    fs::remove_all(dir_);
  }
  fs::path dir_, ws_;
};

TEST_F(Workspace, SaveReadListDelete) {
  auto saved = save_file_to_workspace("../x/report.docx", "abc");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->filename, "report.docx");
  EXPECT_EQ(saved->kind, "docx");
  EXPECT_EQ(saved->size_bytes, 3u);
  // This is the published SHA-256 test vector for "abc"; the short form is its first 12 hex
  // digits.
  EXPECT_EQ(saved->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(saved->sha256_short, "ba7816bf8f01");
  EXPECT_EQ(saved->path, (ws_ / "report.docx").string());
  // Saving under an existing name replaces the content: 3 bytes become 6.
  EXPECT_EQ(save_file_to_workspace("report.docx", "second")->size_bytes, 6u);
  EXPECT_EQ(read_file_from_workspace(" report.docx "), "second");

  ASSERT_TRUE(save_file_to_workspace("old.xlsx", "o"));
  // Listings come newest first. Backdating one file fixes the order, which two saves made moments
  // apart could leave to the clock's resolution.
  fs::last_write_time(ws_ / "old.xlsx", fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::create_directories(ws_ / "folder");
  auto listed = list_workspace_files();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].filename, "report.docx");
  EXPECT_EQ((*listed)[1].filename, "old.xlsx");

  auto missing = read_file_from_workspace("none.docx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed reading none.docx: No such file or directory");
  // Cutting a path to its last part does not replace validation: "../x/report.docx" was saved
  // above, yet this name is still refused.
  EXPECT_EQ(save_file_to_workspace("a..b.docx", "x").error(),
            "Percorso file non consentito (path traversal bloccato): a..b.docx");

  // Deleting a file that is not there counts as success and returns the unchanged listing.
  auto after = delete_file_from_workspace("none.docx");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 2u);
  after = delete_file_from_workspace("report.docx");
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].filename, "old.xlsx");
  EXPECT_FALSE(fs::exists(ws_ / "report.docx"));
}

TEST_F(Workspace, FailedSaveKeepsWhatWasThere) {
  // A folder of the target's name makes the final rename fail.
  fs::create_directories(ws_ / "busy.docx" / "inner");
  auto failed = save_file_to_workspace("busy.docx", "new");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed saving file to workspace: ")) << failed.error();
  EXPECT_TRUE(fs::is_directory(ws_ / "busy.docx" / "inner"));
  // No half-written file is left to be listed.
  size_t entries = 0;
  // The iterator does not descend, so "inner" is not counted and the one entry is "busy.docx"
  // itself.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(ws_)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(Workspace, LinksNeverLeadOutside) {
  fs::create_directories(ws_);
  std::ofstream(dir_ / "outside.docx") << "secret";
  std::ofstream(ws_ / "inside.docx") << "mine";
  fs::create_symlink(dir_ / "outside.docx", ws_ / "link.docx");
  // A link is judged by where it resolves: this one stays inside, so it is listed under its own
  // name and can be read.
  fs::create_symlink(ws_ / "inside.docx", ws_ / "alias.docx");
  auto listed = list_workspace_files();
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e.filename);
  // The files were made moments apart, so their order by time is not dependable.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alias.docx", "inside.docx"}));
  EXPECT_FALSE(read_file_from_workspace("link.docx"));
  EXPECT_EQ(read_file_from_workspace("alias.docx"), "mine");
}

// Saves of one name from many threads at once, with reads and listings
// between them: every read, every listed digest and the file left at the end
// are wholly one of the versions, and no temporary file stays behind.
TEST_F(Workspace, SavesOfOneFileAtOnceLeaveWholeVersions) {
  constexpr int kWriters = 6;
  std::vector<std::string> versions;
  std::vector<std::string> digests;
  // Each version repeats one letter, so any blend of two differs from all of them. Version 5, for
  // example, is 1048576 + 5 * 4099 = 1069071 bytes of "f".
  for (int v = 0; v < kWriters; ++v) {
    // Sizes differ too, so a file cut short or grown shows.
    versions.push_back(std::string((1 << 20) + v * 4099, static_cast<char>('a' + v)));
    digests.push_back(sha256_hex(versions.back()));
  }
  auto is_version = [&](const std::string& bytes) {
    return std::find(versions.begin(), versions.end(), bytes) != versions.end();
  };
  // Saved before the threads start, so a reader that finds no file has met a real gap during
  // replacement.
  ASSERT_TRUE(save_file_to_workspace("shared.docx", versions[0]));
  std::atomic<int> writing{kWriters};
  std::atomic<int> mixed_reads{0}, mixed_listings{0}, failed_saves{0};
  std::vector<std::thread> threads;
  for (int v = 0; v < kWriters; ++v) {
    // The loop variable is captured by value because it moves on while the thread runs. The
    // vectors captured by reference are no longer changed by now, so they need no lock.
    threads.emplace_back([&, v] {
      for (int round = 0; round < 8; ++round) {
        auto saved = save_file_to_workspace("shared.docx", versions[v]);
        if (!saved || saved->sha256 != digests[v]) ++failed_saves;
      }
      --writing;
    });
  }
  threads.emplace_back([&] {
    while (writing > 0) {
      auto bytes = read_file_from_workspace("shared.docx");
      if (!bytes || !is_version(*bytes)) ++mixed_reads;
    }
  });
  threads.emplace_back([&] {
    while (writing > 0) {
      auto listed = list_workspace_files();
      // A size other than 1 means that a temporary file was listed or that the shared one vanished
      // for a moment.
      if (!listed || listed->size() != 1 ||
          std::find(digests.begin(), digests.end(), (*listed)[0].sha256) == digests.end()) {
        ++mixed_listings;
      }
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed_saves, 0) << "a save reported another version than its own";
  EXPECT_EQ(mixed_reads, 0);
  EXPECT_EQ(mixed_listings, 0);
  auto last = read_file_from_workspace("shared.docx");
  ASSERT_TRUE(last);
  EXPECT_TRUE(is_version(*last));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(ws_)) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left";
}

// The listing keeps what it learnt of each file, yet sees every change: a
// new time, a new size, a removal, and a change that kept both size and time
// while the file was still fresh.
TEST_F(Workspace, ListingSeesEveryChange) {
  fs::create_directories(ws_);
  // The two fallback words cannot equal a hex digest, so a failed comparison shows which case
  // occurred.
  auto digest_of = [&](const std::string& name) -> std::string {
    auto listed = list_workspace_files();
    if (!listed) return "listing failed";
    for (const auto& e : *listed) {
      if (e.filename == name) return e.sha256;
    }
    return "absent";
  };
  // The stream is a temporary that closes at the end of the statement, so a file time set
  // afterwards is not overwritten by a late flush.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(ws_ / name) << bytes;
  };
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);

  write("old.docx", "aaaa");
  fs::last_write_time(ws_ / "old.docx", hour_ago);
  EXPECT_EQ(digest_of("old.docx"), sha256_hex("aaaa"));
  write("old.docx", "bbbb");  // same size, the time moves on
  EXPECT_EQ(digest_of("old.docx"), sha256_hex("bbbb"));
  // Size and time are now the same as when the file held "aaaa", so a digest remembered from then
  // must not come back.
  fs::last_write_time(ws_ / "old.docx", hour_ago);
  EXPECT_EQ(digest_of("old.docx"), sha256_hex("bbbb"));
  write("old.docx", "bbbbb");
  fs::last_write_time(ws_ / "old.docx", hour_ago);  // same time, another size
  EXPECT_EQ(digest_of("old.docx"), sha256_hex("bbbbb"));

  write("fresh.docx", "cccc");
  const auto seen = fs::last_write_time(ws_ / "fresh.docx");
  EXPECT_EQ(digest_of("fresh.docx"), sha256_hex("cccc"));
  // Size and time both match what the last listing saw, so only reading the bytes again can reveal
  // the change.
  write("fresh.docx", "dddd");
  fs::last_write_time(ws_ / "fresh.docx", seen);  // as a coarse clock would leave it
  EXPECT_EQ(digest_of("fresh.docx"), sha256_hex("dddd"));

  fs::remove(ws_ / "old.docx");
  EXPECT_EQ(digest_of("old.docx"), "absent");
  // A name that returns after removal must get the digest of its new content, not one kept from
  // before.
  ASSERT_TRUE(save_file_to_workspace("old.docx", "eeee"));
  EXPECT_EQ(digest_of("old.docx"), sha256_hex("eeee"));
}

}  // namespace
}  // namespace tavro::workspace
