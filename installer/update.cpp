// Updates: the manifest check and the signed download, over libcurl. An
// update archive is applied only when its Ed25519 signature over the
// archive's digest and the offered version verifies with the build's key.
#include "installer/installer.h"

#include <curl/curl.h>
#include <sodium.h>

#include <charconv>
#include <mutex>
#include <set>
#include <system_error>

#include "core/util/path_text.h"
#include "core/util/base64.h"
#include "core/util/sha256.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace tavro::installer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUserAgent = "quenmar-installer/1.0";
constexpr std::string_view kSignedDomain = "quenmar-update-v1";
constexpr ProgressSpan kUpdateUnpackSpan{65, 95};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

// One GET. `on_body` receives each part of the body; returning false stops
// the transfer. `headers_done` tells whether the status line and headers had
// arrived when an error came.
struct Transfer {
  std::function<bool(std::string_view part, long status, curl_off_t length)> on_body;
  bool headers_done = false;
  bool stopped = false;
  CURL* curl = nullptr;
};

size_t write_part(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->headers_done = true;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (!t->on_body(std::string_view(data, size * count), status, length)) {
    t->stopped = true;
    return 0;
  }
  return size * count;
}

size_t header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") t->headers_done = true;
  return size * count;
}

struct GetResult {
  CURLcode code = CURLE_OK;
  std::string error;
  long status = 0;
  bool headers_done = false;
  bool stopped = false;
};

Result<GetResult> http_get(const UpdateSettings& settings, const std::string& url, long connect_s,
                           long total_s,
                           std::function<bool(std::string_view, long, curl_off_t)> on_body) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("Failed to build HTTP client: curl_easy_init failed");
  Transfer transfer{std::move(on_body), false, false, curl};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_s);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, total_s);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Redirects are not followed: a redirect could lead past the URL rule.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_part);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (!settings.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file.c_str());
  GetResult result;
  result.code = curl_easy_perform(curl);
  result.error = error[0] ? std::string(error) : std::string(curl_easy_strerror(result.code));
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  result.headers_done = transfer.headers_done;
  result.stopped = transfer.stopped;
  curl_easy_cleanup(curl);
  return result;
}

std::string substitute(std::string text, std::string_view placeholder, std::string_view value) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

bool numeric(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string> split_dots(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    out.emplace_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  size_t plus = core.find('+');
  std::string_view build;
  if (plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (build.empty()) return fail("empty build metadata");
  }
  size_t dash = core.find('-');
  std::string_view pre;
  if (dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (pre.empty()) return fail("empty pre-release identifier");
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return fail("expected major.minor.patch");
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& p = parts[i];
    if (!numeric(p))
      return fail(p.empty() ? "empty version number"
                            : "unexpected character in version number '" + p + "'");
    if (p.size() > 1 && p[0] == '0')
      return fail("invalid leading zero in version number '" + p + "'");
    auto r = std::from_chars(p.data(), p.data() + p.size(), *fields[i]);
    if (r.ec != std::errc()) return fail("version number '" + p + "' is too large");
  }
  auto valid_id = [](std::string_view id) {
    return !id.empty() && id.find_first_not_of(
                              "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                              std::string_view::npos;
  };
  if (!pre.empty()) {
    v.pre = split_dots(pre);
    for (const auto& id : v.pre) {
      if (!valid_id(id)) return fail("invalid pre-release identifier '" + id + "'");
      if (numeric(id) && id.size() > 1 && id[0] == '0')
        return fail("invalid leading zero in pre-release identifier '" + id + "'");
    }
  }
  if (!build.empty()) {
    v.build = split_dots(build);
    for (const auto& id : v.build) {
      if (!valid_id(id)) return fail("invalid build metadata identifier '" + id + "'");
    }
  }
  return v;
}

int compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = numeric(a[i]), bn = numeric(b[i]);
    if (an && bn) {
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;
    } else if (int c = a[i].compare(b[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_ids(a.pre, b.pre); c != 0) return c;
  return compare_ids(a.build, b.build);
}

// The installed product's metadata, when the registry names a folder that
// holds it for this product.
std::optional<InstalledProductMeta> installed_meta(std::string_view product_id) {
  auto location = read_install_location(product_id);
  if (!location) return std::nullopt;
  auto text = platform::read_whole_file(path_from_utf8(*location) / std::string(kMetaFileName));
  if (!text) return std::nullopt;
  auto meta = read_record<InstalledProductMeta>(*text);
  if (!meta || meta->productId != product_id) return std::nullopt;
  return *meta;
}

}  // namespace

Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_semver(a);
  if (!va) return fail(va.error());
  auto vb = parse_semver(b);
  if (!vb) return fail(vb.error());
  return compare_semver(*va, *vb);
}

std::string update_signed_message(std::string_view version, std::string_view archive) {
  std::string message(kSignedDomain);
  message += '\n';
  message += version;
  message += '\n';
  message += sha256_hex(archive);
  return message;
}

Status validate_update_url(std::string_view url) {
  std::string_view u = url;
  while (!u.empty() && (u.front() == ' ' || u.front() == '\t' || u.front() == '\n' ||
                        u.front() == '\r' || u.front() == '\f' || u.front() == '\v')) {
    u.remove_prefix(1);
  }
  if (u.starts_with("https://")) return {};
  for (std::string_view prefix : {"http://localhost", "http://127.0.0.1", "http://[::1]"}) {
    if (!u.starts_with(prefix)) continue;
    std::string_view rest = u.substr(prefix.size());
    auto ends_host = [](std::string_view r) {
      return r.empty() || r.front() == '/' || r.front() == '?' || r.front() == '#';
    };
    if (ends_host(rest)) return {};
    if (rest.front() == ':') {
      size_t digits = 0;
      while (1 + digits < rest.size() && rest[1 + digits] >= '0' && rest[1 + digits] <= '9')
        ++digits;
      if (digits > 0 && ends_host(rest.substr(1 + digits))) return {};
    }
  }
  return fail("Insecure update URL rejected (HTTPS required): " + std::string(url));
}

Result<std::optional<UpdateInfo>> check_update(const InstallerApp& app) {
  auto theme = load_theme(app);
  if (!theme) return fail(theme.error());
  if (!theme->updater) return std::optional<UpdateInfo>();
  // What the machine has, when the product is installed; else what this
  // installer carries.
  std::string current = theme->version;
  if (auto meta = installed_meta(theme->productId)) current = meta->version;
  std::string url = theme->updater->endpoint;
  url = substitute(url, "{{target}}", platform::os_name());
  url = substitute(url, "{{arch}}", platform::arch_name());
  url = substitute(url, "{{current_version}}", current);
  if (auto ok = validate_update_url(url); !ok) return fail(ok.error());
  std::string body;
  auto got = http_get(app.update, url, app.update.check_connect_timeout_s,
                      app.update.check_total_timeout_s,
                      [&](std::string_view part, long status, curl_off_t) {
                        if (status == 204) return false;
                        body.append(part);
                        return true;
                      });
  if (!got) return fail(got.error());
  if (got->code != CURLE_OK && !got->headers_done)
    return fail("Update check failed: " + got->error);
  if (got->status == 204) return std::optional<UpdateInfo>();
  if (got->status < 200 || got->status > 299) {
    return fail("Update server returned " + std::to_string(got->status) + " " +
                std::string(reason_phrase(got->status)));
  }
  if (got->code != CURLE_OK)
    return fail("Failed to parse update manifest: error decoding response body: " + got->error);
  auto info = read_record<UpdateInfo>(body);
  if (!info)
    return fail("Failed to parse update manifest: error decoding response body: " + info.error());
  auto cur = parse_semver(current);
  if (!cur) return fail("Invalid current version '" + current + "': " + cur.error());
  auto latest = parse_semver(info->version);
  if (!latest) return fail("Invalid latest version '" + info->version + "': " + latest.error());
  if (compare_semver(*latest, *cur) > 0) return std::optional<UpdateInfo>(*info);
  return std::optional<UpdateInfo>();
}

Status apply_update(const InstallerApp& app, const UpdateInfo& info) {
  auto theme = load_theme(app);
  if (!theme) return fail(theme.error());
  auto location = read_install_location(theme->productId);
  if (!location) return fail(location.error());
  const fs::path install_dir = path_from_utf8(*location);
  if (location->empty() || !install_dir.is_absolute()) {
    return fail("Invalid install location '" + *location + "': the path is not absolute");
  }
  // The folder's metadata is read once, before anything is fetched or
  // written: a file that cannot be read stops the update here, not after the
  // archive went in.
  const fs::path meta_path = install_dir / std::string(kMetaFileName);
  std::optional<InstalledProductMeta> meta;
  std::error_code ec;
  if (fs::exists(fs::status(meta_path, ec))) {
    auto text = platform::read_whole_file(meta_path);
    if (!text)
      return fail("Failed to read meta: " + utf8_from_path(meta_path) + ": " + text.error());
    auto parsed = read_record<InstalledProductMeta>(*text);
    if (!parsed) return fail("Failed to parse meta: " + parsed.error());
    meta = std::move(*parsed);
  }
  // An update never takes the product back to an older or equal version.
  if (meta && meta->productId == theme->productId) {
    auto order = compare_versions(info.version, meta->version);
    if (!order) return fail("Invalid update version '" + info.version + "': " + order.error());
    if (*order <= 0) {
      return fail("Update " + info.version + " is not newer than the installed version " +
                  meta->version);
    }
  }
  emit_progress(app, ProgressPayload{5, std::nullopt, "Download in corso..."});
  if (auto ok = validate_update_url(info.downloadUrl); !ok) return ok;

  std::string archive;
  uint64_t total = 0;
  uint64_t expected = 0;
  bool reserved = false;
  bool too_large = false;
  auto got = http_get(
      app.update, info.downloadUrl, app.update.download_connect_timeout_s,
      app.update.download_total_timeout_s, [&](std::string_view part, long, curl_off_t length) {
        if (!reserved) {
          expected = length > 0 ? static_cast<uint64_t>(length) : info.size;
          archive.reserve(static_cast<size_t>(std::min(expected, kUpdateMaxArchiveBytes)));
          reserved = true;
        }
        total += part.size();
        if (total > kUpdateMaxArchiveBytes) {
          too_large = true;
          return false;
        }
        archive.append(part);
        if (expected != 0) {
          uint64_t pct = 5 + (55 * total) / expected;
          ProgressPayload p;
          p.percent = static_cast<uint8_t>(std::min<uint64_t>(pct, 60));
          p.detail = "Download: " + std::to_string(total >> 20) + " / " +
                     std::to_string(expected >> 20) + " MB";
          emit_progress(app, std::move(p));
        }
        return true;
      });
  if (!got) return fail(got.error());
  if (too_large) {
    return fail("Update archive exceeds maximum allowed size (" +
                std::to_string(kUpdateMaxArchiveBytes >> 20) + " MiB)");
  }
  if (got->code != CURLE_OK) {
    if (!got->headers_done) return fail("Download failed: " + got->error);
    return fail("Download stream error: " + got->error);
  }

  emit_progress(app, ProgressPayload{65, std::nullopt, "Verifica firma..."});
  if (app.update.public_key.size() != crypto_sign_PUBLICKEYBYTES) {
    return fail(
        "Update signing key not configured — cannot verify update authenticity. This build was not "
        "signed.");
  }
  auto signature = base64_decode(info.signature);
  if (!signature || signature->size() != crypto_sign_BYTES) {
    return fail(
        "Update signature verification failed: the signature is not a Base64 Ed25519 signature");
  }
  if (sodium_init() < 0)
    return fail("Update signature verification failed: libsodium could not start");
  const std::string message = update_signed_message(info.version, archive);
  if (crypto_sign_verify_detached(
          reinterpret_cast<const unsigned char*>(signature->data()),
          reinterpret_cast<const unsigned char*>(message.data()), message.size(),
          reinterpret_cast<const unsigned char*>(app.update.public_key.data())) != 0) {
    return fail(
        "Update signature verification failed: the archive or its version is not the one that was "
        "signed");
  }

  // The installed version stays whole until the new one is complete: the
  // archive is checked and staged first, and any failure up to the metadata
  // puts every replaced file back.
  auto entries = verify_archive_bytes(archive);
  if (!entries) return fail(entries.error());
  auto placement = Placement::begin(install_dir);
  if (!placement) return fail(placement.error());
  auto undo = [&](std::string text) -> Status {
    if (auto back = placement->rollback(); !back) {
      text += " (the installed version could not be restored whole: " + back.error() + ")";
    }
    return fail(std::move(text));
  };
  try {
    // After the signature check at 65: the bar goes on from there.
    if (auto ok = unpack_archive_bytes(app, archive, *entries, *placement, kUpdateUnpackSpan);
        !ok) {
      return undo(ok.error());
    }
  } catch (const std::exception& e) {
    return undo(std::string("Extraction task panicked: ") + e.what());
  }
  if (auto ok = placement->commit(); !ok) return undo(ok.error());
  // The files the update brought are the product's too.
  const fs::path list_path = install_dir / std::string(kInstalledFilesName);
  if (auto list = platform::read_whole_file(list_path)) {
    std::string text = *list;
    std::set<std::string, std::less<>> listed;
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      listed.emplace(text.substr(at, end - at));
      at = end + 1;
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    for (const auto& entry : placement->placed()) {
      if (listed.insert(entry).second) text += entry + "\n";
    }
    if (auto ok = placement->write_file(std::string(kInstalledFilesName), text); !ok) {
      return undo("Failed to write install metadata: " + ok.error());
    }
  }

  if (meta) {
    meta->version = info.version;
    if (auto ok = placement->write_file(std::string(kMetaFileName), write_meta_file_text(*meta));
        !ok) {
      return undo("Failed to write updated meta: " + ok.error());
    }
  }
  placement->finish();
  emit_progress(app, ProgressPayload{100, std::nullopt, "Aggiornamento completato"});
  return {};
}

}  // namespace tavro::installer
