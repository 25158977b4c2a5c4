/*
 * Checks the JSON form of the installer's records by passing text through read_record and
 * write_record and comparing the outcome with exact expected text. A theme text without optional
 * keys is the base, and a helper splices further members into it, so a case differs from a
 * readable theme by just those members. The install choices, the update manifest, the metadata
 * file and progress events get the same treatment, defaults and refusals included. The tests share
 * constants alone, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "installer/records.h"

namespace tavro::installer {
namespace {

// Holds the required keys alone. It has to end in the closing brace, with nothing after it,
// because with() cuts off the last character to add members.
constexpr std::string_view kMinimalTheme = R"({"productId":"write","productName":"Tavro Write",
  "productTagline":"Documenti","identifier":"com.quenmar.write","version":"3.0.0",
  "installDir":{"windows":"Tavro Write","macos":"Tavro Write","linux":"tavro-write"}})";

// Replaces the final brace with a comma, the extra members and a new brace: "updater":null gives
// ...},"updater":null}. The argument is one or more members without outer braces. Naming a key
// that the base already has produces a duplicate, which one case below uses on purpose.
std::string with(std::string_view extra) {
  std::string text(kMinimalTheme);
  text.pop_back();
  return text + "," + std::string(extra) + "}";
}

TEST(InstallerRecords, MinimalThemeFillsEveryDefaultAndWritesEveryKey) {
  auto theme = read_record<ProductTheme>(kMinimalTheme);
  ASSERT_TRUE(theme) << theme.error();
  // Compared as one exact string, so key order counts, and an absent optional value has to appear
  // as null or [] instead of being left out.
  EXPECT_EQ(
      write_record(*theme),
      R"({"productId":"write","productName":"Tavro Write","productTagline":"Documenti",)"
      R"("identifier":"com.quenmar.write","version":"3.0.0","icon":null,)"
      R"("installDir":{"windows":"Tavro Write","macos":"Tavro Write","linux":"tavro-write"},)"
      R"("options":{"desktopShortcut":true,"startMenuEntry":true,"autoStart":false,"extra":[]},)"
      R"("fileAssociations":[],"sidecars":[],"systemService":null,"customFields":[],"deepLink":null,)"
      R"("updater":null,"legal":null,"payload":null,"mainExe":null})");
  // What get_theme wrote, sent back by the page, reads to the same record.
  auto again = read_record_value<ProductTheme>(*json::parse(write_record(*theme)));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(write_record(*again), write_record(*theme));
}

// An absent key takes its default, but null is accepted just where the field itself may be null:
// "updater":null reads, while "options":null and "fileAssociations":null are refused. Unknown keys
// are dropped, while a repeated key is an error.
TEST(InstallerRecords, ThemeReadingRules) {
  struct Case {
    std::string text;
    bool ok;
    std::string expect;  // a piece of the written form, or of the error
  } cases[] = {
      {with(R"("options":{})"), true,
       R"("desktopShortcut":true,"startMenuEntry":true,"autoStart":false)"},
      {with(R"("options":{"autoStart":true})"), true,
       R"("desktopShortcut":true,"startMenuEntry":true,"autoStart":true)"},
      {with(R"("updater":{"endpoint":"https://u/x"})"), true,
       R"("checkInterval":"6h","mode":"silent")"},
      {with(R"("systemService":{"name":"s","displayName":"S","description":"d"})"), true,
       R"("startMode":"auto")"},
      {with(R"("updater":null)"), true, R"("updater":null)"},
      {with(R"("options":null)"), false, "InstallOptions"},
      {with(R"("fileAssociations":null)"), false, "sequence"},
      {with(R"("updater":{"endpoint":"e","checkInterval":null})"), false, "string"},
      {with(
           R"("extraKey":{"a":[1,2]},"customFields":[{"key":"k","label":"l","fieldType":"text","x":5}])"),
       true,
       R"("customFields":[{"key":"k","label":"l","fieldType":"text","defaultValue":null,"options":[]}])"},
      {with(R"("productId":"write")"), false, "duplicate field `productId`"},
      {with(R"("options":{"desktopShortcut":"true"})"), false, "expected a boolean"},
      {with(R"("fileAssociations":[{"ext":"twd","mimeType":"a/b"}])"), false,
       "missing field `description`"},
      {with(R"("fileAssociations":[{"ext":"twd","mimeType":"a/b","description":"D"}])"), true,
       R"("icon":null)"},
      {"\xEF\xBB\xBF" + std::string(kMinimalTheme), false, "line 1"},
      {"{}", false, "missing field `productId`"},
  };
  for (const auto& c : cases) {
    auto theme = read_record<ProductTheme>(c.text);
    // The success flag is checked first, since the expected piece is looked for in the written
    // record or in the error text depending on it.
    ASSERT_EQ(theme.has_value(), c.ok) << c.text << "\n"
                                       << (theme ? write_record(*theme) : theme.error());
    const std::string seen = theme ? write_record(*theme) : theme.error();
    EXPECT_NE(seen.find(c.expect), std::string::npos) << c.text << "\n" << seen;
  }
}

TEST(InstallerRecords, InstallConfigAndUpdateInfoRules) {
  auto config = read_record<InstallConfig>(R"({"installPath":"C:\\P"})");
  ASSERT_TRUE(config);
  // Both shortcuts default to on here, unlike in the installed metadata further down, where absent
  // flags read as false.
  EXPECT_TRUE(config->desktopShortcut);
  EXPECT_TRUE(config->startMenuEntry);
  EXPECT_FALSE(config->autoStart);
  EXPECT_TRUE(config->customFieldValues.empty());
  // Custom field values must be strings, so the number 1 is refused. The next line shows that the
  // empty installPath is not the cause.
  EXPECT_FALSE(read_record<InstallConfig>(R"({"installPath":"","customFieldValues":{"a":1}})"));
  EXPECT_TRUE(read_record<InstallConfig>(R"({"installPath":"","customFieldValues":{}})"));

  auto info = read_record<UpdateInfo>(
      R"({"version":"1.2.1","downloadUrl":"https://d","signature":"s","pub":"x"})");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(
      write_record(*info),
      R"({"version":"1.2.1","notes":"","downloadUrl":"https://d","signature":"s","size":0,"mandatory":false})");
  // Each member completes a record that has its required keys, so the refusal comes from that
  // member: size takes whole numbers from zero up, and notes takes no null.
  for (std::string_view bad :
       {R"("size":-1)", R"("size":1.5)", R"("size":"10")", R"("notes":null)"}) {
    std::string text =
        R"({"version":"1","downloadUrl":"d","signature":"s",)" + std::string(bad) + "}";
    EXPECT_FALSE(read_record<UpdateInfo>(text)) << text;
  }
  EXPECT_FALSE(read_record<UpdateInfo>(R"({"version":"1","downloadUrl":"d"})"));
}

TEST(InstallerRecords, MetadataFileLayout) {
  // Filled by position, so the order of the struct's fields matters. The last three values are
  // desktopShortcut, startMenuEntry and autoStart.
  InstalledProductMeta meta{"write",
                            "Tavro Write",
                            "3.0.0",
                            "com.quenmar.write",
                            "C:\\P\\Tavro Write",
                            "2026-01-02T03:04:05+00:00",
                            "0.1.0",
                            {},
                            {"twd", "twx"},
                            true,
                            false,
                            false};
  EXPECT_EQ(write_meta_file_text(meta),
            "{\n"
            "  \"productId\": \"write\",\n"
            "  \"productName\": \"Tavro Write\",\n"
            "  \"version\": \"3.0.0\",\n"
            "  \"identifier\": \"com.quenmar.write\",\n"
            "  \"installPath\": \"C:\\\\P\\\\Tavro Write\",\n"
            "  \"installedAt\": \"2026-01-02T03:04:05+00:00\",\n"
            "  \"installerVersion\": \"0.1.0\",\n"
            "  \"sidecars\": [],\n"
            "  \"fileAssociations\": [\n"
            "    \"twd\",\n"
            "    \"twx\"\n"
            "  ],\n"
            "  \"desktopShortcut\": true,\n"
            "  \"startMenuEntry\": false,\n"
            "  \"autoStart\": false\n"
            "}");
  auto read = read_record<InstalledProductMeta>(
      R"({"productId":"a","productName":"b","version":"1.0.0","identifier":"c","installPath":"d",)"
      R"("installedAt":"e","installerVersion":"0.1.0"})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->sidecars.empty());
  EXPECT_FALSE(read->desktopShortcut || read->startMenuEntry || read->autoStart);
  // The same text without installerVersion, which has no default.
  EXPECT_FALSE(read_record<InstalledProductMeta>(
      R"({"productId":"a","productName":"b","version":"1","identifier":"c","installPath":"d","installedAt":"e"})"));
}

TEST(InstallerRecords, ProgressAndTimes) {
  EXPECT_EQ(write_record(ProgressPayload{}), R"({"percent":0,"currentFile":null,"detail":null})");
  EXPECT_EQ(write_record(ProgressPayload{42, "b", "Extracting: a\\b"}),
            R"({"percent":42,"currentFile":"b","detail":"Extracting: a\\b"})");
  // Times are counted in nanoseconds, and the 64-bit type keeps the product below from
  // overflowing.
  constexpr int64_t kSecond = 1'000'000'000;
  const int64_t base = 1767323045 * kSecond;  // 2026-01-02T03:04:05Z
  EXPECT_EQ(rfc3339_utc(base), "2026-01-02T03:04:05+00:00");
  // The fraction is left out when zero, otherwise written with three, six or nine digits, the
  // shortest that loses nothing: 120,500,000 ns needs six and gives .120500.
  EXPECT_EQ(rfc3339_utc(base + 120'000'000), "2026-01-02T03:04:05.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + 120'500'000), "2026-01-02T03:04:05.120500+00:00");
  EXPECT_EQ(rfc3339_utc(base + 120'500'700), "2026-01-02T03:04:05.120500700+00:00");
  std::map<std::string, std::string> fields = {{"apiKey", "x"}, {"server", "y"}};
  EXPECT_EQ(write_custom_fields_text(fields), "{\n  \"apiKey\": \"x\",\n  \"server\": \"y\"\n}");
}

}  // namespace
}  // namespace tavro::installer
