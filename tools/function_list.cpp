// Prints the function library as Markdown, from the function tables
// themselves, so the list in docs/functions.md cannot drift from what the
// calculation answers to.
//
//   function_list                 the Markdown on standard output
//   function_list --check FILE    exit 1, naming the first differing line, when FILE differs
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "core/calc/engine.h"

namespace {

using tavro::calc::detail::FunctionSpec;

struct Family {
  std::string_view title;
  std::span<const FunctionSpec> functions;
};

std::string markdown() {
  using namespace tavro::calc::detail;
  const Family families[] = {
      {"Math and statistics", math_functions()},
      {"Conditional aggregation", criteria_functions()},
      {"Lookup and reference", lookup_functions()},
      {"Logic and errors", logic_functions()},
      {"Text", text_functions()},
      {"Dates and times", dates_functions()},
      {"Finance", finance_functions()},
  };
  size_t count = 0;
  for (const Family& family : families) count += family.functions.size();
  std::ostringstream out;
  out << "# The function library\n\n"
      << "Made by `tools/function_list.cpp` from the function tables "
         "(`core/calc/functions_<family>.cpp`); the suite's `docs_functions` test holds this "
         "file to them. Regenerate it with `build/tools/function_list > docs/functions.md`.\n\n"
      << count
      << " functions. A formula may name a function by any of its names, in any letter case; "
         "the other names are its Italian names and other programs' spellings of it (`STDEV.S`), "
         "and a file's `_xlfn.` prefix is read as the function. Arguments in brackets may be left "
         "out; `...` repeats the one "
         "before. A call with fewer arguments than the function needs answers its usage text; "
         "one with more is refused with the argument list (\"Too many arguments: "
         "PMT(rate, nper, pv, [fv], [type])\"). A function outside this list shows "
         "\"#ERR (Unknown function ...)\" unless the file carried a value for the cell.\n";
  for (const Family& family : families) {
    out << "\n## " << family.title << "\n\n"
        << "| Function | Arguments | Other names |\n|---|---|---|\n";
    for (const FunctionSpec& f : family.functions) {
      out << "| `" << f.name << "` | " << (f.args.empty() ? "none" : f.args) << " | ";
      bool first = true;
      for (std::string_view alias : f.aliases) {
        if (alias == f.name) continue;
        out << (first ? "" : ", ") << '`' << alias << '`';
        first = false;
      }
      out << " |\n";
    }
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = markdown();
  if (argc == 1) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (argc != 3 || std::string_view(argv[1]) != "--check") {
    std::cerr << "usage: function_list [--check FILE]\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "function_list: cannot read " << argv[2] << "\n";
    return 1;
  }
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (stored == text) return 0;
  std::istringstream want(text);
  std::istringstream have(stored);
  std::string a;
  std::string b;
  for (size_t line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(want, a));
    const bool more_b = static_cast<bool>(std::getline(have, b));
    if (!more_a && !more_b) break;
    if (a != b || more_a != more_b) {
      std::cerr << argv[2] << " differs from the function tables at line " << line
                << ":\n  tables: " << (more_a ? a : "(end)")
                << "\n  file:   " << (more_b ? b : "(end)")
                << "\nregenerate it: build/tools/function_list > docs/functions.md\n";
      return 1;
    }
  }
  std::cerr << argv[2] << " differs from the function tables (line ends)\n";
  return 1;
}
