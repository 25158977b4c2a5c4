// The installer's records and their JSON forms: the product description
// (theme.json), the user's choices, the update manifest, the installed
// product's metadata and the progress payload. Readers accept keys in any
// order, skip unknown keys, refuse a key given twice or a value of the wrong
// type; writers emit every key in declaration order, absent values as null.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "core/util/result.h"

namespace tavro::installer {

struct InstallDirConfig {
  std::string windows;
  std::string macos;
  std::string linux;
};

struct OptionEntry {
  std::string key;
  std::string label;
  bool defaultValue = false;
  std::optional<std::string> description;
};

struct InstallOptions {
  bool desktopShortcut = true;
  bool startMenuEntry = true;
  bool autoStart = false;
  std::vector<OptionEntry> extra;
};

struct FileAssociation {
  std::string ext;
  std::string mimeType;
  std::string description;
  std::optional<std::string> icon;
};

struct SidecarConfig {
  std::string name;
  bool asService = false;
  std::vector<std::string> args;
};

struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::string description;
  std::string startMode = "auto";
};

struct CustomField {
  std::string key;
  std::string label;
  std::string fieldType;
  std::optional<std::string> defaultValue;
  std::vector<std::string> options;
};

struct UpdaterConfig {
  std::string endpoint;
  std::string checkInterval = "6h";
  std::string mode = "silent";
};

struct LegalConfig {
  std::optional<std::string> eula;
  std::optional<std::string> privacy;
};

struct PayloadConfig {
  std::optional<std::string> estimatedSize;
  std::optional<std::string> sha256;
};

struct ProductTheme {
  std::string productId;
  std::string productName;
  std::string productTagline;
  std::string identifier;
  std::string version;
  std::optional<std::string> icon;
  InstallDirConfig installDir;
  InstallOptions options;
  std::vector<FileAssociation> fileAssociations;
  std::vector<SidecarConfig> sidecars;
  std::optional<ServiceConfig> systemService;
  std::vector<CustomField> customFields;
  std::optional<std::string> deepLink;
  std::optional<UpdaterConfig> updater;
  std::optional<LegalConfig> legal;
  std::optional<PayloadConfig> payload;
  std::optional<std::string> mainExe;
};

struct InstallConfig {
  std::string installPath;
  bool desktopShortcut = true;
  bool startMenuEntry = true;
  bool autoStart = false;
  std::map<std::string, std::string> customFieldValues;
};

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string downloadUrl;
  std::string signature;
  uint64_t size = 0;
  bool mandatory = false;
};

struct InstalledProductMeta {
  std::string productId;
  std::string productName;
  std::string version;
  std::string identifier;
  std::string installPath;
  std::string installedAt;
  std::string installerVersion;
  std::vector<std::string> sidecars;
  std::vector<std::string> fileAssociations;
  bool desktopShortcut = false;
  bool startMenuEntry = false;
  bool autoStart = false;
};

struct InstallDefaults {
  std::string installPath;
  uint64_t availableSpaceMb = 0;
  std::string os;
  std::string arch;
};

struct ProgressPayload {
  uint8_t percent = 0;
  std::optional<std::string> currentFile;
  std::optional<std::string> detail;
};

// --- JSON descriptions ----------------------------------------------------------

using json::Presence;

constexpr auto json_record(std::type_identity<InstallDirConfig>) {
  using R = InstallDirConfig;
  return json::record<R>("InstallDirConfig", json::field("windows", &R::windows),
                         json::field("macos", &R::macos), json::field("linux", &R::linux));
}
constexpr auto json_record(std::type_identity<OptionEntry>) {
  using R = OptionEntry;
  return json::record<R>("OptionEntry", json::field("key", &R::key),
                         json::field("label", &R::label),
                         json::field("defaultValue", &R::defaultValue, Presence::kDefault),
                         json::field("description", &R::description));
}
constexpr auto json_record(std::type_identity<InstallOptions>) {
  using R = InstallOptions;
  return json::record<R>("InstallOptions",
                         json::field("desktopShortcut", &R::desktopShortcut, Presence::kDefault),
                         json::field("startMenuEntry", &R::startMenuEntry, Presence::kDefault),
                         json::field("autoStart", &R::autoStart, Presence::kDefault),
                         json::field("extra", &R::extra, Presence::kDefault));
}
constexpr auto json_record(std::type_identity<FileAssociation>) {
  using R = FileAssociation;
  return json::record<R>(
      "FileAssociation", json::field("ext", &R::ext), json::field("mimeType", &R::mimeType),
      json::field("description", &R::description), json::field("icon", &R::icon));
}
constexpr auto json_record(std::type_identity<SidecarConfig>) {
  using R = SidecarConfig;
  return json::record<R>("SidecarConfig", json::field("name", &R::name),
                         json::field("asService", &R::asService, Presence::kDefault),
                         json::field("args", &R::args, Presence::kDefault));
}
constexpr auto json_record(std::type_identity<ServiceConfig>) {
  using R = ServiceConfig;
  return json::record<R>("ServiceConfig", json::field("name", &R::name),
                         json::field("displayName", &R::displayName),
                         json::field("description", &R::description),
                         json::field("startMode", &R::startMode, Presence::kDefault));
}
constexpr auto json_record(std::type_identity<CustomField>) {
  using R = CustomField;
  return json::record<R>("CustomField", json::field("key", &R::key),
                         json::field("label", &R::label), json::field("fieldType", &R::fieldType),
                         json::field("defaultValue", &R::defaultValue),
                         json::field("options", &R::options, Presence::kDefault));
}
constexpr auto json_record(std::type_identity<UpdaterConfig>) {
  using R = UpdaterConfig;
  return json::record<R>("UpdaterConfig", json::field("endpoint", &R::endpoint),
                         json::field("checkInterval", &R::checkInterval, Presence::kDefault),
                         json::field("mode", &R::mode, Presence::kDefault));
}
constexpr auto json_record(std::type_identity<LegalConfig>) {
  using R = LegalConfig;
  return json::record<R>("LegalConfig", json::field("eula", &R::eula),
                         json::field("privacy", &R::privacy));
}
constexpr auto json_record(std::type_identity<PayloadConfig>) {
  using R = PayloadConfig;
  return json::record<R>("PayloadConfig", json::field("estimatedSize", &R::estimatedSize),
                         json::field("sha256", &R::sha256));
}
constexpr auto json_record(std::type_identity<ProductTheme>) {
  using R = ProductTheme;
  return json::record<R>("ProductTheme", json::field("productId", &R::productId),
                         json::field("productName", &R::productName),
                         json::field("productTagline", &R::productTagline),
                         json::field("identifier", &R::identifier),
                         json::field("version", &R::version), json::field("icon", &R::icon),
                         json::field("installDir", &R::installDir),
                         json::field("options", &R::options, Presence::kDefault),
                         json::field("fileAssociations", &R::fileAssociations, Presence::kDefault),
                         json::field("sidecars", &R::sidecars, Presence::kDefault),
                         json::field("systemService", &R::systemService),
                         json::field("customFields", &R::customFields, Presence::kDefault),
                         json::field("deepLink", &R::deepLink), json::field("updater", &R::updater),
                         json::field("legal", &R::legal), json::field("payload", &R::payload),
                         json::field("mainExe", &R::mainExe));
}
constexpr auto json_record(std::type_identity<InstallConfig>) {
  using R = InstallConfig;
  return json::record<R>(
      "InstallConfig", json::field("installPath", &R::installPath),
      json::field("desktopShortcut", &R::desktopShortcut, Presence::kDefault),
      json::field("startMenuEntry", &R::startMenuEntry, Presence::kDefault),
      json::field("autoStart", &R::autoStart, Presence::kDefault),
      json::field("customFieldValues", &R::customFieldValues, Presence::kDefault));
}
constexpr auto json_record(std::type_identity<UpdateInfo>) {
  using R = UpdateInfo;
  return json::record<R>("UpdateInfo", json::field("version", &R::version),
                         json::field("notes", &R::notes, Presence::kDefault),
                         json::field("downloadUrl", &R::downloadUrl),
                         json::field("signature", &R::signature),
                         json::field("size", &R::size, Presence::kDefault),
                         json::field("mandatory", &R::mandatory, Presence::kDefault));
}
constexpr auto json_record(std::type_identity<InstalledProductMeta>) {
  using R = InstalledProductMeta;
  return json::record<R>(
      "InstalledProductMeta", json::field("productId", &R::productId),
      json::field("productName", &R::productName), json::field("version", &R::version),
      json::field("identifier", &R::identifier), json::field("installPath", &R::installPath),
      json::field("installedAt", &R::installedAt),
      json::field("installerVersion", &R::installerVersion),
      json::field("sidecars", &R::sidecars, Presence::kDefault),
      json::field("fileAssociations", &R::fileAssociations, Presence::kDefault),
      json::field("desktopShortcut", &R::desktopShortcut, Presence::kDefault),
      json::field("startMenuEntry", &R::startMenuEntry, Presence::kDefault),
      json::field("autoStart", &R::autoStart, Presence::kDefault));
}
constexpr auto json_record(std::type_identity<InstallDefaults>) {
  using R = InstallDefaults;
  return json::record<R>("InstallDefaults", json::field("installPath", &R::installPath),
                         json::field("availableSpaceMb", &R::availableSpaceMb),
                         json::field("os", &R::os), json::field("arch", &R::arch));
}
constexpr auto json_record(std::type_identity<ProgressPayload>) {
  using R = ProgressPayload;
  return json::record<R>("ProgressPayload", json::field("percent", &R::percent),
                         json::field("currentFile", &R::currentFile),
                         json::field("detail", &R::detail));
}

// Reading from JSON text: the whole text is one record, white space around it.
template <class T>
Result<T> read_record(std::string_view text) {
  return json::from_json<T>(text);
}
// Reading from an already parsed value (a command argument).
template <class T>
Result<T> read_record_value(const json::Value& value) {
  return json::from_json<T>(json::to_string(value));
}
// Compact, every key in declaration order: command replies and events.
template <class T>
std::string write_record(const T& record) {
  return json::to_ordered_json(record);
}
// Two-space indented, declaration order: .quenmar-meta.json.
std::string write_meta_file_text(const InstalledProductMeta& meta);
// install-config.json: the custom-field values, two-space indented.
std::string write_custom_fields_text(const std::map<std::string, std::string>& values);

// RFC 3339 in UTC with "+00:00", the fraction only when not zero (3, 6 or 9
// digits), from nanoseconds since the Unix epoch.
std::string rfc3339_utc(int64_t unix_nanos);

inline constexpr std::string_view kInstallerVersion = "0.1.0";

}  // namespace tavro::installer
