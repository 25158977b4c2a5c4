#include "core/util/read_notes.h"

#include <algorithm>

namespace tavro {

namespace {
thread_local ReadNotes* innermost = nullptr;
}  // namespace

ReadNotes::ReadNotes() : outer_(innermost) { innermost = this; }

ReadNotes::~ReadNotes() { innermost = outer_; }

void note_read_damage(std::string text) {
  if (!innermost) return;
  auto& notes = innermost->notes_;
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(std::move(text));
}

}  // namespace tavro
