#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "core/util/sha256.h"
#include "test_support.h"

namespace tavro::installer {
namespace {

using namespace test;

struct Archive {
  fs::path dir = temp_dir("extract");
  fs::path path = dir / "payload.tar.zst";
  fs::path dest = dir / "dest";
  explicit Archive(const std::vector<RawEntry>& entries) { write_file(path, zstd_compress(tar_of(entries))); }
};

TEST(InstallerExtract, FourEntriesSendExactPercentsAndLandWithBackslashDetails) {
  Archive a({{"./", '5'}, {"./a/./b", '0', "bee"}, {"deep/er/file.txt", '0', std::string(70000, 'x')}, {"d/", '5'}});
  RecordingApp rec;
  ASSERT_TRUE(extract_payload(rec.app, a.path, a.dest, std::nullopt));
  EXPECT_EQ(rec.percents(), (std::vector<int>{21, 42, 63, 85}));
  EXPECT_EQ(rec.details(), (std::vector<std::string>{"Extracting: ", "Extracting: a\\b",
                                                     "Extracting: deep\\er\\file.txt", "Extracting: d"}));
  EXPECT_NE(rec.taken()[1].find(R"("currentFile":"b")"), std::string::npos);
  EXPECT_EQ(read_file(a.dest / "a" / "b"), "bee");
  EXPECT_EQ(read_file(a.dest / "deep" / "er" / "file.txt"), std::string(70000, 'x'));
  EXPECT_TRUE(fs::is_directory(a.dest / "d"));
}

TEST(InstallerExtract, RefusesEntriesThatLeaveTheFolderKeepingEarlierOnes) {
  struct Case {
    RawEntry bad;
    std::string message;
  } cases[] = {
      {{"a/../../b", '0', "x"}, "Path traversal: archive entry 'a/../../b' contains '..'"},
      {{"/x", '0', "x"}, "Path traversal: archive entry '/x' is absolute"},
      {{"C:/x", '0', "x"}, "Path traversal: archive entry 'C:/x' is absolute"},
      {{"\\\\server\\share\\x", '0', "x"}, "Path traversal: archive entry '\\\\server\\share\\x' is absolute"},
      {{"link", '2', "", "../../etc/passwd"}, "Path traversal: archive entry 'link' links outside the destination"},
      {{"sub/link", '1', "", "/etc/passwd"}, "Path traversal: archive entry 'sub/link' links outside the destination"},
  };
  for (const auto& c : cases) {
    Archive a({{"first.txt", '0', "1"}, c.bad, {"after.txt", '0', "2"}});
    RecordingApp rec;
    auto result = extract_payload(rec.app, a.path, a.dest, std::nullopt);
    ASSERT_FALSE(result) << c.bad.name;
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(read_file(a.dest / "first.txt"), "1");
    EXPECT_FALSE(fs::exists(a.dest / "after.txt"));
    EXPECT_FALSE(fs::exists(a.dir / "x"));
  }
}

TEST(InstallerExtract, LinksInsideArePassedOverButTheirFoldersCome) {
  Archive a({{"p/q/link", '2', "", "../target"}});
  RecordingApp rec;
  ASSERT_TRUE(extract_payload(rec.app, a.path, a.dest, std::nullopt));
  EXPECT_EQ(rec.percents(), (std::vector<int>{85}));
  EXPECT_TRUE(fs::is_directory(a.dest / "p" / "q"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(a.dest / "p" / "q" / "link")));
}

TEST(InstallerExtract, DigestChecks) {
  Archive a({{"f", '0', "data"}});
  const std::string digest = sha256_hex(read_file(a.path));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  {
    RecordingApp rec;
    ASSERT_TRUE(extract_payload(rec.app, a.path, a.dest, upper));
    EXPECT_EQ(rec.details().front(), "Verifica integrità pacchetto...");
  }
  for (const std::string& expected : {std::string(), " " + digest, digest + " "}) {
    RecordingApp rec;
    auto result = extract_payload(rec.app, a.path, a.dir / "never", expected);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Payload integrity check FAILED: expected SHA-256 " + expected + ", got " + digest);
    EXPECT_FALSE(fs::exists(a.dir / "never"));
    EXPECT_EQ(rec.percents(), (std::vector<int>{0}));
  }
}

TEST(InstallerExtract, EmptyArchiveStillMakesTheFolderAndBrokenStreamsFail) {
  Archive empty({});
  RecordingApp rec;
  ASSERT_TRUE(extract_payload(rec.app, empty.path, empty.dest, std::nullopt));
  EXPECT_TRUE(fs::is_directory(empty.dest));
  EXPECT_TRUE(rec.taken().empty());

  Archive cut({{"big", '0', std::string(5000, 'z')}});
  std::string bytes = zstd_compress(tar_of({{"big", '0', std::string(5000, 'z')}}));
  write_file(cut.path, bytes.substr(0, bytes.size() / 2));
  auto result = extract_payload(rec.app, cut.path, cut.dest, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to")) << result.error();

  auto missing = extract_payload(rec.app, cut.dir / "none.tar.zst", cut.dest, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to open payload for counting: ")) << missing.error();
}

}  // namespace
}  // namespace tavro::installer
