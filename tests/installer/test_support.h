// Shared pieces of the installer tests: temporary folders, archives built in
// memory, an application handle that records its progress events.
#pragma once

#include <zstd.h>

#include <unistd.h>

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

namespace tavro::installer::test {

namespace fs = std::filesystem;

inline fs::path temp_dir(const std::string& name) {
  static std::atomic<int> counter{0};
  fs::path dir = fs::temp_directory_path() /
                 ("tavro-installer-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string zstd_compress(std::string_view bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  out.resize(n);
  return out;
}

// Raw tar entries, including kinds and names our writer never makes.
struct RawEntry {
  RawEntry(std::string n, char t = '0', std::string d = {}, std::string l = {})
      : name(std::move(n)), type(t), data(std::move(d)), link(std::move(l)) {}
  std::string name;
  char type;
  std::string data;
  std::string link;
};

inline std::string tar_of(const std::vector<RawEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    auto block = tar::build_tar_header_block(e.name, static_cast<tar::TarEntryType>(e.type), 0644,
                                             e.type == '0' ? e.data.size() : 0, 0);
    if (!e.link.empty()) {
      std::memcpy(block.data() + 157, e.link.data(), std::min<size_t>(e.link.size(), 100));
      // The checksum covers the link name.
      std::memset(block.data() + 148, ' ', 8);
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
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();

  explicit RecordingApp(fs::path exe = {}) {
    if (!exe.empty()) app.exe_path = exe;
    app.make_integration = [] { return make_windows_integration(); };
    app.emit = [mutex = mutex, events = events](std::string_view name, std::string_view payload) {
      std::lock_guard lock(*mutex);
      events->push_back(std::string(name) + " " + std::string(payload));
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(*mutex);
    return *events;
  }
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
      out.push_back(d && d->if_string() ? *d->if_string() : "null");
    }
    return out;
  }
};

}  // namespace tavro::installer::test
