// End to end through the command channel: a payload packed by tavro-server,
// installed, checked against the recorded registry, shortcut and service
// calls, then uninstalled.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "core/util/sha256.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "test_support.h"

namespace tavro::installer {
namespace {

using namespace test;
using platform::RegistryRoot;

// Runs one command and waits for its answer, which may come from another thread. The callback
// refers to the local promise, so the function must not return before the answer has arrived; the
// blocking get() ensures that for a command that was taken.
Result<std::string> call(const InstallerApp& app, std::string_view name, std::string_view args) {
  std::promise<Result<std::string>> answer;
  auto future = answer.get_future();
  bool taken = dispatch_command(
      app, name, args, [&answer](Result<std::string> r) { answer.set_value(std::move(r)); });
  // For a refused name the callback is not run, so waiting on the future would block forever. The
  // refusal becomes an ordinary failure, and tests can check it like any other error.
  if (!taken) return fail(command_not_found_text(name));
  return future.get();
}

// Splits at line feeds. A final line feed adds no empty entry, and an empty text gives an empty
// vector, so counts and comparisons see just the written lines.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "set KEY [NAME]" without the bytes, which the value checks below read back.
std::vector<std::string> journal_ops(const fs::path& record) {
  std::vector<std::string> out;
  for (auto line : lines_of(record / "registry-journal.txt")) {
    // Cuts at the last " REG_", where the type and data begin. If there is no such text, rfind
    // gives npos and the line is kept whole. Lines for create and delete operations pass
    // unchanged.
    if (line.starts_with("set ")) line = line.substr(0, line.rfind(" REG_"));
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> process_lines(const fs::path& record) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(record / "processes.jsonl")) {
    auto v = json::parse(line);
    out.push_back(*v->get("kind")->if_string() + ": " + *v->get("command_line")->if_string());
  }
  return out;
}

// Gives a registry value as text, so that a missing value can be compared like any other: it reads
// as "<absent>".
std::string reg_text(RegistryRoot root, std::string_view key, std::string_view name) {
  auto value = platform::registry_read_value(root, key, name);
  if (!value) return "<absent>";
  if (value->type == platform::RegistryType::kDword) {
    // Joins the two low bytes, low byte first, which covers numbers up to 65535. The casts matter
    // from 128 upward: 200 is stored as C8 00, and C8 as a signed char would become negative.
    return "dword " + std::to_string(static_cast<unsigned char>(value->bytes[0]) |
                                     (static_cast<unsigned char>(value->bytes[1]) << 8));
  }
  return *registry_bytes_text(value->bytes);
}

// Takes a snapshot of a folder as a map from relative path, with forward slashes, to content.
// Folders appear as "<dir>", so comparing two snapshots also notices an empty folder that was
// added or lost. The folder must exist, otherwise the iterator throws.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    auto rel = fs::relative(e.path(), dir).generic_string();
    out[rel] = e.is_directory() ? "<dir>" : read_file(e.path());
  }
  return out;
}

// Gives each test its own directory tree, with a freshly packed payload, an installer program
// beside its resources, and environment variables that lead the user folders and the recorded
// system calls into that tree. Tests then alter one part and run commands against it.
class InstallerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp_dir("e2e");
    bin = root / "bin";
    home = root / "home";
    record = root / "record";
    fs::create_directories(home / "Desktop");
    fs::create_directories(root / "tmp");
    // These variables belong to the whole process and have to be set before a command runs. The
    // shortcuts, settings, temporary scripts and recorded calls that the tests look for are all
    // expected below them.
    setenv("USERPROFILE", home.c_str(), 1);
    setenv("APPDATA", (root / "appdata").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    setenv("TAVRO_PLATFORM_RECORD_DIR", record.c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    // The expected command lines name C:\Windows\System32, so a SystemRoot inherited from the
    // surrounding environment must not get in.
    unsetenv("SystemRoot");
    // A user without administrator rights: the machine-wide root refuses.
    write_file(record / "registry-denied.txt", "HKLM\n");

    stage = root / "stage";
    write_file(stage / "write.exe", "MZ main program");
    // Large enough to make the installed size a real number: 200000 / 1024 is already 195, so an
    // EstimatedSize of zero would be noticed.
    write_file(stage / "lib" / "core.dll", std::string(200000, 'c'));
    write_file(stage / "docs" / "leggimi.txt", "Benvenuto");
    // A folder without files, to show that folders are packed, created and listed for themselves
    // and not just as parents of files.
    fs::create_directories(stage / "plugins");
    const fs::path payload = bin / "resources" / "payload.tar.zst";
    fs::create_directories(payload.parent_path());
    // The single quotes keep the shell from splitting the paths at spaces; a path that itself held
    // a single quote would break the command.
    const std::string command = std::string(TAVRO_SERVER_PATH) + " --pack-payload '" +
                                stage.string() + "' '" + payload.string() + "' > /dev/null 2>&1";
    // A fatal failure here keeps the test body from running, so no test goes on without a payload.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The digest is that of the packed archive, not of the staged files. It can therefore be taken
    // only after packing, and the theme that carries it is written after that.
    digest = sha256_hex(read_file(payload));
    write_theme(digest);
    write_file(bin / "resources" / "eula.md", "# Licenza");
    write_file(bin / "quenmar-installer", "INSTALLER PROGRAM BYTES");
    // Neither this folder nor its parent "Programs" exists yet, which lets tests see whether a
    // failed installation leaves either behind. The space in the name makes the quoting of command
    // lines matter.
    install_dir = root / "Programs" / "Tavro Write";
  }

  // Clears the variables because later tests share the process. LOCALAPPDATA is set by a single
  // test but cleared here for all of them.
  void TearDown() override {
    for (const char* name : {"USERPROFILE", "APPDATA", "XDG_DATA_HOME", "TAVRO_PLATFORM_RECORD_DIR",
                             "TMPDIR", "LOCALAPPDATA"}) {
      unsetenv(name);
    }
    std::error_code ec;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // turn into a test failure.
    fs::remove_all(root, ec);
  }

  // Writes the product description, with or without the payload digest. The comma before "payload"
  // belongs to the optional piece, so the JSON stays well formed in both cases. The quotes inside
  // the service description are there to test escaping on a command line.
  void write_theme(const std::optional<std::string>& sha) {
    write_file(bin / "resources" / "theme.json", R"({
      "productId": "write", "productName": "Tavro Write", "productTagline": "Documenti",
      "identifier": "com.quenmar.write", "version": "3.0.0",
      "installDir": {"windows": "Tavro Write", "macos": "Tavro Write", "linux": "tavro-write"},
      "fileAssociations": [{"ext": "twd", "mimeType": "application/x-twd", "description": "Documento"}],
      "sidecars": [{"name": "write-sync", "asService": true}],
      "systemService": {"name": "TavroWriteSync", "displayName": "Tavro Write Sync", "description": "Sincronizza \"tutto\""},
      "customFields": [{"key": "apiKey", "label": "Chiave", "fieldType": "password"}],
      "deepLink": "tavro-write://",
      "legal": {"eula": "eula.md"})" +
                                                     (sha ? R"(,
      "payload": {"sha256": ")" + *sha + R"("})"
                                                          : std::string()) +
                                                     R"(
    })");
  }

  // The path is put into the JSON without escaping, so it must hold no quote or backslash.
  // "apiKey" matches the custom field in the theme and ends up in the settings file.
  std::string install_args() {
    return R"({"config":{"installPath":")" + install_dir.string() +
           R"(","desktopShortcut":true,"startMenuEntry":true,"autoStart":true,"customFieldValues":{"apiKey":"s3cret"}}})";
  }

  // All the other paths lie below root, so removing root in TearDown takes everything with it.
  fs::path root, bin, home, record, stage, install_dir;
  std::string digest;
};

TEST_F(InstallerEndToEnd, InstallsRegistersAndUninstallsExactlyWhatItPlaced) {
  // Another program owns the extension before us.
  ASSERT_TRUE(platform::registry_create_key(RegistryRoot::kClassesRoot, ".twd"));
  // The installation has to keep this earlier handler under Quenmar.PreviousHandler, and the
  // uninstallation has to put it back.
  ASSERT_TRUE(platform::registry_set_value(
      RegistryRoot::kClassesRoot, ".twd", "",
      {platform::RegistryType::kString, registry_text_bytes("Other.Handler")}));
  // Drops the journal lines of the two calls above, so that the comparison below starts with the
  // installer's own first operation. The stored registry values remain.
  fs::remove(record / "registry-journal.txt");

  RecordingApp rec(bin / "quenmar-installer");
  auto theme = call(rec.app, "get_theme", "{}");
  ASSERT_TRUE(theme) << theme.error();
  EXPECT_NE(theme->find(R"("productName":"Tavro Write")"), std::string::npos);
  auto installed = call(rec.app, "start_install", install_args());
  ASSERT_TRUE(installed) << installed.error();
  // A command without a result answers with the JSON text null, not with an empty string.
  EXPECT_EQ(*installed, "null");

  // Files byte for byte, plus the uninstaller copy with its resources.
  auto placed = tree(install_dir);
  // A path missing from the map reads as an empty string through operator[], so a staged file that
  // was not installed fails the comparison. Extra files are caught by the exact list below.
  for (const auto& [rel, bytes] : tree(stage)) EXPECT_EQ(placed[rel], bytes) << rel;
  EXPECT_EQ(placed["uninstall.exe"], "INSTALLER PROGRAM BYTES");
  EXPECT_EQ(placed["resources/theme.json"], read_file(bin / "resources" / "theme.json"));
  EXPECT_EQ(placed["resources/eula.md"], "# Licenza");
  // Every installed path once, the legal text named by the description too.
  auto files = lines_of(install_dir / ".quenmar-files");
  std::set<std::string> unique_files(files.begin(), files.end());
  // A set drops duplicates, so equal sizes mean that no path is listed twice. The legal text could
  // be, since it is both a resource and a file named by the theme.
  EXPECT_EQ(unique_files.size(), files.size()) << read_file(install_dir / ".quenmar-files");
  // Folders are listed with a trailing slash, and the list names itself and the metadata file, so
  // the removal can find them too.
  EXPECT_EQ(unique_files, (std::set<std::string>{
                              "write.exe", "lib/", "lib/core.dll", "docs/", "docs/leggimi.txt",
                              "plugins/", "uninstall.exe", "resources/", "resources/theme.json",
                              "resources/eula.md", ".quenmar-meta.json", ".quenmar-files"}));

  // Progress: 0, 0, one event per entry (the packer's root first) up to 85,
  // then 85, 100. The stage holds three files and three folders besides the root.
  const std::vector<int> percents = rec.percents();
  // Four fixed events plus seven entries make eleven. The assertion stops the test here if the
  // count differs, before the fixed positions up to 10 are read.
  ASSERT_EQ(percents.size(), 4u + 7u);
  std::vector<int> expected = {0, 0};
  // Integer division rounds down, so the seven steps are 12, 24, 36, 48, 60, 72 and 85.
  for (int i = 1; i <= 7; ++i) expected.push_back(i * 85 / 7);
  expected.insert(expected.end(), {85, 100});
  EXPECT_EQ(percents, expected);
  auto details = rec.details();
  EXPECT_EQ(details[0], "Extracting files...");
  EXPECT_EQ(details[1], "Verifica integrità pacchetto...");
  // The packer's root entry comes first and has an empty name, so nothing follows the colon.
  EXPECT_EQ(details[2], "Extracting: ");
  EXPECT_EQ(details[9], "Registering with system...");
  EXPECT_EQ(details[10], "Installation complete");

  const std::string uninstall =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenmar.write";
  const std::string hkcu_uninstall = "HKCU\\" + uninstall;
  const std::string run = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  // The order is part of the check. The earlier handler is saved before the default value of .twd
  // is overwritten, since afterwards it could no longer be read. The uninstall entry lies under
  // HKCU because HKLM is refused in this fixture.
  EXPECT_EQ(journal_ops(record),
            (std::vector<std::string>{
                "create " + hkcu_uninstall,
                "set " + hkcu_uninstall + " [DisplayName]",
                "set " + hkcu_uninstall + " [UninstallString]",
                "set " + hkcu_uninstall + " [InstallLocation]",
                "set " + hkcu_uninstall + " [DisplayIcon]",
                "set " + hkcu_uninstall + " [Publisher]",
                "set " + hkcu_uninstall + " [DisplayVersion]",
                "set " + hkcu_uninstall + " [EstimatedSize]",
                "set " + hkcu_uninstall + " [NoModify]",
                "set " + hkcu_uninstall + " [NoRepair]",
                "set HKCR\\.twd [Quenmar.PreviousHandler]",
                "set HKCR\\.twd [(default)]",
                "create HKCR\\Quenmar.write.twd\\shell\\open\\command",
                "set HKCR\\Quenmar.write.twd\\shell\\open\\command [(default)]",
                "create HKCR\\tavro-write",
                "set HKCR\\tavro-write [(default)]",
                "set HKCR\\tavro-write [URL Protocol]",
                "create HKCR\\tavro-write\\shell\\open\\command",
                "set HKCR\\tavro-write\\shell\\open\\command [(default)]",
                "create " + run,
                "set " + run + " [Quenmar.write]",
            }));
  const std::string exe = (install_dir / "write.exe").string();
  const std::string uninstaller = (install_dir / "uninstall.exe").string();
  auto hkcu = RegistryRoot::kCurrentUser;
  EXPECT_EQ(reg_text(hkcu, uninstall, "DisplayName"), "Tavro Write");
  EXPECT_EQ(reg_text(hkcu, uninstall, "UninstallString"), "\"" + uninstaller + "\" --uninstall");
  EXPECT_EQ(reg_text(hkcu, uninstall, "InstallLocation"), install_dir.string());
  EXPECT_EQ(reg_text(hkcu, uninstall, "DisplayIcon"), uninstaller);
  EXPECT_EQ(reg_text(hkcu, uninstall, "Publisher"), "Quenmar");
  EXPECT_EQ(reg_text(hkcu, uninstall, "DisplayVersion"), "3.0.0");
  // Measured on the finished folder, including the uninstaller, resources, metadata and file list,
  // and rounded down to whole KiB.
  EXPECT_EQ(reg_text(hkcu, uninstall, "EstimatedSize"),
            "dword " + std::to_string(dir_size(install_dir) / 1024));
  EXPECT_EQ(reg_text(hkcu, uninstall, "NoModify"), "dword 1");
  EXPECT_EQ(reg_text(RegistryRoot::kClassesRoot, ".twd", ""), "Quenmar.write.twd");
  EXPECT_EQ(reg_text(RegistryRoot::kClassesRoot, "Quenmar.write.twd\\shell\\open\\command", ""),
            "\"" + exe + "\" \"%1\"");
  EXPECT_EQ(reg_text(RegistryRoot::kClassesRoot, "tavro-write", ""), "URL:tavro-write Protocol");
  // The value is an empty string, yet its UTF-16 terminator is stored, which makes two bytes and
  // not zero.
  EXPECT_EQ(platform::registry_read_value(RegistryRoot::kClassesRoot, "tavro-write", "URL Protocol")
                ->bytes.size(),
            2u);
  EXPECT_EQ(reg_text(hkcu, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Quenmar.write"),
            "\"" + exe + "\"");

  const std::string sc = "C:\\Windows\\System32\\sc.exe";
  // The service has to exist before its description, failure actions and start can be set, so the
  // create command comes first. Its binPath holds a program path that is quoted itself because of
  // the space, which is why the inner quotes are escaped within the outer ones.
  EXPECT_EQ(process_lines(record),
            (std::vector<std::string>{
                "captured: " + sc + " create TavroWriteSync binPath= \"\\\"" + exe +
                    "\\\"\" start= auto DisplayName= \"Tavro Write Sync\"",
                "plain: " + sc + " description TavroWriteSync \"Sincronizza \\\"tutto\\\"\"",
                "plain: " + sc +
                    " failure TavroWriteSync reset= 86400 actions= "
                    "restart/60000/restart/60000/restart/60000",
                "plain: " + sc + " start TavroWriteSync",
            }));

  // canonical() resolves symbolic links and needs the installed program to exist, so this must run
  // before the uninstallation. The desktop and the start menu are expected to hold identical
  // bytes.
  const std::string link =
      build_shell_link(platform::shell_path_text(fs::canonical(exe)), 15, false);
  EXPECT_EQ(read_file(home / "Desktop" / "Tavro Write.lnk"), link);
  const fs::path programs = root / "appdata" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  EXPECT_EQ(read_file(programs / "Tavro Write" / "Tavro Write.lnk"), link);

  auto meta = read_record<InstalledProductMeta>(read_file(install_dir / ".quenmar-meta.json"));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->installPath, install_dir.string());
  EXPECT_EQ(meta->installerVersion, "0.1.0");
  EXPECT_EQ(meta->sidecars, std::vector<std::string>{"write-sync"});
  EXPECT_EQ(meta->fileAssociations, std::vector<std::string>{"twd"});
  EXPECT_TRUE(meta->desktopShortcut && meta->startMenuEntry && meta->autoStart);
  // The time of installation is written with an explicit UTC offset, so it does not depend on the
  // local time zone.
  EXPECT_TRUE(meta->installedAt.ends_with("+00:00"));
  const fs::path settings = root / "xdg" / "Quenmar" / "write" / "install-config.json";
  EXPECT_EQ(read_file(settings), "{\n  \"apiKey\": \"s3cret\"\n}");
  struct stat info {};
  ASSERT_EQ(::stat(settings.c_str(), &info), 0);
  // The mask strips the file type bits from st_mode. What remains must be read and write for the
  // owner alone, as the file holds a password field in plain text.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Here the file's mode protects the value; what the product reads back is
  // the value itself.
  EXPECT_EQ(platform::unprotect_user_secret("s3cret").value_or(""), "s3cret");
  // A value marked with the "dpapi:" prefix cannot be opened on this platform, so the call must
  // fail and not hand the marked text back as if it were the secret.
  EXPECT_FALSE(platform::unprotect_user_secret("dpapi:AQAAANCMnd8B"));

  // The uninstaller copy in the folder runs the removal; a file of the user's
  // own in the folder stays.
  write_file(install_dir / "mie-note.txt", "mine");
  // Empties both records, so that the comparisons below see the removal alone and not the
  // installation before it.
  fs::remove(record / "registry-journal.txt");
  fs::remove(record / "processes.jsonl");
  // Started from the install folder, this app works with the resources that were installed beside
  // it, not with those of the original installer.
  RecordingApp copy(install_dir / "uninstall.exe");
  auto removed = call(copy.app, "start_uninstall", R"({"removeUserData":true})");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(copy.percents(), (std::vector<int>{10, 30, 50, 70, 90, 100}));
  EXPECT_EQ(copy.details(),
            (std::vector<std::string>{"Removing shortcuts...", "Removing registry entries...",
                                      "Removing services...", "Removing files...", "Cleaning up...",
                                      "Uninstall complete"}));
  auto left = tree(install_dir);
  // The uninstaller is still there because a running Windows program cannot delete its own file;
  // the script checked below does that later. The user's note stays because it is not in the file
  // list.
  EXPECT_EQ(left, (std::map<std::string, std::string>{
                      {"mie-note.txt", "mine"}, {"uninstall.exe", "INSTALLER PROGRAM BYTES"}}));
  EXPECT_FALSE(fs::exists(home / "Desktop" / "Tavro Write.lnk"));
  EXPECT_FALSE(fs::exists(programs / "Tavro Write"));
  EXPECT_FALSE(fs::exists(root / "xdg" / "Quenmar" / "write"));
  // The earlier handler is written back before Quenmar.PreviousHandler is deleted, because that
  // value is where it was kept. The .twd key itself stays, as it belonged to another program
  // first.
  EXPECT_EQ(journal_ops(record), (std::vector<std::string>{
                                     "delete-tree " + hkcu_uninstall,
                                     "delete-value " + run + " [Quenmar.write]",
                                     "delete-tree HKCR\\Quenmar.write.twd",
                                     "set HKCR\\.twd [(default)]",
                                     "delete-value HKCR\\.twd [Quenmar.PreviousHandler]",
                                     "delete-tree HKCR\\tavro-write",
                                 }));
  EXPECT_EQ(reg_text(RegistryRoot::kClassesRoot, ".twd", ""), "Other.Handler");
  auto processes = process_lines(record);
  ASSERT_EQ(processes.size(), 3u);
  EXPECT_EQ(processes[0], "plain: " + sc + " stop TavroWriteSync");
  EXPECT_EQ(processes[1], "captured: " + sc + " delete TavroWriteSync");
  std::vector<fs::path> scripts;
  for (auto& e : fs::directory_iterator(root / "tmp")) scripts.push_back(e.path());
  // The script's full name is not known in advance, so it is found by listing the folder. TMPDIR
  // points there and it started empty, so a second entry would be a leftover.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_TRUE(scripts[0].filename().string().starts_with("quenmar_cleanup_"));
  // cmd /C strips the outermost pair of quotes, so the doubled quotes leave the script path still
  // quoted.
  EXPECT_EQ(processes[2],
            "detached: C:\\Windows\\System32\\cmd.exe /C \"\"" + scripts[0].string() + "\"\"");
  // The ping serves as a pause of about three seconds in which the uninstaller can end and release
  // its file. rmdir without /s removes an empty folder only, so a folder with the user's note in
  // it survives. The last line deletes the script itself.
  EXPECT_EQ(read_file(scripts[0]), "@echo off\r\nping 127.0.0.1 -n 4 > nul\r\ndel /f /q \"" +
                                       uninstaller + "\"\r\nrmdir /q \"" + install_dir.string() +
                                       "\"\r\ndel /f /q \"%~f0\"\r\n");

  // A second run stops at the registry: the product is gone.
  auto again = call(rec.app, "start_uninstall", R"({"removeUserData":false})");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("Product not found in registry: ")) << again.error();
}

// The web view's loader and its licence beside the installer go in beside
// the programs (listed, so the uninstallation takes them again); one the
// payload brings is the payload's.
TEST_F(InstallerEndToEnd, InstallsTheWebViewLoaderBesideThePrograms) {
  // The payload was packed in SetUp, so a file added to the stage now needs a new archive, and the
  // theme needs the new digest; with the old one the installation would be refused.
  write_file(stage / "WebView2Loader.dll", "MZ loader of the payload");
  const fs::path payload = bin / "resources" / "payload.tar.zst";
  const std::string command = std::string(TAVRO_SERVER_PATH) + " --pack-payload '" +
                              stage.string() + "' '" + payload.string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  write_theme(sha256_hex(read_file(payload)));
  // The two loaders differ in content, so the installed bytes show which one won.
  write_file(bin / "WebView2Loader.dll", "MZ loader beside the installer");
  write_file(bin / "WebView2-LICENSE.txt", "Copyright (C) the loader's maker");

  RecordingApp rec(bin / "quenmar-installer");
  auto installed = call(rec.app, "start_install", install_args());
  ASSERT_TRUE(installed) << installed.error();
  auto placed = tree(install_dir);
  EXPECT_EQ(placed["WebView2Loader.dll"], "MZ loader of the payload");
  EXPECT_EQ(placed["WebView2-LICENSE.txt"], "Copyright (C) the loader's maker");
  auto files = lines_of(install_dir / ".quenmar-files");
  // The loader comes from two sources but must be listed once. The licence comes only from beside
  // the installer and must be listed as well, or the uninstallation would leave it behind.
  EXPECT_EQ(std::count(files.begin(), files.end(), "WebView2Loader.dll"), 1);
  EXPECT_EQ(std::count(files.begin(), files.end(), "WebView2-LICENSE.txt"), 1);

  auto removed = call(rec.app, "start_uninstall", R"({"removeUserData":false})");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(install_dir / "WebView2Loader.dll"));
  EXPECT_FALSE(fs::exists(install_dir / "WebView2-LICENSE.txt"));
}

TEST_F(InstallerEndToEnd, TamperedPayloadIsRefusedBeforeAnythingIsWritten) {
  const fs::path payload = bin / "resources" / "payload.tar.zst";
  std::string bytes = read_file(payload);
  // Flips a single bit in the middle. The length stays the same and the theme still holds the
  // digest of the intact archive, so the digest comparison has to notice it.
  bytes[bytes.size() / 2] ^= 0x20;
  write_file(payload, bytes);
  RecordingApp rec(bin / "quenmar-installer");
  auto result = call(rec.app, "start_install", install_args());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Payload integrity check FAILED: expected SHA-256 " + digest +
                                ", got " + sha256_hex(bytes));
  EXPECT_FALSE(fs::exists(install_dir));
  // The record folder exists already, since SetUp writes into it. A missing registry.json and
  // processes.jsonl therefore mean that no registry value was stored and no process was started.
  EXPECT_FALSE(fs::exists(record / "registry.json"));
  EXPECT_FALSE(fs::exists(record / "processes.jsonl"));
}

// The settings file is the last thing an installation writes: when it
// cannot be written, every registration and every file goes again.
TEST_F(InstallerEndToEnd, FailingLastStepTakesBackEverythingTheInstallDid) {
  ASSERT_TRUE(platform::registry_create_key(RegistryRoot::kClassesRoot, ".twd"));
  ASSERT_TRUE(platform::registry_set_value(
      RegistryRoot::kClassesRoot, ".twd", "",
      {platform::RegistryType::kString, registry_text_bytes("Other.Handler")}));
  // A plain file where a folder is needed makes creating the folder fail whatever rights the test
  // runs with; removed permissions would not stop root.
  write_file(root / "xdg" / "Quenmar" / "write", "a file where the settings folder goes");
  const auto home_before = listing(home);
  RecordingApp rec(bin / "quenmar-installer");
  auto result = call(rec.app, "start_install", install_args());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to create user config dir: ")) << result.error();
  EXPECT_FALSE(fs::exists(install_dir));
  // The parent "Programs" was created by this installation too, so the rollback has to remove it
  // along with the product folder.
  EXPECT_FALSE(fs::exists(install_dir.parent_path()));
  EXPECT_EQ(listing(home), home_before);
  EXPECT_FALSE(fs::exists(root / "appdata" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                          "Tavro Write"));
  EXPECT_FALSE(platform::registry_open_key(RegistryRoot::kCurrentUser, uninstall_key("write")));
  EXPECT_EQ(reg_text(RegistryRoot::kCurrentUser,
                     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Quenmar.write"),
            "<absent>");
  EXPECT_FALSE(platform::registry_open_key(RegistryRoot::kClassesRoot, "Quenmar.write.twd"));
  EXPECT_FALSE(platform::registry_open_key(RegistryRoot::kClassesRoot, "tavro-write"));
  // The rollback has to restore the other program's handler, not merely delete its own entries.
  EXPECT_EQ(reg_text(RegistryRoot::kClassesRoot, ".twd", ""), "Other.Handler");
  auto processes = process_lines(record);
  ASSERT_FALSE(processes.empty());
  // The service was already registered when the last step failed, so deleting it must be the last
  // process run.
  EXPECT_EQ(processes.back(), "captured: C:\\Windows\\System32\\sc.exe delete TavroWriteSync");
  EXPECT_EQ(read_file(root / "xdg" / "Quenmar" / "write"), "a file where the settings folder goes");
}

TEST_F(InstallerEndToEnd, DamagedPayloadWithoutDigestWritesNothing) {
  const fs::path payload = bin / "resources" / "payload.tar.zst";
  const std::string intact = read_file(payload);
  // Without a digest in the theme, the damage has to be found by reading the archive itself, as
  // the differing messages below show.
  write_theme(std::nullopt);
  struct Case {
    std::string name, bytes, message_start;
  } cases[] = {
      {"one flipped byte",
       [&] {
         std::string b = intact;
         b[b.size() / 2] ^= 0x04;
         return b;
       }(),
       "Payload integrity check FAILED: the archive is damaged: "},
      {"truncated", intact.substr(0, intact.size() - 100),
       "Payload integrity check FAILED: the archive is cut short: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the payload with bytes derived from the intact copy, so the damage of
    // one case does not carry over into the next.
    write_file(payload, c.bytes);
    RecordingApp rec(bin / "quenmar-installer");
    auto result = call(rec.app, "start_install", install_args());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.message_start)) << result.error();
    EXPECT_FALSE(fs::exists(install_dir.parent_path()));
    EXPECT_FALSE(fs::exists(record / "registry.json"));
    // No "Extracting: " event may appear: the archive is checked to its end before the first entry
    // is unpacked.
    EXPECT_EQ(rec.details(),
              (std::vector<std::string>{"Extracting files...", "Verifica integrità pacchetto..."}));
  }
}

// A second installation into the same folder that fails leaves the first one
// as it was: its files, its metadata and its registrations.
TEST_F(InstallerEndToEnd, FailingReinstallKeepsTheInstalledProduct) {
  RecordingApp rec(bin / "quenmar-installer");
  ASSERT_TRUE(call(rec.app, "start_install", install_args()));
  // Taken after the first installation succeeded; the failed second one must leave exactly this
  // state.
  const auto files_before = tree(install_dir);
  const std::string meta_before = read_file(install_dir / ".quenmar-meta.json");
  const std::string shortcut = read_file(home / "Desktop" / "Tavro Write.lnk");

  // The new payload changes a library; the settings folder cannot be made.
  write_file(stage / "lib" / "core.dll", "new library");
  const fs::path payload = bin / "resources" / "payload.tar.zst";
  ASSERT_FALSE(pack_with_server(stage, payload).empty());
  write_theme(sha256_hex(read_file(payload)));
  // The first installation made a folder at this path, so it has to go before a file can take its
  // place and block the settings step.
  fs::remove_all(root / "xdg" / "Quenmar" / "write");
  write_file(root / "xdg" / "Quenmar" / "write", "blocked");
  auto result = call(rec.app, "start_install", install_args());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to create user config dir: ")) << result.error();
  // core.dll shrinks from 200000 bytes to a few in the new payload, so a library that was replaced
  // and not restored would show here.
  EXPECT_EQ(tree(install_dir), files_before);
  EXPECT_EQ(read_file(install_dir / ".quenmar-meta.json"), meta_before);
  EXPECT_EQ(read_file(home / "Desktop" / "Tavro Write.lnk"), shortcut);
  // Undoing the second installation by deleting its registry entries would lose those of the
  // first. They must hold their earlier values.
  auto location = read_install_location("write");
  ASSERT_TRUE(location) << location.error();
  EXPECT_EQ(*location, install_dir.string());
  EXPECT_EQ(reg_text(RegistryRoot::kCurrentUser,
                     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Quenmar.write"),
            "\"" + (install_dir / "write.exe").string() + "\"");
}

TEST_F(InstallerEndToEnd, UninstallRefusesFoldersThatAreNotTheProducts) {
  RecordingApp rec(bin / "quenmar-installer");
  const std::string key = uninstall_key("write");
  ASSERT_TRUE(platform::registry_create_key(RegistryRoot::kCurrentUser, key));
  fs::create_directories(root / "other");
  write_file(root / "other" / "precious.txt", "keep");
  // Complete and readable metadata, but for the product "mail", so the refusal has to come from
  // comparing product ids and not from a parse error.
  write_file(
      root / "foreign" / ".quenmar-meta.json",
      R"({"productId":"mail","productName":"b","version":"1.0.0","identifier":"c","installPath":"d",)"
      R"("installedAt":"e","installerVersion":"0.1.0"})");
  // From case to case the location looks more plausible: no path, a relative one, the root, the
  // user's home, a folder without metadata and one with another product's metadata. Each must be
  // refused with its own reason.
  struct Case {
    std::string location, message;
  } cases[] = {
      {"", "Refusing to remove files: the install location is empty"},
      {"relative/dir", "Refusing to remove files in 'relative/dir': the path is not absolute"},
      {"/", "Refusing to remove files in '/': it is a drive root"},
      {home.string(),
       "Refusing to remove files in '" + home.string() + "': it is a system or user folder"},
      {(root / "other").string(), "Refusing to remove files in '" + (root / "other").string() +
                                      "': it holds no .quenmar-meta.json"},
      {(root / "foreign").string(), "Refusing to remove files in '" + (root / "foreign").string() +
                                        "': its .quenmar-meta.json names another product"},
  };
  for (const auto& c : cases) {
    // Writing the same value again replaces the location of the previous case; the key itself is
    // shared by all of them.
    ASSERT_TRUE(platform::registry_set_value(
        RegistryRoot::kCurrentUser, key, "InstallLocation",
        {platform::RegistryType::kString, registry_text_bytes(c.location)}));
    auto result = call(rec.app, "start_uninstall", R"({"removeUserData":true})");
    ASSERT_FALSE(result) << c.location;
    EXPECT_EQ(result.error(), c.message);
  }
  EXPECT_EQ(read_file(root / "other" / "precious.txt"), "keep");
  // No progress event was sent, so each refusal came before the first removal step, and the key
  // below is still there for another attempt.
  EXPECT_TRUE(rec.taken().empty());
  EXPECT_TRUE(platform::registry_open_key(RegistryRoot::kCurrentUser, key));
}

TEST_F(InstallerEndToEnd, CommandChannelTexts) {
  RecordingApp rec(bin / "quenmar-installer");
  // Command names must match exactly, including case. The callback fails the test if it runs,
  // because a refused command must not be answered as well.
  EXPECT_FALSE(dispatch_command(rec.app, "Get_theme", "{}", [](Result<std::string>) { FAIL(); }));
  EXPECT_FALSE(dispatch_command(rec.app, "get_themes", "{}", [](Result<std::string>) { FAIL(); }));
  EXPECT_EQ(command_not_found_text("get_themes"), "Command get_themes not found");
  // The error names the missing key, and the unknown key "extra" raises no complaint.
  EXPECT_EQ(call(rec.app, "launch_app", R"({"installPath":"/x","extra":1})").error(),
            "command launch_app missing required key productId");
  auto bad = call(rec.app, "start_uninstall", R"({"removeUserData":"yes"})");
  EXPECT_TRUE(
      bad.error().starts_with("invalid args `removeUserData` for command `start_uninstall`: "))
      << bad.error();
  // These names hold a path separator or a drive colon and could lead out of the resources folder.
  // The arguments are built as a JSON value so that the backslash is escaped properly and reaches
  // the command as one character.
  for (std::string name : {"../theme.json", "a/b", "a\\b", "C:x"}) {
    json::Value args(json::Object{});
    args["filename"] = json::Value(name);
    EXPECT_EQ(call(rec.app, "get_legal_text", json::to_string(args)).error(), "Invalid filename");
  }
  // The text comes back as a JSON string, so its quotes are part of the answer.
  EXPECT_EQ(*call(rec.app, "get_legal_text", R"({"filename":"eula.md"})"), "\"# Licenza\"");
  auto missing = call(rec.app, "get_legal_text", R"({"filename":"privacy.md"})");
  EXPECT_TRUE(missing.error().starts_with("Failed to read privacy.md: ")) << missing.error();
  EXPECT_EQ(*call(rec.app, "browse_folder", "{}"), "null");
  // The folder dialog is a replaceable function, which lets the test choose a path without a
  // window. Without a choice the answer is null.
  rec.app.pick_folder = [] { return std::optional<std::string>("/scelta"); };
  EXPECT_EQ(*call(rec.app, "browse_folder", "{}"), "\"/scelta\"");

  // find_main_exe: no program but the uninstaller and a capitalised one.
  const fs::path dir = root / "only";
  write_file(dir / "uninstall.exe", "u");
  write_file(dir / "notes.txt", "n");
  write_file(dir / "OTHER.EXE", "o");
  // None of the three counts: uninstall.exe is left out by name, notes.txt is no program, and the
  // extension has to be in lower case.
  EXPECT_EQ(call(rec.app, "launch_app",
                 R"({"installPath":")" + dir.string() + R"(","productId":"write"})")
                .error(),
            "No executable found in " + dir.string());
  // An entry named after the product id is picked by its name alone, even a folder. The failure
  // then comes from the launch, and the message names the path that was chosen.
  fs::create_directories(dir / "write");
  auto folder = call(rec.app, "launch_app",
                     R"({"installPath":")" + dir.string() + R"(","productId":"write"})");
  EXPECT_TRUE(folder.error().starts_with("Failed to launch " + (dir / "write").string() + ": "))
      << folder.error();

  auto theme = call(rec.app, "get_theme", "{}");
  setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
  // The command takes the theme as an argument, so the one read above is passed on. The path is
  // made of LOCALAPPDATA, "Programs" and the Linux folder name from installDir.
  auto defaults = call(rec.app, "get_defaults", R"({"theme":)" + *theme + "}");
  ASSERT_TRUE(defaults) << defaults.error();
  auto value = json::parse(*defaults);
  EXPECT_EQ(*value->get("installPath")->if_string(),
            (root / "local").string() + "/Programs/tavro-write");
  EXPECT_TRUE(defaults->starts_with(R"({"installPath":)"));
  EXPECT_NE(defaults->find(R"("os":"linux")"), std::string::npos);

  // The description is read afresh on every call.
  write_file(bin / "resources" / "theme.json", "\xEF\xBB\xBF{}");
  // The same app answered this command before. An error now shows that it does not keep the
  // earlier description, and an unparsable file is reported differently from a missing one.
  auto broken = call(rec.app, "get_theme", "{}");
  EXPECT_TRUE(broken.error().starts_with("Failed to parse theme file " +
                                         (bin / "resources" / "theme.json").string() + ": "))
      << broken.error();
  fs::remove(bin / "resources" / "theme.json");
  auto gone = call(rec.app, "get_theme", "{}");
  EXPECT_TRUE(gone.error().starts_with("Failed to read theme file " +
                                       (bin / "resources" / "theme.json").string() + ": "))
      << gone.error();
}

}  // namespace
// The started program is reaped once it ends: it leaves no zombie behind
// in the installer, which goes on running.
TEST(LaunchProgram, EndedProgramLeavesNoZombie) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("tavro-launch-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path program = dir / "quick";
  write_file(program, "#!/bin/sh\nexit 0\n");
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(platform::launch_program(program, dir));
  // Counts child processes in state Z. Linux lists children per thread, so every thread of this
  // process is visited, because the program may have been started from any of them.
  auto zombies = [] {
    size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream children(task.path() / "children");
      for (pid_t child; children >> child;) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself contain spaces or a closing one,
        // so the last one is sought. In "12 (quick) Z 1" the state lies two characters after it. A
        // child that has vanished meanwhile gives an empty line and is skipped.
        const auto close = line.rfind(')');
        if (close != std::string::npos && line.substr(close + 2, 1) == "Z") ++count;
      }
    }
    return count;
  };
  // Reaping happens in the background: wait for it, a few seconds at most.
  for (int i = 0; i < 500 && zombies() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop also ends at once when the program is still running and so is not yet a zombie. This
  // pause gives it time to end before the final count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(zombies(), 0u);
  fs::remove_all(dir);
}

}  // namespace tavro::installer
