// The Windows side for real, under Wine or Windows: an installation from a
// payload packed here registers the product (uninstall entry, file
// associations, URL protocol, autostart, shortcuts) and an uninstallation
// takes it all away again, read back through the system's own tools: reg.exe
// exports of the registry and the shell's IShellLinkW. Paths and names carry
// characters outside every ANSI code page, from the payload to the registry.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/mcp/mcp.h"
#include "core/util/json.h"
#include "core/util/path_text.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"
#include "installer/installer.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "support/links.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// "è", "ü", CJK and a character beyond the BMP: no code page holds them all.
const std::string kWide = "\xC3\xA8\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x84";

std::wstring wide(std::string_view utf8) { return path_from_utf8(utf8).native(); }

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void set_env(const char* name, const fs::path& value) {
  SetEnvironmentVariableW(wide(name).c_str(), value.native().c_str());
}

fs::path scratch(const std::string& name) {
  fs::path dir = fs::temp_directory_path() /
                 path_from_utf8("tavro-win-" + name + "-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs a program of the system folder and waits; its exit code.
DWORD run_system(const std::wstring& program, const std::wstring& arguments) {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring path = std::wstring(system) + L"\\" + program;
  std::wstring line = L"\"" + path + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    return 0xFFFFFFFF;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}

// reg.exe's export of a key (UTF-16 .reg text) as UTF-8; "" when the key is
// not there.
std::string reg_export(const std::string& key, const fs::path& dir) {
  static int counter = 0;
  const fs::path file = dir / ("export-" + std::to_string(counter++) + ".reg");
  const DWORD code =
      run_system(L"reg.exe", L"export \"" + wide(key) + L"\" \"" + file.native() + L"\" /y");
  if (code != 0) return "";
  const std::string bytes = read_file(file);
  fs::remove(file);
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {  // past the byte-order mark
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return from_utf16_lossy(units);
}

// The value lines of an export: `"name"=...` or `@=...` under each key.
std::map<std::string, std::string> reg_values(const std::string& exported) {
  std::map<std::string, std::string> values;
  std::string key;
  size_t at = 0;
  while (at < exported.size()) {
    size_t end = exported.find('\n', at);
    if (end == std::string::npos) end = exported.size();
    std::string line = exported.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      key = line.substr(1, line.size() - 2);
    } else if (!line.empty() && (line[0] == '"' || line[0] == '@')) {
      const size_t eq = line[0] == '@' ? 1 : line.find("\"=") + 1;
      values[key + " " + line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return values;
}

// A .reg text value: the text between quotation marks, backslashes and
// quotation marks escaped.
std::string reg_sz(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

struct ShellLinkTarget {
  std::string path, working_dir;
};

// The shell's own reading of a link file.
std::optional<ShellLinkTarget> resolve_link(const fs::path& link) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* shell_link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell_link)))) {
    return std::nullopt;
  }
  std::optional<ShellLinkTarget> out;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(link.native().c_str(), STGM_READ))) {
      wchar_t path[MAX_PATH * 4] = {};
      wchar_t dir[MAX_PATH * 4] = {};
      if (SUCCEEDED(shell_link->GetPath(path, MAX_PATH * 4, nullptr, 0)) &&
          SUCCEEDED(shell_link->GetWorkingDirectory(dir, MAX_PATH * 4))) {
        out = ShellLinkTarget{utf8_from_path(fs::path(path)), utf8_from_path(fs::path(dir))};
      }
    }
    file->Release();
  }
  shell_link->Release();
  return out;
}

Result<std::string> call(const installer::InstallerApp& app, std::string_view name,
                         std::string_view args) {
  std::promise<Result<std::string>> answer;
  auto future = answer.get_future();
  if (!installer::dispatch_command(
          app, name, args, [&answer](Result<std::string> r) { answer.set_value(std::move(r)); })) {
    return fail("not a command");
  }
  return future.get();
}

installer::InstallerApp app_at(const fs::path& exe) {
  installer::InstallerApp app = installer::make_default_app();
  app.exe_path = exe;
  app.emit = [](std::string_view, std::string_view) {};
  return app;
}

const std::string kProduct = "Quenmar.tavroprova";
const std::string kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kProduct;

// Everything an installation may touch, as reg.exe exports it.
std::map<std::string, std::string> registry_state(const fs::path& dir) {
  std::map<std::string, std::string> state;
  for (const std::string& key :
       {"HKLM\\" + kUninstallKey, "HKCU\\" + kUninstallKey, std::string("HKCR\\.tvprova"),
        std::string("HKCR\\.tvaltro"), "HKCR\\" + kProduct + ".tvprova",
        "HKCR\\" + kProduct + ".tvaltro", std::string("HKCR\\tavro-prova"),
        std::string("HKCU\\SOFTWARE\\Classes\\tavro-prova"),
        std::string("HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run")}) {
    state[key] = reg_export(key, dir);
  }
  return state;
}

// What an earlier run that stopped half-way may have left in the prefix.
void remove_leftovers() {
  for (const std::string& key :
       {"HKLM\\" + kUninstallKey, "HKCU\\" + kUninstallKey, std::string("HKCR\\.tvprova"),
        std::string("HKCR\\.tvaltro"), "HKCR\\" + kProduct + ".tvprova",
        "HKCR\\" + kProduct + ".tvaltro", std::string("HKCR\\tavro-prova"),
        std::string("HKCU\\SOFTWARE\\Classes\\tavro-prova")}) {
    run_system(L"reg.exe", L"delete \"" + wide(key) + L"\" /f");
  }
  run_system(L"reg.exe", L"delete HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run /v " +
                             wide(kProduct) + L" /f");
}

class WindowsInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    remove_leftovers();
    root = scratch("installer " + kWide);
    home = root / "home";
    fs::create_directories(home / "Desktop");
    set_env("USERPROFILE", home);
    set_env("APPDATA", root / path_from_utf8("roaming " + kWide));
    bin = root / "bin";
    stage = root / "stage";
    write_file(stage / "tavroprova.exe", "MZ the product's program");
    write_file(
        stage / path_from_utf8("documenti " + kWide) / path_from_utf8("leggimi " + kWide + ".txt"),
        "Benvenuto");
    const fs::path payload = bin / "resources" / "payload.tar.zst";
    fs::create_directories(payload.parent_path());
    auto packed = workspace::pack_directory_to_tar_zst(stage, payload, 3);
    ASSERT_TRUE(packed) << packed.error();
    write_file(bin / "resources" / "theme.json", R"({
      "productId": "tavroprova", "productName": "Tavro Prova )" +
                                                     kWide + R"(", "productTagline": "Prova",
      "identifier": "com.quenmar.prova", "version": "3.0.0",
      "installDir": {"windows": "Tavro Prova", "macos": "Tavro Prova", "linux": "tavro-prova"},
      "fileAssociations": [{"ext": "tvprova", "mimeType": "application/x-tvprova", "description": "Prova"},
                           {"ext": "tvaltro", "mimeType": "application/x-tvaltro", "description": "Altro"}],
      "customFields": [{"key": "apiKey", "label": "Chiave", "fieldType": "password"}],
      "deepLink": "tavro-prova://",
      "payload": {"sha256": ")" + packed->sha256 + R"("}
    })");
    write_file(bin / "quenmar-installer.exe", "INSTALLER PROGRAM BYTES");
    install_dir = root / path_from_utf8("Programmi " + kWide) / "Tavro Prova";
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root, home, bin, stage, install_dir;
};

TEST_F(WindowsInstaller, InstallsRegistersAndUninstallsLeavingTheRegistryAsItFoundIt) {
  // Another program owns one of the extensions before us.
  ASSERT_EQ(run_system(L"reg.exe", L"add HKCR\\.tvaltro /ve /d Other.Handler /f"), 0u);
  const auto before = registry_state(root);
  ASSERT_NE(before.at("HKCR\\.tvaltro"), "");
  ASSERT_EQ(before.at("HKCR\\.tvprova"), "");

  const auto app = app_at(bin / "quenmar-installer.exe");
  json::Value config(json::Object{});
  config["installPath"] = utf8_from_path(install_dir);
  config["desktopShortcut"] = true;
  config["startMenuEntry"] = true;
  config["autoStart"] = true;
  config["customFieldValues"] = json::Value(json::Object{});
  config["customFieldValues"]["apiKey"] = "s3gr" + kWide;
  json::Value args(json::Object{});
  args["config"] = config;
  auto installed = call(app, "start_install", json::to_string(args));
  ASSERT_TRUE(installed) << installed.error();

  // The payload's files under their own names.
  EXPECT_EQ(read_file(install_dir / path_from_utf8("documenti " + kWide) /
                      path_from_utf8("leggimi " + kWide + ".txt")),
            "Benvenuto");
  const std::string exe = utf8_from_path(install_dir / "tavroprova.exe");
  const std::string uninstaller = utf8_from_path(install_dir / "uninstall.exe");

  // The uninstall entry, under the machine root or the user's.
  auto machine = reg_values(reg_export("HKLM\\" + kUninstallKey, root));
  auto user = reg_values(reg_export("HKCU\\" + kUninstallKey, root));
  const bool in_machine = !machine.empty();
  auto& entry = in_machine ? machine : user;
  const std::string key =
      std::string(in_machine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") + kUninstallKey;
  EXPECT_EQ(entry[key + " \"DisplayName\""], reg_sz("Tavro Prova " + kWide));
  EXPECT_EQ(entry[key + " \"UninstallString\""], reg_sz("\"" + uninstaller + "\" --uninstall"));
  EXPECT_EQ(entry[key + " \"InstallLocation\""], reg_sz(utf8_from_path(install_dir)));
  EXPECT_EQ(entry[key + " \"DisplayIcon\""], reg_sz(uninstaller));
  EXPECT_EQ(entry[key + " \"Publisher\""], reg_sz("Quenmar"));
  EXPECT_EQ(entry[key + " \"DisplayVersion\""], reg_sz("3.0.0"));
  // Measured when the entry was written, before the metadata files beside it.
  uint64_t measured = installer::dir_size(install_dir);
  for (std::string_view later : {installer::kMetaFileName, installer::kInstalledFilesName}) {
    std::error_code ec;
    const uintmax_t bytes = fs::file_size(install_dir / std::string(later), ec);
    if (!ec) measured -= bytes;
  }
  char size[32];
  std::snprintf(size, sizeof size, "dword:%08x", static_cast<unsigned>(measured / 1024));
  EXPECT_EQ(entry[key + " \"EstimatedSize\""], size);
  EXPECT_EQ(entry[key + " \"NoModify\""], "dword:00000001");
  EXPECT_EQ(entry[key + " \"NoRepair\""], "dword:00000001");
  EXPECT_EQ(*installer::read_install_location("tavroprova"), utf8_from_path(install_dir));

  // File associations and the URL protocol, read through the merged classes view.
  const std::string open = reg_sz("\"" + exe + "\" \"%1\"");
  auto prova = reg_values(reg_export("HKCR\\.tvprova", root));
  EXPECT_EQ(prova["HKEY_CLASSES_ROOT\\.tvprova @"], reg_sz(kProduct + ".tvprova"));
  auto command = reg_values(reg_export("HKCR\\" + kProduct + ".tvprova", root));
  EXPECT_EQ(command["HKEY_CLASSES_ROOT\\" + kProduct + ".tvprova\\shell\\open\\command @"], open);
  auto scheme = reg_values(reg_export("HKCR\\tavro-prova", root));
  EXPECT_EQ(scheme["HKEY_CLASSES_ROOT\\tavro-prova @"], reg_sz("URL:tavro-prova Protocol"));
  EXPECT_EQ(scheme["HKEY_CLASSES_ROOT\\tavro-prova \"URL Protocol\""], "\"\"");
  EXPECT_EQ(scheme["HKEY_CLASSES_ROOT\\tavro-prova\\shell\\open\\command @"], open);
  auto run =
      reg_values(reg_export("HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", root));
  EXPECT_EQ(run["HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run \"" +
                kProduct + "\""],
            reg_sz("\"" + exe + "\""));

  // The shortcuts, as the shell reads them.
  const std::string link_name = "Tavro Prova " + kWide + ".lnk";
  const fs::path start_menu = root / path_from_utf8("roaming " + kWide) / "Microsoft" / "Windows" /
                              "Start Menu" / "Programs" / path_from_utf8("Tavro Prova " + kWide);
  for (const fs::path& link :
       {home / "Desktop" / path_from_utf8(link_name), start_menu / path_from_utf8(link_name)}) {
    auto target = resolve_link(link);
    ASSERT_TRUE(target) << utf8_from_path(link);
    EXPECT_EQ(ascii_lower(target->path), ascii_lower(exe));
    EXPECT_EQ(ascii_lower(target->working_dir), ascii_lower(utf8_from_path(install_dir)));
  }

  // The custom field's secret is kept through DPAPI and comes back whole.
  // The user's roaming folder as the shell names it (not APPDATA).
  const fs::path settings =
      *platform::roaming_data_dir() / "Quenmar" / "tavroprova" / "install-config.json";
  auto kept = json::parse(read_file(settings));
  ASSERT_TRUE(kept) << read_file(settings);
  const std::string stored = *kept->get("apiKey")->if_string();
  EXPECT_TRUE(stored.starts_with(platform::kProtectedSecretPrefix)) << stored;
  EXPECT_EQ(platform::unprotect_user_secret(stored).value_or("?"), "s3gr" + kWide);

  // The copy in the install folder uninstalls; its last deletions are left to
  // the cleanup script, which cmd.exe runs after this process lets go.
  const auto copy = app_at(install_dir / "uninstall.exe");
  auto removed = call(copy, "start_uninstall", R"({"removeUserData":true})");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(home / "Desktop" / path_from_utf8(link_name)));
  EXPECT_FALSE(fs::exists(start_menu));
  EXPECT_FALSE(fs::exists(settings.parent_path()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fs::exists(install_dir) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string left;
  std::error_code walk_ec;
  for (auto it = fs::recursive_directory_iterator(install_dir, walk_ec);
       !walk_ec && it != fs::recursive_directory_iterator(); it.increment(walk_ec)) {
    left += " " + utf8_from_path(it->path().lexically_relative(install_dir));
  }
  EXPECT_FALSE(fs::exists(install_dir))
      << "the cleanup script left the install folder, holding:" << left;

  // Every key and value as before, the other program's extension included.
  const auto after = registry_state(root);
  for (const auto& [key, text] : before) EXPECT_EQ(after.at(key), text) << key;
  run_system(L"reg.exe", L"delete HKCR\\.tvaltro /f");
}

TEST(WindowsSecrets, DpapiGivesBackOnlyWhatItProtected) {
  const std::string secret = "chiave " + kWide;
  auto stored = platform::protect_user_secret(secret);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(stored->starts_with(platform::kProtectedSecretPrefix));
  EXPECT_EQ(stored->find("chiave"), std::string::npos);
  EXPECT_EQ(platform::unprotect_user_secret(*stored).value_or("?"), secret);
  // Plain text passes through; a damaged blob is refused, not misread.
  EXPECT_EQ(platform::unprotect_user_secret("in chiaro").value_or("?"), "in chiaro");
  std::string damaged = *stored;
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(platform::unprotect_user_secret(damaged));
}

// The product's service through the system's own sc.exe, really run: made
// with the program's path in quotation marks as its image path, its start
// type, display name, description and failure actions, then stopped and
// deleted, and gone from the service manager's registry. (Wine's sc.exe
// writes no error codes, so a second creation's "1073" and a missing
// service's "1060" are not there to be read here.)
TEST(WindowsService, InstalledAndRemovedThroughScExe) {
  const std::string name = "TavroProvaSync" + std::to_string(GetCurrentProcessId());
  const std::string key = "HKLM\\System\\CurrentControlSet\\Services\\" + name;
  const fs::path dir = scratch("service");
  installer::ServiceConfig service;
  service.name = name;
  service.displayName = "Tavro Prova \"Sync\" " + kWide;
  service.description = "Sincronizza i documenti \"tutti\"";
  service.startMode = "manual";  // "auto" would start the program
  const fs::path exe = path_from_utf8("C:\\Program Files\\Tavro Prova\\tavro sync.exe");
  auto integration = installer::make_windows_integration();
  auto installed = integration->install_service(service, exe);
  ASSERT_TRUE(installed) << installed.error();

  auto value = [&](const std::map<std::string, std::string>& values, const std::string& field) {
    for (const auto& [where, text] : values)
      if (where.ends_with(" \"" + field + "\"")) return text;
    return std::string("<absent>");
  };
  const auto values = reg_values(reg_export(key, dir));
  EXPECT_EQ(value(values, "ImagePath"),
            reg_sz("\"C:\\Program Files\\Tavro Prova\\tavro sync.exe\""));
  EXPECT_EQ(value(values, "Start"), "dword:00000003");
  EXPECT_EQ(value(values, "DisplayName"), reg_sz(service.displayName));
  EXPECT_EQ(value(values, "Description"), reg_sz(service.description));

  auto removed = integration->remove_service(name);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(reg_export(key, dir), "");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A save's temporary file is made with CREATE_NEW: a file already at the
// chosen name (one planted there, say) makes the save fail and stays as it
// was; with the name free the file is replaced whole, and saves of a name
// outside the ANSI code page leave nothing beside it.
TEST(WindowsFiles, SavesMakeTheirTemporaryFileAnew) {
  const fs::path dir = scratch("saves");
  const fs::path target = dir / path_from_utf8("documento " + kWide + ".docx");
  write_file(target, "vecchio");
  const fs::path temp = dir / ".tavro-save-1.00112233445566778899aabbccddeeff-planted";
  write_file(temp, "piantato");
  auto refused = platform::replace_file_via(target, temp, "nuovo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::kExists) << refused.error();
  EXPECT_EQ(read_file(target), "vecchio");
  EXPECT_EQ(read_file(temp), "piantato");
  fs::remove(temp);
  for (int i = 0; i < 3; ++i) {
    auto saved = platform::replace_file_contents(target, "nuovo " + std::to_string(i));
    ASSERT_TRUE(saved) << saved.error();
  }
  EXPECT_EQ(read_file(target), "nuovo 2");
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{target});
  fs::remove_all(dir);
}

// The tool server takes UTF-8 paths and reaches the files they name.
TEST(WindowsPaths, ToolServerWritesAndReadsNonAsciiPaths) {
  const fs::path dir = scratch("mcp " + kWide);
  const std::string docx = utf8_from_path(dir / path_from_utf8("cartella " + kWide) /
                                          path_from_utf8("nota " + kWide + ".docx"));
  json::Value args(json::Object{});
  args["path"] = docx;
  args["title"] = "Nota " + kWide;
  args["paragraphs"] = json::Value(json::Array{});
  args["paragraphs"].push_back("Testo " + kWide);
  auto written = mcp::execute_mcp_tool("tavro_write_create_or_update", args);
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(fs::is_regular_file(path_from_utf8(docx)));
  json::Value read_args(json::Object{});
  read_args["path"] = docx;
  auto read = mcp::execute_mcp_tool("tavro_write_read", read_args);
  ASSERT_TRUE(read) << read.error();
  EXPECT_NE(json::to_string(*read).find("Testo " + kWide), std::string::npos)
      << json::to_string(*read);
  json::Value pdf_args(json::Object{});
  pdf_args["path"] = docx;
  auto pdf = mcp::execute_mcp_tool("tavro_export_pdf", pdf_args);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_TRUE(fs::is_regular_file(dir / path_from_utf8("cartella " + kWide) /
                                  path_from_utf8("nota " + kWide + ".pdf")));
  fs::remove_all(dir);
}

// The payload packer takes its folders as UTF-8 and stores the names as such.
TEST(WindowsPaths, PackedPayloadKeepsNonAsciiNames) {
  const fs::path dir = scratch("pack " + kWide);
  write_file(dir / "stage" / path_from_utf8("file " + kWide + ".txt"), "x");
  auto packed = workspace::pack_directory_to_tar_zst(
      dir / "stage", dir / path_from_utf8("out " + kWide + ".tar.zst"), 3);
  ASSERT_TRUE(packed) << packed.error();
  installer::InstallerApp app;
  app.emit = [](std::string_view, std::string_view) {};
  std::vector<std::string> placed;
  ASSERT_TRUE(installer::extract_payload(app, dir / path_from_utf8("out " + kWide + ".tar.zst"),
                                         dir / "x", std::nullopt, &placed));
  EXPECT_EQ(placed, std::vector<std::string>{"file " + kWide + ".txt"});
  EXPECT_EQ(read_file(dir / "x" / path_from_utf8("file " + kWide + ".txt")), "x");
  fs::remove_all(dir);
}

// A link in the workspace that leads out of it (a junction or a symbolic
// link, which Windows shows as reparse points) is neither listed nor read.
TEST(WindowsPaths, LinksOutOfTheWorkspaceAreNeitherListedNorRead) {
  const fs::path dir = scratch("links");
  write_file(dir / "outside" / "sentinel.docx", "SENTINELLA");
  write_file(dir / "data" / "workspace_files" / "inside.docx", "dentro");
  const fs::path workspace = dir / "data" / "workspace_files";
  if (test_support::make_link(dir / "outside" / "sentinel.docx", workspace / "out.docx") ||
      test_support::make_link(dir / "outside", workspace / "dirlink.docx")) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    GTEST_SKIP() << "no link can be made here (Wine makes none)";
  }
  ASSERT_TRUE(test_support::is_link(workspace / "out.docx"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"TAVRO_DATA_DIR", (dir / "data").c_str()));
  auto listed = workspace::list_workspace_files();
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& entry : *listed) names.push_back(entry.filename);
  EXPECT_EQ(names, std::vector<std::string>{"inside.docx"});
  EXPECT_EQ(workspace::read_file_from_workspace("inside.docx").value_or("?"), "dentro");
  for (const char* name : {"out.docx", "dirlink.docx"}) {
    auto read = workspace::read_file_from_workspace(name);
    EXPECT_FALSE(read) << name << ": " << read.value_or("");
  }
  auto out = workspace::read_file_from_workspace("out.docx");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Failed reading out.docx: " +
                             std::make_error_code(std::errc::permission_denied).message());
  SetEnvironmentVariableW(L"TAVRO_DATA_DIR", nullptr);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavro
