// Failures in Tavro are values: every reader, writer and operation returns
// either its result or one error, the text the system shows ("short
// description: cause") with its kind beside it. Code that must choose what to
// do about a failure reads the kind, never the text, so a message can be
// reworded without changing what the system does.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include "core/util/expected_fallback.h"
#endif

namespace tavro {

// What went wrong, for the code that decides; the text says it to people.
// A new kind goes here when some caller must act on it apart from the rest.
enum class ErrorKind : uint8_t {
  kOther,         // nothing for a caller to tell apart
  kInvalidInput,  // an argument or a name the operation refuses
  kDamaged,       // the bytes of a file are broken (markup, archive, stream)
  kLimit,         // a named limit was reached; the text names it
  kUnsupported,   // well formed, but a feature this system does not handle
  kNotFound,      // a file, entry, sheet or record that is not there
  kExists,        // what was to be created is already there
  kIo,            // the operating system refused a read or a write
  kWrongFormat,   // a file is of another format than its name says
  kNotAvailable,  // the capability is not part of this build
  kResource,      // memory or a library's working state was refused
};

// The error of a Result: the text itself (so it reads, compares and joins as
// a string) with its kind beside it. A text joined into a longer one is a new
// error of kind kOther unless the joiner passes the kind on (fail(kind, ...)).
class Error : public std::string {
 public:
  Error() = default;
  Error(std::string text, ErrorKind kind = ErrorKind::kOther)  // NOLINT: a text is an error
      : std::string(std::move(text)), kind_(kind) {}

  ErrorKind kind() const { return kind_; }
  const std::string& text() const { return *this; }

 private:
  ErrorKind kind_ = ErrorKind::kOther;
};

template <class T>
using Result = std::expected<T, Error>;

// For operations that produce nothing but can fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}

// Passes an error on as it is, kind and text.
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace tavro
