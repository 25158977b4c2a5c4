// The request records of the document service and their JSON forms. Every
// POST route that takes parameters reads its body into one of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/calc/calc.h"
#include "core/util/json_bind.h"
#include "core/workbook/model.h"
#include "core/workspace/workspace.h"

namespace tavro::server {

using json::Presence;

// The Base64 text is a view of the request body, which must outlive it.
struct BinaryImportRequest {
  std::string filename;
  json::BorrowedText base64;
};
constexpr auto json_record(std::type_identity<BinaryImportRequest>) {
  using R = BinaryImportRequest;
  return json::record<R>("BinaryImportRequest", json::field("filename", &R::filename),
                         json::field("base64", &R::base64));
}

struct WorkspaceOpenRequest {
  std::string filename;
};
constexpr auto json_record(std::type_identity<WorkspaceOpenRequest>) {
  using R = WorkspaceOpenRequest;
  return json::record<R>("WorkspaceOpenRequest", json::field("filename", &R::filename));
}

// The verify-vault body: a report wrapped as `vault`.
struct VaultVerifyWrapper {
  workspace::VaultSnapshotReport vault;
};
constexpr auto json_record(std::type_identity<VaultVerifyWrapper>) {
  using R = VaultVerifyWrapper;
  return json::record<R>("VaultVerifyWrapper", json::field("vault", &R::vault));
}

struct PatchEntryRequest {
  std::string filename;
  std::string entry_path;
  std::string new_xml;
};
constexpr auto json_record(std::type_identity<PatchEntryRequest>) {
  using R = PatchEntryRequest;
  return json::record<R>("PatchEntryRequest", json::field("filename", &R::filename),
                         json::field("entry_path", &R::entry_path),
                         json::field("new_xml", &R::new_xml));
}

// The workbook and its commands stay plain JSON values here until the
// workbook model and the batch commands exist to read them.
struct XlsxBatchRequest {
  workbook::XlsxWorkbook workbook;
  std::vector<calc::XlsxBatchCommand> commands;
};
constexpr auto json_record(std::type_identity<XlsxBatchRequest>) {
  using R = XlsxBatchRequest;
  return json::record<R>("XlsxBatchRequest", json::field("workbook", &R::workbook),
                         json::field("commands", &R::commands));
}

// Optional members at the end are defaulted, so a short array may leave them out.
struct OsDirtyStateRequest {
  bool dirty = false;
  std::optional<uint64_t> dirty_count;
};
constexpr auto json_record(std::type_identity<OsDirtyStateRequest>) {
  using R = OsDirtyStateRequest;
  return json::record<R>("OsDirtyStateRequest", json::field("dirty", &R::dirty),
                         json::field("dirty_count", &R::dirty_count, Presence::kDefault));
}

struct OsPickOpenRequest {
  std::optional<std::string> filter_kind;
};
constexpr auto json_record(std::type_identity<OsPickOpenRequest>) {
  using R = OsPickOpenRequest;
  return json::record<R>("OsPickOpenRequest",
                         json::field("filter_kind", &R::filter_kind, Presence::kDefault));
}

struct OsPickSaveRequest {
  std::string default_filename;
  std::string base64;
};
constexpr auto json_record(std::type_identity<OsPickSaveRequest>) {
  using R = OsPickSaveRequest;
  return json::record<R>("OsPickSaveRequest", json::field("default_filename", &R::default_filename),
                         json::field("base64", &R::base64));
}

struct OsSavePathRequest {
  std::string path;
  std::string base64;
};
constexpr auto json_record(std::type_identity<OsSavePathRequest>) {
  using R = OsSavePathRequest;
  return json::record<R>("OsSavePathRequest", json::field("path", &R::path),
                         json::field("base64", &R::base64));
}

struct OsOpenPathRequest {
  std::string path;
};
constexpr auto json_record(std::type_identity<OsOpenPathRequest>) {
  using R = OsOpenPathRequest;
  return json::record<R>("OsOpenPathRequest", json::field("path", &R::path));
}

struct RecentDiskFileEntry {
  std::string path;
  std::string filename;
  std::string kind;
  uint64_t size_bytes = 0;
  uint64_t last_opened_epoch_secs = 0;
  bool exists = false;
};
constexpr auto json_record(std::type_identity<RecentDiskFileEntry>) {
  using R = RecentDiskFileEntry;
  return json::record<R>("RecentDiskFileEntry", json::field("path", &R::path),
                         json::field("filename", &R::filename), json::field("kind", &R::kind),
                         json::field("size_bytes", &R::size_bytes),
                         json::field("last_opened_epoch_secs", &R::last_opened_epoch_secs),
                         json::field("exists", &R::exists, Presence::kDefault));
}

// The status reply; `compiler` names the toolchain that built the program.
struct EngineStatus {
  bool online = true;
  std::string engine;
  std::string compiler;
  std::vector<std::string> specs;
};
constexpr auto json_record(std::type_identity<EngineStatus>) {
  using R = EngineStatus;
  return json::record<R>("EngineStatus", json::field("online", &R::online),
                         json::field("engine", &R::engine), json::field("compiler", &R::compiler),
                         json::field("specs", &R::specs));
}

}  // namespace tavro::server
