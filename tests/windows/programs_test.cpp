// The three Windows programs as files and as processes, under Wine: the
// subsystem their PE header names, their version blocks, manifests and icon
// groups read back through the system, and the desktop program and the
// installer started on a machine without the WebView2 runtime.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/util/path_text.h"
#include "platform/platform.h"
#include "platform/webview.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte at its offset, which the header parsing in subsystem() relies on. A
// file that can't be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An unset variable gives an empty path, so the caller's is_regular_file assertion fails instead
// of the program being skipped.
fs::path program(const char* variable) {
  auto value = platform::env(variable);
  return value ? path_from_utf8(*value) : fs::path();
}

// Little-endian read of up to 4 bytes, from the highest byte down: 80 00 00 00 gives 0x80. at()
// throws past the end of the data, so a truncated file can't be read out of bounds.
uint32_t le(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
  return value;
}

// The optional header's Subsystem field: 2 graphical, 3 console.
int subsystem(const fs::path& file) {
  const std::string bytes = read_file(file);
  // The DOS header is 0x40 bytes long and its last four, at 0x3C, hold the offset of the PE
  // signature, so this size check covers the read below.
  if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return -1;
  const size_t pe = le(bytes, 0x3C, 4);
  // The explicit length keeps the two NUL bytes; built from the bare literal, the string would end
  // after "PE".
  if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return -1;
  const size_t optional = pe + 4 + 20;  // past the signature and the file header
  // Offset 68 holds for 32-bit and 64-bit images alike, as their optional headers differ in layout
  // before it but not in length. With the signature at 0x80, the optional header starts at 152 and
  // the field is at 220.
  return static_cast<int>(le(bytes, optional + 68, 2));
}

std::string version_value(const std::vector<char>& block, const std::string& name) {
  void* value = nullptr;
  UINT length = 0;
  // The key joins language 0000 and code page 04b0, hexadecimal for 1200: the same pair the test
  // reads from the Translation entry.
  const std::wstring key = L"\\StringFileInfo\\000004b0\\" + fs::path(name).wstring();
  if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || !value) return "<none>";
  return fs::path(std::wstring(static_cast<wchar_t*>(value))).string();
}

struct Program {
  const char* variable;
  int subsystem;
  const char* company;
  const char* product;
  const char* description;
  int icon_images;  // in the icon group 32512; 0 for at least one
};

const Program kPrograms[] = {
    {"TAVRO_DESKTOP_EXE", IMAGE_SUBSYSTEM_WINDOWS_GUI, "Quenmar S.r.l.", "Tavro", "Tavro", 0},
    {"TAVRO_INSTALLER_EXE", IMAGE_SUBSYSTEM_WINDOWS_GUI, "Quenmar", "Tavro Installer",
     "Tavro Installer", 7},
    {"TAVRO_SERVER_EXE", IMAGE_SUBSYSTEM_WINDOWS_CUI, "Quenmar S.r.l.", "Tavro",
     "Tavro document service", 0},
};

// An ASSERT that fails ends the whole test, leaving later programs unchecked; a failed EXPECT lets
// the remaining checks run.
TEST(WindowsPrograms, HeaderVersionBlockManifestAndIcon) {
  for (const auto& p : kPrograms) {
    SCOPED_TRACE(p.variable);
    const fs::path file = program(p.variable);
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(subsystem(file), p.subsystem);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    EXPECT_EQ(version_value(block, "CompanyName"), p.company);
    EXPECT_EQ(version_value(block, "ProductName"), p.product);
    EXPECT_EQ(version_value(block, "FileDescription"), p.description);
    EXPECT_EQ(version_value(block, "FileVersion"), "3.0.0");
    EXPECT_EQ(version_value(block, "ProductVersion"), "3.0.0");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half packs two numbers, the first in the high word: 3.0 is 0x00030000 here, and the
    // remaining 0.0 is the LS half.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00030000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    struct Translation {
      WORD language, code_page;
    }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(translation->language, 0);
    EXPECT_EQ(translation->code_page, 1200);

    // Mapped as data, the program's code isn't run and its imports aren't loaded; only its
    // resources can be reached.
    HMODULE image = LoadLibraryExW(file.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    // Type 24 is RT_MANIFEST, and id 1 is the one Windows reads when it creates a process from an
    // executable.
    HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    // Resource data carries no terminating NUL, so the length comes from SizeofResource.
    const std::string text(static_cast<const char*>(LockResource(LoadResource(image, manifest))),
                           SizeofResource(image, manifest));
    for (const char* part :
         {R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")", "PerMonitorV2",
          "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<",
          R"(<requestedExecutionLevel level="asInvoker")"}) {
      EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // Type 14 is RT_GROUP_ICON, the directory that lists an icon's images.
    HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));
    ASSERT_NE(group, nullptr);
    // The directory opens with three words: reserved, type and image count, hence index 2.
    const auto* directory = static_cast<const WORD*>(LockResource(LoadResource(image, group)));
    if (p.icon_images) {
      EXPECT_EQ(directory[2], p.icon_images);
    } else {
      EXPECT_GT(directory[2], 0);
    }
    FreeLibrary(image);
  }
}

// Runs a program with the given variables added; its exit code and what it
// wrote to standard error.
struct Outcome {
  // Stays at this value when the process can't be started or is ended after the timeout.
  DWORD exit_code = 0xFFFFFFFF;
  std::string error;
};

Outcome run(const fs::path& file, const std::vector<std::pair<std::wstring, std::wstring>>& vars,
            const fs::path& dir) {
  Outcome outcome;
  // The child gets a null environment block and so inherits this process's variables; they have to
  // be set before CreateProcessW.
  for (const auto& [name, value] : vars) SetEnvironmentVariableW(name.c_str(), value.c_str());
  // The handle must be inheritable, or the child couldn't write to it even with handle inheritance
  // turned on in CreateProcessW.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const fs::path error_file = dir / "stderr.txt";
  // CREATE_ALWAYS empties the file, so a second run in the same folder doesn't see the first one's
  // output. Shared reading lets read_file open it while another process still holds the handle.
  HANDLE error = CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = error;
  startup.hStdOutput = error;
  startup.hStdInput = nullptr;
  // Quotation marks keep a path with spaces as one argument, and the string is a writable local
  // because CreateProcessW may modify the command line.
  std::wstring line = L"\"" + file.wstring() + L"\"";
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      dir.c_str(), &startup, &info);
  // The child already has its own copy by now; clearing before the check below covers a failed
  // start too.
  for (const auto& [name, value] : vars) SetEnvironmentVariableW(name.c_str(), nullptr);
  if (!started) {
    CloseHandle(error);
    return outcome;
  }
  CloseHandle(error);
  // Two minutes at most, so a program that hangs fails the test instead of blocking it.
  if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(info.hProcess, &outcome.exit_code);
  } else {
    TerminateProcess(info.hProcess, 1);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  outcome.error = read_file(error_file);
  return outcome;
}

// No runtime under Wine: each program says so on standard error and in a
// message box (the scripted stand-in of the dialogs records it, so nothing
// waits for a click), and ends with its own exit code, before the desktop
// program has started its service or written anything.
TEST(WindowsPrograms, WithoutTheWebViewRuntimeTheProgramsSaySoAndEnd) {
  const fs::path dir =
      fs::temp_directory_path() / ("tavro-no-runtime-" + std::to_string(GetCurrentProcessId()) +
                                   "-" + std::to_string(GetTickCount64()));
  std::error_code ec;
  fs::create_directories(dir / "data");
  // The temporary stream closes at the end of the statement, so the answer is on disk before a
  // program starts.
  std::ofstream(dir / "answers.txt") << "ok\n";
  for (const auto& [variable, title] :
       {std::pair{"TAVRO_DESKTOP_EXE", "Tavro by Quenmar"},
        std::pair{"TAVRO_INSTALLER_EXE", "Tavro by Quenmar - Installer v3.0.0"}}) {
    SCOPED_TRACE(variable);
    // Without this, the first program's logged message could satisfy the second one's checks. The
    // error code is ignored.
    fs::remove(dir / "dialogs.log", ec);
    const Outcome outcome = run(program(variable),
                                {{L"TAVRO_DIALOG_SCRIPT", (dir / "answers.txt").wstring()},
                                 {L"TAVRO_DIALOG_LOG", (dir / "dialogs.log").wstring()},
                                 {L"TAVRO_DATA_DIR", (dir / "data").wstring()}},
                                dir);
    EXPECT_EQ(outcome.exit_code, static_cast<DWORD>(platform::kWebViewRuntimeMissingExitCode));
    // Standard output goes to the same file, so this also requires that nothing was printed there
    // ahead of the message.
    EXPECT_TRUE(outcome.error.starts_with("WebView2 Runtime non installato: ")) << outcome.error;
    const std::string box = read_file(dir / "dialogs.log");
    EXPECT_NE(box.find(R"("dialog":"message")"), std::string::npos) << box;
    EXPECT_NE(box.find(R"("level":"error")"), std::string::npos) << box;
    EXPECT_NE(box.find(std::string(R"("title":")") + title + "\""), std::string::npos) << box;
    EXPECT_NE(box.find(R"("text":"WebView2 Runtime non installato: )"), std::string::npos) << box;
  }
  // Both programs were given this same folder, so one check after the loop covers the two runs.
  EXPECT_TRUE(fs::is_empty(dir / "data")) << "the service was started";
  // A process that Wine started for the programs (its desktop) may hold
  // their output file a while longer.
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tavro
