/*
 * Compares what the installer builds for Windows (shortcut bytes, registry values, command lines,
 * the cleanup batch file) with expected results spelled out in full, and checks the rules for
 * update URLs and version order. The builders return their result as a value, so the tests inspect
 * it in memory and run none of the commands. The tests share no state and can run in any order.
 * Two small helpers turn spaced hex and ASCII text into the expected bytes.
 */
#include <gtest/gtest.h>

#include "core/util/hex.h"
#include "installer/installer.h"
#include "installer/integration.h"

namespace tavro::installer {
namespace {

// Drops spaces and line breaks so the literals can be grouped by field. The decoded result is used
// without a check, so what remains must be an even number of hex digits.
std::string unhex(std::string text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\n') digits.push_back(c);
  }
  return *hex_decode(digits);
}

// Puts a zero byte after each character, which is little-endian UTF-16 for ASCII input only: "A"
// becomes 41 00. No terminator is added; callers append the zeros where the layout has them.
std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(InstallerBuilders, ShellLinkForAFixedTarget) {
  // Numbers are little-endian, so 0x1234 appears as 34120000. Each item in the ID list opens with
  // its own length: 0x14, 0x19, 0x2C and 0x3E are 20, 25, 44 and 62 bytes, 151 in all, and the
  // two-byte terminator makes the 153 written as 9900. The two closing strings are preceded by
  // their length in characters, 9 for "./app.exe" and 4 for "C:\A", so a changed path needs its
  // counts changed as well.
  const std::string expected =
      // header: size, class, flags 0x99, FILE_ATTRIBUTE_NORMAL, three zero times
      unhex("4C000000 01140200000000 00C0000000000000 46 99000000 80000000") +
      std::string(24, '\0') +
      // size 0x1234, icon 0, SW_SHOWNORMAL, hot key and reserved fields
      unhex("34120000 00000000 01000000 0000 0000 00000000 00000000") +
      // the ID list: 153 bytes of items and its terminator
      unhex("9900") + unhex("1400 1F 50 E04FD020EA3A6910A2D808002B30309D") +
      unhex("1900 2F 433A5C") + std::string(19, '\0') +
      unhex(
          "2C00 31 00 00000000 00000000 1000 4100 1C00 0800 0400EFBE 00000000 00000000 2A00 "
          "00000000") +
      utf16("A") + unhex("0000 1400") + unhex("3E00 32 00 00000000 00000000 2000") +
      std::string("app.exe") + std::string(1, '\0') +
      unhex("2800 0800 0400EFBE 00000000 00000000 2A00 00000000") + utf16("app.exe") +
      unhex("0000 1400") + unhex("0000") + unhex("0900") + utf16("./app.exe") + unhex("0400") +
      utf16("C:\\A");
  // Both sides are turned into hex so that a mismatch prints as readable digits instead of raw
  // bytes.
  EXPECT_EQ(hex_lower(build_shell_link("C:\\A\\app.exe", 0x1234, false)), hex_lower(expected));
  // A folder target: the bare header with only IsUnicode and the directory attribute.
  std::string folder = build_shell_link("C:\\A", 0, true);
  // 76 is 0x4C, the size the header states for itself, so nothing follows it. The eight bytes at
  // offset 20, after the 4-byte size and the 16-byte class, are the flags and the attributes.
  ASSERT_EQ(folder.size(), 76u);
  EXPECT_EQ(hex_lower(folder.substr(20, 8)), "8000000010000000");
  // A name beyond ASCII is stored as UTF-16 in both names with the wide types.
  std::string wide = build_shell_link("D:\\Città\\è.exe", 0, false);
  // The length 2 is passed because a plain C string would end at the zero byte. The items of the
  // ASCII link above carry 31 and 32 where these carry 35 and 36.
  EXPECT_NE(wide.find(std::string("\x35\x00", 2)), std::string::npos);
  EXPECT_NE(wide.find(std::string("\x36\x00", 2)), std::string::npos);
}

TEST(InstallerBuilders, RegistryValueBytes) {
  // Text is stored as UTF-16 with a two-byte zero at the end, which an empty text has as well. "è"
  // takes one unit, e800, and not one per UTF-8 byte.
  EXPECT_EQ(hex_lower(registry_text_bytes("")), "0000");
  EXPECT_EQ(hex_lower(registry_text_bytes("Quenmar")),
            "5100750065006e006d0061007200"
            "0000");
  EXPECT_EQ(hex_lower(registry_text_bytes("è")),
            "e800"
            "0000");
  EXPECT_EQ(hex_lower(registry_dword_bytes(1)), "01000000");
  EXPECT_EQ(hex_lower(registry_dword_bytes(0xFFFFFFFF)), "ffffffff");
  // Reading back drops the terminator, so the text returns as it went in.
  EXPECT_EQ(*registry_bytes_text(registry_text_bytes("C:\\P")), "C:\\P");
  // "%1" has quotes of its own so that a document path with spaces reaches the program as one
  // argument.
  EXPECT_EQ(open_command("C:\\P\\app.exe"), "\"C:\\P\\app.exe\" \"%1\"");
  // Rounds down: 10000 / 1024 is 9.77 and gives 9. The second size would be 4882812500 KiB, more
  // than 32 bits hold, so it is capped at the largest 32-bit value instead of wrapping round.
  EXPECT_EQ(estimated_size_kib(10000), 9u);
  EXPECT_EQ(estimated_size_kib(5'000'000'000'000ull), 4294967295u);
  EXPECT_EQ(uninstall_key("write"),
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenmar.write");
}

TEST(InstallerBuilders, WindowsCommandLines) {
  // Quotes go round an argument that is empty or holds a space or tab; a quote inside is escaped
  // either way. Backslashes are doubled only in front of a quote, including the closing one: two
  // backslashes and a quote become five and a quote, while those in C:\P\x stay single. Without
  // the doubling, the last backslash of "C:\Program Files\" would escape the closing quote.
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "a\\\"b"},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"back\\\\\"q", "back\\\\\\\\\\\"q"},
      {"C:\\no space\\x", "\"C:\\no space\\x\""},
      {"C:\\P\\x", "C:\\P\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_quote_argument(c.arg), c.quoted) << c.arg;

  ServiceConfig service{"TavroSync", "Tavro Sync", "Keeps \"files\" in step", "manual"};
  auto type = service_start_type(service);
  ASSERT_TRUE(type);
  // The program path arrives with quotes of its own, which are escaped so that they survive into
  // the service's settings. sc.exe wants "binPath=" and its value as separate arguments, hence the
  // space after the equals sign. "manual" has become "demand".
  EXPECT_EQ(windows_command_line(
                "C:\\Windows\\System32\\sc.exe",
                sc_create_args("create", service, "\"C:\\Program Files\\T\\t.exe\"", *type)),
            "C:\\Windows\\System32\\sc.exe create TavroSync binPath= "
            "\"\\\"C:\\Program Files\\T\\t.exe\\\"\" start= demand DisplayName= \"Tavro Sync\"");
  EXPECT_EQ(windows_command_line("C:\\Windows\\System32\\sc.exe",
                                 {"description", service.name, service.description}),
            "C:\\Windows\\System32\\sc.exe description TavroSync \"Keeps \\\"files\\\" in step\"");
  // sc.exe counts the reset period in seconds and the delays in milliseconds: a day, and a minute
  // before each of three restarts.
  EXPECT_EQ(windows_command_line("sc.exe", sc_failure_args("S")),
            "sc.exe failure S reset= 86400 actions= restart/60000/restart/60000/restart/60000");
  for (auto [mode, start] : {std::pair{"auto", "auto"},
                             {"automatic", "auto"},
                             {"demand", "demand"},
                             {"disabled", "disabled"}}) {
    service.startMode = mode;
    EXPECT_EQ(*service_start_type(service), start);
  }
  // Modes are matched with their case: "auto" is accepted above, "Auto" is not.
  service.startMode = "Auto";
  EXPECT_EQ(service_start_type(service).error(),
            "Invalid start_mode 'Auto' for service 'TavroSync'");
  // A small code prints in decimal; one in the range of Windows' NTSTATUS values prints in hex,
  // the form they are usually looked up by.
  EXPECT_EQ(exit_status_text(5), "exit code: 5");
  EXPECT_EQ(exit_status_text(0xC0000005), "exit code: 0xc0000005");
}

TEST(InstallerBuilders, CleanupScript) {
  // In a batch file "%" starts a variable, so a literal one is doubled. The ping serves as a pause
  // of about three seconds, giving the uninstaller time to end before its file is deleted. The
  // script deletes itself last, since cmd.exe reads a batch file from disk as it goes. The final
  // argument chooses between rmdir with /s, which takes the contents too, and rmdir without it.
  auto kept_names = cleanup_script("C:\\P\\100% T\\uninstall.exe", "C:\\P\\100% T", true);
  ASSERT_TRUE(kept_names) << kept_names.error();
  EXPECT_EQ(kept_names->text,
            "@echo off\r\n"
            "ping 127.0.0.1 -n 4 > nul\r\n"
            "del /f /q \"C:\\P\\100%% T\\uninstall.exe\"\r\n"
            "rmdir /s /q \"C:\\P\\100%% T\"\r\n"
            "del /f /q \"%~f0\"\r\n");
  EXPECT_TRUE(kept_names->environment.empty());
  // When the folder keeps files the installation did not place, it is only
  // removed once empty.
  EXPECT_EQ(cleanup_script("C:\\A & B\\uninstall.exe", "C:\\A & B", false)->text,
            "@echo off\r\n"
            "ping 127.0.0.1 -n 4 > nul\r\n"
            "del /f /q \"C:\\A & B\\uninstall.exe\"\r\n"
            "rmdir /q \"C:\\A & B\"\r\n"
            "del /f /q \"%~f0\"\r\n");
  // cmd.exe would read "è" and "日本" in the OEM code page and miss the folder:
  // such a path reaches it through the environment, as it is ("%" and all).
  const std::string program =
      "C:\\Programmi \xC3\xA8\\100% \xE6\x97\xA5\xE6\x9C\xAC\\uninstall.exe";
  const std::string folder = "C:\\Programmi \xC3\xA8\\100% \xE6\x97\xA5\xE6\x9C\xAC";
  auto wide_names = cleanup_script(program, folder, true);
  ASSERT_TRUE(wide_names) << wide_names.error();
  EXPECT_EQ(wide_names->text,
            "@echo off\r\n"
            "ping 127.0.0.1 -n 4 > nul\r\n"
            "del /f /q \"%QUENMAR_CLEANUP_PROGRAM%\"\r\n"
            "rmdir /s /q \"%QUENMAR_CLEANUP_FOLDER%\"\r\n"
            "del /f /q \"%~f0\"\r\n");
  // The values keep a single "%": cmd.exe does not expand the text of a variable a second time, so
  // doubling it here would name another folder.
  EXPECT_EQ(wide_names->environment,
            (std::vector<std::pair<std::string, std::string>>{{"QUENMAR_CLEANUP_PROGRAM", program},
                                                              {"QUENMAR_CLEANUP_FOLDER", folder}}));
  // Only the path that needs it.
  auto one = cleanup_script("C:\\P\\uninstall.exe", folder, false);
  ASSERT_TRUE(one);
  EXPECT_TRUE(
      one->text.find(
          "del /f /q \"C:\\P\\uninstall.exe\"\r\nrmdir /q \"%QUENMAR_CLEANUP_FOLDER%\"\r\n") !=
      std::string::npos)
      << one->text;
  EXPECT_EQ(one->environment.size(), 1u);
  // Files the running uninstaller still holds (the web view's loader) go once
  // it has ended, before the folder; a name outside ASCII through its variable.
  auto held = cleanup_script("C:\\P\\uninstall.exe", "C:\\P", false,
                             {"C:\\P\\WebView2Loader.dll", folder + "\\x.dll"});
  ASSERT_TRUE(held) << held.error();
  // The number in a variable's name is the file's place in the list, counted from 1. The first
  // file is plain ASCII and needs no variable, yet the second is still FILE_2.
  EXPECT_EQ(held->text,
            "@echo off\r\n"
            "ping 127.0.0.1 -n 4 > nul\r\n"
            "del /f /q \"C:\\P\\uninstall.exe\"\r\n"
            "del /f /q \"C:\\P\\WebView2Loader.dll\"\r\n"
            "del /f /q \"%QUENMAR_CLEANUP_FILE_2%\"\r\n"
            "rmdir /q \"C:\\P\"\r\n"
            "del /f /q \"%~f0\"\r\n");
  EXPECT_EQ(held->environment, (std::vector<std::pair<std::string, std::string>>{
                                   {"QUENMAR_CLEANUP_FILE_2", folder + "\\x.dll"}}));
  // A quote would end the quoted path early and a line break would end the command, so either is
  // refused in both arguments. The last path is not ASCII and would travel by variable, but is
  // refused just the same.
  for (std::string bad : {"C:\\a\"b", "C:\\a\rb", "C:\\a\nb", "C:\\\xC3\xA8\"b"}) {
    EXPECT_FALSE(cleanup_script(bad, "C:\\a", true));
    EXPECT_FALSE(cleanup_script("C:\\a\\u.exe", bad, true));
  }
}

TEST(InstallerBuilders, UpdateUrlRule) {
  // Plain http is accepted only for the local machine, with or without a port, path, query or
  // fragment. Spaces in front of the URL do no harm.
  for (std::string ok :
       {"https://u.example/x", "  https://u", "http://localhost:8080/m", "http://127.0.0.1/p",
        "http://[::1]:9/x", "http://localhost", "http://localhost?q", "http://127.0.0.1#f"}) {
    EXPECT_TRUE(validate_update_url(ok)) << ok;
  }
  // The host has to match as a whole: a longer name that starts with localhost fails, and so does
  // localhost before an "@", where it is a user name and the host comes after. A port must have
  // digits and nothing else, and the scheme must be in lower case.
  for (std::string bad :
       {"http://example.com/x", "HTTPS://u", "ftp://u", "http://localhost.evil.com/",
        "http://localhost@evil.com/", "http://127.0.0.1:/x", "http://127.0.0.1:80x", ""}) {
    auto result = validate_update_url(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "Insecure update URL rejected (HTTPS required): " + bad);
  }
}

TEST(InstallerBuilders, VersionOrder) {
  // Numeric parts compare as numbers, so alpha.2 comes before alpha.10, and a pre-release comes
  // before its release. Build numbers count as well: 1.2.0+2 ranks above 1.2.0+1, although
  // Semantic Versioning leaves them out of the order.
  struct Case {
    std::string a, b;
    int order;
  } cases[] = {
      {"1.2.0", "1.2.0", 0},
      {"1.2.1", "1.2.0", 1},
      {"1.2.0-rc.1", "1.2.0", -1},
      {"1.3.0-beta.1", "1.2.0", 1},
      {"1.2.0+2", "1.2.0+1", 1},
      {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-1", "1.0.0-a", -1},
      {"10.0.0", "9.9.9", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(*compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
  // Three numbers are required, without a leading "v" or leading zeros, and "-" or "+" must be
  // followed by something.
  for (std::string bad : {"v1.2.0", "1.2", "01.2.3", "1.2.3-", "1.2.3+", "1.2.x"}) {
    EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
  }
}

}  // namespace
}  // namespace tavro::installer
