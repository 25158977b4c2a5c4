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

inline double number(const json::Value& v, std::string_view key) {
  const json::Value* n = v.get(key);
  return n ? n->as_f64().value_or(0) : 0;
}

}  // namespace tavro::pptx::interop
