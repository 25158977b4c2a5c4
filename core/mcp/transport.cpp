// The message loop: line or header framing chosen per message, parse-error
// replies as one line, each reply in the framing of its request.
#include "core/mcp/mcp.h"

#include <algorithm>
#include <cstring>

#include "core/util/unicode.h"
#include "platform/platform.h"

namespace tavro::mcp {

namespace {

constexpr int64_t kParseError = -32700;
constexpr std::string_view kHeaderName = "content-length:";
constexpr size_t kReadChunk = size_t{1} << 16;
// Read failures in a row after which the input counts as lost.
constexpr int kMaxReadFailuresInARow = 64;

std::string too_long_line_text() {
  return "message too large: line longer than kMaxMessageBytes (" +
         std::to_string(kMaxMessageBytes) + " bytes)";
}

// Input read in chunks; lines end at a line feed, which is kept.
class Input {
 public:
  explicit Input(const McpStreams& streams) : streams_(streams) {}

  enum class Line { kText, kEnd, kTooLong, kFailed };

  // One line into `line`, at most kMaxMessageBytes of it; a longer line is
  // consumed to its end and reported as kTooLong.
  Line read_line(std::string& line) {
    line.clear();
    bool too_long = false;
    for (;;) {
      const char* begin = buffer_.data() + pos_;
      const size_t available = buffer_.size() - pos_;
      const void* found = std::memchr(begin, '\n', available);
      const size_t take =
          found ? static_cast<size_t>(static_cast<const char*>(found) - begin) + 1 : available;
      if (!too_long) {
        if (line.size() + take > kMaxMessageBytes) {
          too_long = true;
          line.clear();
        } else {
          line.append(begin, take);
        }
      }
      pos_ += take;
      if (found) return too_long ? Line::kTooLong : Line::kText;
      auto filled = fill();
      if (!filled) {
        failure_ = filled.error();
        return Line::kFailed;
      }
      if (*filled == 0) {
        if (too_long) return Line::kTooLong;
        return line.empty() ? Line::kEnd : Line::kText;
      }
    }
  }

  // Exactly `size` bytes (size within kMaxMessageBytes), or a failure text.
  Result<std::string> read_exact(size_t size) {
    std::string body(size, '\0');
    size_t have = 0;
    while (have < size) {
      if (pos_ == buffer_.size()) {
        auto filled = fill();
        if (!filled) return fail(filled.error());
        if (*filled == 0) return fail("failed to fill whole buffer");
      }
      const size_t take = std::min(size - have, buffer_.size() - pos_);
      std::memcpy(body.data() + have, buffer_.data() + pos_, take);
      have += take;
      pos_ += take;
    }
    return body;
  }

  const std::string& failure() const { return failure_; }
  int failures_in_a_row() const { return failures_in_a_row_; }

 private:
  Result<size_t> fill() {
    buffer_.resize(kReadChunk);
    pos_ = 0;
    auto got = streams_.read(buffer_.data(), buffer_.size());
    if (!got) {
      buffer_.clear();
      ++failures_in_a_row_;
      return fail(got.error());
    }
    failures_in_a_row_ = 0;
    buffer_.resize(*got);
    return *got;
  }

  const McpStreams& streams_;
  std::string buffer_;
  size_t pos_ = 0;
  std::string failure_;
  int failures_in_a_row_ = 0;
};

bool starts_with_header_name(std::string_view line) {
  if (line.size() < kHeaderName.size()) return false;
  return ascii_lower(line.substr(0, kHeaderName.size())) == kHeaderName;
}

// An unsigned decimal with an optional leading "+", as the header carries it.
Result<uint64_t> parse_length(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid digit found in string");
  uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10)
      overflow = true;
    else
      value = value * 10 + digit;
  }
  if (overflow) return fail("number too large to fit in target type");
  return value;
}

enum class Framing { kLine, kHeader };

struct Message {
  json::Value request;
  std::string text;  // the JSON text it was read from
  Framing framing = Framing::kLine;
};

// Outcome of reading one message: a request, nothing more to read, a line to
// pass over, or a failure text for a parse-error reply.
struct ReadOutcome {
  enum class Kind { kRequest, kEnd, kSkip, kFailed } kind = Kind::kSkip;
  Message message;
  std::string failure;
};

ReadOutcome failed(std::string text) {
  ReadOutcome out;
  out.kind = ReadOutcome::Kind::kFailed;
  out.failure = std::move(text);
  return out;
}

ReadOutcome parsed(std::string_view text, Framing framing) {
  auto value = json::parse(text);
  if (!value) return failed(value.error());
  ReadOutcome out;
  out.kind = ReadOutcome::Kind::kRequest;
  out.message.request = std::move(*value);
  out.message.text = std::string(text);
  out.message.framing = framing;
  return out;
}

ReadOutcome read_header_framed(Input& input, std::string_view length_text) {
  auto length = parse_length(trim_white_space(length_text));
  if (!length) return failed("Invalid Content-Length: " + length.error());
  std::string line;
  for (;;) {
    const Input::Line got = input.read_line(line);
    if (got == Input::Line::kFailed) return failed(input.failure());
    if (got == Input::Line::kTooLong) return failed(too_long_line_text());
    if (got == Input::Line::kEnd) break;
    if (!is_valid_utf8(line)) return failed("stream did not contain valid UTF-8");
    if (trim_white_space(line).empty()) break;
  }
  if (*length > kMaxMessageBytes) {
    // Answered at once, the body unread: a length announced in error (or a
    // body that never comes) must not swallow every message after it. What
    // follows is read as ordinary lines, as after an unreadable length.
    return failed("message too large: Content-Length " + std::to_string(*length) +
                  " exceeds kMaxMessageBytes (" + std::to_string(kMaxMessageBytes) +
                  " bytes); its body was not read");
  }
  auto body = input.read_exact(static_cast<size_t>(*length));
  if (!body) return failed(body.error());
  return parsed(*body, Framing::kHeader);
}

ReadOutcome read_message(Input& input) {
  std::string line;
  const Input::Line got = input.read_line(line);
  if (got == Input::Line::kEnd) return {ReadOutcome::Kind::kEnd, {}, {}};
  if (got == Input::Line::kFailed) return failed(input.failure());
  if (got == Input::Line::kTooLong) return failed(too_long_line_text());
  if (!is_valid_utf8(line)) return failed("stream did not contain valid UTF-8");
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty()) return {ReadOutcome::Kind::kSkip, {}, {}};
  if (starts_with_header_name(trimmed)) {
    return read_header_framed(input, trimmed.substr(kHeaderName.size()));
  }
  return parsed(trimmed, Framing::kLine);
}

std::string parse_error_line(std::string_view failure) {
  json::Value reply;
  reply["error"]["code"] = kParseError;
  reply["error"]["message"] = "Parse error: " + std::string(failure);
  reply["id"] = nullptr;
  reply["jsonrpc"] = "2.0";
  std::string text = json::to_string(reply);
  text.push_back('\n');
  return text;
}

Status write_reply(const McpStreams& streams, std::string_view body, Framing framing) {
  if (framing == Framing::kHeader) {
    const std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (auto w = streams.write(header); !w) return w;
    if (auto w = streams.write(body); !w) return w;
  } else {
    if (auto w = streams.write(body); !w) return w;
    if (auto w = streams.write("\n"); !w) return w;
  }
  return streams.flush();
}

}  // namespace

Status run_mcp_stream(const McpStreams& streams, const McpOptions& options) {
  Input input(streams);
  for (;;) {
    ReadOutcome outcome = read_message(input);
    switch (outcome.kind) {
      case ReadOutcome::Kind::kEnd: return {};
      case ReadOutcome::Kind::kSkip: continue;
      case ReadOutcome::Kind::kFailed: {
        // A reply that cannot be written here is let go: the next real reply
        // reports a lost output.
        (void)streams.write(parse_error_line(outcome.failure));
        (void)streams.flush();
        if (input.failures_in_a_row() >= kMaxReadFailuresInARow) {
          return fail("standard input keeps failing: " + outcome.failure);
        }
        continue;
      }
      case ReadOutcome::Kind::kRequest: break;
    }
    auto reply = handle_mcp_jsonrpc_text(outcome.message.text, outcome.message.request, options);
    if (!reply) continue;
    if (auto written = write_reply(streams, *reply, outcome.message.framing); !written) {
      return written;
    }
  }
}

Status run_tavro_mcp_stdio_server() {
  auto options = mcp_options_from_env();
  if (!options) return fail(options.error());
  auto reserved = platform::reserve_standard_output();
  if (!reserved) return fail(reserved.error());
  McpStreams streams;
  streams.read = [](char* buffer, size_t capacity) {
    return platform::read_standard_input(buffer, capacity);
  };
  streams.write = [](std::string_view bytes) { return platform::write_reserved_output(bytes); };
  streams.flush = [] { return Status{}; };  // writes go straight to the descriptor
  return run_mcp_stream(streams, *options);
}

}  // namespace tavro::mcp
