#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/util/tar.h"
#include "support/outside_tools.h"

namespace tavro::tar {
namespace {

namespace fs = std::filesystem;

std::string field(const TarBlock& block, size_t at, size_t size) {
  return std::string(block.data() + at, size);
}

TEST(TarHeader, FieldsOfAFileHeader) {
  auto block = build_tar_header_block("bin/app.dll", TarEntryType::kFile, 0444, 1234, 1700000000);
  EXPECT_EQ(field(block, 0, 12), std::string("bin/app.dll\0", 12));
  EXPECT_EQ(field(block, 100, 8), std::string("0000444\0", 8));
  EXPECT_EQ(field(block, 108, 8), std::string("0000000\0", 8));
  EXPECT_EQ(field(block, 116, 8), std::string("0000000\0", 8));
  EXPECT_EQ(field(block, 124, 12), std::string("00000002322\0", 12));
  EXPECT_EQ(field(block, 136, 12), std::string("14524770400\0", 12));
  EXPECT_EQ(block[156], '0');
  EXPECT_EQ(field(block, 157, 100), std::string(100, '\0'));
  EXPECT_EQ(field(block, 257, 8), std::string("ustar  \0", 8));
  EXPECT_EQ(field(block, 265, 64), std::string(64, '\0'));
  EXPECT_EQ(field(block, 329, 16), std::string("0000000\0"
                                               "0000000\0",
                                               16));
  EXPECT_EQ(field(block, 345, 167), std::string(167, '\0'));
  // The checksum counts its own field as eight spaces.
  unsigned sum = 0;
  for (size_t i = 0; i < kTarBlockSize; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  }
  EXPECT_EQ(std::strtoul(field(block, 148, 7).c_str(), nullptr, 8), sum);
  EXPECT_EQ(block[155], '\0');
}

TEST(TarHeader, SizesFromEightGibibytesAreBase256) {
  struct Case {
    uint64_t size;
    std::string field;
  } cases[] = {
      {kTarOctalLimit - 1, std::string("77777777777\0", 12)},
      {kTarOctalLimit, std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12)},
      {uint64_t{9} << 30, std::string("\x80\0\0\0\0\0\0\x02\x40\0\0\0", 12)},
  };
  for (const auto& c : cases) {
    auto block = build_tar_header_block("big.bin", TarEntryType::kFile, 0644, c.size, 0);
    EXPECT_EQ(field(block, 124, 12), c.field) << c.size;
  }
  // Python's tarfile, a reader of its own, takes the 9 GiB size from the header.
  using test_support::kPython3;
  if (!test_support::have_python_modules({"tarfile"}))
    TAVRO_SKIP_OR_FAIL() << kPython3 << " is missing";
  if (!test_support::have_program("tar")) TAVRO_SKIP_OR_FAIL() << "GNU tar is missing";
  auto block = build_tar_header_block("big.bin", TarEntryType::kFile, 0644, uint64_t{9} << 30, 0);
  fs::path path = fs::temp_directory_path() / ("tavro-tar-" + std::to_string(getpid()) + ".hdr");
  std::ofstream(path, std::ios::binary).write(block.data(), kTarBlockSize);
  std::string command =
      std::string(kPython3) +
      " -c \"import tarfile,sys; t=tarfile.TarInfo.frombuf(open(sys.argv[1],'rb').read(),"
      "'utf-8','strict'); sys.exit(0 if (t.name,t.size,t.mode)==('big.bin',9<<30,0o644) else 1)\" "
      "'" +
      path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  // GNU tar lists the entry with its size before it finds the data missing.
  fs::path listing = path;
  listing += ".txt";
  std::string list = "tar -tvf '" + path.string() + "' > '" + listing.string() + "' 2>/dev/null";
  (void)std::system(list.c_str());
  std::ifstream in(listing);
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find(" 9663676416 "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" big.bin")) << line;
  fs::remove(listing);
  fs::remove(path);
}

TEST(TarHeader, LongNamesAndTheirShortenedForm) {
  auto stream_of = [](std::string_view name) {
    std::string out;
    TarWriter writer([&](std::string_view bytes) -> Status {
      out += bytes;
      return {};
    });
    EXPECT_TRUE(writer.add_directory(name, 0755, 5));
    return out;
  };
  std::string exact(100, 'a');
  EXPECT_EQ(stream_of(exact).size(), kTarBlockSize);
  EXPECT_EQ(stream_of(exact).substr(0, 100), exact);

  std::string longer(101, 'b');
  std::string out = stream_of(longer);
  ASSERT_EQ(out.size(), 3 * kTarBlockSize);
  EXPECT_EQ(out.substr(0, 14), std::string("././@LongLink\0", 14));
  EXPECT_EQ(out[156], 'L');
  EXPECT_EQ(out.substr(100, 8), std::string("0000644\0", 8));
  EXPECT_EQ(out.substr(124, 12), std::string("00000000150\0", 12));  // 2 + 101 + 1 = 104
  EXPECT_EQ(out.substr(136, 12), std::string("00000000000\0", 12));
  EXPECT_EQ(out.substr(512, 104), "./" + longer + std::string(1, '\0'));
  EXPECT_EQ(out.substr(616, 408), std::string(408, '\0'));
  EXPECT_EQ(out.substr(1024, 100), std::string(98, 'b') + std::string(2, '\0'));
  EXPECT_EQ(out[1024 + 156], '5');

  // The cut never splits a character: "./" + 97 bytes + a two-byte letter
  // across byte 100 keeps 97 bytes.
  // Appended piece by piece: GCC 12 at -O2 takes `std::string + const char*`
  // here for a read past an array (a false -Warray-bounds).
  std::string accented(97, 'c');
  accented.append("\xC3\xA9").append(10, 'd');
  EXPECT_EQ(tar_shortened_name(accented), std::string(97, 'c'));
  EXPECT_EQ(tar_shortened_name(std::string(96, 'c') + "\xC3\xA9" + "dddd"),
            std::string(96, 'c') + "\xC3\xA9");
}

TEST(TarWriter, DataMustMatchTheDeclaredSize) {
  std::string out;
  TarWriter writer([&](std::string_view bytes) -> Status {
    out += bytes;
    return {};
  });
  ASSERT_TRUE(writer.begin_file("a", 0644, 3, 0));
  EXPECT_FALSE(writer.write_data("abcd"));
  ASSERT_TRUE(writer.write_data("ab"));
  auto early = writer.end_file();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "file shrank while it was archived (declared 3 bytes, read 2)");
  ASSERT_TRUE(writer.write_data("c"));
  ASSERT_TRUE(writer.end_file());
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(out.size(), 512u + 512u + 1024u);
  EXPECT_EQ(out.substr(512, 3), "abc");
  EXPECT_EQ(out.substr(515), std::string(509 + 1024, '\0'));
  // A failing sink stops the writer with its error.
  TarWriter broken([](std::string_view) -> Status { return fail("disk full"); });
  EXPECT_EQ(broken.add_directory("./", 0755, 0).error(), "disk full");
}

}  // namespace
}  // namespace tavro::tar
