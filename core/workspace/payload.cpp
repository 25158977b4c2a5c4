// The installer's payload archive: the stage directory walked depth first into
// a GNU tar stream, compressed as one Zstandard frame straight into the file.
#include "core/workspace/workspace.h"

#include <zstd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/util/hex.h"
#include "core/util/sha256.h"
#include "core/util/tar.h"
#include "core/workspace/paths.h"

namespace tavro::workspace {

namespace fs = std::filesystem;
using detail::path_bytes;
using detail::path_text;

namespace {

std::string errno_text() { return std::generic_category().message(errno != 0 ? errno : EIO); }

// Whether `path` is `dir` or lies below it, compared component by component.
bool is_within(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty() && std::next(d) == dir.end()) break;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

struct ZstdFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// The Zstandard encoder writing into the open file in pieces of at most
// kPayloadOutputPiece bytes.
class ZstdFileStream {
 public:
  ZstdFileStream(std::ofstream& out) : out_(out), piece_(kPayloadOutputPiece, '\0') {}

  Status start(int32_t level) {
    cctx_.reset(ZSTD_createCCtx());
    if (!cctx_) return fail("ZSTD_createCCtx failed");
    size_t rc = ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_compressionLevel, level);
    if (ZSTD_isError(rc)) return fail(ZSTD_getErrorName(rc));
    // The frame carries the checksum of its content, so that a reader finds a
    // damaged archive even when no digest is at hand.
    rc = ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_checksumFlag, 1);
    if (ZSTD_isError(rc)) return fail(ZSTD_getErrorName(rc));
    // A library built without threads compresses on this thread instead.
    (void)ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_nbWorkers, kPayloadCompressionWorkers);
    return {};
  }
  Status write(std::string_view bytes) { return feed(bytes, ZSTD_e_continue); }
  Status end() { return feed({}, ZSTD_e_end); }

 private:
  Status feed(std::string_view bytes, ZSTD_EndDirective mode) {
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    for (;;) {
      ZSTD_outBuffer output{piece_.data(), piece_.size(), 0};
      size_t rest = ZSTD_compressStream2(cctx_.get(), &output, &input, mode);
      if (ZSTD_isError(rest)) return fail(ZSTD_getErrorName(rest));
      if (output.pos > 0) {
        errno = 0;
        out_.write(piece_.data(), static_cast<std::streamsize>(output.pos));
        if (!out_) return fail(errno_text());
      }
      if (mode == ZSTD_e_end ? rest == 0 : input.pos == input.size) return {};
    }
  }

  std::ofstream& out_;
  std::string piece_;
  std::unique_ptr<ZSTD_CCtx, ZstdFree> cctx_;
};

uint64_t modified_secs(const fs::path& path, std::error_code& ec) {
  auto time = fs::last_write_time(path, ec);
  return ec ? 0 : detail::file_epoch_secs(time);
}

bool owner_may_write(fs::perms perms) {
  return (perms & fs::perms::owner_write) != fs::perms::none;
}

// A program keeps its execute bits, so that it can still be started once
// unpacked.
bool may_execute(fs::perms perms) {
  return (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
         fs::perms::none;
}

uint32_t file_mode(fs::perms perms) {
  const bool writable = owner_may_write(perms);
  if (may_execute(perms)) return writable ? 0755 : 0555;
  return writable ? 0644 : 0444;
}

// Directories this walk is inside of, to tell a link back to one of them.
struct Ancestor {
  fs::path canonical;
  std::shared_ptr<const Ancestor> up;
};

struct WalkItem {
  fs::path path;
  std::string name;
  std::shared_ptr<const Ancestor> up;
};

Status add_file(tar::TarWriter& writer, const WalkItem& item, const fs::file_status& status) {
  errno = 0;
  std::ifstream in(item.path, std::ios::binary);
  if (!in) return fail(item.name + ": " + errno_text());
  std::error_code ec;
  uint64_t size = fs::file_size(item.path, ec);
  if (ec) return fail(item.name + ": " + ec.message());
  uint64_t mtime = modified_secs(item.path, ec);
  if (ec) return fail(item.name + ": " + ec.message());
  uint32_t mode = file_mode(status.permissions());
  if (auto ok = writer.begin_file(item.name, mode, size, mtime); !ok)
    return fail(item.name + ": " + ok.error());
  std::string buffer(kPayloadReadPiece, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    if (auto ok = writer.write_data(std::string_view(buffer.data(), got)); !ok) {
      return fail(item.name + ": " + ok.error());
    }
  }
  if (in.bad()) return fail(item.name + ": " + errno_text());
  if (auto ok = writer.end_file(); !ok) return fail(item.name + ": " + ok.error());
  return {};
}

// Depth first with a stack: a directory's entry, then its children in the
// reverse of the listing order, each subfolder's content right after it.
// Links are followed, but never out of the stage and never back into a folder
// the walk is already inside of.
Status walk_stage(tar::TarWriter& writer, const fs::path& stage, const fs::path& stage_canonical) {
  std::vector<WalkItem> stack;
  stack.push_back({stage, "./", nullptr});
  while (!stack.empty()) {
    WalkItem item = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    auto link_status = fs::symlink_status(item.path, ec);
    if (ec) return fail(item.name + ": " + ec.message());
    auto status = fs::status(item.path, ec);
    if (ec) return fail(item.name + ": " + ec.message());
    fs::path canonical;
    if (fs::is_symlink(link_status) || fs::is_directory(status)) {
      canonical = fs::canonical(item.path, ec);
      if (ec) return fail(item.name + ": " + ec.message());
      if (!is_within(canonical, stage_canonical)) {
        return fail(item.name + ": collegamento che esce dalla directory stage (" +
                    path_text(canonical) + ")");
      }
    }
    if (fs::is_directory(status)) {
      for (auto a = item.up.get(); a != nullptr; a = a->up.get()) {
        if (a->canonical == canonical) {
          return fail(item.name + ": ciclo di collegamenti a cartelle (" + path_text(canonical) +
                      ")");
        }
      }
      auto here = std::make_shared<const Ancestor>(Ancestor{canonical, item.up});
      fs::directory_iterator it(item.path, ec);
      if (ec) return fail(item.name + ": " + ec.message());
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(item.name + ": " + ec.message());
        std::string child = path_bytes(it->path().filename());
        if (!is_valid_utf8(child)) {
          return fail(path_text(it->path()) + ": nome non valido in Unicode");
        }
        stack.push_back({it->path(), item.name == "./" ? child : item.name + "/" + child, here});
      }
      if (ec) return fail(item.name + ": " + ec.message());
      uint64_t mtime = modified_secs(item.path, ec);
      if (ec) return fail(item.name + ": " + ec.message());
      uint32_t mode = owner_may_write(status.permissions()) ? 0755 : 0555;
      if (auto ok = writer.add_directory(item.name, mode, mtime); !ok)
        return fail(item.name + ": " + ok.error());
    } else if (fs::is_regular_file(status)) {
      if (auto ok = add_file(writer, item, status); !ok) return ok;
    } else {
      // A pipe or a device would block or never end.
      return fail(item.name + ": non \xC3\xA8 n\xC3\xA9 un file n\xC3\xA9 una cartella");
    }
  }
  return {};
}

// A fresh name beside the output file for the archive while it is written.
fs::path partial_path_for(const fs::path& out_file) {
  auto random = random_bytes(6);
  std::string tag =
      random ? hex_lower(*random) : std::to_string(reinterpret_cast<uintptr_t>(&out_file));
  fs::path name = ".";
  name += out_file.filename();
  name += ".partial-" + tag;
  return out_file.parent_path() / name;
}

Result<PackedPayload> digest_file(const fs::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text());
  Sha256 hasher;
  PackedPayload packed;
  std::string buffer(kPayloadReadPiece, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    hasher.update(std::string_view(buffer.data(), got));
    packed.size_bytes += got;
  }
  if (in.bad()) return fail(errno_text());
  packed.sha256 = hasher.finish_hex();
  return packed;
}

}  // namespace

Result<PackedPayload> pack_directory_to_tar_zst(const fs::path& stage_dir, const fs::path& out_file,
                                                int32_t level) {
  std::error_code ec;
  const std::string not_found = "Directory stage non trovata: " + path_text(stage_dir);
  if (!fs::is_directory(stage_dir, ec)) return fail(not_found);
  const fs::path stage_canonical = fs::canonical(stage_dir, ec);
  if (ec) return fail(not_found);
  // An archive inside the stage would be walked while it is written.
  const fs::path out_resolved = fs::weakly_canonical(fs::absolute(out_file, ec), ec);
  if (!ec && is_within(out_resolved, stage_canonical)) {
    return fail("Impossibile creare " + path_text(out_file) +
                ": l'archivio non pu\xC3\xB2 stare dentro la directory stage " +
                path_text(stage_dir));
  }
  if (out_file.has_parent_path()) {
    fs::create_directories(out_file.parent_path(), ec);
    if (ec) return fail(ec.message());
  }

  // Written under a temporary name and renamed at the end, so a failure
  // leaves no half archive under the output name.
  const fs::path partial = partial_path_for(out_file);
  auto discard = [&](std::string text) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return fail(std::move(text));
  };
  errno = 0;
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  if (!out) return fail("Impossibile creare " + path_text(out_file) + ": " + errno_text());

  ZstdFileStream zstd(out);
  if (auto started = zstd.start(level); !started) {
    out.close();
    return discard("Errore inizializzazione Zstandard: " + started.error());
  }
  tar::TarWriter writer([&](std::string_view bytes) { return zstd.write(bytes); });
  if (auto walked = walk_stage(writer, stage_dir, stage_canonical); !walked) {
    out.close();
    return discard("Errore creazione archivio tar: " + walked.error());
  }
  if (auto closed = writer.finish(); !closed) {
    out.close();
    return discard("Errore chiusura archivio tar: " + closed.error());
  }
  if (auto ended = zstd.end(); !ended) {
    out.close();
    return discard("Errore finalizzazione stream zstd: " + ended.error());
  }
  errno = 0;
  out.close();
  if (!out) return discard("Errore finalizzazione stream zstd: " + errno_text());
  fs::rename(partial, out_file, ec);
  if (ec) return discard("Impossibile creare " + path_text(out_file) + ": " + ec.message());
  return digest_file(out_file);
}

}  // namespace tavro::workspace
