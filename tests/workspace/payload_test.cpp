/*
 * Packs small directory trees with pack_directory_to_tar_zst and checks the archives with the zstd
 * and tar command-line programs instead of the project's own code. Each test gets a fresh
 * temporary directory holding an empty stage folder, which it fills before packing. The first test
 * compares entry order, modes, raw tar bytes and the extracted tree with the stage; the others
 * cover an empty stage, a replaced output and stages that must be refused. The stage has to stay
 * unchanged between packing and comparing, since the expected order is read from the live
 * directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/util/sha256.h"
#include "core/workspace/workspace.h"
#include "support/outside_tools.h"
#include "test_files.h"

namespace tavro::workspace {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

// Standard output of a shell command, and whether it exited with 0.
std::pair<bool, std::string> shell(const std::string& command) {
  // Only standard output reaches the pipe, so callers that want error text in their failure
  // messages append 2>&1 themselves.
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {false, ""};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // The shell reports the status of the last command in a pipeline: for "zstd | tar" the flag
  // speaks for tar, not for zstd.
  return {pclose(pipe) == 0, out};
}

// Single quotes keep spaces and shell characters literal, but a path that itself contains a single
// quote would end the quoting early.
std::string q(const fs::path& path) { return "'" + path.string() + "'"; }

bool have_tools() {
  return test_support::have_program("tar") && test_support::have_program("zstd");
}

// The entry names in the order the archive must hold them: a directory, then
// its children in the reverse of the listing order, each with its content.
void expected_order(const fs::path& dir, const std::string& name, std::vector<std::string>& out) {
  out.push_back(name);
  // is_directory follows links, so a link to a folder is walked like a folder: bin-link is
  // followed by bin's children under names such as bin-link/run.sh.
  if (!fs::is_directory(dir)) return;
  std::vector<fs::path> children;
  for (const auto& e : fs::directory_iterator(dir)) children.push_back(e.path());
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    std::string child = it->filename().string();
    // The root's own name is not used as a prefix: its child is "bin", not ".//bin".
    expected_order(*it, name == "./" ? child : name + "/" + child, out);
  }
}

struct Listed {
  std::string mode;
  std::string name;
};

// `tar -tvf` of the archive; long names come back with their "./".
std::vector<Listed> tar_listing(const fs::path& archive) {
  auto [ok, out] = shell("zstd -dc " + q(archive) + " | tar -tvf -");
  EXPECT_TRUE(ok) << out;
  std::vector<Listed> entries;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    // "drwxr-xr-x 0/0 0 2026-12-15 10:24 name"
    size_t at = 0;
    // Skips mode, owner, size, date and time with the padding after each. What remains is the
    // name, which may hold spaces of its own.
    for (int field = 0; field < 5; ++field) {
      at = line.find(' ', at);
      while (at < line.size() && line[at] == ' ') ++at;
    }
    std::string name = line.substr(at);
    // The size test keeps the root entry "./" from being cut down to an empty name.
    if (name.starts_with("./") && name.size() > 2) name.erase(0, 2);
    entries.push_back({line.substr(0, 10), name});
  }
  return entries;
}

class Payload : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavro-payload-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the writable buffer of a string, not a
    // literal.
    root_ = fs::path(mkdtemp(pattern.data()));
    stage_ = root_ / "stage";
    fs::create_directories(stage_);
  }
  void TearDown() override {
    // Read-only folders such as docs (0555), in the stage or extracted from it, would stop an
    // ordinary user from deleting their children, so owner rights are added back first. Links are
    // passed over because changing permissions through one would alter its target.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_, ec)) {
      if (!e.is_symlink())
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }
  std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path root_, stage_;
};

TEST_F(Payload, GnuToolsReadTheArchiveAndRestoreTheStage) {
  if (!have_tools()) TAVRO_SKIP_OR_FAIL() << "GNU tar or zstd is not installed";
  const std::string long_dir(120, 'n');
  const std::string exact(100 - 4, 'e');  // "bin/" + 96 bytes: exactly 100
  write_file(stage_ / "setup.exe", "MZ setup");
  write_file(stage_ / "bin" / "app.dll", std::string(200000, 'a') + "tail");
  write_file(stage_ / "bin" / exact, "exactly one hundred");
  write_file(stage_ / "bin" / long_dir / "deep" / "r\xC3\xA9sum\xC3\xA9.txt", "long name");
  write_file(stage_ / ".hidden", "hidden");
  fs::create_directories(stage_ / "empty");
  write_file(stage_ / "docs" / "readme.txt", "read only");
  chmod((stage_ / "docs" / "readme.txt").c_str(), 0444);
  write_file(stage_ / "bin" / "run.sh", "#!/bin/sh\necho ok\n");
  chmod((stage_ / "bin" / "run.sh").c_str(), 0755);
  write_file(stage_ / "docs" / "tool", "#!/bin/sh\n");
  chmod((stage_ / "docs" / "tool").c_str(), 0555);
  // Comes after the files in docs are written, since a folder without write permission takes no
  // new entries.
  chmod((stage_ / "docs").c_str(), 0555);
  fs::create_symlink("setup.exe", stage_ / "setup-link.exe");
  fs::create_symlink("bin", stage_ / "bin-link");

  const fs::path archive = root_ / "out" / "payload.tar.zst";
  auto packed = pack_directory_to_tar_zst(stage_, archive, 19);
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ(packed->size_bytes, fs::file_size(archive));
  EXPECT_EQ(packed->sha256, sha256_hex(read_file(archive)));
  EXPECT_EQ(names_in(archive.parent_path()), std::vector<std::string>{"payload.tar.zst"});

  auto [frame_ok, frame] = shell("zstd -lv " + q(archive) + " 2>&1");
  EXPECT_TRUE(frame_ok) << frame;
  EXPECT_NE(frame.find("Zstandard Frames: 1"), std::string::npos) << frame;
  // The frame carries the checksum of its content: other readers find a
  // damaged copy too.
  EXPECT_NE(frame.find("Check: XXH64"), std::string::npos) << frame;
  // Flips a single bit in the middle. The intact archive is tested as well, so the failure of the
  // copy can be put down to that bit.
  std::string damaged = read_file(archive);
  damaged[damaged.size() / 2] ^= 0x01;
  write_file(root_ / "damaged.tar.zst", damaged);
  EXPECT_TRUE(shell("zstd -t " + q(archive) + " 2>&1").first);
  EXPECT_FALSE(shell("zstd -t " + q(root_ / "damaged.tar.zst") + " 2>&1").first);

  std::vector<std::string> expected;
  expected_order(stage_, "./", expected);
  auto listing = tar_listing(archive);
  std::vector<std::string> names;
  for (const auto& e : listing) names.push_back(e.name);
  EXPECT_EQ(names, expected);
  std::map<std::string, std::string> modes;
  for (const auto& e : listing) modes[e.name] = e.mode;
  EXPECT_EQ(modes["./"], "drwxr-xr-x");
  EXPECT_EQ(modes["setup.exe"], "-rw-r--r--");
  // Links are stored as what they point to: this entry carries the mode of setup.exe, and bin-link
  // below is a directory, not an "l" entry.
  EXPECT_EQ(modes["setup-link.exe"], "-rw-r--r--");
  EXPECT_EQ(modes["bin-link"], "drwxr-xr-x");
  EXPECT_EQ(modes["docs"], "dr-xr-xr-x");
  EXPECT_EQ(modes["docs/readme.txt"], "-r--r--r--");
  EXPECT_EQ(modes["bin/run.sh"], "-rwxr-xr-x");
  EXPECT_EQ(modes["docs/tool"], "-r-xr-xr-x");
  EXPECT_EQ(modes["bin/" + long_dir + "/deep/r\xC3\xA9sum\xC3\xA9.txt"], "-rw-r--r--");

  // The raw stream: the exact 100-byte name goes without a long-name entry.
  auto [raw_ok, raw] = shell("zstd -dc " + q(archive));
  ASSERT_TRUE(raw_ok);
  // A tar stream is made of 512-byte blocks and ends with two blocks of zeros, hence the 1024
  // bytes checked next.
  EXPECT_EQ(raw.size() % 512, 0u);
  EXPECT_EQ(raw.substr(raw.size() - 1024), std::string(1024, '\0'));
  // The mode field follows the 100-byte name field directly, so the digits touch the name only
  // when no padding lies between them.
  EXPECT_NE(raw.find("bin/" + exact + "0000644"), std::string::npos);  // no NUL: the field is full
  size_t long_names = 0, links = 0;
  for (const auto& name : expected) long_names += name.size() > 100;
  for (size_t at = 0; (at = raw.find("././@LongLink", at)) != std::string::npos; ++at) ++links;
  EXPECT_EQ(links, long_names);
  // This stage gives seven: the 120-letter folder, deep and the text file under bin, the same
  // three under bin-link, and bin-link/ plus the 96 letters, 105 bytes. The floor keeps the
  // equality above from passing as zero against zero.
  EXPECT_GE(long_names, 6u);

  // Extracted again, every file comes back byte for byte with its mode.
  const fs::path back = root_ / "back";
  fs::create_directories(back);
  // With -p tar restores the stored modes without applying the umask, which the mode comparison
  // below relies on.
  auto [x_ok, x_out] = shell("zstd -dc " + q(archive) + " | tar -xpf - -C " + q(back) + " 2>&1");
  ASSERT_TRUE(x_ok) << x_out;
  for (const auto& name : expected) {
    fs::path original = stage_ / name, copy = back / name;
    ASSERT_TRUE(fs::exists(copy)) << name;
    EXPECT_EQ(fs::is_directory(original), fs::is_directory(copy)) << name;
    EXPECT_FALSE(fs::is_symlink(copy)) << name;
    if (fs::is_regular_file(original)) {
      EXPECT_EQ(read_file(copy), read_file(original)) << name;
    }
    auto mode = [](const fs::path& p) {
      struct stat st {};
      stat(p.c_str(), &st);
      return st.st_mode & 0777;
    };
    // stat follows links, so the comparison leaves out the link entries themselves; paths reached
    // through bin-link are still compared.
    if (!fs::is_symlink(original)) {
      EXPECT_EQ(mode(copy), mode(original)) << name;
    }
  }
}

TEST_F(Payload, EmptyStageHoldsOnlyItsOwnEntry) {
  if (!have_tools()) TAVRO_SKIP_OR_FAIL() << "GNU tar or zstd is not installed";
  const fs::path archive = root_ / "empty.tar.zst";
  auto packed = pack_directory_to_tar_zst(stage_, archive, 19);
  ASSERT_TRUE(packed) << packed.error();
  auto [ok, raw] = shell("zstd -dc " + q(archive));
  ASSERT_TRUE(ok);
  // One header block for "./" plus the two closing zero blocks, 1536 bytes in all.
  ASSERT_EQ(raw.size(), 512u + 1024u);
  // The explicit length 3 keeps the NUL in the expected string, which shows that the name ends
  // after two characters.
  EXPECT_EQ(raw.substr(0, 3), std::string("./\0", 3));
  // Byte 156 of a tar header is the type flag, and '5' marks a directory.
  EXPECT_EQ(raw[156], '5');
  EXPECT_EQ(raw.substr(512), std::string(1024, '\0'));
  // An existing output is replaced, and the digest is the new file's.
  write_file(stage_ / "a.txt", "a");
  auto again = pack_directory_to_tar_zst(stage_, archive, 19);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sha256, sha256_hex(read_file(archive)));
  EXPECT_NE(again->sha256, packed->sha256);
}

TEST_F(Payload, RefusedStagesLeaveNoOutput) {
  write_file(root_ / "plain.txt", "not a folder");
  write_file(stage_ / "a" / "f.txt", "f");
  // The target is resolved from the folder holding the link, so a/loop leads back to the stage
  // itself and following it would never end.
  fs::create_symlink("..", stage_ / "a" / "loop");
  const fs::path outside = root_ / "outside";
  write_file(outside / "secret.txt", "secret");
  const fs::path escaping = root_ / "escaping";
  fs::create_directories(escaping);
  fs::create_symlink(outside, escaping / "out");
  const fs::path piped = root_ / "piped";
  fs::create_directories(piped);
  ASSERT_EQ(mkfifo((piped / "fifo").c_str(), 0644), 0);
  const fs::path inside = root_ / "inside";
  write_file(inside / "x.txt", "x");

  // The first five cases each have an output folder of their own, so a leftover found there
  // belongs to that case alone.
  struct Case {
    fs::path stage, out;
    std::string error_start;
  } cases[] = {
      {root_ / "missing", root_ / "o1" / "p.tar.zst",
       "Directory stage non trovata: " + (root_ / "missing").string()},
      {root_ / "plain.txt", root_ / "o2" / "p.tar.zst",
       "Directory stage non trovata: " + (root_ / "plain.txt").string()},
      {stage_, root_ / "o3" / "p.tar.zst",
       "Errore creazione archivio tar: a/loop: ciclo di collegamenti a cartelle"},
      {escaping, root_ / "o4" / "p.tar.zst",
       "Errore creazione archivio tar: out: collegamento che esce dalla directory stage"},
      {piped, root_ / "o5" / "p.tar.zst", "Errore creazione archivio tar: fifo: "},
      {inside, inside / "sub" / "p.tar.zst",
       "Impossibile creare " + (inside / "sub" / "p.tar.zst").string()},
  };
  for (const auto& c : cases) {
    auto packed = pack_directory_to_tar_zst(c.stage, c.out, 19);
    ASSERT_FALSE(packed) << c.stage;
    // Only the start is compared, which leaves room for further detail after it, as in the fifo
    // case.
    EXPECT_TRUE(packed.error().starts_with(c.error_start)) << packed.error();
    EXPECT_FALSE(fs::exists(c.out)) << c.out;
    // Nor any temporary file beside it.
    if (fs::exists(c.out.parent_path())) {
      EXPECT_TRUE(names_in(c.out.parent_path()).empty()) << c.out;
    }
  }
  // An output path inside the stage must be refused before its parent folder is created, or the
  // stage itself would have been changed.
  EXPECT_FALSE(fs::exists(inside / "sub"));
}

}  // namespace
}  // namespace tavro::workspace
