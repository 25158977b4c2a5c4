#include "core/util/tar.h"

#include <algorithm>
#include <cstring>

namespace tavro::tar {

namespace {

// `digits` octal digits and a NUL, or base-256 over the whole field when the
// value does not fit.
void put_number(char* field, size_t field_size, size_t digits, uint64_t value) {
  uint64_t limit = uint64_t{1} << (3 * digits);
  if (value < limit) {
    for (size_t i = digits; i-- > 0;) {
      field[i] = static_cast<char>('0' + (value & 7));
      value >>= 3;
    }
    field[digits] = '\0';
    return;
  }
  std::memset(field, 0, field_size);
  for (size_t i = field_size; i-- > 1 && value != 0;) {
    field[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  field[0] = static_cast<char>(static_cast<unsigned char>(field[0]) | 0x80);
}

constexpr char kZeros[kTarBlockSize] = {};

}  // namespace

TarBlock build_tar_header_block(std::string_view stored_name, TarEntryType type, uint32_t mode,
                                uint64_t size, uint64_t modified_epoch_secs) {
  TarBlock block{};
  char* h = block.data();
  std::memcpy(h, stored_name.data(), std::min(stored_name.size(), kTarNameFieldSize));
  put_number(h + 100, 8, 7, mode);
  put_number(h + 108, 8, 7, 0);
  put_number(h + 116, 8, 7, 0);
  put_number(h + 124, 12, 11, size);
  put_number(h + 136, 12, 11, modified_epoch_secs);
  h[156] = static_cast<char>(type);
  std::memcpy(h + 257, "ustar  ", 8);  // GNU magic "ustar " and version " \0"
  put_number(h + 329, 8, 7, 0);
  put_number(h + 337, 8, 7, 0);
  std::memset(h + 148, ' ', 8);
  uint32_t sum = 0;
  for (char c : block) sum += static_cast<unsigned char>(c);
  put_number(h + 148, 8, 7, sum);
  return block;
}

size_t tar_padding_size(uint64_t size) {
  return static_cast<size_t>((kTarBlockSize - size % kTarBlockSize) % kTarBlockSize);
}

std::string tar_shortened_name(std::string_view name) {
  std::string full = "./" + std::string(name);
  size_t cut = std::min(full.size(), kTarNameFieldSize);
  // Back up over continuation bytes so no character is split.
  while (cut > 0 && cut < full.size() && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80)
    --cut;
  return full.substr(2, cut - 2);
}

TarWriter::TarWriter(TarSink sink) : sink_(std::move(sink)) {}

Status TarWriter::write_head(std::string_view name, TarEntryType type, uint32_t mode, uint64_t size,
                             uint64_t modified_epoch_secs) {
  if (in_file_) return fail("tar entry started before the previous file's data ended");
  if (name.size() > kTarNameFieldSize) {
    std::string full = "./" + std::string(name);
    full.push_back('\0');
    auto link =
        build_tar_header_block(kTarLongNameEntry, TarEntryType::kLongName, 0644, full.size(), 0);
    if (auto ok = sink_(std::string_view(link.data(), link.size())); !ok) return ok;
    if (auto ok = sink_(full); !ok) return ok;
    if (auto ok = sink_(std::string_view(kZeros, tar_padding_size(full.size()))); !ok) return ok;
    auto header =
        build_tar_header_block(tar_shortened_name(name), type, mode, size, modified_epoch_secs);
    return sink_(std::string_view(header.data(), header.size()));
  }
  auto header = build_tar_header_block(name, type, mode, size, modified_epoch_secs);
  return sink_(std::string_view(header.data(), header.size()));
}

Status TarWriter::add_directory(std::string_view name, uint32_t mode,
                                uint64_t modified_epoch_secs) {
  return write_head(name, TarEntryType::kDirectory, mode, 0, modified_epoch_secs);
}

Status TarWriter::begin_file(std::string_view name, uint32_t mode, uint64_t size,
                             uint64_t modified_epoch_secs) {
  if (auto ok = write_head(name, TarEntryType::kFile, mode, size, modified_epoch_secs); !ok)
    return ok;
  in_file_ = true;
  declared_ = size;
  written_ = 0;
  return {};
}

Status TarWriter::write_data(std::string_view bytes) {
  if (!in_file_) return fail("tar data written outside a file entry");
  if (bytes.size() > declared_ - written_) {
    return fail("file grew while it was archived (declared " + std::to_string(declared_) +
                " bytes)");
  }
  written_ += bytes.size();
  return sink_(bytes);
}

Status TarWriter::end_file() {
  if (!in_file_) return fail("tar file entry ended twice");
  if (written_ != declared_) {
    return fail("file shrank while it was archived (declared " + std::to_string(declared_) +
                " bytes, read " + std::to_string(written_) + ")");
  }
  in_file_ = false;
  return sink_(std::string_view(kZeros, tar_padding_size(declared_)));
}

Status TarWriter::finish() {
  if (in_file_) return fail("tar archive closed inside a file entry");
  if (auto ok = sink_(std::string_view(kZeros, kTarBlockSize)); !ok) return ok;
  return sink_(std::string_view(kZeros, kTarBlockSize));
}

}  // namespace tavro::tar
