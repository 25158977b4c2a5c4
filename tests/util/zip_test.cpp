/*
 * Builds Zip archives in memory and checks how the writer, the reader and the entry name check
 * treat them. Archives come from two sources: the writer itself, or `craft`, which lays out
 * records by hand from `Part` and `Layout` values so that tests can produce forms the writer does
 * not emit. Damaged input is mostly made by copying a good archive and overwriting single header
 * fields with `set16` and `set32`. The tests then open the bytes, read entries by index or by
 * name, and compare data, error text, error kind and the running count of inflated bytes. Several
 * expectations depend on the exact wording of error messages.
 */
#include "core/util/zip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::zip {
namespace {

// Takes 64 bits so that callers can pass sizes and offsets without casts; bits above the low 16
// are dropped. The 32-bit and 64-bit versions build on this one, low half first, which gives
// little-endian order on any host.
void le16(std::string& out, uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void le32(std::string& out, uint64_t v) {
  le16(out, v & 0xFFFF);
  le16(out, (v >> 16) & 0xFFFF);
}
void le64(std::string& out, uint64_t v) {
  le32(out, v & 0xFFFFFFFF);
  le32(out, v >> 32);
}
// Overwrites two bytes in place, so the string keeps its length and every later offset stays
// valid. Both bytes must already exist.
void set16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void set32(std::string& s, size_t at, uint32_t v) {
  set16(s, at, v & 0xFFFF);
  set16(s, at + 2, v >> 16);
}
uint16_t get16(const std::string& s, size_t at) {
  // The casts to uint8_t come first because char may be signed: a byte 0xFF would otherwise widen
  // to -1 and set all the upper bits of the result.
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t get32(const std::string& s, size_t at) {
  // The high half is widened to uint32_t before the shift; as a promoted int, a value such as
  // 0x8000 would be shifted into the sign bit.
  return get16(s, at) | static_cast<uint32_t>(get16(s, at + 2)) << 16;
}

// Offset of the first central header in an archive without comment.
size_t central_at(const std::string& zip) { return get32(zip, zip.size() - 22 + 16); }

// Uses EXPECT rather than ASSERT because ASSERT returns without a value and so cannot be used in a
// function that returns a string. On failure the caller goes on with an empty string.
std::string write_one(std::string_view name, std::string_view data, EntryOptions options = {}) {
  Writer writer;
  EXPECT_TRUE(writer.add(name, data, options).has_value());
  auto out = writer.finish();
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

// Raw Deflate bytes of `data`, taken out of a one-entry archive of ours.
std::string deflate_raw(std::string_view data) {
  // The name is one byte long, which fixes where the data begins: 30 bytes of local header plus 1
  // of name, so offset 31. This needs a local header that carries the real packed size at offset
  // 18 and has no extra field.
  const std::string zip = write_one("x", data);
  const uint32_t packed = get32(zip, 18);
  return zip.substr(30 + 1, packed);
}

// One entry of a hand-made archive, laid out the way other programs do it.
struct Part {
  std::string name;
  std::string stored;  // bytes as they lie in the archive
  // Written as given and never checked against `stored`, so a part can declare a false size.
  uint64_t size = 0;   // uncompressed
  uint32_t crc = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  bool descriptor = false;  // zeros in the local header, sizes after the data
  bool descriptor_signature = true;
  bool zip64 = false;       // central sizes and offset only in the Zip64 extra
  // Must be the index of an earlier part that has its own data, since `craft` looks up that part's
  // offset and the length of its `stored`.
  int shares_data_of = -1;  // no local copy; the central record points at that part's
};

struct Layout {
  // Adds the Zip64 end record and its locator, and fills the counts, size and offset of the
  // classic end record with all ones.
  bool zip64_end = false;
  std::string comment;
  std::string stub;  // bytes before the archive that its offsets do not count
};

// Makes one pass over the parts, writing local headers and data to `out` while the central headers
// collect in `central`. The directory is appended after the last part, when its offset and size
// are known, followed by the end records. Nothing is validated, so contradictory parts come out
// just as described.
std::string craft(const std::vector<Part>& parts, const Layout& layout = {}) {
  std::string out;
  std::string central;
  std::vector<uint64_t> offsets;
  for (const Part& p : parts) {
    uint64_t offset = out.size();
    if (p.shares_data_of >= 0) {
      // No local header is written here; the central header will reuse the earlier part's offset,
      // so two entries overlap on the same bytes.
      offset = offsets[p.shares_data_of];
    } else {
      const bool dd = p.descriptor;
      le32(out, 0x04034b50);
      le16(out, 20);
      // Bit 3 of the flags announces that CRC and sizes follow the data. The central header sets
      // the same bit but still carries the real values.
      le16(out, p.flags | (dd ? 8 : 0));
      le16(out, p.method);
      le16(out, 0);
      // DOS date 1980-01-01: day 1 in the low five bits, plus month 1 shifted left by five, is 1 +
      // 32 = 0x21, with year 0 counted from 1980.
      le16(out, 0x21);
      le32(out, dd ? 0 : p.crc);
      le32(out, dd ? 0 : p.stored.size());
      le32(out, dd ? 0 : p.size);
      le16(out, p.name.size());
      le16(out, 0);
      out += p.name;
      out += p.stored;
      if (dd) {
        // The format leaves this signature optional, so a descriptor is 16 bytes with it and 12
        // without.
        if (p.descriptor_signature) le32(out, 0x08074b50);
        le32(out, p.crc);
        le32(out, p.stored.size());
        le32(out, p.size);
      }
    }
    // Recorded for sharing parts too, so that indices into `offsets` stay equal to indices into
    // `parts`.
    offsets.push_back(offset);

    std::string extra;
    uint64_t packed = p.stored.size(), size = p.size, at = offset;
    // A sharing part has no bytes of its own, so its packed size comes from the part that holds
    // the data.
    if (p.shares_data_of >= 0) packed = parts[p.shares_data_of].stored.size();
    if (p.zip64) {
      le16(extra, 0x0001);
      // The 24 bytes are three 64-bit values in the order the format fixes: uncompressed size,
      // compressed size, local header offset.
      le16(extra, 24);
      le64(extra, size);
      le64(extra, packed);
      le64(extra, at);
      // Must follow the writes to `extra`, which need the real values. All ones in a 32-bit field
      // sends the reader to the Zip64 extra for it.
      packed = size = at = 0xFFFFFFFF;
    }
    le32(central, 0x02014b50);
    le16(central, 45);
    le16(central, 20);
    le16(central, p.flags | (p.descriptor ? 8 : 0));
    le16(central, p.method);
    le16(central, 0);
    le16(central, 0x21);
    le32(central, p.crc);
    le32(central, packed);
    le32(central, size);
    le16(central, p.name.size());
    le16(central, extra.size());
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le32(central, 0);
    le32(central, at);
    central += p.name;
    central += extra;
  }
  // Taken before `central` is appended, so it is the position of the first central header, not
  // counting any stub.
  const uint64_t cd_offset = out.size();
  out += central;
  const uint64_t n = parts.size();
  if (layout.zip64_end) {
    const uint64_t record = out.size();
    le32(out, 0x06064b50);
    // The record's size field leaves out the signature and itself: 2 + 2 + 4 + 4 + 4 * 8 = 44
    // bytes follow it.
    le64(out, 44);
    le16(out, 45);
    le16(out, 45);
    le32(out, 0);
    le32(out, 0);
    le64(out, n);
    le64(out, n);
    le64(out, central.size());
    le64(out, cd_offset);
    le32(out, 0x07064b50);
    le32(out, 0);
    // The locator points back at the Zip64 end record, so `record` has to be taken before that
    // record is written.
    le64(out, record);
    le32(out, 1);
  }
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  le16(out, layout.zip64_end ? 0xFFFF : n);
  le16(out, layout.zip64_end ? 0xFFFF : n);
  le32(out, layout.zip64_end ? 0xFFFFFFFF : central.size());
  le32(out, layout.zip64_end ? 0xFFFFFFFF : cd_offset);
  le16(out, layout.comment.size());
  out += layout.comment;
  // The stub goes in front last, so all recorded offsets are too small by its length and the
  // reader has to work out the shift.
  return layout.stub + out;
}

// Size and CRC are taken before `data` is moved into `stored`; after the move its content can no
// longer be relied on.
Part stored_part(std::string name, std::string data) {
  Part p;
  p.name = std::move(name);
  p.size = data.size();
  p.crc = crc32(data);
  p.stored = std::move(data);
  return p;
}

// Size and CRC describe the plain data while `stored` holds the packed stream, which is made by
// our own writer. Parts built this way therefore test the layout around the stream, not a foreign
// compressor.
Part deflated_part(std::string name, const std::string& data) {
  Part p;
  p.name = std::move(name);
  p.size = data.size();
  p.crc = crc32(data);
  p.method = 8;
  p.stored = deflate_raw(data);
  return p;
}

// A single fixed-Huffman Deflate block of `count` zero bytes: one literal, then
// matches of length 258 at distance 1. About 13 bits per 258 bytes, so a
// gigabyte fits in under 7 MB.
std::string deflate_zeros(uint64_t count) {
  std::string out;
  uint64_t acc = 0;
  int bits = 0;
  // Deflate fills each byte from its lowest bit, so new bits go above those still waiting. Whole
  // bytes are flushed at once, leaving at most 7 bits in `acc` between calls.
  auto put = [&](uint32_t value, int n) {
    acc |= static_cast<uint64_t>(value) << bits;
    bits += n;
    while (bits >= 8) {
      out.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  };
  auto code = [&](uint32_t value, int n) {  // Huffman codes go most significant bit first
    uint32_t reversed = 0;
    // Mirrors the code because `put` sends the lowest bit first. For example 0x30 in 8 bits,
    // 00110000, becomes 00001100, so its leading zeros enter the stream first.
    for (int i = 0; i < n; ++i) reversed |= ((value >> i) & 1) << (n - 1 - i);
    put(reversed, n);
  };
  // One match costs 8 bits of length code and 5 of distance code, 13 in all; the 16 spare bytes
  // cover the block header, the first literal and the end code.
  out.reserve(count / 258 * 13 / 8 + 16);
  put(1, 1);      // final block
  put(1, 2);      // fixed Huffman
  // A match at distance 1 copies the byte before it, so one real zero has to be in the output
  // before the first match.
  code(0x30, 8);  // literal 0
  // `count` must be at least 1, as one byte has already been produced. For 1 GiB, 1073741823 bytes
  // are left: 4161790 matches of 258 and then 3 literals.
  uint64_t left = count - 1;
  for (; left >= 258; left -= 258) {
    // Length 258 is symbol 285. The fixed codes for symbols 280 to 287 start at 0xC0, so 285 gets
    // 0xC5, and this length takes no extra bits.
    code(0xC5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);  // end of block
  // Fills the last partial byte with zero bits, since `put` emits whole bytes only and would
  // otherwise leave the end code behind in `acc`.
  if (bits > 0) put(0, 8 - bits);
  return out;
}

// The inflated and the declared size are separate so that a part can lie about what it holds. The
// CRC stays 0, so a caller that wants the read to succeed has to set it.
Part zeros_part(std::string name, uint64_t inflated, uint64_t declared) {
  Part p;
  p.name = std::move(name);
  p.method = 8;
  p.size = declared;
  p.stored = deflate_zeros(inflated);
  return p;
}

// --- Writer and reader together ---------------------------------------------

TEST(ZipRoundTrip, EntriesReadBackAsWritten) {
  std::string binary;
  // 37 is odd, so the low byte runs through all 256 values before it repeats; the 4096 bytes are
  // 16 such rounds.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 37) & 0xFF));
  std::string xml;
  for (int i = 0; i < 20000; ++i)
    xml += "<row r=\"" + std::to_string(i) + "\"><c t=\"s\"><v>7</v></c></row>";
  // The cases pair both methods with empty data, use both ends of the level range (0 and 12), and
  // include a folder, names outside ASCII and data with NUL bytes. The last needs an explicit
  // length, as a plain literal would stop at the first NUL.
  struct Case {
    std::string name;
    std::string data;
    EntryOptions options;
  } cases[] = {
      {"mimetype", "application/vnd.oasis.opendocument.text", {Method::kStored, 6}},
      {"word/document.xml", xml, {}},
      {"empty-stored", "", {Method::kStored, 6}},
      {"empty-deflated", "", {}},
      {"media/image1.bin", binary, {}},
      {"media/image1-stored.bin", binary, {Method::kStored, 6}},
      {"xl/level0.xml", xml, {Method::kDeflate, 0}},
      {"xl/level12.xml", xml, {Method::kDeflate, 12}},
      {"Ünïcødé/データ.xml", "<a>é</a>", {}},
      {"folder/", "", {Method::kStored, 6}},
      {"nul-bytes.bin", std::string("a\0b\0", 4), {}},
  };
  Writer writer;
  for (const Case& c : cases) ASSERT_TRUE(writer.add(c.name, c.data, c.options)) << c.name;
  auto zip = writer.finish();
  ASSERT_TRUE(zip) << zip.error();

  auto archive = Archive::open(*zip);
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const EntryInfo& info = archive->entry(i);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.size, c.data.size());
    // Compares the enum's numeric value with the method number read from the archive, so the enum
    // values have to be the Zip method numbers.
    EXPECT_EQ(info.method, static_cast<uint16_t>(c.options.method));
    EXPECT_EQ(info.crc32, crc32(c.data));
    EXPECT_EQ(info.is_dir, c.name.back() == '/');
    EXPECT_EQ(archive->find(c.name), i);
    auto data = archive->read(c.name);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(*data, c.data);
  }
  // Entry 1 is the repetitive XML at default options. The round trip alone would also pass if
  // nothing were compressed; this bound shows that it is.
  EXPECT_LT(archive->entry(1).compressed_size, xml.size() / 10);
}

TEST(ZipRoundTrip, ManyEntriesKeepOrderAndLookup) {
  Writer writer;
  constexpr int kCount = 3000;
  // Reverse order of names so that lookup cannot lean on sorted input.
  for (int i = kCount - 1; i >= 0; --i) {
    ASSERT_TRUE(writer.add("part" + std::to_string(i), std::to_string(i * i),
                           {i % 2 ? Method::kStored : Method::kDeflate, 6}));
  }
  auto zip = writer.finish();
  ASSERT_TRUE(zip);
  auto archive = Archive::open(*zip);
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->size(), size_t{kCount});
  for (int i = 0; i < kCount; ++i) {
    // Names were added from highest to lowest, so "part0" sits at index 2999 and "part2999" at
    // index 0.
    const size_t index = kCount - 1 - i;
    EXPECT_EQ(archive->entry(index).name, "part" + std::to_string(i));
    EXPECT_EQ(archive->find("part" + std::to_string(i)), index);
    auto data = archive->read(index);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(*data, std::to_string(i * i));
  }
  // A prefix shared by all names and a longer form of an existing one, "part300", must both miss:
  // lookup compares whole names.
  EXPECT_FALSE(archive->find("part"));
  EXPECT_FALSE(archive->find("part30000"));
}

// --- Writer bytes --------------------------------------------------------------

TEST(ZipWriter, OneStoredEntryHasExactBytes) {
  const std::string zip = write_one("a.txt", "hello", {Method::kStored, 6});
  const uint32_t crc = crc32("hello");
  // Pins `crc32` to a known constant first; otherwise a wrong checksum would appear in both the
  // expected and the actual bytes and go unnoticed.
  ASSERT_EQ(crc, 0x3610A686u);

  std::string expected;
  // Local header: version 20, no flags, stored, 00:00 on 1980-01-01, no extra.
  le32(expected, 0x04034b50);
  le16(expected, 20);
  le16(expected, 0);
  le16(expected, 0);
  le16(expected, 0x0000);
  le16(expected, 0x0021);
  le32(expected, crc);
  le32(expected, 5);
  le32(expected, 5);
  le16(expected, 5);
  le16(expected, 0);
  expected += "a.txt";
  expected += "hello";
  // Central header: made by 20, same fields, no comment, attributes 0, offset 0.
  le32(expected, 0x02014b50);
  le16(expected, 20);
  le16(expected, 20);
  le16(expected, 0);
  le16(expected, 0);
  le16(expected, 0x0000);
  le16(expected, 0x0021);
  le32(expected, crc);
  le32(expected, 5);
  le32(expected, 5);
  le16(expected, 5);
  le16(expected, 0);
  le16(expected, 0);
  le16(expected, 0);
  le16(expected, 0);
  le32(expected, 0);
  le32(expected, 0);
  expected += "a.txt";
  // End record: one entry, directory of 51 bytes at 40, no comment.
  le32(expected, 0x06054b50);
  le16(expected, 0);
  le16(expected, 0);
  le16(expected, 1);
  le16(expected, 1);
  // 51 is a 46-byte central header plus the 5-byte name. The offset 40 is what lies before it: 30
  // bytes of local header, 5 of name and 5 of data.
  le32(expected, 51);
  le32(expected, 40);
  le16(expected, 0);

  EXPECT_EQ(zip, expected);
}

TEST(ZipWriter, OutputIsDeterministic) {
  auto build = [] {
    Writer writer;
    EXPECT_TRUE(
        writer.add("mimetype", "application/vnd.oasis.opendocument.text", {Method::kStored, 6}));
    EXPECT_TRUE(writer.add("content.xml", std::string(50000, 'x') + "<office:document/>"));
    EXPECT_TRUE(writer.add("Pictures/ü.png", std::string(300, '\x89'), {Method::kDeflate, 9}));
    return writer.finish().value_or("");
  };
  const std::string first = build();
  // `build` returns an empty string when `finish` fails, and two failures would compare equal.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, build());
}

TEST(ZipWriter, Utf8FlagOnlyForNonAsciiNames) {
  // A lone 0xFF is not valid UTF-8 and still gets the flag 0x0800, so what counts is a byte
  // outside ASCII, not well-formed text.
  struct Case {
    std::string name;
    uint16_t flags;
  } cases[] = {{"plain/name~!.xml", 0}, {"caf\xC3\xA9.xml", 0x0800}, {"\xFF", 0x0800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = write_one(c.name, "x");
    EXPECT_EQ(get16(zip, 6), c.flags);                    // local header
    // The flags sit at offset 6 in a local header but at 8 in a central one, which has an extra
    // "made by" version field in front.
    EXPECT_EQ(get16(zip, central_at(zip) + 8), c.flags);  // central header
  }
}

TEST(ZipWriter, RefusesBadEntriesAndStaysUsable) {
  struct Case {
    std::string name;
    EntryOptions options;
    std::string error;
  } cases[] = {
      {"../evil", {}, "invalid Zip entry name: ../evil has a '..' component"},
      {"", {}, "invalid Zip entry name: the name is empty"},
      {"dup.xml", {}, "duplicate Zip entry name: dup.xml"},
      {"level.xml",
       {Method::kDeflate, 13},
       "unsupported Zip entry options: compression level 13, allowed 0 to 12"},
      {"level.xml",
       {Method::kDeflate, -1},
       "unsupported Zip entry options: compression level -1, allowed 0 to 12"},
      {"method.xml",
       {static_cast<Method>(12), 6},
       "unsupported Zip entry options: compression method 12"},
  };
  Writer writer;
  // Has to come before the loop, since the duplicate case needs a "dup.xml" that is already in the
  // writer.
  ASSERT_TRUE(writer.add("dup.xml", "first"));
  for (const Case& c : cases) {
    auto added = writer.add(c.name, "data", c.options);
    ASSERT_FALSE(added) << c.name;
    EXPECT_EQ(added.error(), c.error);
    // A refusal of the name or the options, never of the bytes (what the
    // passthrough writer tells apart as "entry" and "payload").
    const ErrorKind kind = c.error.starts_with("invalid ")     ? ErrorKind::kInvalidInput
                           : c.error.starts_with("duplicate ") ? ErrorKind::kExists
                                                               : ErrorKind::kUnsupported;
    EXPECT_EQ(added.error().kind(), kind) << c.name;
  }
  ASSERT_TRUE(writer.add("last.xml", "second"));
  auto zip = writer.finish();
  ASSERT_TRUE(zip);
  auto archive = Archive::open(*zip);
  ASSERT_TRUE(archive);
  // Only the two accepted entries are there: a refused `add` leaves nothing behind, and the
  // refused duplicate has not replaced the first data.
  ASSERT_EQ(archive->size(), 2u);
  EXPECT_EQ(archive->read("dup.xml").value_or(""), "first");

  // `finish` ends the writer's life: both `add` and a second `finish` report the same error
  // afterwards.
  EXPECT_EQ(writer.add("late.xml", "x").error(), "Zip writer already finished");
  EXPECT_EQ(writer.finish().error(), "Zip writer already finished");
}

TEST(ZipWriter, RefusesMoreEntriesThanClassicZipHolds) {
  Writer writer;
  // Names are the numbers from 0, so the last accepted entry is "65534". The add after the loop
  // fails on the count alone, as its name is valid and new.
  for (size_t i = 0; i < kMaxWriterEntries; ++i) {
    ASSERT_TRUE(writer.add(std::to_string(i), "", {Method::kStored, 6}));
  }
  auto over = writer.add("one-too-many", "", {Method::kStored, 6});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Zip archive has too many entries: limit 65535 without Zip64");
  EXPECT_EQ(over.error().kind(), ErrorKind::kLimit);
  auto zip = writer.finish();
  ASSERT_TRUE(zip);
  auto archive = Archive::open(*zip);
  // The entry count here is 65535, which is 0xFFFF, the same value that marks a Zip64 archive. The
  // reader must open it although no Zip64 record exists.
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->size(), kMaxWriterEntries);
  EXPECT_EQ(archive->find("65534"), kMaxWriterEntries - 1);
}

// --- Entry names ---------------------------------------------------------------

TEST(ZipNames, ValidateEntryName) {
  // Two dots are refused only as a whole component between slashes, so "a..b/c.." and "..." pass.
  // The longest name allowed and one byte more fix the limit as inclusive.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"word/document.xml", true},
      {"[Content_Types].xml", true},
      {"_rels/.rels", true},
      {"folder/", true},
      {"a/./b", true},  // "." cannot climb out
      {"a//b", true},
      {"a..b/c..", true},
      {"...", true},
      {"ünï/名前.xml", true},
      {"a/C:b", true},  // only a leading drive letter is a drive
      {"", false},
      {"..", false},
      {"../a", false},
      {"a/../b", false},
      {"a/..", false},
      {"/abs", false},
      {"/", false},
      {"C:x", false},
      {"c:/x", false},
      {"a\\b", false},
      {"\\\\server\\share", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"line\nfeed", false},
      {"del\x7F", false},
      {std::string(kMaxNameLength, 'n'), true},
      {std::string(kMaxNameLength + 1, 'n'), false},
  };
  for (const Case& c : cases) {
    auto status = validate_entry_name(c.name);
    // The name is cut to 40 bytes in the message because two cases are as long as the name limit
    // or longer.
    EXPECT_EQ(status.has_value(), c.ok) << "'" << c.name.substr(0, 40) << "'";
    if (!status) {
      EXPECT_TRUE(status.error().starts_with("invalid Zip entry name: "));
    }
  }
}

// The reader hands names back as recorded, so a name from an opened archive has not been through
// `validate_entry_name`. Listing and reading work on such entries all the same.
TEST(ZipNames, ReaderListsNamesTheWriterRefuses) {
  const std::vector<Part> parts = {stored_part("../../etc/passwd", "x"), stored_part("/abs", "y"),
                                   stored_part("C:\\win", "z")};
  const std::string zip = craft(parts);
  auto archive = Archive::open(zip);
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->size(), 3u);
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(archive->entry(i).name, parts[i].name);
    EXPECT_EQ(archive->read(parts[i].name).value_or("?"), parts[i].stored);
  }
}

// --- Archives from other programs ------------------------------------------------

TEST(ZipForeign, DataDescriptorsZip64AndCommentsRead) {
  const std::string xml = "<w:document>" + std::string(10000, 'w') + "</w:document>";
  // Takes the part by value and returns the changed copy, so it can be wrapped around a part
  // inside the case table.
  auto descriptor = [](Part p, bool signature) {
    p.descriptor = true;
    p.descriptor_signature = signature;
    return p;
  };
  auto wide = [](Part p) {
    p.zip64 = true;
    return p;
  };
  std::string fake_end;
  le32(fake_end, 0x06054b50);  // a comment quoting the end signature
  // Searched from the end, this false record is met first. It is long enough for the 22 bytes of
  // an end record, but its comment length reads 0x2121 while only 12 bytes follow, so it does not
  // fit.
  fake_end += std::string(30, '!');
  // The 65535-byte comment puts the end record as far from the end as the format allows, 65557
  // bytes. The stub cases need the reader to correct offsets, once with Zip64 records as well.
  struct Case {
    std::string label;
    std::vector<Part> parts;
    Layout layout;
  } cases[] = {
      {"data descriptors",
       {descriptor(deflated_part("word/document.xml", xml), true),
        descriptor(stored_part("docProps/app.xml", "<Properties/>"), false),
        descriptor(deflated_part("empty.xml", ""), true)},
       {}},
      {"zip64 extra fields and end record",
       {wide(deflated_part("xl/workbook.xml", xml)), stored_part("small", "s"),
        wide(stored_part("xl/media/a.bin", "\x01\x02"))},
       {true, "", ""}},
      {"zip64 end record only", {stored_part("a", "1"), stored_part("b", "22")}, {true, "", ""}},
      {"longest comment", {stored_part("a", "1")}, {false, std::string(65535, 'c'), ""}},
      {"comment quoting the signature", {stored_part("a", "1")}, {false, fake_end, ""}},
      {"behind a stub",
       {stored_part("a", "1"), deflated_part("b.xml", xml)},
       {false, "", "MZ stub\x90\x90"}},
      {"zip64 behind a stub",
       {wide(stored_part("a", "1")), deflated_part("b.xml", xml)},
       {true, "", "#!/bin/sh\n"}},
      {"empty archive", {}, {}},
      {"empty archive with comment", {}, {false, "note", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string zip = craft(c.parts, c.layout);
    auto archive = Archive::open(zip);
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_EQ(archive->size(), c.parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const Part& p = c.parts[i];
      EXPECT_EQ(archive->entry(i).name, p.name);
      EXPECT_EQ(archive->entry(i).size, p.size);
      EXPECT_EQ(archive->entry(i).compressed_size, p.stored.size());
      auto data = archive->read(i);
      ASSERT_TRUE(data) << data.error();
      EXPECT_EQ(data->size(), p.size);
      EXPECT_EQ(crc32(*data), p.crc);
    }
  }
}

TEST(ZipForeign, DeflateEntryWithoutStreamIsEmpty) {
  // Method 8 with no packed bytes at all. Even an empty Deflate stream needs an end-of-block code,
  // so the reader has to treat this as a case of its own. Size and CRC stay 0, and 0 is the CRC-32
  // of empty data.
  Part p;
  p.name = "empty";
  p.method = 8;
  const std::string zip = craft({p});
  auto archive = Archive::open(zip);
  ASSERT_TRUE(archive);
  // The fallback "?" differs from the expected empty text, so a failed read cannot pass as an
  // empty entry.
  EXPECT_EQ(archive->read(0).value_or("?"), "");
}

TEST(ZipForeign, DuplicateNamesFindTheFirst) {
  const std::string zip =
      craft({stored_part("x", "one"), stored_part("y", "-"), stored_part("x", "two")});
  auto archive = Archive::open(zip);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->find("x"), 0u);
  EXPECT_EQ(archive->read("x").value_or(""), "one");
  // A later duplicate stays reachable by its index even though lookup by name stops at the first.
  EXPECT_EQ(archive->read(2).value_or(""), "two");
}

// --- Damaged and hostile archives ------------------------------------------------

TEST(ZipHostile, OpenErrors) {
  const std::string good = craft({stored_part("a", "1")});
  std::string lying_count = good;
  // Offsets 8 and 10 of the end record hold the entry count for this disk and in total; both
  // change so that they still agree. 2000 headers of at least 46 bytes cannot fit in a directory
  // of 47 bytes.
  set16(lying_count, lying_count.size() - 22 + 8, 2000);
  set16(lying_count, lying_count.size() - 22 + 10, 2000);
  std::string outside = good;
  // Just below the all-ones value, so it counts as a plain offset far outside the file and does
  // not start a search for Zip64 records.
  set32(outside, outside.size() - 22 + 16, 0xFFFFFF00);
  std::string bad_central = good;
  bad_central[central_at(good)] = 'X';
  std::string long_name = good;
  set16(long_name, central_at(good) + 28, 0xFFFF);
  std::string missing_zip64 = good;
  // Offset 42 of a central header is the local header offset. All ones there calls for a Zip64
  // extra field, which this entry does not have.
  set32(missing_zip64, central_at(good) + 42, 0xFFFFFFFF);
  std::string saturated_end = good;
  set32(saturated_end, saturated_end.size() - 22 + 16, 0xFFFFFFFF);
  struct Case {
    std::string label;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"empty input", "", "invalid Zip archive: Could not find central directory end"},
      {"not a zip", "<html>not a zip archive, just some text that is long enough</html>",
       "invalid Zip archive: Could not find central directory end"},
      {"count beyond the directory", lying_count,
       "invalid Zip archive: Central directory is truncated"},
      {"directory offset outside", outside,
       "invalid Zip archive: Central directory lies outside the archive"},
      {"bad central signature", bad_central,
       "invalid Zip archive: Bad central directory header at entry 0"},
      {"name runs past the end", long_name,
       "invalid Zip archive: Truncated central directory header at entry 0"},
      {"saturated offset without extra", missing_zip64,
       "invalid Zip archive: Missing Zip64 extended information for a"},
      {"saturated end without zip64 record", saturated_end,
       "invalid Zip archive: Could not find Zip64 end of central directory"},
  };
  for (const Case& c : cases) {
    auto archive = Archive::open(c.bytes);
    ASSERT_FALSE(archive) << c.label;
    EXPECT_EQ(archive.error(), c.error) << c.label;
    EXPECT_EQ(archive.error().kind(), ErrorKind::kDamaged) << c.label;
  }
}

TEST(ZipHostile, ReadErrors) {
  const std::string text = "some text that compresses " + std::string(200, 'z');
  const std::string base = craft({stored_part("s.txt", text), deflated_part("d.xml", text)});
  const size_t cd = central_at(base);
  // Skips the first header's 46 fixed bytes and its name "s.txt"; `craft` writes no extra field or
  // comment for this entry.
  const size_t cd2 = cd + 46 + 5;  // second central header
  // Each edit works on a fresh copy of `base`, so a case carries just its own damage. Offsets
  // measured in `base` stay right because the edits overwrite bytes and never insert them.
  auto patched = [&](auto edit) {
    std::string zip = base;
    edit(zip);
    return zip;
  };
  // Central header offsets used by the edits: 8 flags, 10 method, 16 CRC, 20 packed size, 24 plain
  // size, 42 local header offset. `index` names the entry that the edit damages.
  struct Case {
    std::string label;
    std::string bytes;
    size_t index;
    std::string error;
  } cases[] = {
      {"crc in central", patched([&](std::string& z) { set32(z, cd + 16, crc32(text) ^ 1); }), 0,
       "invalid Zip archive: CRC-32 mismatch in s.txt"},
      {"stored data flipped", patched([&](std::string& z) { z[30 + 5] ^= 0x20; }), 0,
       "invalid Zip archive: CRC-32 mismatch in s.txt"},
      {"method 12", patched([&](std::string& z) { set16(z, cd2 + 10, 12); }), 1,
       "unsupported Zip archive: Compression method not supported"},
      {"encrypted", patched([&](std::string& z) { set16(z, cd + 8, 1); }), 0,
       "unsupported Zip archive: Encrypted entries are not supported"},
      {"stored sizes differ", patched([&](std::string& z) { set32(z, cd + 24, 10); }), 0,
       "invalid Zip archive: Stored entry sizes differ for s.txt"},
      {"declared over the entry limit", patched([&](std::string& z) {
         // Both sizes change together, or the check that a stored entry's sizes are equal could
         // answer first. The data would also run past the end, so this case expects the size limit
         // to be reported before the bounds.
         set32(z, cd + 20, 0x7FFFFFF0);
         set32(z, cd + 24, 0x7FFFFFF0);
       }),
       0, "Zip entry too large: s.txt declares 2147483632 bytes, limit 536870912"},
      {"stored data past the end", patched([&](std::string& z) {
         // Equal sizes again, this time far below the entry limit but longer than the whole
         // archive, so the bounds check is the one to fail.
         set32(z, cd + 20, 100000);
         set32(z, cd + 24, 100000);
       }),
       0, "invalid Zip archive: Entry data lies outside the archive for s.txt"},
      {"compressed data past the end",
       patched([&](std::string& z) { set32(z, cd2 + 20, 0x10000); }), 1,
       "invalid Zip archive: Entry data lies outside the archive for d.xml"},
      {"local offset past the end", patched([&](std::string& z) { set32(z, cd + 42, 0xFFFFFF00); }),
       0, "invalid Zip archive: Bad local file header for s.txt"},
      {"local offset into the middle", patched([&](std::string& z) { set32(z, cd + 42, 7); }), 0,
       "invalid Zip archive: Bad local file header for s.txt"},
      {"local name length lies", patched([&](std::string& z) { set16(z, 26, 0xFFFF); }), 0,
       "invalid Zip archive: Entry data lies outside the archive for s.txt"},
      {"declared larger than stream",
       patched([&](std::string& z) { set32(z, cd2 + 24, text.size() + 1); }), 1,
       "invalid Zip archive: Inflated size differs from the recorded size for d.xml"},
      {"declared smaller than stream",
       patched([&](std::string& z) { set32(z, cd2 + 24, text.size() - 1); }), 1,
       "invalid Zip archive: Inflated size differs from the recorded size for d.xml"},
      {"impossible ratio", patched([&](std::string& z) { set32(z, cd2 + 24, 200u << 20); }), 1,
       "invalid Zip archive: Declared size is impossible for the compressed data of d.xml"},
      // 0xFF opens a block of the reserved type 3.
      {"garbage stream", patched([&](std::string& z) { z[get32(z, cd2 + 42) + 30 + 5] = '\xFF'; }),
       1, "invalid Zip archive: Corrupt Deflate data in d.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto archive = Archive::open(c.bytes);
    // Opening succeeds in every case, even where the central directory is what was changed; these
    // faults show up only when the entry is read.
    ASSERT_TRUE(archive) << archive.error();
    auto data = archive->read(c.index);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), c.error);
    // The kind tells damage, what is not handled and a limit apart for callers.
    const ErrorKind kind = c.error.starts_with("invalid ")       ? ErrorKind::kDamaged
                           : c.error.starts_with("unsupported ") ? ErrorKind::kUnsupported
                                                                 : ErrorKind::kLimit;
    EXPECT_EQ(data.error().kind(), kind);
    // Read in windows, the same error (damage found at the end comes after some runs).
    auto again = Archive::open(c.bytes);
    ASSERT_TRUE(again);
    // Uses a newly opened archive, so nothing counted by the first read can change the outcome.
    // The callback never asks to stop, so an error here comes from the entry itself.
    auto windows = again->read_in_windows(c.index, 7, [](std::string_view) { return true; });
    ASSERT_FALSE(windows);
    EXPECT_EQ(windows.error(), c.error);
    EXPECT_EQ(windows.error().kind(), kind);
  }
}

TEST(ZipRoundTrip, EntriesReadInWindowsAsWhole) {
  std::string big;
  // The remainder scatters the numbers, so the text does not simply count upwards. The largest
  // product, about 317 million, still fits in an int.
  for (int i = 0; i < 40000; ++i) big += "<row n=\"" + std::to_string(i * 7919 % 100003) + "\"/>";
  Writer writer;
  ASSERT_TRUE(writer.add("stored", big, {.method = Method::kStored}));
  ASSERT_TRUE(writer.add("deflated", big));
  ASSERT_TRUE(writer.add("empty", ""));
  auto bytes = writer.finish();
  ASSERT_TRUE(bytes);
  // From one byte at a time up to 1 MiB, which is more than the whole entry: 40000 rows of at most
  // 17 bytes are 680000.
  for (size_t window : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
    auto archive = Archive::open(*bytes);
    ASSERT_TRUE(archive);
    for (size_t i = 0; i < archive->size(); ++i) {
      std::string joined;
      size_t runs = 0;
      auto read = archive->read_in_windows(i, window, [&](std::string_view run) {
        EXPECT_LE(run.size(), window);
        joined += run;
        ++runs;
        return true;
      });
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(joined, archive->entry(i).name == "empty" ? "" : big) << window;
    }
    // The count is in plain bytes, so the stored and the packed copy of `big` add the same amount
    // and the empty entry adds nothing.
    EXPECT_EQ(archive->total_read(), 2 * big.size());
  }
  auto archive = Archive::open(*bytes);
  ASSERT_TRUE(archive);
  size_t runs = 0;
  // Returns true for the first two runs and false for the third. Stopping early is reported as an
  // error, so a caller cannot take partial data for the whole entry.
  auto stopped = archive->read_in_windows(1, 100, [&](std::string_view) { return ++runs < 3; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(runs, 3u);
  EXPECT_EQ(stopped.error(), "Zip entry read stopped by its reader");
}

TEST(ZipHostile, EveryTruncatedPrefixFails) {
  Writer writer;
  ASSERT_TRUE(writer.add("[Content_Types].xml", "<Types>" + std::string(100, 't') + "</Types>"));
  ASSERT_TRUE(writer.add("mimetype", "application/x-test", {Method::kStored, 6}));
  const std::string zip = writer.finish().value_or("");
  ASSERT_FALSE(zip.empty());
  // Runs up to but not including the full length, as the complete archive is meant to read well.
  for (size_t length = 0; length < zip.size(); ++length) {
    auto archive = Archive::open(std::string_view(zip).substr(0, length));
    if (!archive) continue;
    // A prefix that opens still counts as failed if it lists fewer than two entries or if one of
    // them cannot be read.
    bool failed = archive->size() < 2;
    for (size_t i = 0; i < archive->size(); ++i) failed |= !archive->read(i);
    EXPECT_TRUE(failed) << "prefix of " << length << " bytes read whole";
  }
}

TEST(ZipHostile, GigabyteBombIsRefusedByItsDeclaredSize) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  // The stream generator itself, checked on a size we can afford to inflate.
  Part small = zeros_part("small.bin", 1 << 20, 1 << 20);
  // Only this part needs a true CRC, because it is the only one of the three that has to read
  // successfully.
  small.crc = crc32(std::string(1 << 20, '\0'));
  Part bomb = zeros_part("bomb.bin", kGiB, kGiB);
  ASSERT_LT(bomb.stored.size(), size_t{8} << 20);
  Part liar = bomb;
  liar.name = "liar.bin";
  liar.size = 1 << 20;
  // Index 1 is the bomb's place in the `craft` call below; changing that order breaks the link.
  // The entry declares 1 MiB over a stream that inflates to 1 GiB.
  liar.shares_data_of = 1;
  liar.stored.clear();

  const std::string zip = craft({small, bomb, liar});
  auto archive = Archive::open(zip);
  ASSERT_TRUE(archive) << archive.error();
  auto inflated = archive->read("small.bin");
  ASSERT_TRUE(inflated) << inflated.error();
  EXPECT_EQ(inflated->size(), size_t{1} << 20);

  auto refused = archive->read("bomb.bin");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Zip entry too large: bomb.bin declares 1073741824 bytes, limit 536870912");
  auto cut = archive->read("liar.bin");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(),
            "invalid Zip archive: Inflated size differs from the recorded size for liar.bin");
  // The small entry accounts for 1 MiB, and the lying one may add no more than the 1 MiB it
  // declares. The bomb is refused by its declared size and adds nothing.
  EXPECT_LE(archive->total_read(), uint64_t{2} << 20);
}

TEST(ZipHostile, OverlappingEntriesHitTheTotalLimit) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  // The shared stream takes 6670 bytes for 1 MiB of zeros, so further entries cost little more
  // than a central header each.
  Part first = zeros_part("z0", kMiB, kMiB);
  first.crc = crc32(std::string(kMiB, '\0'));
  auto crafted = [&](int count) {
    std::vector<Part> parts = {first};
    for (int i = 1; i < count; ++i) {
      // Copying `first` keeps its size and CRC, which hold for these entries too since they all
      // point at the same stream.
      Part p = first;
      p.name = "z" + std::to_string(i);
      p.shares_data_of = 0;
      p.stored.clear();
      parts.push_back(p);
    }
    return craft(parts);
  };
  Limits limits;
  limits.max_total_size = 8 * kMiB;
  // Refused from the declared sizes, before anything is inflated.
  const std::string bomb = crafted(1000);
  auto refused = Archive::open(bomb, limits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Zip archive too large: its entries inflate to 1048576000 bytes, over the total "
            "inflation budget of 8388608 bytes for this package");
  // Within the budget every entry reads once; reading one again counts again.
  const std::string fits = crafted(8);
  auto archive = Archive::open(fits, limits);
  ASSERT_TRUE(archive) << archive.error();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(archive->read(i)) << i;
  // Eight reads of 1 MiB have used up the 8 MiB exactly, which is still allowed. A ninth would
  // make 9437184 bytes.
  auto over = archive->read(0);
  ASSERT_FALSE(over);
  EXPECT_EQ(
      over.error(),
      "Zip archive too large: reading z0 would inflate 9437184 bytes in total, limit 8388608");
  // The refused read leaves the count alone: the check comes before the bytes are added.
  EXPECT_EQ(archive->total_read(), 8 * kMiB);
}

TEST(ZipHostile, TotalBudgetFollowsThePackageSize) {
  EXPECT_EQ(total_budget_for_package(0), kMinTotalBudget);
  // Small packages get the fixed minimum, and this size is where the ratio catches up with it.
  // Beyond that the budget grows with the package: 100 MiB gives 2000 MiB, twenty times as much.
  EXPECT_EQ(total_budget_for_package(kMinTotalBudget / kTotalBudgetRatio), kMinTotalBudget);
  EXPECT_EQ(total_budget_for_package(uint64_t{100} << 20), uint64_t{2000} << 20);
  // The product would overflow 64 bits, so the budget stops at the largest value instead of
  // wrapping to a small one.
  EXPECT_EQ(total_budget_for_package(UINT64_MAX / 2), UINT64_MAX);
  // An entry over the per-entry limit is never inflated, so it does not count
  // against the budget: the reader that needs it gets the per-entry error.
  Limits limits;
  limits.max_entry_size = 4999;
  // The declared sizes add up to 9000, over this budget, and yet opening must succeed: only the
  // 4000 bytes of "small.xml" count.
  limits.max_total_size = 6000;
  Writer writer;
  ASSERT_TRUE(writer.add("big.xml", std::string(5000, 'b')));
  ASSERT_TRUE(writer.add("small.xml", std::string(4000, 's')));
  auto zip = writer.finish();
  ASSERT_TRUE(zip);
  auto archive = Archive::open(*zip, limits);
  ASSERT_TRUE(archive) << archive.error();
  auto big = archive->check_limits(0);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Zip entry too large: big.xml declares 5000 bytes, limit 4999");
  EXPECT_TRUE(archive->check_limits(1));
  EXPECT_TRUE(archive->read(1));
}

TEST(ZipHostile, EntryCountLimit) {
  std::vector<Part> parts;
  for (int i = 0; i < 11; ++i) parts.push_back(stored_part(std::to_string(i), ""));
  const std::string zip = craft(parts);
  Limits limits;
  limits.max_entries = 10;
  auto refused = Archive::open(zip, limits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Zip archive has too many entries: declares 11, limit 10");
  // The limit is inclusive: 11 entries pass a limit of 11 and fail one of 10.
  limits.max_entries = 11;
  EXPECT_TRUE(Archive::open(zip, limits));
}

TEST(ZipHostile, EntrySizeLimitAppliesToSmallEntriesToo) {
  const std::string zip = write_one("big.xml", std::string(5000, 'b'));
  Limits limits;
  // One byte below the entry's real size. The packed form of 5000 equal bytes is far smaller, so
  // this shows that the plain size is what gets compared.
  limits.max_entry_size = 4999;
  auto archive = Archive::open(zip, limits);
  ASSERT_TRUE(archive);
  auto refused = archive->read(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Zip entry too large: big.xml declares 5000 bytes, limit 4999");
  EXPECT_EQ(refused.error().kind(), ErrorKind::kLimit);
}

TEST(ZipLookup, MissIsReportedWithTheFixedText) {
  const std::string zip = write_one("Word/Document.xml", "x");
  auto archive = Archive::open(zip);
  ASSERT_TRUE(archive);
  // Near misses for the one stored name: other case, last letter missing, empty, and a leading
  // slash. Lookup is exact and does not normalise.
  for (std::string_view name :
       {"word/document.xml", "Word/Document.xm", "", "/Word/Document.xml"}) {
    EXPECT_FALSE(archive->find(name)) << name;
    auto miss = archive->read(name);
    ASSERT_FALSE(miss);
    EXPECT_EQ(miss.error(), "specified file not found in archive");
    EXPECT_EQ(miss.error().kind(), ErrorKind::kNotFound);
  }
  // Index 1 is one past the only entry; reading by an index out of range gives an error result.
  EXPECT_FALSE(archive->read(size_t{1}));
}

}  // namespace
}  // namespace tavro::zip
