// What the deck interop suites share: LibreOffice asked through
// tests/interop/lo_deck_facts.py about a list of decks, and the readers of
// the facts it prints.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"
#include "core/util/result.h"
#include "support/command.h"
#include "support/files.h"
#include "support/outside_tools.h"

namespace tavro::pptx::interop {

// The facts of every file, from one LibreOffice session with its profile
// in `dir` (the facts and the log go there too); `options` go before the
// profile ("--pdf-pages"). Errors say what failed, with the log.
inline Result<json::Value> deck_facts_of(const std::filesystem::path& interop,
                                         const std::filesystem::path& dir,
                                         const std::vector<std::string>& files,
                                         std::string_view options = {}) {
  using test_support::quote;
  std::string cmd = "cd " + quote(interop.string()) +
                    " && timeout 600 /usr/bin/python3 lo_deck_facts.py " +
                    (options.empty() ? std::string() : std::string(options) + " ") +
                    quote((dir / "uno_profile").string());
  for (const auto& f : files) cmd += " " + quote(f);
  cmd += " >" + quote((dir / "facts.json").string()) + " 2>" + quote((dir / "facts.log").string());
  if (std::system(cmd.c_str()) != 0)
    return fail("LibreOffice did not read the decks: " +
                test_support::read_file(dir / "facts.log"));
  auto facts = json::parse(test_support::read_file(dir / "facts.json"));
  if (!facts) return fail("unreadable facts: " + facts.error());
  return std::move(*facts);
}

inline const json::Array& array(const json::Value& v, std::string_view key) {
  static const json::Array kEmpty;
  const json::Value* a = v.get(key);
  return a && a->if_array() ? *a->if_array() : kEmpty;
}

inline std::string text(const json::Value& v, std::string_view key) {
  const json::Value* t = v.get(key);
  return t && t->if_string() ? *t->if_string() : std::string();
}

// A fact as JSON text, "null" for none.
inline std::string facts_text(const json::Value* v) { return v ? json::to_string(*v) : "null"; }

inline double number(const json::Value& v, std::string_view key) {
  const json::Value* n = v.get(key);
  return n ? n->as_f64().value_or(0) : 0;
}

// Where a deck suite works: the interop scripts' folder and its own empty
// work folder (with "files" in it), or what is missing to run it.
struct DeckSuite {
  std::filesystem::path interop = {}, dir = {};
  std::string skip = {};
};
inline DeckSuite deck_suite(std::string_view name) {
  DeckSuite out;
  const std::filesystem::path source =
      test_support::env_or("TAVRO_TEST_SOURCE_DIR", TAVRO_FALLBACK_SOURCE_DIR);
  out.interop = source / "tests/interop";
  if (!test_support::have_node_packages(out.interop / "node_modules", {"pptxgenjs"})) {
    out.skip = "node or pptxgenjs not available";
    return out;
  }
  if (!test_support::have_program("soffice") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    out.skip = "LibreOffice or its Python bridge not available";
    return out;
  }
  out.dir =
      std::filesystem::path(test_support::env_or("TAVRO_TEST_WORK_DIR", TAVRO_FALLBACK_WORK_DIR)) /
      std::string(name);
  std::filesystem::remove_all(out.dir);
  std::filesystem::create_directories(out.dir / "files");
  return out;
}

// The pptxgenjs fixtures, made into the suite's "made" folder, and
// LibreOffice's `format` of the fixture `made` copied into "files" as
// `name`, into "lo"; what failed, else empty.
inline std::string made_and_converted(const DeckSuite& suite, std::string_view made,
                                      std::string_view name, std::string_view format) {
  using test_support::quote;
  const std::filesystem::path& dir = suite.dir;
  if (std::system(("cd " + quote(suite.interop.string()) + " && node make_pptx_fixtures.mjs " +
                   quote((dir / "made").string()) + " >" + quote((dir / "node.log").string()) +
                   " 2>&1")
                      .c_str()) != 0)
    return "the pptxgenjs fixtures were not made";
  const std::filesystem::path original = dir / "files" / std::string(name);
  std::filesystem::copy_file(dir / "made" / std::string(made), original);
  if (std::system(("cd " + quote(suite.interop.string()) + " && timeout 300 /usr/bin/python3 " +
                   "lo_convert.py " + quote((dir / "lo_profile").string()) + " " +
                   quote((dir / "lo").string()) + " " + std::string(format) + " " +
                   quote(original.string()) + " >" + quote((dir / "convert.log").string()) +
                   " 2>&1")
                      .c_str()) != 0)
    return "LibreOffice did not convert the deck: " + test_support::read_file(dir / "convert.log");
  return {};
}

}  // namespace tavro::pptx::interop
