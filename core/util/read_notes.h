// Damage that a reader met in a foreign file and read past: a part that breaks
// off before its end, one that is not well-formed, one that cannot be inflated
// or decoded. The reader keeps what it could read and notes what it left, so
// that whoever asked for the read can tell the user; nothing is dropped
// silently.
//
// Notes go to the innermost ReadNotes scope open on the calling thread. A
// reader notes on the thread it was called on (its worker threads report to
// it), and with no scope open a note goes nowhere.
#pragma once

#include <string>
#include <vector>

namespace tavro {

class ReadNotes {
 public:
  ReadNotes();
  ~ReadNotes();
  ReadNotes(const ReadNotes&) = delete;
  ReadNotes& operator=(const ReadNotes&) = delete;

  const std::vector<std::string>& notes() const { return notes_; }
  std::vector<std::string> take() { return std::move(notes_); }

 private:
  friend void note_read_damage(std::string text);
  std::vector<std::string> notes_;
  ReadNotes* outer_;
};

// "{part}: {what is wrong}; {what was read}". A text noted twice in one scope
// is kept once.
void note_read_damage(std::string text);

// What a writer wrote otherwise than the model holds it, or left out, since
// the format it writes cannot hold it ("Revisioni accettate: ..."): noted to
// the same scope, so that whoever asked for the file can tell the user.
void note_written_otherwise(std::string text);

}  // namespace tavro
