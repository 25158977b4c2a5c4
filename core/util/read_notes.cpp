#include "core/util/read_notes.h"

#include <algorithm>
#include <utility>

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

void note_written_otherwise(std::string text) { note_read_damage(std::move(text)); }

}  // namespace tavro
