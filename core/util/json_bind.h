// Binding plain records to and from JSON text.
//
// A record describes itself once, through a function found by argument
// dependent lookup in the record's own namespace:
//
//   constexpr auto json_record(std::type_identity<OsDirtyStateRequest>) {
//     using R = OsDirtyStateRequest;
//     return json::record<R>("OsDirtyStateRequest",
//                            json::field("dirty", &R::dirty),
//                            json::field("dirty_count", &R::dirty_count));
//   }
//
// and an internally tagged union (a std::variant of records) likewise:
//
//   constexpr auto json_union(std::type_identity<DocxBlock>) {
//     return json::tagged_union<DocxBlock>("kind", "DocxBlock",
//                                          {"paragraph", "table", "pagebreak", "image"});
//   }
//
// where each alternative's json_record is named "DocxBlock::Paragraph" and so on.
//
// Reading follows one set of rules for every record: a record is an object or
// a positional array; unknown members are skipped; a member given twice, a
// missing required member, a value of the wrong type, a short array each fail
// with a fixed message, the path of the value it is in when that lies below a
// member of the body ("in `sheets[0].cells.A1.raw`"), then " at line L column
// C". The union's tag may stand anywhere among the members. A field of type
// std::optional may be absent or null in object form; in array form only
// kDefault fields (and everything after them) may be left out.
//
// Writing: `to_value` builds a value tree (compact text sorts members);
// `write_json` and `to_json` write the same compact text straight from the
// record; `to_pretty_json` writes members in declaration order.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/util/json.h"

namespace tavro::json {

enum class Presence : uint8_t {
  kRequired,  // missing member or short array: error
  kOptional,  // std::optional: missing member is no value; a short array is an error
  kDefault,   // missing member or short array: the record's initial value stays
};

enum class Skip : uint8_t {
  kNever,
  kIfEmpty,  // not written when the optional has no value or the container is empty
};

template <class R, class T>
struct FieldSpec {
  std::string_view name;
  T R::*member;
  Presence presence;
  Skip skip;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class T>
constexpr FieldSpec<R, T> field(std::string_view name, T R::*member) {
  return {name, member, is_optional<T>::value ? Presence::kOptional : Presence::kRequired,
          Skip::kNever};
}
template <class R, class T>
constexpr FieldSpec<R, T> field(std::string_view name, T R::*member, Presence presence,
                                Skip skip = Skip::kNever) {
  return {name, member, presence, skip};
}

template <class R, class... F>
struct RecordSpec {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class R, class... F>
constexpr RecordSpec<R, F...> record(std::string_view name, F... fields) {
  return {name, std::tuple<F...>(fields...)};
}

template <class V, size_t N>
struct UnionSpec {
  std::string_view tag_key;
  std::string_view name;
  std::array<std::string_view, N> tags;  // one per alternative, in variant order
};

template <class V>
constexpr auto tagged_union(std::string_view tag_key, std::string_view name,
                            const std::array<std::string_view, std::variant_size_v<V>>& tags) {
  return UnionSpec<V, std::variant_size_v<V>>{tag_key, name, tags};
}

// A string member read without copying it out of the text: while the string
// is plain ASCII without escapes, its value is a view of the text that was
// read, which must then outlive it; otherwise it is the decoded copy. For large members, such
// as a file's Base64 text.
class BorrowedText {
 public:
  BorrowedText() = default;
  std::string_view view() const { return owned_ ? std::string_view(*owned_) : borrowed_; }
  void borrow(std::string_view text) {
    borrowed_ = text;
    owned_.reset();
  }
  void own(std::string text) {
    owned_ = std::move(text);
    borrowed_ = {};
  }

 private:
  std::string_view borrowed_;
  std::optional<std::string> owned_;
};

namespace detail {

// A reading failure. Semantic errors (missing field, wrong type...) are made
// without a place; the innermost container that reads past them gives them
// the reader's place, as the messages report where reading stopped.
struct Error {
  std::string message;
  uint32_t line = 0;
  uint32_t column = 0;
  // The members and elements it lies in, outermost first: ".sheets[0].cells.A1",
  // and how many steps that is. In a large body a place is only a place; the
  // text names the path once it is two steps or more (a member of the body
  // itself stands next to its place).
  std::string path = {};
  uint32_t steps = 0;
  bool placed() const { return line != 0; }
  std::string text() const;
};

using Step = std::expected<void, Error>;

// The failure of a member's or an element's value, with that step put in
// front of its path.
Step in_member(Step failed, std::string_view key);
Step in_element(Step failed, size_t index);

inline std::unexpected<Error> error(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// What a value of the wrong type turned out to be, in the words of the
// messages: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe(const Value& found);

struct Number {
  Type type;  // kUInt, kInt or kFloat
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string describe() const;
};

// Streaming reader over the text, tracking the byte index.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips JSON white space and peeks the next byte (nullopt at the end).
  std::optional<char> peek_after_ws();
  std::optional<char> peek() const {
    return index_ < text_.size() ? std::optional<char>(text_[index_]) : std::nullopt;
  }
  void eat() { ++index_; }
  size_t index() const { return index_; }
  void seek(size_t index) { index_ = index; }
  // The text from byte `begin` to the current byte.
  std::string_view read_since(size_t begin) const { return text_.substr(begin, index_ - begin); }
  // Steps past `bytes` when the text goes on with them here.
  bool skip_if_next(std::string_view bytes) {
    if (bytes.empty() || text_.substr(index_, bytes.size()) != bytes) return false;
    index_ += bytes.size();
    return true;
  }

  Error error_here(std::string message) const;  // place: after the last byte read
  Error error_peek(std::string message) const;  // place: at the next byte
  Error place(Error e) const;                   // gives an unplaced error the current place

  // While non-zero, errors stay unplaced: a union's members are read on a
  // second pass over text that has already been checked.
  int unplaced = 0;
  Error fix(Error e) const {
    return unplaced > 0 || e.placed() ? std::move(e) : place(std::move(e));
  }

  Step enter();  // one more nesting level, or "recursion limit exceeded"
  void leave() { ++remaining_depth_; }

  // The next value must start at the current byte (white space skipped).
  Step read_string(std::string& out);   // at '"'
  Step read_string(BorrowedText& out);  // at '"'
  Step read_number(Number& out);        // at '-' or a digit
  Step read_ident(std::string_view rest);
  Step skip_value();
  Step read_value(Value& out);

  // Consumes a value of the wrong type and returns the "invalid type" error.
  Error invalid_type(std::string_view expected);

  // Container steps, named after what they expect next.
  // next_key: nullopt at '}' (not consumed), else reads the key.
  std::expected<bool, Error> next_key(bool& first, std::string& key);
  Step colon();
  // next_element: false at ']' (not consumed).
  std::expected<bool, Error> next_element(bool& first);
  Step end_object();  // at '}': consumes it
  Step end_array();   // at ']': consumes it; else trailing characters
  // After a failure inside a container: read on to where it would have ended.
  void settle_object();
  void settle_array();

 private:
  std::string_view text_;
  size_t index_ = 0;
  int remaining_depth_ = kMaxDepth + 1;
  std::vector<std::pair<std::string, Value>> scratch_;  // members of the objects being read
};

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(size_t length, std::string_view expected);
std::string missing_field_text(std::string_view name);
std::string duplicate_field_text(std::string_view name);
std::string unknown_variant_text(std::string_view variant, const std::string_view* names,
                                 size_t count);
std::string with_elements(std::string_view prefix, size_t count);  // "X with 2 elements"

// Pretty writer: declaration order, two-space indent; with `compact` set the
// same order without any white space.
class PrettyWriter {
 public:
  std::string out;
  bool compact = false;
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);
  void value(const Value& v);  // scalars, or a whole tree
  void element();              // before each array element

 private:
  void open(char c);
  void close(char c);
  void newline();
  int depth_ = 0;
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

// --- Codec selection ---------------------------------------------------------

template <class T>
concept HasRecord = requires {
  json_record(std::type_identity<T>{});
};
template <class T>
concept HasUnion = requires {
  json_union(std::type_identity<T>{});
};

template <class T, class = void>
struct Codec;

template <class T>
Step read_any(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}

// A string read into a copy or, where the text allows, as a view of it.
template <class Text>
struct TextCodec {
  static constexpr std::string_view expected = "a string";
  static Step read(Reader& r, Text& out) {
    auto c = r.peek_after_ws();
    if (c == '"') {
      if (auto s = r.read_string(out); !s) return std::unexpected(r.fix(s.error()));
      return {};
    }
    if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
    return std::unexpected(r.invalid_type(expected));
  }
};

template <>
struct Codec<std::string> : TextCodec<std::string> {
  static Value to_value(const std::string& v) { return Value(v); }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<BorrowedText> : TextCodec<BorrowedText> {
  static Value to_value(const BorrowedText& v) { return Value(std::string(v.view())); }
  static bool empty(const BorrowedText& v) { return v.view().empty(); }
};

// What the codecs of a number or a truth value share: the value is written as
// it is, and is never left out as empty.
template <class T>
struct ScalarCodec {
  static Value to_value(T v) { return Value(v); }
  static bool empty(T) { return false; }
};

template <>
struct Codec<bool> : ScalarCodec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static Step read(Reader& r, bool& out);
};

template <>
struct Codec<double> : ScalarCodec<double> {
  static constexpr std::string_view expected = "f64";
  static Step read(Reader& r, double& out);
};

template <>
struct Codec<Value> {
  static constexpr std::string_view expected = "any valid JSON value";
  static Step read(Reader& r, Value& out) {
    if (!r.peek_after_ws()) return std::unexpected(r.error_peek("EOF while parsing a value"));
    if (auto s = r.read_value(out); !s) return std::unexpected(r.fix(s.error()));
    return {};
  }
  static Value to_value(const Value& v) { return v; }
  static bool empty(const Value& v) { return v.is_null(); }
};

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<I, uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<I, uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<I, uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<I, int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<I, int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<I, int32_t>)
    return "i32";
  else
    return "i64";
}

// Reads any JSON number; the caller decides what fits.
Step read_number_value(Reader& r, Number& out, std::string_view expected);

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
    : ScalarCodec<I> {
  static constexpr std::string_view expected = integer_name<I>();
  static Step read(Reader& r, I& out) {
    Number n;
    if (auto s = read_number_value(r, n, expected); !s) return s;
    if (n.type == Type::kFloat) {
      return std::unexpected(r.fix(Error{invalid_type_text(n.describe(), expected)}));
    }
    bool fits;
    if (n.type == Type::kUInt) {
      fits = n.u <= static_cast<uint64_t>(std::numeric_limits<I>::max());
      if (fits) out = static_cast<I>(n.u);
    } else {
      fits = std::is_signed_v<I> && n.i >= static_cast<int64_t>(std::numeric_limits<I>::min());
      if (fits) out = static_cast<I>(n.i);
    }
    if (!fits) return std::unexpected(r.fix(Error{invalid_value_text(n.describe(), expected)}));
    return {};
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Step read(Reader& r, std::optional<T>& out) {
    if (r.peek_after_ws() == 'n') {
      r.eat();
      if (auto s = r.read_ident("ull"); !s) return s;
      out.reset();
      return {};
    }
    T value{};
    if (auto s = Codec<T>::read(r, value); !s) return s;
    out = std::move(value);
    return {};
  }
  static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  static Step read(Reader& r, std::vector<T>& out) {
    auto c = r.peek_after_ws();
    if (c != '[') {
      if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
      return std::unexpected(r.invalid_type(expected));
    }
    if (auto s = r.enter(); !s) return s;
    r.eat();
    out.clear();
    Step result = [&]() -> Step {
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        T item{};
        if (auto s = Codec<T>::read(r, item); !s) return in_element(std::move(s), out.size());
        out.push_back(std::move(item));
      }
    }();
    r.leave();
    if (!result) {
      r.settle_array();
      return std::unexpected(r.fix(std::move(result.error())));
    }
    if (auto s = r.end_array(); !s) return std::unexpected(r.fix(s.error()));
    return {};
  }
  static Value to_value(const std::vector<T>& v) {
    Array a;
    a.reserve(v.size());
    for (const auto& item : v) a.push_back(Codec<T>::to_value(item));
    return Value(std::move(a));
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

// Maps travel as objects. Integer keys are written as the numbers in quotes
// ("3": ...) and read back from them.
Step read_integer_key(Reader& r, const std::string& key, bool is_signed, uint64_t& u, int64_t& i);

template <class K>
std::expected<K, Error> map_key(Reader& r, std::string& key) {
  if constexpr (std::is_same_v<K, std::string>) {
    return std::move(key);
  } else {
    uint64_t u = 0;
    int64_t i = 0;
    if (auto s = read_integer_key(r, key, std::is_signed_v<K>, u, i); !s) {
      return std::unexpected(s.error());
    }
    const bool fits = std::is_signed_v<K>
                          ? i >= static_cast<int64_t>(std::numeric_limits<K>::min()) &&
                                i <= static_cast<int64_t>(std::numeric_limits<K>::max())
                          : u <= static_cast<uint64_t>(std::numeric_limits<K>::max());
    if (!fits) {
      return std::unexpected(Error{invalid_value_text("integer `" + key + "`", integer_name<K>())});
    }
    return std::is_signed_v<K> ? static_cast<K>(i) : static_cast<K>(u);
  }
}

// An object into any map with clear() and insert_or_assign(key, item); a
// repeated name keeps its last value.
template <class K, class T, class Map>
Step read_map(Reader& r, Map& out) {
  auto c = r.peek_after_ws();
  if (c != '{') {
    if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
    return std::unexpected(r.invalid_type("a map"));
  }
  if (auto s = r.enter(); !s) return s;
  r.eat();
  out.clear();
  Step result = [&]() -> Step {
    bool first = true;
    std::string key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      auto k = map_key<K>(r, key);
      if (!k) return std::unexpected(std::move(k.error()));
      if (auto s = r.colon(); !s) return s;
      T item{};
      if (auto s = Codec<T>::read(r, item); !s) {
        if constexpr (std::is_same_v<K, std::string>)
          return in_member(std::move(s), *k);
        else
          return in_member(std::move(s), std::to_string(*k));
      }
      out.insert_or_assign(std::move(*k), std::move(item));
    }
  }();
  r.leave();
  if (!result) {
    r.settle_object();
    return std::unexpected(r.fix(std::move(result.error())));
  }
  if (auto s = r.end_object(); !s) return std::unexpected(r.fix(s.error()));
  return {};
}

template <class K, class T, class C>
requires(std::is_same_v<K, std::string> || std::is_integral_v<K>) struct Codec<std::map<K, T, C>> {
  using Map = std::map<K, T, C>;
  static constexpr std::string_view expected = "a map";
  static Step read(Reader& r, Map& out) { return read_map<K, T>(r, out); }
  static Value to_value(const Map& v) {
    Object o;
    for (const auto& [k, item] : v) {
      if constexpr (std::is_same_v<K, std::string>) {
        o.emplace(k, Codec<T>::to_value(item));
      } else {
        o.emplace(std::to_string(k), Codec<T>::to_value(item));
      }
    }
    return Value(std::move(o));
  }
  static bool empty(const Map& v) { return v.empty(); }
};

// --- Records -------------------------------------------------------------------

template <class R>
constexpr auto spec_of() {
  return json_record(std::type_identity<R>{});
}

template <class Tuple, class F, size_t... I>
void for_each_field(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(t), std::integral_constant<size_t, I>{}), ...);
}
template <class... Fs, class F>
void for_each_field(const std::tuple<Fs...>& t, F&& f) {
  for_each_field(t, f, std::index_sequence_for<Fs...>{});
}

// How a record is being read: as itself or as one alternative of a union.
struct RecordContext {
  std::string_view expected;     // "struct X" / "struct variant U::X"
  std::string_view skip_key;     // the union's tag, skipped among the members
  bool unit = false;             // a union alternative without fields: members ignored
  bool array_continues = false;  // union array form: the tag element was already read
};

template <class R>
struct RecordReader {
  static constexpr auto spec = spec_of<R>();
  static constexpr size_t kFields = std::tuple_size_v<decltype(spec.fields)>;

  static Step read_field(Reader& r, R& out, size_t index) {
    Step result;
    for_each_field(spec.fields, [&](const auto& f, auto i) {
      if (i == index) result = read_any(r, out.*(f.member));
    });
    return result;
  }

  static std::optional<size_t> find(std::string_view key) {
    std::optional<size_t> found;
    for_each_field(spec.fields, [&](const auto& f, auto i) {
      if (!found && f.name == key) found = i;
    });
    return found;
  }

  static Step read_object(Reader& r, R& out, const RecordContext& ctx) {
    std::array<bool, kFields == 0 ? 1 : kFields> seen{};
    bool first = true;
    std::string key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      std::optional<size_t> index;
      if (!ctx.unit && !(ctx.skip_key.size() && key == ctx.skip_key)) index = find(key);
      if (index && seen[*index]) return error(duplicate_field_text(key));
      if (auto s = r.colon(); !s) return s;
      if (!index) {
        if (auto s = r.skip_value(); !s) return s;
        continue;
      }
      seen[*index] = true;
      if (auto s = read_field(r, out, *index); !s) return in_member(std::move(s), key);
    }
    Step missing;
    for_each_field(spec.fields, [&](const auto& f, auto i) {
      if (missing && !seen[i] && f.presence == Presence::kRequired) {
        missing = error(missing_field_text(f.name));
      }
    });
    return missing;
  }

  static Step read_array(Reader& r, R& out, const RecordContext& ctx) {
    bool first = !ctx.array_continues;
    if (ctx.unit) {
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto s = r.skip_value(); !s) return s;
      }
    }
    const std::string description = with_elements(ctx.expected, kFields);
    size_t read = 0;
    for (; read < kFields; ++read) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        // Out of elements: what is left must be allowed to default.
        Step short_array;
        for_each_field(spec.fields, [&](const auto& f, auto i) {
          if (short_array && i >= read && f.presence != Presence::kDefault) {
            short_array = error(invalid_length_text(read, description));
          }
        });
        return short_array;
      }
      if (auto s = read_field(r, out, read); !s) {
        // A union's array holds its tag first.
        return in_element(std::move(s), read + (ctx.array_continues ? 1 : 0));
      }
    }
    if (r.unplaced > 0) {
      // A second pass reports left-over elements by count, not by place.
      size_t extra = 0;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto s = r.skip_value(); !s) return s;
        ++extra;
      }
      if (extra > 0) {
        return error(invalid_length_text(
            read + extra,
            std::to_string(read) + (read == 1 ? " element in sequence" : " elements in sequence")));
      }
    }
    return {};
  }

  // Reads the record at the current place, as object or array.
  static Step read(Reader& r, R& out, const RecordContext& ctx) {
    auto c = r.peek_after_ws();
    if (c != '{' && c != '[') {
      if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
      return std::unexpected(r.invalid_type(ctx.expected));
    }
    if (auto s = r.enter(); !s) return s;
    r.eat();
    const bool object = c == '{';
    Step result = object ? read_object(r, out, ctx) : read_array(r, out, ctx);
    r.leave();
    if (!result) {
      object ? r.settle_object() : r.settle_array();
      return std::unexpected(r.fix(std::move(result.error())));
    }
    Step end = object ? r.end_object() : r.end_array();
    if (!end) return std::unexpected(r.fix(std::move(end.error())));
    return {};
  }

  static Value to_value(const R& v) {
    Object o;
    add_members(o, v);
    return Value(std::move(o));
  }
  static void add_members(Object& o, const R& v) {
    for_each_field(spec.fields, [&](const auto& f, auto) {
      using T = std::remove_cvref_t<decltype(v.*(f.member))>;
      if (f.skip == Skip::kIfEmpty && Codec<T>::empty(v.*(f.member))) return;
      o.insert_or_assign(std::string(f.name), Codec<T>::to_value(v.*(f.member)));
    });
  }
};

template <class R>
struct Codec<R, std::enable_if_t<HasRecord<R>>> {
  static constexpr auto spec = spec_of<R>();
  static std::string expected_text() { return "struct " + std::string(spec.name); }
  static Step read(Reader& r, R& out) {
    const std::string expected = expected_text();
    return RecordReader<R>::read(r, out, RecordContext{expected, {}, false, false});
  }
  static Value to_value(const R& v) { return RecordReader<R>::to_value(v); }
  static bool empty(const R&) { return false; }
};

// --- Internally tagged unions ------------------------------------------------------

template <class V>
struct Codec<V, std::enable_if_t<HasUnion<V>>> {
  static constexpr auto spec = json_union(std::type_identity<V>{});
  static constexpr size_t kAlternatives = std::variant_size_v<V>;

  static std::optional<size_t> find_tag(std::string_view tag) {
    for (size_t i = 0; i < kAlternatives; ++i) {
      if (spec.tags[i] == tag) return i;
    }
    return std::nullopt;
  }

  // Reads the tag value: a string naming one of the alternatives.
  static std::expected<size_t, Error> read_tag(Reader& r) {
    auto c = r.peek_after_ws();
    if (c != '"') {
      if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
      return std::unexpected(r.invalid_type("variant identifier"));
    }
    std::string tag;
    if (auto s = r.read_string(tag); !s) return std::unexpected(r.fix(s.error()));
    auto index = find_tag(tag);
    if (!index) {
      return std::unexpected(
          r.fix(Error{unknown_variant_text(tag, spec.tags.data(), spec.tags.size())}));
    }
    return *index;
  }

  template <size_t I>
  static Step read_alternative(Reader& r, V& out, const RecordContext& ctx) {
    using A = std::variant_alternative_t<I, V>;
    A value{};
    const std::string expected = "struct variant " + std::string(spec_of<A>().name);
    RecordContext inner = ctx;
    inner.expected = expected;
    inner.unit = RecordReader<A>::kFields == 0;
    Step s = ctx.array_continues ? RecordReader<A>::read_array(r, value, inner)
                                 : RecordReader<A>::read(r, value, inner);
    if (s) out.template emplace<I>(std::move(value));
    return s;
  }

  static Step read_alternative_at(Reader& r, V& out, size_t index, const RecordContext& ctx) {
    Step result;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((I == index ? (void)(result = read_alternative<I>(r, out, ctx)) : (void)0), ...);
    }
    (std::make_index_sequence<kAlternatives>{});
    return result;
  }

  // Object form: a first pass finds the tag and checks the text, a second pass
  // reads the chosen alternative's members; its errors are placed by whoever
  // contains the union.
  static Step read_object(Reader& r, V& out) {
    const size_t start = r.index();
    r.eat();
    std::optional<size_t> tag;
    Step scan = [&]() -> Step {
      bool first = true;
      std::string key;
      for (;;) {
        auto more = r.next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (key == spec.tag_key) {
          if (tag) return error(duplicate_field_text(spec.tag_key));
          if (auto s = r.colon(); !s) return s;
          auto t = read_tag(r);
          if (!t) return std::unexpected(t.error());
          tag = *t;
          continue;
        }
        if (auto s = r.colon(); !s) return s;
        if (auto s = r.skip_value(); !s) return s;
      }
      if (!tag) return error(missing_field_text(spec.tag_key));
      return {};
    }();
    r.leave();
    if (!scan) {
      r.settle_object();
      return std::unexpected(r.fix(std::move(scan.error())));
    }
    if (auto s = r.end_object(); !s) return std::unexpected(r.fix(s.error()));
    const size_t end = r.index();
    r.seek(start);
    ++r.unplaced;
    Step s = read_alternative_at(r, out, *tag, RecordContext{{}, spec.tag_key, false, false});
    --r.unplaced;
    r.seek(end);
    return s;
  }

  // Array form: the tag is the first element, the alternative's fields follow.
  static Step read_array(Reader& r, V& out) {
    r.eat();
    std::optional<size_t> tag;
    size_t after_tag = 0;
    Step scan = [&]() -> Step {
      bool first = true;
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return error(missing_field_text(spec.tag_key));
      auto t = read_tag(r);
      if (!t) return std::unexpected(t.error());
      tag = *t;
      after_tag = r.index();
      for (;;) {
        auto again = r.next_element(first);
        if (!again) return std::unexpected(again.error());
        if (!*again) return {};
        if (auto s = r.skip_value(); !s) return s;
      }
    }();
    if (!scan) {
      r.leave();
      r.settle_array();
      return std::unexpected(r.fix(std::move(scan.error())));
    }
    const size_t close = r.index();
    r.seek(after_tag);
    ++r.unplaced;
    RecordContext ctx{{}, {}, false, true};
    Step s = read_alternative_at(r, out, *tag, ctx);
    --r.unplaced;
    r.leave();
    r.seek(close);
    if (auto e = r.end_array(); !e) return std::unexpected(r.fix(e.error()));
    return s;
  }

  static Step read(Reader& r, V& out) {
    auto c = r.peek_after_ws();
    if (c != '{' && c != '[') {
      if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
      return std::unexpected(r.invalid_type("internally tagged enum " + std::string(spec.name)));
    }
    if (auto s = r.enter(); !s) return s;
    return c == '{' ? read_object(r, out) : read_array(r, out);
  }

  static Value to_value(const V& v) {
    Object o;
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          RecordReader<A>::add_members(o, alt);
        },
        v);
    o.insert_or_assign(std::string(spec.tag_key), Value(spec.tags[v.index()]));
    return Value(std::move(o));
  }
  static bool empty(const V&) { return false; }
};

// --- Compact writing in name order, straight from the records -------------------
//
// Gives the bytes that to_string(to_value(v)) gives without building the tree:
// the members of a record and the keys of a map come in byte order of their
// names, a union's tag among its alternative's members. A codec with a
// write(out, v) of its own is used as it stands.

template <class T>
void write_sorted(std::string& out, const T& v);

template <class T>
concept HasWriter = requires(std::string& out, const T& v) {
  Codec<T>::write(out, v);
};

template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};

template <size_t N>
constexpr std::array<size_t, N> name_order(const std::array<std::string_view, N>& names) {
  std::array<size_t, N> order{};
  for (size_t i = 0; i < N; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  return order;
}

template <class R>
struct SortedRecord {
  static constexpr auto spec = spec_of<R>();
  static constexpr size_t kFields = std::tuple_size_v<decltype(spec.fields)>;
  static constexpr std::array<std::string_view, kFields> names =
      std::apply([](const auto&... f) { return std::array<std::string_view, kFields>{f.name...}; },
                 spec.fields);
  static constexpr std::array<size_t, kFields> order = name_order(names);

  struct State {
    std::string& out;
    std::string_view tag_key;  // empty: no tag to merge
    std::string_view tag;
    bool first = true;
    bool tag_done = false;
    void comma() {
      if (!first) out.push_back(',');
      first = false;
    }
    void write_tag() {
      comma();
      write_escaped_string(out, tag_key);
      out.push_back(':');
      write_escaped_string(out, tag);
      tag_done = true;
    }
  };

  template <size_t I>
  static void write_member(State& s, const R& v) {
    const auto& f = std::get<I>(spec.fields);
    using T = std::remove_cvref_t<decltype(v.*(f.member))>;
    const T& value = v.*(f.member);
    if (!s.tag_done && f.name >= s.tag_key) {
      s.write_tag();
      if (f.name == s.tag_key) return;  // the tag replaces a member of its name
    }
    if (f.skip == Skip::kIfEmpty && Codec<T>::empty(value)) return;
    s.comma();
    write_escaped_string(s.out, f.name);
    s.out.push_back(':');
    write_sorted(s.out, value);
  }

  // The members without the braces.
  static void write_members(std::string& out, const R& v, std::string_view tag_key = {},
                            std::string_view tag = {}) {
    State s{out, tag_key, tag};
    s.tag_done = tag_key.empty();
    [&]<size_t... K>(std::index_sequence<K...>) { (write_member<order[K]>(s, v), ...); }
    (std::make_index_sequence<kFields>{});
    if (!s.tag_done) s.write_tag();
  }
};

template <class Map>
void write_sorted_map(std::string& out, const Map& m) {
  using K = typename Map::key_type;
  out.push_back('{');
  bool first = true;
  auto member = [&](std::string_view key, const auto& item) {
    if (past_write_limit(out)) return;
    if (!first) out.push_back(',');
    first = false;
    write_escaped_string(out, key);
    out.push_back(':');
    write_sorted(out, item);
  };
  if constexpr (std::is_same_v<K, std::string> && requires { typename Map::key_compare; }) {
    for (const auto& [k, item] : m) member(k, item);
  } else if constexpr (std::is_same_v<K, std::string>) {
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(m.size());
    for (const auto& entry : m) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
      return std::string_view(a->first) < std::string_view(b->first);
    });
    for (const auto* entry : entries) member(entry->first, entry->second);
  } else {
    // Integer keys are written as the numbers in quotes, sorted as text.
    std::vector<std::pair<std::string, const typename Map::mapped_type*>> entries;
    entries.reserve(m.size());
    for (const auto& [k, item] : m) entries.emplace_back(std::to_string(k), &item);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, item] : entries) member(k, *item);
  }
  out.push_back('}');
}

template <class T>
void write_sorted(std::string& out, const T& v) {
  if constexpr (HasWriter<T>) {
    Codec<T>::write(out, v);
  } else if constexpr (HasRecord<T>) {
    out.push_back('{');
    SortedRecord<T>::write_members(out, v);
    out.push_back('}');
  } else if constexpr (HasUnion<T>) {
    constexpr auto spec = json_union(std::type_identity<T>{});
    out.push_back('{');
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          SortedRecord<A>::write_members(out, alt, spec.tag_key, spec.tags[v.index()]);
        },
        v);
    out.push_back('}');
  } else if constexpr (std::is_same_v<T, std::string>) {
    write_escaped_string(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, double>) {
    write_f64(out, v);
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  } else if constexpr (std::is_same_v<T, Value>) {
    write_compact(out, v);
  } else if constexpr (is_std_optional<T>::value) {
    if (v) {
      write_sorted(out, *v);
    } else {
      out += "null";
    }
  } else if constexpr (requires { typename T::mapped_type; }) {
    write_sorted_map(out, v);
  } else if constexpr (requires {
                         typename T::value_type;
                         v.begin();
                       }) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (past_write_limit(out)) return;
      if (!first) out.push_back(',');
      first = false;
      write_sorted(out, item);
    }
    out.push_back(']');
  } else {
    write_compact(out, Codec<T>::to_value(v));
  }
}

// --- Pretty writing in declaration order --------------------------------------------

template <class T>
void write_pretty(PrettyWriter& w, const T& v);

template <class R>
void write_pretty_members(PrettyWriter& w, const R& v) {
  for_each_field(spec_of<R>().fields, [&](const auto& f, auto) {
    using T = std::remove_cvref_t<decltype(v.*(f.member))>;
    if (f.skip == Skip::kIfEmpty && Codec<T>::empty(v.*(f.member))) return;
    w.key(f.name);
    write_pretty(w, v.*(f.member));
  });
}

template <class T>
void write_pretty(PrettyWriter& w, const T& v) {
  if constexpr (HasRecord<T>) {
    w.begin_object();
    write_pretty_members(w, v);
    w.end_object();
  } else if constexpr (HasUnion<T>) {
    constexpr auto spec = json_union(std::type_identity<T>{});
    w.begin_object();
    w.key(spec.tag_key);
    w.value(Value(spec.tags[v.index()]));
    std::visit([&](const auto& alt) { write_pretty_members(w, alt); }, v);
    w.end_object();
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      write_pretty(w, *v);
    } else {
      w.value(Value());
    }
  } else if constexpr (requires {
                         typename T::value_type;
                         v.begin();
                       } &&
                       !std::is_same_v<T, std::string> && !std::is_same_v<T, Value>) {
    if constexpr (
        requires { typename T::mapped_type; } && !requires { typename T::key_compare; }) {
      // A hash map: its keys in byte order, as the compact form has them.
      std::vector<const typename T::value_type*> entries;
      for (const auto& entry : v) entries.push_back(&entry);
      std::sort(entries.begin(), entries.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      w.begin_object();
      for (const auto* entry : entries) {
        w.key(entry->first);
        write_pretty(w, entry->second);
      }
      w.end_object();
    } else if constexpr (requires { typename T::mapped_type; }) {
      w.begin_object();
      for (const auto& [k, item] : v) {
        if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(k)>>) {
          w.key(std::to_string(k));
        } else {
          w.key(k);
        }
        write_pretty(w, item);
      }
      w.end_object();
    } else {
      w.begin_array();
      for (const auto& item : v) {
        w.element();
        write_pretty(w, item);
      }
      w.end_array();
    }
  } else {
    w.value(Codec<T>::to_value(v));
  }
}

}  // namespace detail

// Reads one JSON text as a T. The error text is the message followed by
// " at line L column C".
template <class T>
Result<T> from_json(std::string_view text) {
  detail::Reader r(text);
  T out{};
  auto s = detail::Codec<T>::read(r, out);
  if (s) {
    if (r.peek_after_ws()) s = std::unexpected(r.error_peek("trailing characters"));
  }
  if (!s) return fail(r.fix(std::move(s.error())).text());
  return out;
}

template <class T>
Value to_value(const T& v) {
  return detail::Codec<T>::to_value(v);
}

// Appends the compact text of `v`, members in byte order: the bytes of
// to_string(to_value(v)), written straight from the record.
template <class T>
void write_json(std::string& out, const T& v) {
  detail::write_sorted(out, v);
}

// Compact text with members in byte order.
template <class T>
std::string to_json(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}

// Indented text with members in declaration order.
template <class T>
std::string to_pretty_json(const T& v) {
  detail::PrettyWriter w;
  detail::write_pretty(w, v);
  return std::move(w.out);
}

// Compact text with members in declaration order (a union's tag first).
template <class T>
std::string to_ordered_json(const T& v) {
  detail::PrettyWriter w;
  w.compact = true;
  detail::write_pretty(w, v);
  return std::move(w.out);
}

}  // namespace tavro::json
