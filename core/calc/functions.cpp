// The function library: one table per family (functions_<family>.cpp), read
// here into one name index. Dispatch, usage errors and the list of names all
// come from the tables.
#include "core/calc/engine.h"

#include <array>
#include <unordered_map>

namespace tavro::calc::detail {

namespace {

// The order here matters twice: it is the order of the listings below, and it decides which row
// keeps a name that two families share.
const std::array<std::span<const FunctionSpec>, 7>& families() {
  static const std::array<std::span<const FunctionSpec>, 7> all = {
      math_functions(), criteria_functions(), lookup_functions(),  logic_functions(),
      text_functions(), dates_functions(),    finance_functions(),
  };
  return all;
}

// Built on the first call and kept for the life of the process. Keys and values point into the
// family tables, so those must never move or go away.
const std::unordered_map<std::string_view, const FunctionSpec*>& name_index() {
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const FunctionSpec*>();
    for (auto family : families()) {
      for (const FunctionSpec& f : family) {
        // emplace leaves an existing key alone, so the first row to claim an alias wins.
        for (std::string_view n : f.aliases) m->emplace(n, &f);
      }
    }
    return m;
  }();
  return *index;
}

}  // namespace

// The match is exact: "SUMIF" and "SOMMA.SE" give the same row, "sumif" gives null.
const FunctionSpec* find_function(std::string_view upper_name) {
  const auto& index = name_index();
  auto it = index.find(upper_name);
  return it == index.end() ? nullptr : it->second;
}

// For COUNTIF this gives "Too many arguments: COUNTIF(range, criteria)".
std::string too_many_arguments(const FunctionSpec& f) {
  std::string out = "Too many arguments: ";
  out += f.name;
  out += '(';
  out += f.args;
  out += ')';
  return out;
}

std::vector<const FunctionSpec*> function_table() {
  std::vector<const FunctionSpec*> out;
  for (auto family : families()) {
    for (const FunctionSpec& f : family) out.push_back(&f);
  }
  return out;
}

}  // namespace tavro::calc::detail

namespace tavro::calc {

// One entry per alias, not per function: SUMIFS alone adds three.
std::vector<std::string_view> function_names() {
  std::vector<std::string_view> out;
  for (const auto* f : detail::function_table()) {
    for (std::string_view n : f->aliases) out.push_back(n);
  }
  return out;
}

}  // namespace tavro::calc
