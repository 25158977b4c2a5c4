// Reading the same tar layout that tar.h writes, and what other tar writers
// produce: ustar names with their prefix field, GNU long names ("L" entries),
// PAX "path" and "linkpath" records, sizes in octal or base-256. The reader
// pulls the stream through a source function, so the archive is never held
// in memory; it owns no files and does no decompression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/util/result.h"
#include "core/util/tar.h"

namespace tavro::tar {

// Long names and PAX headers larger than this are refused.
inline constexpr uint64_t kTarMaxMetaSize = uint64_t{1} << 20;

// Reads up to `size` bytes into `buffer`; 0 means the end of the stream.
using TarSource = std::function<Result<size_t>(char* buffer, size_t size)>;

struct TarEntry {
  std::string path;       // as stored, after long-name and PAX records
  char type = '0';        // the header's type flag ('\0' for old regular files)
  uint64_t size = 0;      // bytes of data that follow
  uint32_t mode = 0;      // the permission bits of the header (0 when unreadable)
  std::string link_path;  // for links
  bool is_file() const { return type == '0' || type == '\0'; }
  bool is_directory() const { return type == '5'; }
};

class TarReader {
 public:
  explicit TarReader(TarSource source);

  // The next entry, nullopt at the end of the archive. Data of the previous
  // entry that was not read is skipped. After an error every call fails.
  Result<std::optional<TarEntry>> next();
  // Data of the current entry; 0 at its end.
  Result<size_t> read_data(char* buffer, size_t size);
  // After the end: whether the archive closed with its zero block, rather
  // than the stream simply stopping after a whole entry.
  bool closed_by_end_block() const { return closed_; }

 private:
  Status fill(char* out, size_t size);  // exactly `size` bytes or an error
  Status skip(uint64_t size);
  Result<std::string> read_meta(uint64_t size);

  TarSource source_;
  uint64_t remaining_ = 0;  // data bytes of the current entry not yet read
  uint64_t padding_ = 0;
  bool ended_ = false;
  bool closed_ = false;
  std::optional<std::string> failed_;
};

}  // namespace tavro::tar
