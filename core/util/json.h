// JSON values, the strict reader and the two writers.
//
// Replies of the document service are built as value trees whose objects keep
// their members in byte order of the names, so compact output is sorted at
// every depth. Records are bound to and from JSON text by json_bind.h, which
// also writes them pretty in declaration order.
//
// Numbers keep their kind: a non-negative integer is kUInt, a negative one
// kInt, anything with a fraction or exponent (or an integer too large for 64
// bits) kFloat. "3.0" is therefore a float, never an integer.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/result.h"

namespace tavro::json {

// Objects and arrays may nest this deep, counted together; one more level is
// refused with "recursion limit exceeded".
inline constexpr int kMaxDepth = 127;

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

enum class Type : uint8_t { kNull, kBool, kInt, kUInt, kFloat, kString, kArray, kObject };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        data_ = static_cast<int64_t>(i);
        return;
      }
    }
    data_ = static_cast<uint64_t>(i);
  }
  Value(double d) : data_(d) {}
  Value(float f) : data_(static_cast<double>(f)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_number() const {
    return type() == Type::kInt || type() == Type::kUInt || type() == Type::kFloat;
  }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // Typed access; nullptr or nullopt when the value has another type.
  const bool* if_bool() const { return std::get_if<bool>(&data_); }
  const std::string* if_string() const { return std::get_if<std::string>(&data_); }
  const Array* if_array() const { return std::get_if<Array>(&data_); }
  const Object* if_object() const { return std::get_if<Object>(&data_); }
  Array* if_array() { return std::get_if<Array>(&data_); }
  Object* if_object() { return std::get_if<Object>(&data_); }
  std::optional<uint64_t> as_u64() const;  // kUInt only
  std::optional<int64_t> as_i64() const;   // kInt, or kUInt up to INT64_MAX
  std::optional<double> as_f64() const;    // any number

  // Member lookup; nullptr when this is no object or the member is absent.
  const Value* get(std::string_view key) const;

  // Building: a null value turns into an object or an array on first use.
  Value& operator[](std::string_view key);
  void push_back(Value v);

  bool operator==(const Value& other) const = default;

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> data_;
};

// Reads one JSON text: white space around the value is allowed, anything else
// after it is "trailing characters". Errors end in " at line L column C".
Result<Value> parse(std::string_view text);

// The text of one member's value in the object `text` holds, as it was
// written there, with the white space between its tokens left out: what a
// reply echoes byte for byte (an id of 2^64, 1e3 or "\u00e9" comes back as
// it was sent). The last one when the name is given twice, as parse() keeps
// it; nothing when `text` is no object, lacks the member or does not read.
std::optional<std::string> member_text(std::string_view text, std::string_view name);

// Compact: no white space, members in byte order (the order of Object).
std::string to_string(const Value& value);
// The same text appended to `out`.
void write_compact(std::string& out, const Value& value);
// Two-space indented, one member or element per line.
std::string to_pretty_string(const Value& value);

// Pieces the record writers share.
void write_escaped_string(std::string& out, std::string_view text);
// Shortest text that reads back to the same double: "12.0", "0.1", "1e16",
// "1.5e-7". Non-finite numbers have no JSON form and are written as null.
void write_f64(std::string& out, double value);

// A bound on the text the record writers make on this thread: once the text
// is longer, write_json stops at the next element of an array or a map and
// leaves it unfinished, good only for knowing that it was too long. A
// WriteLimit sets the bound for its lifetime; without one there is none.
inline thread_local size_t thread_write_limit = SIZE_MAX;
inline size_t write_limit() { return thread_write_limit; }

// A stretch of a text's buffer: `size` bytes from `offset`.
struct TextStretch {
  size_t offset = 0;
  size_t size = 0;
  bool operator==(const TextStretch&) const = default;
};

// A text whose writer may leave unwritten room in its buffer. A large map
// written on several threads at once puts each thread's share at a place of
// its own further on in the buffer, so that no thread waits for another's
// text and nothing is copied twice; the room a share did not fill is never
// written, so its pages are never touched. The text is then the buffer's
// stretches outside the rooms left, in order. While one lives on this thread,
// text_size(out) of its buffer is the text's size, and so the write limit
// counts the text alone.
class RoomyText {
 public:
  explicit RoomyText(std::string& out);
  ~RoomyText();
  RoomyText(const RoomyText&) = delete;
  RoomyText& operator=(const RoomyText&) = delete;

  std::string& buffer() const { return out_; }
  // The bytes [from, to) of the buffer are no part of the text.
  void leave_room(size_t from, size_t to);
  size_t room_bytes() const { return room_bytes_; }
  // The stretches of the buffer that make the text, up to its end; none
  // when no room was left (the buffer is the text then).
  std::vector<TextStretch> stretches() const;

 private:
  std::string& out_;
  std::vector<TextStretch> rooms_;
  size_t room_bytes_ = 0;
  RoomyText* previous_;
};
// The RoomyText of `out` on this thread, or null.
RoomyText* roomy_text(const std::string& out);
// The text's size: the buffer's, less the room left in it.
size_t text_size(const std::string& out);
inline bool past_write_limit(const std::string& out) {
  return out.size() > thread_write_limit && text_size(out) > thread_write_limit;
}
class WriteLimit {
 public:
  explicit WriteLimit(size_t bytes) : previous_(thread_write_limit) { thread_write_limit = bytes; }
  ~WriteLimit() { thread_write_limit = previous_; }
  WriteLimit(const WriteLimit&) = delete;
  WriteLimit& operator=(const WriteLimit&) = delete;

 private:
  size_t previous_;
};
std::string format_f64(double value);

}  // namespace tavro::json
