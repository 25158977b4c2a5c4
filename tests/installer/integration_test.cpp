// The registry and shell half of the installer on its own, over the recorded
// platform: what an operation registers for the names a product description
// may write, and what its failures name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/util/path_text.h"
#include "installer/integration.h"
#include "platform/system.h"
#include "test_support.h"

namespace tavro::installer {
namespace {

using namespace test;
using platform::RegistryRoot;

class RecordedIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp_dir("integration");
    setenv("TAVRO_PLATFORM_RECORD_DIR", (root / "record").c_str(), 1);
    setenv("USERPROFILE", (root / "home").c_str(), 1);
    setenv("APPDATA", (root / "appdata").c_str(), 1);
    write_file(root / "app" / "prova.exe", "MZ");
    integration = make_windows_integration();
  }
  void TearDown() override {
    for (const char* name : {"TAVRO_PLATFORM_RECORD_DIR", "USERPROFILE", "APPDATA"}) unsetenv(name);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string default_text(std::string_view key) {
    auto value = platform::registry_read_value(RegistryRoot::kClassesRoot, key, "");
    if (!value) return "<absent>";
    return registry_bytes_text(value->bytes).value_or("<not text>");
  }

  fs::path root;
  std::unique_ptr<PlatformIntegration> integration;
};

// A description may write the extension with its dot or without: the
// extension key and the ProgID carry exactly one.
TEST_F(RecordedIntegration, AnAssociationRegistersItsExtensionWithOneDot) {
  for (const char* written : {".docx", "docx", "..docx"}) {
    SCOPED_TRACE(written);
    ASSERT_TRUE(integration->register_file_association(written, "application/x-prova",
                                                       root / "app" / "prova.exe", "prova"));
    EXPECT_EQ(default_text(".docx"), "Quenmar.prova.docx");
    EXPECT_EQ(default_text("Quenmar.prova.docx\\shell\\open\\command"),
              "\"" + (root / "app" / "prova.exe").string() + "\" \"%1\"");
    EXPECT_FALSE(platform::registry_open_key(RegistryRoot::kClassesRoot, "..docx"));
    EXPECT_FALSE(platform::registry_open_key(RegistryRoot::kClassesRoot, "Quenmar.prova..docx"));
    ASSERT_TRUE(integration->unregister_file_association(written, "prova"));
    EXPECT_FALSE(platform::registry_open_key(RegistryRoot::kClassesRoot, ".docx"));
    EXPECT_FALSE(platform::registry_open_key(RegistryRoot::kClassesRoot, "Quenmar.prova.docx"));
  }
  // Nothing but dots names no extension, and no key of the classes root.
  auto none = integration->register_file_association("..", "a/b", root / "app" / "prova.exe", "p");
  ASSERT_FALSE(none);
  EXPECT_TRUE(integration->unregister_file_association(".", "p"));
}

// A shortcut or a folder that cannot be written names its path.
TEST_F(RecordedIntegration, AShortcutThatCannotBeWrittenNamesItsPath) {
  const fs::path exe = root / "app" / "prova.exe";
  const fs::path desktop = root / "home" / "Desktop";
  auto missing_desktop = integration->create_desktop_shortcut(exe, "Prova", exe);
  ASSERT_FALSE(missing_desktop);
  EXPECT_EQ(missing_desktop.error(),
            "Failed to write .lnk file: " + (desktop / "Prova.lnk").string() +
                ": io: No such file or directory (os error 2)");

  fs::create_directories(desktop);
  auto missing_target =
      integration->create_desktop_shortcut(root / "app" / "altro.exe", "Prova", exe);
  ASSERT_FALSE(missing_target);
  EXPECT_EQ(missing_target.error(),
            "Failed to create ShellLink: " + (root / "app" / "altro.exe").string() +
                ": io: No such file or directory (os error 2)");
  ASSERT_TRUE(integration->create_desktop_shortcut(exe, "Prova", exe));

  // A file where the Start menu's folders go.
  write_file(root / "appdata" / "Microsoft", "not a folder");
  auto blocked = integration->create_start_menu_entry(exe, "Prova", exe);
  ASSERT_FALSE(blocked);
  const fs::path folder =
      root / "appdata" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Prova";
  EXPECT_TRUE(
      blocked.error().starts_with("Failed to create Start Menu folder: " + folder.string() + ": "))
      << blocked.error();
}

}  // namespace
}  // namespace tavro::installer
