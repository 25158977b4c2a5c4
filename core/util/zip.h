// ZIP archives: the reader every package format opens its bytes with, and the
// in-memory writer that builds packages.
//
// The reader trusts the central directory for names, sizes, CRC-32 and method,
// so archives whose local headers are incomplete (data descriptors) read as
// well as our own. It works over a buffer that the caller keeps alive, keeps
// every offset inside that buffer and never inflates more than the entry's
// recorded size or the archive's total budget. Stored and Deflate entries
// only; no encryption, no multi-disk archives. Zip64 is read, never written.
//
// The writer emits the same bytes for the same calls: fixed time stamp, no
// extra fields, no data descriptors, no comment. It does not stream.
//
// Large parts can be compressed in pieces on many threads: each piece is a
// byte-aligned, non-final run of Deflate blocks, so pieces concatenate into
// one stream that the writer closes with an empty final block. The piece
// boundaries depend only on the data, never on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

struct libdeflate_compressor;

namespace tavro::zip {

// Reader defaults; an Archive can be opened with tighter or looser ones.
inline constexpr uint64_t kMaxEntrySize = uint64_t{512} << 20;  // per entry
inline constexpr uint64_t kMaxTotalSize = uint64_t{1} << 30;    // inflated per Archive
inline constexpr size_t kMaxEntries = 100000;
// The default total budget of one package follows its size: real media barely
// compresses and needs room, a deflate bomb does not get it.
inline constexpr uint64_t kMinTotalBudget = uint64_t{256} << 20;
inline constexpr uint64_t kTotalBudgetRatio = 20;
// Limits::max_total_size of this value takes the budget from the package's size.
inline constexpr uint64_t kBudgetFromPackageSize = 0;

// The larger of kMinTotalBudget and kTotalBudgetRatio times the package's size.
uint64_t total_budget_for_package(uint64_t package_size);

// What the writer can express without Zip64.
inline constexpr uint64_t kMaxWriterSize = 0xFFFFFFFF;  // entry size and archive offsets
inline constexpr size_t kMaxWriterEntries = 0xFFFF;
inline constexpr size_t kMaxNameLength = 0xFFFF;

inline constexpr int kDefaultLevel = 6;
inline constexpr int kMaxLevel = 12;

// Pieces are compressed by a different Deflate engine, whose levels end here.
inline constexpr int kMaxPieceLevel = 9;
// How much input one parallel piece takes; fixed so that the bytes of an entry
// do not depend on how many threads made them. Entries shorter than two
// pieces are compressed in one call.
inline constexpr size_t kPieceSize = size_t{1} << 20;
// The Deflate window: a piece may refer back this far into the data before it.
inline constexpr size_t kPieceWindow = size_t{32} << 10;

enum class Method : uint16_t { kStored = 0, kDeflate = 8 };

// Opening refuses an archive whose entries declare more than the total budget
// between them (entries over the per-entry limit are left out of the sum: they
// are never inflated), so a deflate bomb fails before anything is inflated.
struct Limits {
  uint64_t max_entry_size = kMaxEntrySize;  // declared and actual size of one entry
  // Sum of everything read through one Archive; kBudgetFromPackageSize gives
  // total_budget_for_package of the archive's own size.
  uint64_t max_total_size = kBudgetFromPackageSize;
  size_t max_entries = kMaxEntries;
};

// One central-directory record as the archive states it.
struct EntryInfo {
  std::string name;  // bytes as stored, no decoding
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint32_t crc32 = 0;
  uint16_t method = 0;  // raw value; Method covers the two we read
  uint16_t flags = 0;   // general purpose bits
  bool is_dir = false;  // name ends with '/'
};

class Archive {
 public:
  // `bytes` must outlive the Archive.
  static Result<Archive> open(std::string_view bytes, Limits limits = {});
  // A temporary buffer would leave the Archive dangling.
  static Result<Archive> open(std::string&& bytes, Limits limits = {}) = delete;

  size_t size() const { return entries_.size(); }
  // Central-directory order; index < size().
  const EntryInfo& entry(size_t index) const { return entries_[index]; }
  // Exact, case-sensitive; the first entry of that name.
  std::optional<size_t> find(std::string_view name) const;

  // Whether entry `index` may be inflated: an error naming the entry and the
  // limit it is over (per entry, or what is left of the total budget). A
  // reader that needs the entry reports this error instead of reading on
  // without it.
  Status check_limits(size_t index) const;
  // The first entry that check_limits refuses, as its error. A reader that
  // carries every entry of a package (modelled or passed through) calls this
  // after opening, so a part over a limit is an error and never a silent gap.
  Status check_every_entry() const;
  // The limits in force (the total budget resolved).
  const Limits& limits() const { return limits_; }

  // The whole uncompressed content, CRC-checked. Each read counts against
  // Limits::max_total_size.
  Result<std::string> read(size_t index);
  // "specified file not found in archive" when no entry has that name.
  Result<std::string> read(std::string_view name);

  // The same content handed to `sink` in order, in runs of at most `window`
  // bytes inflated into one reused buffer, so the whole content is never held.
  // The same checks and errors as read(); the CRC-32 and the size are known
  // only at the end, so a damaged entry fails after some runs were handed
  // over. `sink` returns false to stop the read, which then fails.
  Status read_in_windows(size_t index, size_t window,
                         const std::function<bool(std::string_view)>& sink);

  uint64_t total_read() const { return total_read_; }

 private:
  Archive() = default;
  // The entry's stored bytes, once its flags, method, limits and headers pass.
  Result<std::string_view> entry_data(size_t index) const;

  std::string_view bytes_;
  Limits limits_;
  std::vector<EntryInfo> entries_;
  std::vector<uint64_t> local_offsets_;  // parallel to entries_
  std::vector<uint32_t> by_name_;        // entry indices sorted by (name, index)
  uint64_t total_read_ = 0;
};

// Refuses names that would escape or confuse an extraction directory: empty,
// a ".." component, a leading '/', a drive prefix ("C:"), a backslash, control
// characters, or more than kMaxNameLength bytes. "." and empty components are
// allowed; they cannot climb out of the package. A trailing '/' marks a
// directory entry and is allowed.
Status validate_entry_name(std::string_view name);

struct EntryOptions {
  Method method = Method::kDeflate;
  int level = kDefaultLevel;  // 0..kMaxLevel, Deflate only
};

// A byte-aligned, non-final part of a Deflate stream and what it stands for.
struct DeflatePiece {
  std::string bytes;   // ends with an empty stored block (00 00 FF FF)
  uint32_t crc32 = 0;  // of the uncompressed data
  uint64_t size = 0;   // uncompressed
};

// Raw Deflate of `data` at `level` (0..kMaxPieceLevel), ended by an empty
// stored block as a sync flush ends it.
// `window` is the data that comes right before this piece in the entry (at most
// kPieceWindow bytes are used); matches may reach into it, so the piece decodes
// only after those bytes. Empty data and an empty window are fine. Safe to call
// from many threads at once.
Result<DeflatePiece> deflate_piece(std::string_view data, int level, std::string_view window = {});

class Writer {
 public:
  Writer();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  // Entries are stored in call order. Refuses invalid and duplicate names and
  // anything that would need Zip64; a refused entry leaves the writer as it was.
  Status add(std::string_view name, std::string_view data, EntryOptions options = {});
  // A Deflate entry made of pieces in order; appends the final block and
  // combines their CRCs. A default (empty) piece adds nothing. Same checks as
  // add(), and each piece must end byte-aligned.
  Status add_deflated_pieces(std::string_view name, std::span<const DeflatePiece> pieces);
  // Deflate at `level` (0..kMaxPieceLevel) on up to `threads` threads
  // (0: one per hardware thread), in pieces of kPieceSize that each start
  // afresh. The bytes are the same for every thread count.
  Status add_entry_parallel(std::string_view name, std::string_view data, int level = kDefaultLevel,
                            unsigned threads = 0);
  // Appends the central directory and end record and hands the archive over;
  // the writer is spent afterwards.
  Result<std::string> finish();

  size_t size() const { return entry_count_; }

 private:
  struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const;
  };

  // Everything add() refuses before compressing.
  Status check_entry(std::string_view name, uint64_t size) const;
  // Writes both headers and the payload, given as consecutive parts.
  Status append_entry(std::string_view name, Method method, uint32_t crc, uint64_t size,
                      std::span<const std::string_view> payload);

  std::string out_;
  std::string central_;
  std::set<std::string, std::less<>> names_;
  size_t entry_count_ = 0;
  bool finished_ = false;
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor_;
  int compressor_level_ = -1;
};

// CRC-32 as ZIP stores it (IEEE polynomial, reflected).
uint32_t crc32(std::string_view data);

}  // namespace tavro::zip
