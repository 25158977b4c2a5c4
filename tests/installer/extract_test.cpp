/*
 * Runs payload extraction on real archives in temporary folders and checks the files, the progress
 * events and the error texts. The first tests build small tar streams by hand, which allows
 * entries a normal packer would not write; the fixture further down packs a real folder and then
 * damages the result. Throughout, extraction goes in two stages: the whole archive is checked, and
 * only then is the target touched. That is why the refusals can expect a target that is absent or
 * unchanged and a single progress event at 0.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <set>

#include "core/util/sha256.h"
#include "test_support.h"

namespace tavro::installer {
namespace {

using namespace test;

// Members are initialised in the order they are declared, and path and dest are built from dir, so
// dir has to stay first. dest is only named here, not created, which lets tests see whether
// extraction made it.
struct Archive {
  fs::path dir = temp_dir("extract");
  fs::path path = dir / "payload.tar.zst";
  fs::path dest = dir / "dest";
  explicit Archive(const std::vector<RawEntry>& entries) {
    write_file(path, zstd_compress(tar_of(entries)));
  }
};

TEST(InstallerExtract, FourEntriesSendExactPercentsAndLandWithBackslashDetails) {
  Archive a({{"./", '5'},
             {"./a/./b", '0', "bee"},
             {"deep/er/file.txt", '0', std::string(70000, 'x')},
             {"d/", '5'}});
  RecordingApp rec;
  ASSERT_TRUE(extract_payload(rec.app, a.path, a.dest, std::nullopt));
  // The check of the whole archive first, then one event per entry.
  EXPECT_EQ(rec.percents(), (std::vector<int>{0, 21, 42, 63, 85}));
  // Paths are tidied before they are shown: "./" becomes an empty name and "./a/./b" becomes a\b.
  EXPECT_EQ(rec.details(),
            (std::vector<std::string>{"Verifica integrità pacchetto...",
                                      "Extracting: ", "Extracting: a\\b",
                                      "Extracting: deep\\er\\file.txt", "Extracting: d"}));
  // Event 2 belongs to the second entry, after the check and "./". currentFile carries the last
  // part of the path alone, while the detail shows all of it.
  EXPECT_NE(rec.taken()[2].find(R"("currentFile":"b")"), std::string::npos);
  EXPECT_EQ(read_file(a.dest / "a" / "b"), "bee");
  EXPECT_EQ(read_file(a.dest / "deep" / "er" / "file.txt"), std::string(70000, 'x'));
  EXPECT_TRUE(fs::is_directory(a.dest / "d"));
}

TEST(InstallerExtract, RefusesEntriesThatLeaveTheFolderBeforeWritingAnything) {
  // Drive letters and network paths count as absolute on every platform, not just on Windows. A
  // link that points outside fails the whole payload, even though links are never created. "./" is
  // fine as a folder, as in the test above, but as a file it leaves no name to write to.
  struct Case {
    RawEntry bad;
    std::string message;
  } cases[] = {
      {{"a/../../b", '0', "x"}, "Path traversal: archive entry 'a/../../b' contains '..'"},
      {{"/x", '0', "x"}, "Path traversal: archive entry '/x' is absolute"},
      {{"C:/x", '0', "x"}, "Path traversal: archive entry 'C:/x' is absolute"},
      {{"\\\\server\\share\\x", '0', "x"},
       "Path traversal: archive entry '\\\\server\\share\\x' is absolute"},
      {{"link", '2', "", "../../etc/passwd"},
       "Path traversal: archive entry 'link' links outside the destination"},
      {{"sub/link", '1', "", "/etc/passwd"},
       "Path traversal: archive entry 'sub/link' links outside the destination"},
      {{"./", '0', "x"}, "Path traversal: archive entry './' resolves to empty path"},
  };
  for (const auto& c : cases) {
    // The bad entry sits between two good ones, so unpacking in a single pass would leave
    // first.txt behind.
    Archive a({{"first.txt", '0', "1"}, c.bad, {"after.txt", '0', "2"}});
    RecordingApp rec;
    auto result = extract_payload(rec.app, a.path, a.dest, std::nullopt);
    ASSERT_FALSE(result) << c.bad.name;
    EXPECT_EQ(result.error(), c.message);
    // The whole archive is read before the first file is written.
    EXPECT_FALSE(fs::exists(a.dest));
    // With only the archive left beside it, no staging folder has survived either.
    EXPECT_EQ(listing(a.dir), std::vector<std::string>{"payload.tar.zst"});
  }
}

TEST(InstallerExtract, LinksInsideArePassedOverButTheirFoldersCome) {
  // From p/q, "../target" leads to p/target, still inside the destination, so the payload is
  // accepted.
  Archive a({{"p/q/link", '2', "", "../target"}});
  RecordingApp rec;
  ASSERT_TRUE(extract_payload(rec.app, a.path, a.dest, std::nullopt));
  EXPECT_EQ(rec.percents(), (std::vector<int>{0, 85}));
  EXPECT_TRUE(fs::is_directory(a.dest / "p" / "q"));
  // symlink_status looks at the link itself. Plain exists would follow it to the missing target
  // and report false even if the link had been made.
  EXPECT_FALSE(fs::exists(fs::symlink_status(a.dest / "p" / "q" / "link")));
}

TEST(InstallerExtract, DigestChecks) {
  Archive a({{"f", '0', "data"}});
  // The digest covers the compressed file as it lies on disk, not the tar inside it.
  const std::string digest = sha256_hex(read_file(a.path));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  {
    RecordingApp rec;
    ASSERT_TRUE(extract_payload(rec.app, a.path, a.dest, upper));
    EXPECT_EQ(rec.details().front(), "Verifica integrità pacchetto...");
  }
  // Letter case is ignored, but spaces are not trimmed. An empty digest is compared and fails;
  // only nullopt skips the comparison.
  for (const std::string& expected : {std::string(), " " + digest, digest + " "}) {
    RecordingApp rec;
    auto result = extract_payload(rec.app, a.path, a.dir / "never", expected);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Payload integrity check FAILED: expected SHA-256 " + expected + ", got " + digest);
    EXPECT_FALSE(fs::exists(a.dir / "never"));
    EXPECT_EQ(rec.percents(), (std::vector<int>{0}));
  }
}

TEST(InstallerExtract, EmptyArchiveStillMakesTheFolderAndBrokenStreamsFail) {
  Archive empty({});
  RecordingApp rec;
  ASSERT_TRUE(extract_payload(rec.app, empty.path, empty.dest, std::nullopt));
  EXPECT_TRUE(fs::is_directory(empty.dest));
  EXPECT_EQ(rec.details(), std::vector<std::string>{"Verifica integrità pacchetto..."});

  auto missing = extract_payload(rec.app, empty.dir / "none.tar.zst", empty.dest, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to open payload for counting: "))
      << missing.error();

  // Streams that no writer of ours makes: no closing blocks, a zero-byte
  // file, a frame without a checksum (still read: other writers leave it out).
  std::string open_ended = tar_of({{"a.txt", '0', "a"}});
  // Takes off just the closing blocks and leaves the entry complete, so their absence is the only
  // thing wrong. Entries are counted from 0 in the message.
  open_ended.resize(open_ended.size() - tar::kTarEndSize);
  write_file(empty.path, zstd_compress(open_ended));
  auto unclosed = extract_payload(rec.app, empty.path, empty.dir / "u", std::nullopt);
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error(),
            "Payload integrity check FAILED: the tar archive stops after entry 0 without its "
            "closing blocks");
  write_file(empty.path, "");
  auto nothing = extract_payload(rec.app, empty.path, empty.dir / "n", std::nullopt);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "Payload integrity check FAILED: the archive is empty");
  const std::string plain_tar = tar_of({{"p.txt", '0', "plain"}});
  // ZSTD_compressBound gives the worst-case size, so the buffer cannot be too small; the resize
  // then cuts it to the length that was really written.
  std::string unchecked(ZSTD_compressBound(plain_tar.size()), '\0');
  unchecked.resize(
      ZSTD_compress(unchecked.data(), unchecked.size(), plain_tar.data(), plain_tar.size(), 3));
  write_file(empty.path, unchecked);
  ASSERT_TRUE(extract_payload(rec.app, empty.path, empty.dir / "p", std::nullopt));
  EXPECT_EQ(read_file(empty.dir / "p" / "p.txt"), "plain");
  // The refused archives did not even create their target folders.
  EXPECT_FALSE(fs::exists(empty.dir / "u"));
  EXPECT_FALSE(fs::exists(empty.dir / "n"));
}

// Payloads packed by the console program, then damaged the ways a download
// or a disk damages them. Each is refused with a text naming the damage, and
// the target is left exactly as it was: absent, or holding only what it held.
class PackedPayload : public ::testing::Test {
 protected:
  // Builds the folder to pack and keeps the packed bytes in memory. The file at archive is not
  // written here: each test puts its own intact or damaged version there. When packing fails, the
  // ASSERT keeps the test body from running.
  void SetUp() override {
    dir = temp_dir("packed");
    stage = dir / "stage";
    write_file(stage / "bin" / "tool", "#!/bin/sh\necho tool\n");
    // The only file given execute permission, which the intact payload test expects to find again
    // on this one and not on the others it looks at.
    fs::permissions(stage / "bin" / "tool", fs::perms(0755));
    write_file(stage / "bin" / "readme.txt", "leggimi");
    write_file(stage / "data" / "big.bin", noise(300000, 7));
    write_file(stage / "data" / "small.bin", noise(3000, 9));
    write_file(stage / "lib" / "core.dll", noise(20000, 11));
    packed = pack_with_server(stage, dir / "packed.tar.zst");
    ASSERT_FALSE(packed.empty());
    archive = dir / "payload.tar.zst";
  }
  void TearDown() override {
    // The error_code form does not throw, so a failed removal cannot break the teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The raw tar stream with the header of entry `index` damaged, or cut
  // inside the data of the entry named `cut_in`, then packed again.
  std::string retarred(size_t broken_index, const std::string& cut_in = {}) {
    std::string tar = zstd_decompress(packed);
    size_t at = 0;
    // Walks from header to header until the first zero name byte, where the closing blocks begin,
    // or until less than a whole header is left. If neither the index nor the name is met, the tar
    // is packed again unchanged.
    for (size_t index = 0; at + 512 <= tar.size() && tar[at] != '\0'; ++index) {
      // The name field is 100 bytes and has no terminator when the name fills it, hence strnlen.
      const std::string name(tar.data() + at, strnlen(tar.data() + at, 100));
      // The size is stored as 11 octal digits at offset 124: 300000 bytes are written as
      // 00001111740.
      const uint64_t size = std::stoull(std::string(tar.data() + at + 124, 11), nullptr, 8);
      if (index == broken_index) {
        // Changes one bit of the name, so the header no longer adds up to its stored checksum
        // while its size field stays intact.
        tar[at + 1] ^= 0x01;
        break;
      }
      if (!cut_in.empty() && name == cut_in) {
        // Keeps the header and half the data: for big.bin, 150000 of the 300000 bytes the header
        // promises.
        tar.resize(at + 512 + size / 2);
        break;
      }
      // Data is padded to a multiple of 512, so 300000 bytes are followed by 32 more. Without them
      // the next read would not land on a header.
      at += 512 + size + tar::tar_padding_size(size);
    }
    // Compressing again makes a sound Zstandard frame, so the checks on the tar have to find the
    // damage themselves.
    return zstd_compress(tar);
  }

  fs::path dir, stage, archive;
  std::string packed;
};

TEST_F(PackedPayload, DamagedPayloadsAreRefusedBeforeTheFirstFile) {
  const std::string digest = sha256_hex(packed);
  std::string flipped = packed;
  flipped[flipped.size() / 2] ^= 0x10;
  const std::string cut = packed.substr(0, packed.size() * 2 / 3);
  const std::string broken_tar = retarred(3);
  // No entry has index 99, so the header damage is left out and only the cut applies.
  const std::string cut_tar = retarred(99, "data/big.bin");
  const std::string integrity = "Payload integrity check FAILED: ";
  // The same damaged bytes appear with and without a digest: given one, the mismatch is reported
  // first and the archive's own fault is not mentioned. Messages are compared by their start, as
  // some go on with details.
  struct Case {
    std::string name;
    const std::string* bytes;
    bool with_digest;
    std::string message_start;
  } cases[] = {
      {"one flipped byte, no digest", &flipped, false, integrity + "the archive is damaged: "},
      {"one flipped byte, digest", &flipped, true,
       integrity + "expected SHA-256 " + digest + ", got " + sha256_hex(flipped)},
      {"truncated", &cut, false,
       integrity + "the archive is cut short: the Zstandard stream ends inside its frame"},
      {"truncated, digest", &cut, true,
       integrity + "expected SHA-256 " + digest + ", got " + sha256_hex(cut)},
      {"tar broken after its first entries", &broken_tar, false,
       integrity + "the tar archive is damaged at entry 3: tar header checksum mismatch"},
      {"tar cut inside an entry", &cut_tar, false,
       integrity + "the tar archive ends inside entry "},
  };
  for (bool target_exists : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (target_exists ? ", over an existing folder" : ""));
      const fs::path target = dir / "Programs" / "Prodotto";
      std::error_code ec;
      // Clears what the previous round set up, so each case starts with the target absent or
      // holding just the one file written next.
      fs::remove_all(dir / "Programs", ec);
      if (target_exists) write_file(target / "data" / "big.bin", "mine");
      write_file(archive, *c.bytes);
      // Taken after the archive is written, so a difference later can only come from the
      // extraction.
      const auto before = listing(dir);
      RecordingApp rec;
      auto result = extract_payload(rec.app, archive, target,
                                    c.with_digest ? std::optional(digest) : std::nullopt);
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.message_start)) << result.error();
      EXPECT_EQ(listing(dir), before);
      if (target_exists) {
        // The payload has a file at this same path. The listing would not reveal an overwrite, so
        // the content is read as well.
        EXPECT_EQ(read_file(target / "data" / "big.bin"), "mine");
      }
      // No entry was unpacked: the only event is the check's.
      EXPECT_EQ(rec.percents(), std::vector<int>{0});
    }
  }
  write_file(archive, cut_tar);
  RecordingApp rec;
  auto inside = extract_payload(rec.app, archive, dir / "x", std::nullopt);
  EXPECT_NE(inside.error().find("('data/big.bin')"), std::string::npos) << inside.error();
}

TEST_F(PackedPayload, IntactPayloadLandsWithItsProgramsExecutable) {
  const fs::path target = dir / "Programs" / "Prodotto";
  write_file(archive, packed);
  RecordingApp rec;
  std::vector<std::string> placed;
  ASSERT_TRUE(extract_payload(rec.app, archive, target, sha256_hex(packed), &placed));
  for (const auto& e : fs::recursive_directory_iterator(stage)) {
    const fs::path rel = fs::relative(e.path(), stage);
    ASSERT_TRUE(fs::exists(target / rel)) << rel;
    if (e.is_regular_file()) {
      EXPECT_EQ(read_file(target / rel), read_file(e.path())) << rel;
    }
  }
  // Nothing besides the payload: no staging folder left inside or beside.
  EXPECT_EQ(listing(target), listing(stage));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir / "Programs"))
    beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"Prodotto"});
  // Keeps the execute bits for owner, group and others; zero means nobody may run the file.
  auto mode = [](const fs::path& p) {
    return static_cast<unsigned>(fs::status(p).permissions()) & 0111u;
  };
  EXPECT_NE(mode(target / "bin" / "tool"), 0u);
  EXPECT_EQ(mode(target / "bin" / "readme.txt"), 0u);
  EXPECT_EQ(mode(target / "data" / "big.bin"), 0u);
  // Each path once, folders before what they hold.
  std::set<std::string> unique(placed.begin(), placed.end());
  // The set drops repeats, so equal sizes mean no path was reported twice.
  EXPECT_EQ(unique.size(), placed.size());
  EXPECT_EQ(unique,
            (std::set<std::string>{"bin/", "bin/tool", "bin/readme.txt", "data/", "data/big.bin",
                                   "data/small.bin", "lib/", "lib/core.dll"}));
  for (size_t i = 0; i < placed.size(); ++i) {
    // Starts the search before the last character, to pass over the slash that ends a folder's
    // name: "bin/" then has no parent and is skipped, while "bin/tool" gives "bin/".
    const auto slash = placed[i].rfind('/', placed[i].size() - 2);
    if (slash == std::string::npos) continue;
    const auto parent = std::find(placed.begin(), placed.end(), placed[i].substr(0, slash + 1));
    // A parent that was never reported gives end(), whose position is beyond every i, so that
    // fails here too.
    EXPECT_LT(parent - placed.begin(), static_cast<std::ptrdiff_t>(i)) << placed[i];
  }
  // The unpacked program runs.
  EXPECT_EQ(std::system(("'" + (target / "bin" / "tool").string() + "' > /dev/null").c_str()), 0);

  // Again over the installed folder: the files are replaced, a file of the
  // user's own stays, and nothing is set aside afterwards.
  write_file(target / "mine.txt", "mine");
  write_file(target / "data" / "big.bin", "old");
  ASSERT_TRUE(extract_payload(rec.app, archive, target, std::nullopt));
  EXPECT_EQ(read_file(target / "data" / "big.bin"), read_file(stage / "data" / "big.bin"));
  auto expected = listing(stage);
  expected.push_back("mine.txt");
  // Sorted again because the added name went on at the end, while the comparison depends on order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(target), expected);
}

}  // namespace
}  // namespace tavro::installer
