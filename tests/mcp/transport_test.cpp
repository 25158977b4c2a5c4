// The message loop on byte streams: exact bytes in, exact bytes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/mcp/mcp.h"

namespace tavro::mcp {
namespace {

// Runs the message loop, run_mcp_stream, on in-memory callbacks and compares what it writes with
// the exact bytes expected. Most tests go through serve(), which plays a string as input in small
// reads and returns the collected output with the loop's final status. Tests that care about when
// a read happens, or that need one to fail, build their own McpStreams instead. Replies are
// compared as text, so key order, framing and the closing line feed all count.
struct Served {
  std::string out;
  Status status;
};

// Feeds `input` in reads of at most `chunk` bytes, so messages straddle reads.
Served serve(const std::string& input, size_t chunk = 7) {
  size_t pos = 0;
  Served run;
  McpStreams streams;
  streams.read = [&](char* buffer, size_t capacity) -> Result<size_t> {
    // Once the input is used up this gives 0, which the loop takes as end of input. pos never
    // passes input.size(), so the unsigned subtraction cannot wrap. The 41 bytes of kPing and a
    // line feed, in chunks of 7, arrive as five reads of 7, one of 6, then 0.
    const size_t n = std::min({capacity, chunk, input.size() - pos});
    std::memcpy(buffer, input.data() + pos, n);
    pos += n;
    return n;
  };
  streams.write = [&](std::string_view bytes) -> Status {
    run.out.append(bytes);
    return {};
  };
  streams.flush = []() -> Status { return {}; };
  run.status = run_mcp_stream(streams);
  return run;
}

// The id is null because the message could not be parsed. The reply is a plain line even where the
// input used a header, as in the "body cut short" case. The message is pasted in unescaped, so it
// must hold nothing that JSON would escape.
std::string parse_error(std::string_view message) {
  return R"({"error":{"code":-32700,"message":"Parse error: )" + std::string(message) +
         R"("},"id":null,"jsonrpc":"2.0"})" + "\n";
}

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Keys stand in alphabetical order, unlike in kPing, because the comparison is byte for byte.
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";

// The length counts the body's bytes alone, and no line feed follows the body: kPing gives
// "Content-Length: 40", a blank line, then its 40 bytes.
std::string framed(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(McpTransport, FramingsAndTheirReplies) {
  // Some rows turn on fine points. With two Content-Length headers the first wins, so the later 3
  // is ignored. Without a blank line after the header, the first kPing is taken as one more header
  // and only the second is answered. An id comes back as written: 18446744073709551616, which is
  // 2^64, keeps every digit, and 1e3 does not become 1000.
  struct Case {
    const char* what;
    std::string in;
    // The whole output of the run; an empty string means that nothing may be written.
    std::string out;
  } cases[] = {
      {"line", kPing + "\n", kPong + "\n"},
      {"line with carriage return", kPing + "\r\n", kPong + "\n"},
      {"blank lines only", "\n   \r\n\t\n", ""},
      {"last line without line feed", "\n" + kPing, kPong + "\n"},
      {"header framing", framed(kPing), framed(kPong)},
      {"header in capitals, no space",
       "CONTENT-LENGTH:" + std::to_string(kPing.size()) + "\n\n" + kPing, framed(kPong)},
      {"header with blanks and a plus",
       "  Content-Length:  +" + std::to_string(kPing.size()) +
           "  \r\nContent-Type: x\r\nContent-Length: 3\r\n\r\n" + kPing,
       framed(kPong)},
      {"header then line", framed(kPing) + kPing + "\n", framed(kPong) + kPong + "\n"},
      {"notification in both framings",
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
       "\n" +
           framed(R"({"jsonrpc":"2.0","method":"ping"})"),
       ""},
      {"empty content length", "Content-Length:\n" + kPing + "\n",
       parse_error("Invalid Content-Length: cannot parse integer from empty string") + kPong +
           "\n"},
      {"negative content length", "Content-Length: -4\n",
       parse_error("Invalid Content-Length: invalid digit found in string")},
      {"huge content length", "Content-Length: 184467440737095516160\n",
       parse_error("Invalid Content-Length: number too large to fit in target type")},
      {"zero content length", "Content-Length: 0\r\n\r\n",
       parse_error("EOF while parsing a value at line 1 column 0")},
      {"blank before the colon", "Content-Length : 5\n" + kPing + "\n",
       parse_error("expected value at line 1 column 1") + kPong + "\n"},
      {"body cut short", "Content-Length: 100\r\n\r\n{\"id\":1",
       parse_error("failed to fill whole buffer")},
      {"body without blank line is a header",
       "Content-Length: " + std::to_string(kPing.size()) + "\n" + kPing + "\n\n" + kPing,
       framed(kPong)},
      {"two values on a line", "{} {}\n", parse_error("trailing characters at line 1 column 4")},
      {"invalid UTF-8", "{\"id\":\"\xff\"}\n" + kPing + "\n",
       parse_error("stream did not contain valid UTF-8") + kPong + "\n"},
      {"batch array is refused whole", "[" + kPing + "," + kPing + "]\n",
       R"({"error":{"code":-32600,"message":"Invalid Request: a batch (JSON array) is not supported; send one request per message"},"id":null,"jsonrpc":"2.0"})"
       "\n"},
      {"id as written, in both framings",
       R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})"
       "\n" +
           framed(R"({"jsonrpc":"2.0","id" : 1e3,"method":"ping"})"),
       R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"
       "\n" +
           framed(R"({"id":1e3,"jsonrpc":"2.0","result":{}})")},
  };
  for (const auto& c : cases) {
    // One-byte reads split every pair of bytes, including a carriage return from its line feed,
    // while 65536 offers several messages in a single read. The output must not depend on it.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 16}) {
      Served run = serve(c.in, chunk);
      // Malformed input is answered in the output and is not a failure of the loop, so even the
      // parse error rows end with a good status.
      EXPECT_TRUE(run.status.has_value()) << c.what;
      EXPECT_EQ(run.out, c.out) << c.what << " (reads of " << chunk << ")";
    }
  }
}

TEST(McpTransport, NestingLimit) {
  // The outer object counts as one level, so depth - 1 arrays go inside it: nested(127) has 126
  // brackets and is the deepest message accepted here.
  auto nested = [](int depth) {
    return R"({"jsonrpc":"2.0","id":1,"method":"ping","x":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}\n";
  };
  EXPECT_EQ(serve(nested(127), 4096).out, kPong + "\n");
  const std::string refused = serve(nested(128), 4096).out;
  EXPECT_NE(refused.find("recursion limit exceeded"), std::string::npos) << refused;
  EXPECT_TRUE(refused.starts_with(R"({"error":{"code":-32700,)"));
}

TEST(McpTransport, OversizedMessagesAreRefusedAndPassedOver) {
  // A line one byte over the limit, then a request that is still answered.
  std::string line(kMaxMessageBytes + 1, ' ');
  // A line of nothing but blanks gets no reply, so one other character is needed to make this line
  // a message.
  line.back() = 'x';
  // Large reads keep this quick: 7-byte reads would take over nine million calls for a line of
  // this size.
  Served run = serve(line + "\n" + kPing + "\n", 1 << 16);
  EXPECT_EQ(run.out,
            parse_error("message too large: line longer than kMaxMessageBytes (67108864 bytes)") +
                kPong + "\n");

  // An announced body over the limit is answered at once and not read: what
  // follows is read as lines, so a length given in error swallows nothing.
  run = serve("Content-Length: 100000000000\r\n\r\n" + kPing + "\n", 1 << 16);
  EXPECT_EQ(run.out, parse_error("message too large: Content-Length 100000000000 exceeds "
                                 "kMaxMessageBytes (67108864 bytes); its body was not read") +
                         kPong + "\n");
}

TEST(McpTransport, AnOversizedLengthIsAnsweredBeforeMoreIsRead) {
  // The input arrives in pieces; the answer must be out before the next piece is asked for.
  const std::vector<std::string> pieces = {"Content-Length: 100000000000\r\n\r\n", kPing + "\n"};
  size_t next = 0;
  std::string out;
  // Holds the output size at the start of each read, since the final output alone cannot show when
  // a reply was written.
  std::vector<size_t> written_before_read;
  McpStreams streams;
  streams.read = [&](char* buffer, size_t capacity) -> Result<size_t> {
    written_before_read.push_back(out.size());
    if (next == pieces.size()) return 0;
    const std::string& piece = pieces[next++];
    // Each piece is handed over whole, so it has to fit the buffer the loop offers.
    EXPECT_LE(piece.size(), capacity);
    std::memcpy(buffer, piece.data(), piece.size());
    return piece.size();
  };
  streams.write = [&](std::string_view bytes) -> Status {
    out.append(bytes);
    return {};
  };
  streams.flush = []() -> Status { return {}; };
  ASSERT_TRUE(run_mcp_stream(streams));
  // One read for each piece and one that reports the end. This is an ASSERT because the lines
  // below index into the vector.
  ASSERT_EQ(written_before_read.size(), 3u);
  EXPECT_EQ(written_before_read[0], 0u);
  EXPECT_GT(written_before_read[1], 0u);  // the refusal went out before the ping was read
  EXPECT_TRUE(out.ends_with(kPong + "\n")) << out;
}

TEST(McpTransport, OutputAndInputFailures) {
  // A reply that cannot be written ends the loop with the output's error.
  McpStreams streams;
  // Lets the request through once; the next read would report end of input.
  bool given = false;
  streams.read = [&](char* buffer, size_t) -> Result<size_t> {
    if (given) return 0;
    given = true;
    std::memcpy(buffer, kPing.data(), kPing.size());
    buffer[kPing.size()] = '\n';
    return kPing.size() + 1;
  };
  streams.write = [](std::string_view) -> Status { return fail("Broken pipe"); };
  streams.flush = []() -> Status { return {}; };
  auto status = run_mcp_stream(streams);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Broken pipe");

  // A read failure is answered and reading goes on; one that never stops ends the loop.
  std::string out;
  // Counts steps rather than failures alone: 0 fails, 1 delivers a ping, and from 2 on every read
  // fails.
  int failures = 0;
  streams.read = [&](char* buffer, size_t) -> Result<size_t> {
    if (failures == 0) {
      ++failures;
      return fail("Input/output error");
    }
    if (failures == 1) {
      ++failures;
      std::memcpy(buffer, (kPing + "\n").data(), kPing.size() + 1);
      return kPing.size() + 1;
    }
    return fail("Input/output error");
  };
  streams.write = [&](std::string_view bytes) -> Status {
    out.append(bytes);
    return {};
  };
  // The flush callback is still the one set above; only read and write were replaced.
  status = run_mcp_stream(streams);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "standard input keeps failing: Input/output error");
  // Only the start is compared, so the test does not fix how many more failures are answered
  // before the loop gives up.
  EXPECT_TRUE(out.starts_with(parse_error("Input/output error") + kPong + "\n")) << out;
}

}  // namespace
}  // namespace tavro::mcp
