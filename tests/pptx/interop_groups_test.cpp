// A group of shapes made by LibreOffice (its shape grouper, in
// tests/interop/lo_make_deck_group.py), saved as ODP and as PPTX, read and
// written again by us untouched and with the text beside it edited: as
// LibreOffice reads each save back (tests/interop/lo_deck_facts.py), still
// one group of its two members, each with its outline, fill and centred text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/odp/odp.h"
#include "core/pptx/pptx.h"
#include "core/util/json.h"
#include "support/command.h"
#include "support/files.h"
#include "interop_facts.h"
#include "support/outside_tools.h"

namespace tavro::pptx {
namespace {

using interop::array;
using interop::number;
using interop::text;
namespace fs = std::filesystem;
using test_support::env_or;
using test_support::quote;
using test_support::read_file;
using test_support::write_file;

// The edit looks for this as the whole text of an element on the first slide, in the ODP and the
// PPTX alike, so it has to match the made deck exactly.
constexpr std::string_view kGroupNote = "Nota a margine";
constexpr std::string_view kGroupNoteEdited = "Nota rivista";

// Either `skip` says what stopped the preparation and `facts` stays unfilled, or `skip` is empty
// and `facts` can be read; callers look at `skip` first.
struct GroupedDecks {
  std::string skip;
  json::Value facts;
};

// The originals, and ours of each: untouched and with the note edited.
const std::vector<std::string>& grouped_originals() {
  // The ending of a name picks the reader and the writer, and the saves are named by a prefix
  // before it, as in "ours_group.odp".
  static const std::vector<std::string> names = {"group.odp", "group.pptx"};
  return names;
}

// The decks are made, saved and read by LibreOffice on the first call only; the static keeps the
// result for later calls. Every step that fails returns early with its reason in `skip`.
const GroupedDecks& grouped_decks() {
  static const GroupedDecks k = [] {
    GroupedDecks k;
    const fs::path source = env_or("TAVRO_TEST_SOURCE_DIR", TAVRO_FALLBACK_SOURCE_DIR);
    const fs::path interop_dir = source / "tests/interop";
    if (!test_support::have_program("soffice") ||
        std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
      k.skip = "LibreOffice or its Python bridge not available";
      return k;
    }
    const fs::path dir =
        fs::path(env_or("TAVRO_TEST_WORK_DIR", TAVRO_FALLBACK_WORK_DIR)) / "groups";
    // Cleared first, so that no deck or log of an earlier run can pass for one of this run.
    fs::remove_all(dir);
    fs::create_directories(dir / "files");
    if (std::system(("cd " + quote(interop_dir.string()) + " && timeout 300 /usr/bin/python3 " +
                     "lo_make_deck_group.py " + quote((dir / "lo_profile").string()) + " " +
                     quote((dir / "files").string()) + " >" + quote((dir / "make.log").string()) +
                     " 2>&1")
                        .c_str()) != 0) {
      k.skip = "LibreOffice did not make the deck: " + read_file(dir / "make.log");
      return k;
    }
    std::vector<std::string> files;
    for (const std::string& name : grouped_originals()) {
      const bool odp = name.ends_with(".odp");
      const std::string bytes = read_file(dir / "files" / name);
      // Each deck is read and written in its own format, so a difference found later comes from
      // one reader and writer pair and not from crossing formats.
      auto deck = odp ? odf::parse_odp_bytes(bytes, name) : parse_pptx_bytes(bytes, name);
      if (!deck) {
        k.skip = "our reader failed on " + name + ": " + deck.error();
        return k;
      }
      // A copy, so that the edit does not reach `*deck`, which is still to be written as the
      // untouched save.
      deck::PptxPresentation edited = *deck;
      bool found = false;
      for (auto& e : edited.slides.at(0).elements) {
        if (e.text == kGroupNote) {
          e.text = std::string(kGroupNoteEdited);
          found = true;
        }
      }
      // Without this stop, the "edited_" save would be written with no edit in it.
      if (!found) {
        k.skip = name + ": the note to edit is missing";
        return k;
      }
      files.push_back((dir / "files" / name).string());
      for (const auto& [prefix, model] :
           {std::pair<std::string, const deck::PptxPresentation*>{"ours_", &*deck},
            {"edited_", &edited}}) {
        auto written = odp ? odf::build_odp_bytes(*model) : build_pptx_bytes(*model);
        if (!written) {
          k.skip = "our writer failed on " + prefix + name + ": " + written.error();
          return k;
        }
        write_file(dir / "files" / (prefix + name), *written);
        // After both originals the list holds six paths: for "group.odp" these are itself,
        // "ours_group.odp" and "edited_group.odp", then the same three for "group.pptx".
        files.push_back((dir / "files" / (prefix + name)).string());
      }
    }
    auto facts = interop::deck_facts_of(interop_dir, dir, files);
    if (!facts) {
      k.skip = facts.error().text();
      return k;
    }
    k.facts = std::move(*facts);
    return k;
  }();
  return k;
}

// The groups of a deck's first slide, each member's facts but its place.
std::vector<std::string> groups_of_first_slide(const json::Value& deck) {
  // One string per group, with one line of JSON per member in the order reported. Comparing two
  // results therefore checks the number of groups, the number and order of members, and their
  // facts at once. Names are left out along with the places.
  std::vector<std::string> out;
  const auto& slides = array(deck, "slides");
  if (slides.empty()) return out;
  for (const auto& shape : array(slides[0], "shapes")) {
    if (!text(shape, "type").ends_with("GroupShape")) continue;
    std::string members;
    for (const auto& member : array(shape, "members")) {
      json::Object kept;
      for (const auto& [key, value] : *member.if_object()) {
        if (key != "x" && key != "y" && key != "w" && key != "h" && key != "name")
          kept.emplace(key, value);
      }
      members += json::to_string(json::Value(std::move(kept))) + "\n";
    }
    out.push_back(members);
  }
  return out;
}

// Looks for a shape whose whole text is `wanted`, among the slide's own shapes and not inside the
// members of a group. A deck without slides shows nothing.
bool first_slide_shows(const json::Value& deck, std::string_view wanted) {
  const auto& slides = array(deck, "slides");
  if (slides.empty()) return false;
  for (const auto& shape : array(slides[0], "shapes")) {
    if (text(shape, "text") == wanted) return true;
  }
  return false;
}

TEST(DeckGroupThroughLibreOffice, StaysOneGroupOfItsMembersInEverySave) {
  if (!grouped_decks().skip.empty()) TAVRO_SKIP_OR_FAIL() << grouped_decks().skip;
  for (const std::string& original : grouped_originals()) {
    SCOPED_TRACE(original);
    const json::Value* theirs = grouped_decks().facts.get(original);
    ASSERT_TRUE(theirs);
    const auto want = groups_of_first_slide(*theirs);
    // The original holds what the check is about: one group of two
    // outlined members with centred text.
    ASSERT_EQ(want.size(), 1u);
    // These searches run on the serialized JSON, so they depend on its quoting and on there being
    // no space after a colon.
    EXPECT_NE(want[0].find("\"line\":\"SOLID\""), std::string::npos) << want[0];
    EXPECT_NE(want[0].find("\"line_color\":\"#1F3864\""), std::string::npos) << want[0];
    EXPECT_NE(want[0].find("\"adjust\":[3]"), std::string::npos) << want[0];
    EXPECT_NE(want[0].find("Esecuzione"), std::string::npos) << want[0];
    for (const std::string prefix : {"ours_", "edited_"}) {
      SCOPED_TRACE(prefix);
      const json::Value* ours = grouped_decks().facts.get(prefix + original);
      ASSERT_TRUE(ours) << "LibreOffice did not open it";
      EXPECT_EQ(groups_of_first_slide(*ours), want);
      const bool edited = prefix == "edited_";
      // The two checks mirror each other: "edited_" must show the new note and no longer the old
      // one, "ours_" the old note and not the new.
      EXPECT_EQ(first_slide_shows(*ours, kGroupNoteEdited), edited);
      EXPECT_EQ(first_slide_shows(*ours, kGroupNote), !edited);
    }
  }
}

}  // namespace
}  // namespace tavro::pptx
