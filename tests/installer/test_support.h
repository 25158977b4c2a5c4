// Shared pieces of the installer tests: temporary folders, archives built in
// memory, an application handle that records its progress events.
#pragma once

#include <zstd.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "core/util/tar.h"
#include "installer/installer.h"
#include "support/files.h"

namespace tavro::installer::test {

namespace fs = std::filesystem;

// The counter separates calls within one process and the process id separates test programs
// running side by side. A leftover folder of the same name is emptied first, since process ids
// come round again. Removing the folder afterwards is up to the caller.
inline fs::path temp_dir(const std::string& name) {
  static std::atomic<int> counter{0};
  fs::path dir =
      fs::temp_directory_path() / ("tavro-installer-" + name + "-" + std::to_string(::getpid()) +
                                   "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

using test_support::read_file;
using test_support::write_file;

// One frame with the checksum of its content, as the packer writes it.
inline std::string zstd_compress(std::string_view bytes) {
  // The bound is the worst case for this input size, so one ZSTD_compress2 call has room for the
  // whole frame. The string is cut to the real length at the end, or to nothing on an error.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  size_t n = ZSTD_compress2(cctx, out.data(), out.size(), bytes.data(), bytes.size());
  ZSTD_freeCCtx(cctx);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// Decodes as a stream, so the frame need not state its content size. An error is not reported: the
// result is whatever was decoded before it.
inline std::string zstd_decompress(std::string_view bytes) {
  std::string out;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::string buffer(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  for (;;) {
    ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
    const size_t rc = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(rc)) break;
    out.append(buffer.data(), o.pos);
    // With the input used up, a full output buffer may mean that more is still held in the
    // decoder, so another round follows. Room left over means it has been drained.
    if (in.pos == in.size && o.pos < o.size) break;
  }
  ZSTD_freeDCtx(dctx);
  return out;
}

// A stage folder packed by the console program's packing mode.
inline std::string pack_with_server(const fs::path& stage, const fs::path& out) {
  fs::create_directories(out.parent_path());
  const std::string command = std::string(TAVRO_SERVER_PATH) + " --pack-payload '" +
                              stage.string() + "' '" + out.string() + "' > /dev/null 2>&1";
  // A failed run gives an empty string, so callers can tell it from an archive. The single quotes
  // around both paths keep spaces in them intact.
  if (std::system(command.c_str()) != 0) return {};
  return read_file(out);
}

// Bytes that do not compress, the same on every run.
inline std::string noise(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // The shifts below turn zero into zero for good, so the added 1 gives seed 0 a usable start.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Every path below `dir`, '/'-separated, folders with a trailing '/'.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).generic_string() + (e.is_directory() ? "/" : ""));
  }
  // Directory iteration has no defined order, so the list is sorted to make comparisons stable.
  std::sort(out.begin(), out.end());
  return out;
}

// Raw tar entries, including kinds and names our writer never makes.
struct RawEntry {
  // A name alone makes an empty regular file. Type '5' is a folder, and the link text matters for
  // link entries.
  RawEntry(std::string n, char t = '0', std::string d = {}, std::string l = {})
      : name(std::move(n)), type(t), data(std::move(d)), link(std::move(l)) {}
  std::string name;
  char type;
  std::string data;
  std::string link;
};

// Data is written for type '0' alone, and other kinds get a size of zero in their header. Eleven
// bytes of data are followed by 501 zeros, filling a 512-byte block, and the end marker closes the
// archive.
inline std::string tar_of(const std::vector<RawEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    auto block = tar::build_tar_header_block(e.name, static_cast<tar::TarEntryType>(e.type), 0644,
                                             e.type == '0' ? e.data.size() : 0, 0);
    if (!e.link.empty()) {
      // The link name field starts at byte 157 and holds 100 bytes, so a longer name is cut there.
      std::memcpy(block.data() + 157, e.link.data(), std::min<size_t>(e.link.size(), 100));
      // The checksum covers the link name.
      std::memset(block.data() + 148, ' ', 8);
      // The sum is taken while the eight checksum bytes at 148 are spaces, as the tar format
      // demands. The cast matters because a plain char may be negative.
      uint32_t sum = 0;
      for (char c : block) sum += static_cast<unsigned char>(c);
      std::snprintf(block.data() + 148, 8, "%06o", sum);
      block[155] = ' ';
    }
    out.append(block.data(), block.size());
    if (e.type == '0') {
      out += e.data;
      out.append(tar::tar_padding_size(e.data.size()), '\0');
    }
  }
  out.append(tar::kTarEndSize, '\0');
  return out;
}

// An application handle whose events are kept, in order.
struct RecordingApp {
  InstallerApp app;
  // Held by shared pointers that the emit callback copies, so the log stays valid when this struct
  // is moved or returned by value, and copies share one log.
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();

  explicit RecordingApp(fs::path exe = {}) {
    if (!exe.empty()) app.exe_path = exe;
    app.make_integration = [] { return make_windows_integration(); };
    app.emit = [mutex = mutex, events = events](std::string_view name, std::string_view payload) {
      std::lock_guard lock(*mutex);
      // Name and payload are joined by a space, and the readers below split at the first one, so
      // an event name must not contain a space.
      events->push_back(std::string(name) + " " + std::string(payload));
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(*mutex);
    return *events;
  }
  // Expects each recorded event to carry a numeric percent, so it suits runs that emit progress
  // alone.
  std::vector<int> percents() {
    std::vector<int> out;
    for (const auto& e : taken()) {
      auto v = json::parse(e.substr(e.find(' ') + 1));
      out.push_back(static_cast<int>(*v->get("percent")->as_u64()));
    }
    return out;
  }
  std::vector<std::string> details() {
    std::vector<std::string> out;
    for (const auto& e : taken()) {
      auto v = json::parse(e.substr(e.find(' ') + 1));
      const auto* d = v->get("detail");
      // A missing or null detail still takes a place in the list, which keeps the indexes in step
      // with percents().
      out.push_back(d && d->if_string() ? *d->if_string() : "null");
    }
    return out;
  }
};

}  // namespace tavro::installer::test
