// The vault routes: take a snapshot now, or check a report. Checking never
// writes anything: with no report in the body it checks the newest snapshot
// on disk, and a report whose signature holds is also compared with the
// snapshot folder it names.
#include "core/server/route_handlers.h"

#include <mutex>

#include "core/server/records.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"

namespace tavro::server {

namespace {

struct ReportToCheck {
  workspace::VaultSnapshotReport report;
  std::optional<std::filesystem::path> folder;  // known when it came from disk
};

std::expected<ReportToCheck, Reply> report_from_request(const RouteRequest& request) {
  const std::string_view body = trim_white_space(request.body);
  if (body.empty() || body == "{}") {
    auto stored = workspace::read_latest_vault_manifest();
    if (!stored) return std::unexpected(error_reply(400, stored.error(), request.origin));
    if (!*stored) {
      return std::unexpected(error_reply(
          400, "Nessuno snapshot del vault da verificare: eseguire prima una sincronizzazione",
          request.origin));
    }
    auto report = json::from_json<workspace::VaultSnapshotReport>((*stored)->text);
    if (!report) {
      return std::unexpected(
          error_reply(400, "Invalid vault manifest JSON: " + report.error(), request.origin));
    }
    return ReportToCheck{std::move(*report), (*stored)->folder};
  }
  if (auto wrapped = json::from_json<VaultVerifyWrapper>(body))
    return ReportToCheck{std::move(wrapped->vault), {}};
  auto bare = json::from_json<workspace::VaultSnapshotReport>(body);
  if (!bare) {
    return std::unexpected(
        error_reply(400, "Invalid VaultSnapshotReport payload: " + bare.error(), request.origin));
  }
  return ReportToCheck{std::move(*bare), {}};
}

}  // namespace

Reply sync_vault_route(ServiceState&, const RouteRequest& request) {
  // One snapshot at a time: two at once would both sign and race over a
  // damaged key file that one of them sets aside.
  static std::mutex syncing;
  std::unique_lock lock(syncing);
  auto report = workspace::sync_workspace_to_vault();
  lock.unlock();
  if (!report) return error_reply(500, report.error(), request.origin);
  json::Value reply;
  reply["vault"] = json::to_value(*report);
  return ok_reply(std::move(reply), request);
}

Reply verify_vault_route(ServiceState&, const RouteRequest& request) {
  auto found = report_from_request(request);
  if (!found) return std::move(found.error());
  const auto& report = found->report;
  json::Value reply;
  reply["merkle_root_sha256"] = report.merkle_root_sha256;
  auto verdict = workspace::check_vault_report_signature(report);
  if (!verdict) {
    reply["reason"] = verdict.error();
    reply["signature_valid"] = false;
    return ok_reply(std::move(reply), request);
  }
  bool valid = verdict->valid;
  // Every negative verdict says why.
  if (!valid) reply["reason"] = verdict->reason;
  if (valid) {
    // A good signature vouches for the report; the copies must still be the
    // ones it describes.
    auto folder =
        found->folder ? found->folder : workspace::vault_snapshot_folder(report.snapshot_id);
    auto checked = folder ? workspace::check_vault_snapshot_folder(report, *folder)
                          : Status(fail("Snapshot non trovato nel vault: " + report.snapshot_id));
    if (!checked) {
      valid = false;
      reply["reason"] = checked.error();
    }
  }
  reply["ed25519_public_key_hex"] = report.ed25519_public_key_hex;
  reply["signature_algorithm"] = "Ed25519";
  // The text the verdict was computed over, not whatever the report carried.
  reply["signature_payload"] = workspace::vault_signed_text(report);
  reply["signature_valid"] = valid;
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
