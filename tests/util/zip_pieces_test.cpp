/*
 * Tests building a Zip entry from separately compressed Deflate pieces, from the single piece up
 * to the finished archive. Test data comes from deterministic generators, is compressed with
 * deflate_piece or add_entry_parallel, collected by a Writer, and reopened with Archive once
 * finish has returned the bytes. Small byte readers parse the headers directly, so layout checks
 * don't depend on Archive, and a Python script gives a second opinion on the largest mix of
 * entries. Other tests cover matches that reach back across a cut, identical output for different
 * thread counts, and refused calls that leave the writer's contents unchanged.
 */
#include "core/util/zip.h"
#include "support/files.h"
#include "support/outside_tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tavro::zip {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// The tail of a sync flush: an empty stored block, length 0 followed by its complement, which
// leaves the stream on a byte boundary. The explicit length is needed because the text starts with
// a zero byte; without it the view would be empty and every ends_with check would pass.
constexpr std::string_view kSyncMarker("\x00\x00\xFF\xFF", 4);
// A sync flush followed by an empty final block with fixed codes (03 00), the ending expected when
// a stream is closed after its last piece.
constexpr std::string_view kParallelTail("\x00\x00\xFF\xFF\x03\x00", 6);

// Reads a little-endian value, so bytes 34 12 give 0x1234. The casts to uint8_t stop a byte above
// 0x7F from being sign-extended into the upper half. Nothing checks bounds: at + 1 must lie inside
// the view.
uint16_t get16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t get32(std::string_view s, size_t at) {
  // The upper half is widened before the shift; as a promoted int, a value of 0x8000 or more would
  // not fit after shifting by 16.
  return get16(s, at) | static_cast<uint32_t>(get16(s, at + 2)) << 16;
}

// A xorshift generator: the same seed gives the same bytes on every run, so size expectations are
// repeatable, and the output is practically incompressible.
std::string random_bytes(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  // Xorshift can't leave the all-zero state, and the added 1 keeps seed 0 out of it.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

// Worksheet-like text whose rows differ, so matches stay short and local.
std::string sheet_text(size_t n) {
  std::string out;
  for (int row = 1; out.size() < n; ++row) {
    const std::string r = std::to_string(row);
    out += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is><t>testo " + r +
           "</t></is></c><c r=\"B" + r + "\"><v>" + std::to_string(row * 7 % 1000) +
           "</v></c></row>";
  }
  // The loop adds whole rows until it reaches or passes n, then the last row is cut, so the result
  // is exactly n bytes and may end inside a tag.
  out.resize(n);
  return out;
}

// The stored payload of the entry at `index`.
std::string_view payload_of(std::string_view zip, const EntryInfo& info, uint64_t local_offset) {
  // The payload follows 30 fixed bytes plus the name and extra field. Their lengths come from the
  // local header because its extra field may differ from the central one. An entry named "p" with
  // no extra field starts 31 bytes after its header. The result is a view into the archive, which
  // must outlive it.
  const size_t at =
      local_offset + 30 + get16(zip, local_offset + 26) + get16(zip, local_offset + 28);
  return zip.substr(at, info.compressed_size);
}

// Local header offsets in central-directory order, read straight from the bytes.
std::vector<uint64_t> local_offsets(std::string_view zip) {
  std::vector<uint64_t> out;
  // Takes the end record to be the last 22 bytes, which holds only for an archive without a
  // trailing comment.
  const size_t end = zip.size() - 22;
  size_t at = get32(zip, end + 16);
  for (size_t i = 0, n = get16(zip, end + 10); i < n; ++i) {
    out.push_back(get32(zip, at + 42));
    // Central records vary in length: 46 fixed bytes plus name, extra field and comment. Leaving
    // one out would make the next read land inside a record.
    at += 46 + get16(zip, at + 28) + get16(zip, at + 30) + get16(zip, at + 32);
  }
  return out;
}

// Python's zipfile checks each entry's CRC and size; zlib, run on the raw
// stream, checks that it ends in a final block with nothing after it.
constexpr std::string_view kPythonCheck = R"(import os, struct, sys, zipfile, zlib
path, out = sys.argv[1], sys.argv[2]
raw = open(path, 'rb').read()
with zipfile.ZipFile(path) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit('CRC mismatch in ' + bad)
    for i, info in enumerate(z.infolist()):
        data = z.read(info)
        if len(data) != info.file_size or zlib.crc32(data) != info.CRC:
            sys.exit('size or CRC differs in ' + info.filename)
        if info.compress_type == zipfile.ZIP_DEFLATED:
            n, m = struct.unpack_from('<HH', raw, info.header_offset + 26)
            start = info.header_offset + 30 + n + m
            d = zlib.decompressobj(-15)
            inflated = d.decompress(raw[start:start + info.compress_size])
            if not d.eof or d.unused_data or inflated != data:
                sys.exit('Deflate stream is not one complete stream in ' + info.filename)
        open(os.path.join(out, str(i)), 'wb').write(data)
)";

// Owns a randomly named directory for one archive check and deletes it with its contents on
// destruction, so anything needed from it has to be read before the object goes out of scope.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = fs::path(::testing::TempDir()) / ("tavro_zip_pieces_" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor;
    // leftovers are ignored.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool have_python() { return test_support::have_python_modules({"zipfile", "zlib"}); }

// Runs the independent reader over `zip` and returns what it extracted, by
// entry index; an error text when it refused the archive.
Result<std::vector<std::string>> read_with_python(std::string_view zip, size_t entries) {
  ScratchDir dir;
  write_file(dir.path() / "check.py", kPythonCheck);
  write_file(dir.path() / "archive.zip", zip);
  // The script opens its output files in this directory without creating it, so it must exist
  // before the command runs.
  fs::create_directories(dir.path() / "out");
  const std::string command =
      std::string(test_support::kPython3) + " \"" + (dir.path() / "check.py").string() + "\" \"" +
      (dir.path() / "archive.zip").string() + "\" \"" + (dir.path() / "out").string() + "\"";
  // The script's sys.exit with a text prints it to stderr and ends with status 1, and an uncaught
  // Python exception is nonzero too, so one test covers both kinds of refusal.
  if (std::system(command.c_str()) != 0) return fail("python3 refused the archive");
  std::vector<std::string> out;
  // The script names its outputs 0, 1, 2 and so on in directory order, so slashes in entry names
  // don't matter here.
  for (size_t i = 0; i < entries; ++i)
    out.push_back(read_file(dir.path() / "out" / std::to_string(i)));
  return out;
}

// Pieces of `data` cut at the given lengths (the rest goes into a last piece),
// each compressed with or without the data before it as window.
std::vector<DeflatePiece> cut(std::string_view data, const std::vector<size_t>& lengths,
                              bool windows, int level = kDefaultLevel) {
  std::vector<DeflatePiece> pieces;
  size_t at = 0;
  // Passes the whole prefix as window, however long it has grown. A failed piece is reported and
  // replaced by an empty one, so the later cuts still happen at the right offsets.
  auto add = [&](size_t length) {
    auto piece = deflate_piece(data.substr(at, length), level,
                               windows ? data.substr(0, at) : std::string_view{});
    EXPECT_TRUE(piece) << piece.error();
    pieces.push_back(piece.value_or(DeflatePiece{}));
    at += length;
  };
  for (size_t length : lengths) add(length);
  // No last piece is added when the lengths already cover the data. Empty data with no lengths
  // therefore gives no pieces at all, while the single length 0 gives one empty piece.
  if (at < data.size()) add(data.size() - at);
  return pieces;
}

// --- Pieces on their own -----------------------------------------------------

TEST(ZipPieces, PieceRecordsItsDataAndEndsAligned) {
  struct Case {
    std::string label;
    std::string data;
    int level;
  } cases[] = {
      {"empty", "", 6},
      {"one byte", "x", 6},
      {"one chunk of text", sheet_text(kPieceSize), 6},
      {"random", random_bytes(100000, 1), 6},
      {"random stored", random_bytes(70000, 2), 0},
      {"runs", std::string(300000, 'a'), 9},
      {"fastest", sheet_text(50000), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto piece = deflate_piece(c.data, c.level);
    ASSERT_TRUE(piece) << piece.error();
    EXPECT_EQ(piece->size, c.data.size());
    EXPECT_EQ(piece->crc32, crc32(c.data));
    EXPECT_TRUE(piece->bytes.ends_with(kSyncMarker));

    // Closed by the writer, the piece alone is a whole stream of that data.
    Writer writer;
    // A span of one over the piece held in the result, without copying it.
    ASSERT_TRUE(writer.add_deflated_pieces("p", {&*piece, 1}));
    auto zip = writer.finish();
    ASSERT_TRUE(zip);
    auto archive = Archive::open(*zip);
    ASSERT_TRUE(archive) << archive.error();
    auto back = archive->read("p");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.data);
  }
}

TEST(ZipPieces, WindowLetsAPieceReferToTheDataBefore) {
  const std::string block = random_bytes(20000, 3);
  // Makes 60000 bytes, beyond Deflate's 32768-byte reach, with the block in the last 20000. The
  // piece can match only if the end of the window is what gets used.
  const std::string long_window = random_bytes(40000, 4) + block;  // more than the window holds
  struct Case {
    std::string label;
    std::string before;
    std::string data;
  } cases[] = {
      {"repeat of the piece before", block, block},
      {"tail of a window longer than Deflate's", long_window, block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto first = deflate_piece(c.before, 6);
    auto second = deflate_piece(c.data, 6, c.before);
    auto alone = deflate_piece(c.data, 6);
    // All three results are dereferenced below, so the test has to stop here if one failed.
    ASSERT_TRUE(first && second && alone);
    // Random bytes only shrink by matching the window.
    EXPECT_LT(second->bytes.size(), c.data.size() / 20);
    // The counterpart without a window: random bytes don't shrink, and block headers plus the sync
    // flush add to them. The window's limit is 1000 bytes, roomy for 20000 bytes covered by
    // matches of up to 258, about 78 of them.
    EXPECT_GT(alone->bytes.size(), c.data.size());

    Writer writer;
    const DeflatePiece pieces[] = {*first, *second};
    ASSERT_TRUE(writer.add_deflated_pieces("w", pieces));
    auto zip = writer.finish();
    ASSERT_TRUE(zip);
    auto archive = Archive::open(*zip);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->read("w").value_or("?"), c.before + c.data);
  }
}

// --- Entries made of pieces --------------------------------------------------

TEST(ZipPieces, EntriesReadBackThroughOursAndAnIndependentReader) {
  // Which path builds the entry: add_entry_parallel, or pieces from cut with or without the
  // preceding data as window.
  enum class How { kParallel, kPieces, kPiecesNoWindow };
  struct Case {
    std::string name;
    std::string data;
    How how;
    std::vector<size_t> cuts;  // kPieces: lengths before the last piece
    int level = kDefaultLevel;
    bool sync_tail = true;  // ends with a sync flush and the appended final block
  };
  const std::string random = random_bytes(3 * kPieceSize + 17, 5);
  const std::string text = sheet_text(kPieceSize * 11 / 2);
  const std::string mixed = sheet_text(300000) + random_bytes(200000, 6) + sheet_text(70000);
  // The order matters: entries are looked up by index below. The parallel cases straddle a
  // threshold: one byte under two piece sizes is expected without the sync tail, exactly two with
  // it. The uneven case's nine cuts cover 166054 of 570000 bytes, leaving 403946 for a tenth
  // piece, and include empty pieces at the start and in the middle.
  const Case cases[] = {
      {"parallel/empty.xml", "", How::kParallel, {}, 6, false},
      {"parallel/one-byte.xml", "<", How::kParallel, {}, 6, false},
      {"parallel/one-chunk.xml", sheet_text(kPieceSize), How::kParallel, {}, 6, false},
      {"parallel/just-under-two.xml", sheet_text(2 * kPieceSize - 1), How::kParallel, {}, 6, false},
      {"parallel/two-chunks.xml", sheet_text(2 * kPieceSize), How::kParallel, {}},
      {"parallel/many-chunks.xml", text, How::kParallel, {}},
      {"parallel/random.bin", random, How::kParallel, {}},
      {"parallel/random-level0.bin", random, How::kParallel, {}, 0},
      {"parallel/runs.txt", std::string(4 * kPieceSize + 3, 'a'), How::kParallel, {}, 9},
      {"pieces/none.xml", "", How::kPieces, {}, 6, false},
      {"pieces/one-empty.xml", "", How::kPieces, {0}},
      {"pieces/uneven.xml", mixed, How::kPieces, {0, 1, 2, 3, 255, 256, 65537, 0, 100000}},
      {"pieces/uneven-no-window.xml", mixed, How::kPiecesNoWindow, {1, 40000, 0, 7}},
      {"pieces/one-byte-each.bin", random.substr(0, 9), How::kPieces, {1, 1, 1, 1, 1, 1, 1, 1}},
  };

  Writer writer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.how == How::kParallel) {
      ASSERT_TRUE(writer.add_entry_parallel(c.name, c.data, c.level, 3));
    } else {
      const auto pieces = cut(c.data, c.cuts, c.how == How::kPieces, c.level);
      ASSERT_TRUE(writer.add_deflated_pieces(c.name, pieces));
    }
  }
  auto zip = writer.finish();
  ASSERT_TRUE(zip) << zip.error();

  auto archive = Archive::open(*zip);
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->size(), std::size(cases));
  const std::vector<uint64_t> offsets = local_offsets(*zip);
  ASSERT_EQ(offsets.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const EntryInfo& info = archive->entry(i);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.method, static_cast<uint16_t>(Method::kDeflate));
    // Zero flags mean no data descriptor, so the local header itself must carry the real CRC and
    // sizes compared below.
    EXPECT_EQ(info.flags, 0);
    EXPECT_EQ(info.size, c.data.size());
    EXPECT_EQ(info.crc32, crc32(c.data));
    // The local header repeats the central record.
    EXPECT_EQ(get32(*zip, offsets[i] + 14), info.crc32);
    EXPECT_EQ(get32(*zip, offsets[i] + 18), info.compressed_size);
    EXPECT_EQ(get32(*zip, offsets[i] + 22), info.size);
    // Checked in both directions: an entry marked false must lack the tail, which catches small
    // data being cut into pieces unnecessarily.
    EXPECT_EQ(payload_of(*zip, info, offsets[i]).ends_with(kParallelTail), c.sync_tail);
    auto data = archive->read(i);
    ASSERT_TRUE(data) << data.error();
    EXPECT_TRUE(*data == c.data) << "content differs";
  }
  // Cutting the stream costs next to nothing against one piece of it all.
  EXPECT_LT(archive->entry(5).compressed_size, deflate_piece(text, 6)->bytes.size() * 101 / 100);

  // By now the archive has passed the checks through Archive, so a machine without Python misses
  // just the independent pass.
  if (!have_python())
    TAVRO_SKIP_OR_FAIL() << test_support::kPython3 << " with zipfile and zlib is not installed";
  auto independent = read_with_python(*zip, std::size(cases));
  ASSERT_TRUE(independent) << independent.error();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE((*independent)[i] == cases[i].data) << cases[i].name;
  }
}

TEST(ZipPieces, PiecesWithAWindowMatchIntoTheDataBefore) {
  // Random blocks repeated: only a piece that sees the window before it can
  // start with a match instead of 16 KB of literals.
  const std::string block = random_bytes(16 << 10, 8);
  std::string data;
  while (data.size() < 3 * kPieceSize) data += block;
  const std::string_view all = data;
  std::vector<DeflatePiece> pieces;
  for (size_t at = 0; at < all.size(); at += kPieceSize) {
    // The first piece has nothing before it and gets an empty window; taking the smaller value
    // also keeps at - back from wrapping below zero. Unlike cut, this passes no more than
    // kPieceWindow bytes.
    const size_t back = std::min(at, kPieceWindow);
    auto piece = deflate_piece(all.substr(at, kPieceSize), 6, all.substr(at - back, back));
    ASSERT_TRUE(piece) << piece.error();
    pieces.push_back(std::move(*piece));
  }
  Writer writer;
  ASSERT_TRUE(writer.add_deflated_pieces("r.bin", pieces));
  auto zip = writer.finish();
  ASSERT_TRUE(zip);
  auto archive = Archive::open(*zip);
  ASSERT_TRUE(archive);
  // Without the window, each later piece would cost another block on top.
  EXPECT_LT(archive->entry(0).compressed_size,
            deflate_piece(data, 6)->bytes.size() + block.size() / 2);
  EXPECT_TRUE(archive->read(0).value_or("") == data);
}

TEST(ZipPieces, SameBytesForEveryThreadCount) {
  const std::string data = sheet_text(3 * kPieceSize) + random_bytes(kPieceSize + 5, 7) +
                           std::string(kPieceSize / 2, ' ') + sheet_text(kPieceSize);
  // Puts the pieced entry between two ordinary ones, so the comparison also covers the offsets and
  // headers around it. A failed finish gives an empty string.
  auto build = [&](unsigned threads) {
    Writer writer;
    EXPECT_TRUE(writer.add("before.xml", "<a/>"));
    EXPECT_TRUE(writer.add_entry_parallel("xl/worksheets/sheet1.xml", data, 6, threads));
    EXPECT_TRUE(writer.add("after.xml", "<b/>"));
    return writer.finish().value_or("");
  };
  const std::string one = build(1);
  // Without this, builds that all failed would compare equal as empty strings.
  ASSERT_FALSE(one.empty());
  auto archive = Archive::open(one);
  ASSERT_TRUE(archive);
  // The pieced path, not the single call, made this entry.
  EXPECT_TRUE(payload_of(one, archive->entry(1), local_offsets(one)[1]).ends_with(kParallelTail));
  EXPECT_TRUE(archive->read(1).value_or("") == data);
  // The data is about five and a half pieces, so 1000 asks for far more threads than there are
  // pieces; 0 must be accepted as well and give the same bytes.
  for (unsigned threads : {2u, 8u, 0u, 1000u}) {
    EXPECT_TRUE(build(threads) == one) << threads << " threads";
  }
}

// All cases share one writer that already holds kept.xml. Each call must fail with its exact
// message, and the finished archive must still contain that one entry, readable.
TEST(ZipPieces, RefusalsLeaveTheWriterAsItWas) {
  const std::string big = sheet_text(2 * kPieceSize + 1);
  DeflatePiece aligned = deflate_piece("x", 6).value();
  DeflatePiece huge = aligned;
  // Only the recorded size changes, so no gigabytes are allocated. One such piece, 3221225472
  // bytes, is under the limit; two make 6442450944. The expected message gives 4294967296, one
  // past the limit, instead of the true sum.
  huge.size = uint64_t{3} << 30;
  DeflatePiece endless = aligned;
  endless.size = UINT64_MAX;
  DeflatePiece final_stream = aligned;
  // A complete, empty Deflate stream: it ends in a final block, so data placed after it would
  // never be decoded.
  final_stream.bytes = std::string("\x03\x00", 2);
  DeflatePiece missing = aligned;
  // Still claims a size of 1 while holding no bytes, so there is no sync marker to find.
  missing.bytes.clear();

  struct Case {
    std::string label;
    // The lambdas capture the pieces and big by reference; those are declared earlier and outlive
    // the table.
    std::function<Status(Writer&)> call;
    std::string error;
  } cases[] = {
      {"level above the piece engine's",
       [&](Writer& w) { return w.add_entry_parallel("l.xml", big, 10); },
       "unsupported Zip entry options: compression level 10, allowed 0 to 9"},
      {"negative level", [&](Writer& w) { return w.add_entry_parallel("l.xml", "x", -1); },
       "unsupported Zip entry options: compression level -1, allowed 0 to 9"},
      {"duplicate name before compressing",
       [&](Writer& w) { return w.add_entry_parallel("kept.xml", big); },
       "duplicate Zip entry name: kept.xml"},
      {"bad name", [&](Writer& w) { return w.add_entry_parallel("/abs.xml", big); },
       "invalid Zip entry name: /abs.xml is absolute"},
      {"duplicate name of pieces",
       [&](Writer& w) {
         return w.add_deflated_pieces("kept.xml", {&aligned, 1});
       },
       "duplicate Zip entry name: kept.xml"},
      {"piece ending in a final block",
       [&](Writer& w) {
         // The sound piece comes first, so the message must name piece 1, counted from zero,
         // showing that later pieces are examined too.
         const DeflatePiece p[] = {aligned, final_stream};
         return w.add_deflated_pieces("f.xml", p);
       },
       "invalid Deflate piece: piece 1 of f.xml does not end with a sync flush"},
      {"piece without bytes for its data",
       [&](Writer& w) {
         return w.add_deflated_pieces("m.xml", {&missing, 1});
       },
       "invalid Deflate piece: piece 0 of m.xml does not end with a sync flush"},
      {"sizes past the classic limit",
       [&](Writer& w) {
         const DeflatePiece p[] = {huge, huge};
         return w.add_deflated_pieces("h.xml", p);
       },
       "Zip entry too large: h.xml has 4294967296 bytes, limit 4294967295 without Zip64"},
      {"sizes that overflow when added",
       [&](Writer& w) {
         const DeflatePiece p[] = {endless, endless};
         return w.add_deflated_pieces("o.xml", p);
       },
       "Zip entry too large: o.xml has 4294967296 bytes, limit 4294967295 without Zip64"},
  };

  Writer writer;
  ASSERT_TRUE(writer.add("kept.xml", "kept"));
  for (const Case& c : cases) {
    auto status = c.call(writer);
    ASSERT_FALSE(status) << c.label;
    EXPECT_EQ(status.error(), c.error) << c.label;
  }
  EXPECT_EQ(writer.size(), 1u);
  auto zip = writer.finish();
  ASSERT_TRUE(zip);
  auto archive = Archive::open(*zip);
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->size(), 1u);
  EXPECT_EQ(archive->read("kept.xml").value_or(""), "kept");

  EXPECT_EQ(writer.add_entry_parallel("late.xml", big).error(), "Zip writer already finished");
  // An empty list is a valid entry on an open writer, as pieces/none.xml shows, so the refusal
  // here comes from the finished state alone.
  EXPECT_EQ(writer.add_deflated_pieces("late.xml", {}).error(), "Zip writer already finished");
}

TEST(ZipPieces, PieceRefusesLevelsItCannotMake) {
  // Minus one is zlib's code for its default level, but here it is refused like the levels above
  // 9.
  for (int level : {-1, 10, 12}) {
    auto piece = deflate_piece("data", level);
    ASSERT_FALSE(piece) << level;
    EXPECT_EQ(piece.error(), "unsupported Zip entry options: compression level " +
                                 std::to_string(level) + ", allowed 0 to 9");
  }
}

}  // namespace
}  // namespace tavro::zip
