// GNU tar, the block layout of the installer's payload archive: 512-byte
// header blocks, data padded to whole blocks, long names through a
// "././@LongLink" entry, sizes of 8 GiB and more in base-256, two zero blocks
// at the end. This header writes the stream; it owns no files and does no
// compression, and a reader of the same layout can sit beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace tavro::tar {

inline constexpr size_t kTarBlockSize = 512;
// Names longer than this go through a long-name entry.
inline constexpr size_t kTarNameFieldSize = 100;
inline constexpr std::string_view kTarLongNameEntry = "././@LongLink";
// Eleven octal digits hold sizes and times below 8 GiB (8^11); larger values
// are written in base-256.
inline constexpr uint64_t kTarOctalLimit = uint64_t{1} << 33;
inline constexpr size_t kTarEndSize = 2 * kTarBlockSize;

enum class TarEntryType : char { kFile = '0', kDirectory = '5', kLongName = 'L' };

using TarBlock = std::array<char, kTarBlockSize>;

// One header block holding `stored_name` as it stands (at most 100 bytes).
TarBlock build_tar_header_block(std::string_view stored_name, TarEntryType type, uint32_t mode,
                                uint64_t size, uint64_t modified_epoch_secs);

// Zero bytes needed after `size` bytes of data to reach a whole block.
size_t tar_padding_size(uint64_t size);

// The name an entry's own header keeps when the full name needs a long-name
// entry: the first 100 bytes of "./" + name, cut back to a whole UTF-8
// character, without the leading "./".
std::string tar_shortened_name(std::string_view name);

// Receives the stream piece by piece; an error stops the writer.
using TarSink = std::function<Status(std::string_view)>;

// Writes entries in the order they are added. Every file's data must match the
// size its header declared: a file that grew or shrank while it was read
// fails here instead of leaving an archive that reads back wrong.
class TarWriter {
 public:
  explicit TarWriter(TarSink sink);

  // `name` is '/'-separated without a leading "./"; the top directory itself
  // is "./".
  Status add_directory(std::string_view name, uint32_t mode, uint64_t modified_epoch_secs);
  Status begin_file(std::string_view name, uint32_t mode, uint64_t size,
                    uint64_t modified_epoch_secs);
  Status write_data(std::string_view bytes);
  Status end_file();
  // The two closing zero blocks.
  Status finish();

 private:
  Status write_head(std::string_view name, TarEntryType type, uint32_t mode, uint64_t size,
                    uint64_t modified_epoch_secs);

  TarSink sink_;
  bool in_file_ = false;
  uint64_t declared_ = 0;
  uint64_t written_ = 0;
};

}  // namespace tavro::tar
