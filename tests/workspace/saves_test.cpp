// Saves through a temporary file beside their target, as another account on a
// shared machine would attack them: links and files planted at the names a
// save could use, a FIFO, a device or a socket at the target, and the modes
// of what a save leaves; and the folders and files of the data directory,
// which are the user's alone when the system makes them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/workspace/workspace.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "test_files.h"

namespace tavro::workspace {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

uint32_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFFFFFF;
  return st.st_mode & 07777;
}

// The umask for as long as it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : was_(::umask(mask)) {}
  ~Umask() { ::umask(was_); }

 private:
  mode_t was_;
};

class Saves : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavro-saves-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    victim_ = dir_ / "outside" / "victim.txt";
    write_file(victim_, "secret");
    fs::permissions(victim_, fs::perms::owner_read | fs::perms::owner_write);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The names directly in the folder, links and all, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_, victim_;
};

// Every temporary file is named with the process id and 32 random hex digits,
// a new name for every save, and is gone once the save is done.
TEST_F(Saves, TemporaryNamesCannotBeForeseen) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(platform::replace_file_contents(dir_ / "report.docx", "v" + std::to_string(i)));
  }
  std::vector<std::string> created;
  alignas(inotify_event) char buffer[8192];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0) created.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  ASSERT_EQ(created.size(), 4u) << "one temporary file per save";
  const std::regex form("\\.tavro-save-" + std::to_string(platform::current_process_id()) +
                        "\\.[0-9a-f]{32}-report\\.docx");
  for (const auto& name : created) EXPECT_TRUE(std::regex_match(name, form)) << name;
  EXPECT_EQ(std::set<std::string>(created.begin(), created.end()).size(), created.size());
  EXPECT_EQ(names(), (std::vector<std::string>{"outside", "report.docx"}));
  EXPECT_EQ(read_file(dir_ / "report.docx"), "v3");
}

// Links and writable files planted at every name the older, counted form
// would have used are never opened: the victim keeps its bytes, the planted
// entries stay as they were, and the saved file is a regular file of its own.
TEST_F(Saves, WhatIsPlantedAtForeseeableNamesIsNeverFollowed) {
  const std::string pid = std::to_string(platform::current_process_id());
  for (int n = 0; n < 256; ++n) {
    const std::string counted = ".tavro-save-" + pid + "." + std::to_string(n) + "-";
    fs::create_symlink(victim_, dir_ / (counted + "report.docx"));
    write_file(dir_ / (counted + "notes.docx"), "planted");
    fs::permissions(dir_ / (counted + "notes.docx"), fs::perms::all);
  }
  fs::create_symlink(victim_, dir_ / (".tavro-save-" + pid + "-report.docx"));
  for (int round = 0; round < 3; ++round) {
    for (std::string_view name : {"report.docx", "notes.docx"}) {
      auto saved = platform::replace_file_contents(dir_ / name, "document " + std::string(name));
      ASSERT_TRUE(saved) << saved.error();
    }
  }
  EXPECT_EQ(read_file(victim_), "secret");
  EXPECT_EQ(mode_of(victim_), 0600u);
  for (int n = 0; n < 256; ++n) {
    const std::string counted = ".tavro-save-" + pid + "." + std::to_string(n) + "-";
    EXPECT_EQ(fs::read_symlink(dir_ / (counted + "report.docx")), victim_);
    EXPECT_EQ(read_file(dir_ / (counted + "notes.docx")), "planted");
  }
  for (std::string_view name : {"report.docx", "notes.docx"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / name))) << name;
    EXPECT_EQ(read_file(dir_ / name), "document " + std::string(name));
  }
  EXPECT_EQ(names().size(), 2u * 256 + 4) << "no temporary file left";
}

// Whatever stands at the very name a save chose (as if someone had foreseen
// it) makes the save fail: created exclusively, without following a link, so
// nothing is written through it, nothing replaces it, and the target keeps
// its bytes.
TEST_F(Saves, SomethingAtTheChosenNameFailsTheSaveCleanly) {
  const fs::path target = dir_ / "report.docx";
  const fs::path temp = dir_ / ".tavro-save-1.0123456789abcdef0123456789abcdef-report.docx";
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::function<void()> check;
  } cases[] = {
      {"link to another's file", [&] { fs::create_symlink(victim_, temp); },
       [&] { EXPECT_EQ(fs::read_symlink(temp), victim_); }},
      {"link to a file not there yet", [&] { fs::create_symlink(dir_ / "made.txt", temp); },
       [&] { EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "made.txt"))); }},
      {"link to a folder", [&] { fs::create_symlink(victim_.parent_path(), temp); },
       [&] { EXPECT_EQ(fs::read_symlink(temp), victim_.parent_path()); }},
      {"file anyone may write",
       [&] {
         write_file(temp, "planted");
         fs::permissions(temp, fs::perms::all);
       },
       [&] { EXPECT_EQ(read_file(temp), "planted"); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(temp.c_str(), 0666), 0); },
       [&] { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(temp))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(target, "old");
    c.plant();
    auto saved = platform::replace_file_via(target, temp, "new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ErrorKind::kExists) << saved.error();
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(read_file(victim_), "secret");
    c.check();
    fs::remove(temp);
  }
  // With the name free the same call saves.
  ASSERT_TRUE(platform::replace_file_via(target, temp, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

// A FIFO, a device or a socket at the target is left as it is, with an error
// naming what it is, and nothing is written beside it; a folder gives the
// system's text. Links are replaced, not followed.
TEST_F(Saves, OnlyRegularFilesAndLinksAreReplaced) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.docx").c_str(), 0644), 0);
  // A device of our own where we may make one (root), else the system's
  // /dev/null, which an unprivileged save could not replace anyway.
  fs::path device = dir_ / "null.docx";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir_ / "sock.docx").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_directories(dir_ / "folder.docx");
  struct Case {
    fs::path path;
    fs::file_type type;
    std::string error;
  } cases[] = {
      {dir_ / "pipe.docx", fs::file_type::fifo,
       "Not a regular file: " + (dir_ / "pipe.docx").string() +
           " is a FIFO (named pipe), which a save leaves as it is"},
      {device, fs::file_type::character,
       "Not a regular file: " + device.string() +
           " is a character device, which a save leaves as it is"},
      {socket_path, fs::file_type::socket,
       "Not a regular file: " + socket_path + " is a socket, which a save leaves as it is"},
      {dir_ / "folder.docx", fs::file_type::directory, "Is a directory"},
  };
  const auto before = names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto saved = platform::replace_file_contents(c.path, "bytes");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(saved.error().kind(),
              c.type == fs::file_type::directory ? ErrorKind::kIo : ErrorKind::kInvalidInput);
    EXPECT_EQ(fs::symlink_status(c.path).type(), c.type);
  }
  EXPECT_EQ(names(), before) << "nothing written beside them";
  ::close(sock);
  // A link at the target is itself replaced; what it named keeps its bytes.
  fs::create_symlink(victim_, dir_ / "link.docx");
  ASSERT_TRUE(platform::replace_file_contents(dir_ / "link.docx", "mine"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "link.docx")));
  EXPECT_EQ(read_file(victim_), "secret");
}

// A replaced file keeps its permission bits; a new one gets those its access
// gives (narrowed by the umask, as any new file).
TEST_F(Saves, TheReplacedFileKeepsItsMode) {
  Umask mask(022);
  struct Case {
    std::optional<uint32_t> existing;
    platform::FileAccess access;
    uint32_t after;
  } cases[] = {
      {0640, platform::FileAccess::kDefault, 0640},
      {0604, platform::FileAccess::kDefault, 0604},
      {0755, platform::FileAccess::kDefault, 0755},
      {0644, platform::FileAccess::kPrivate, 0644},
      {0400, platform::FileAccess::kDefault, 0400},
      {std::nullopt, platform::FileAccess::kDefault, 0644},
      {std::nullopt, platform::FileAccess::kPrivate, 0600},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path path = dir_ / ("file" + std::to_string(n++));
    SCOPED_TRACE(path.filename().string());
    if (c.existing) {
      write_file(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
    }
    ASSERT_TRUE(platform::replace_file_contents(path, "new", c.access));
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(mode_of(path), c.after);
  }
}

// The data directory made from nothing, with a umask that would leave
// everything open: every folder the system makes on the way is 0700, every
// file it writes there 0600. A folder that was there keeps its mode, and is
// what access_of_others tells.
TEST(PrivateData, WhatTheSystemMakesIsTheUsersAlone) {
  std::string pattern = (fs::temp_directory_path() / "tavro-private-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const fs::path data = root / "new" / "deeper" / "data";
  setenv("TAVRO_DATA_DIR", data.c_str(), 1);
  {
    Umask open(0);
    ASSERT_TRUE(save_file_to_workspace("Relazione.docx", "testo"));
    auto report = sync_workspace_to_vault();
    ASSERT_TRUE(report) << report.error();
    PendingDiskSave pending(root);
    const fs::path snapshot = data / "workspace_vault" / report->snapshot_id;
    struct Expected {
      fs::path path;
      uint32_t mode;
    } expected[] = {
        {root / "new", 0700},
        {root / "new" / "deeper", 0700},
        {data, 0700},
        {data / "workspace_files", 0700},
        {data / "workspace_files" / "Relazione.docx", 0600},
        {data / "workspace_vault", 0700},
        {snapshot, 0700},
        {snapshot / "Relazione.docx", 0600},
        {snapshot / "manifest_sha256.json", 0600},
        {data / "dataroom_ed25519.key", 0600},
        {data / "pending_saves", 0700},
    };
    for (const auto& e : expected) EXPECT_EQ(mode_of(e.path), e.mode) << e.path;
    size_t notes = 0;
    for (const auto& note : fs::directory_iterator(data / "pending_saves")) {
      EXPECT_EQ(mode_of(note.path()), 0600u) << note.path();
      ++notes;
    }
    EXPECT_EQ(notes, 1u);
    for (const auto& e : expected) EXPECT_EQ(platform::access_of_others(e.path), std::nullopt);
  }
  // Folders found open stay open, and are told as such.
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((data / "workspace_files").c_str(), 0750), 0);
  ASSERT_TRUE(save_file_to_workspace("Altro.docx", "x"));
  EXPECT_EQ(mode_of(data), 0755u);
  EXPECT_EQ(mode_of(data / "workspace_files"), 0750u);
  EXPECT_EQ(platform::access_of_others(data), 0755u);
  EXPECT_EQ(platform::access_of_others(data / "workspace_files"), 0750u);
  EXPECT_EQ(platform::access_of_others(root / "missing"), std::nullopt);
  unsetenv("TAVRO_DATA_DIR");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tavro::workspace
