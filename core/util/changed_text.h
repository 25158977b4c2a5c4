// Two UTF-8 texts that differ in one stretch, as an edit of a paragraph or a
// cell gives them: where the stretch stands, and where a place of the first
// text (a note's mark, a comment's start) stands in the second. Both
// document formats' writers put the pieces they keep among new words this
// way, so that a mark stays as far into the changed words as it stood.
#pragma once

#include <algorithm>
#include <string_view>

namespace tavro {

// The stretch of `before` replaced in `after`: `before` [begin, before_end)
// became `after` [begin, after_end); both ends on a character's first byte.
struct ChangedStretch {
  size_t begin = 0, before_end = 0, after_end = 0;
};

inline ChangedStretch changed_stretch(std::string_view before, std::string_view after) {
  auto continues = [](std::string_view s, size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  size_t a = 0;
  while (a < before.size() && a < after.size() && before[a] == after[a]) ++a;
  while (a > 0 && (continues(before, a) || continues(after, a))) --a;
  size_t b = 0;
  while (b < before.size() - a && b < after.size() - a &&
         before[before.size() - 1 - b] == after[after.size() - 1 - b])
    ++b;
  while (b > 0 && continues(before, before.size() - b)) --b;
  return {a, before.size() - b, after.size() - b};
}

// Where the place `at` of `before` stands in `after`: before the stretch it
// stays, after it it moves with the words that follow, inside it it stands
// as far from the stretch's start as it stood (at the stretch's end where
// the new words are shorter), on a character's first byte.
inline size_t place_in_changed_text(std::string_view before, std::string_view after, size_t at) {
  const ChangedStretch s = changed_stretch(before, after);
  if (at <= s.begin) return at;
  if (at >= s.before_end) return after.size() - (before.size() - std::min(at, before.size()));
  size_t put = s.begin + std::min(at - s.begin, s.after_end - s.begin);
  while (put > s.begin && put < s.after_end &&
         (static_cast<unsigned char>(after[put]) & 0xC0) == 0x80)
    --put;
  return put;
}

}  // namespace tavro
