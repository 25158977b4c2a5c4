#include "core/util/zip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <exception>
#include <vector>

#include "core/util/parallel.h"

namespace tavro::zip {
namespace {

// What a sync flush leaves at the end of a piece: an empty stored block.
constexpr std::string_view kSyncMarker("\x00\x00\xFF\xFF", 4);
// A final fixed-Huffman block holding only end-of-block.
constexpr std::string_view kFinalBlock("\x03\x00", 2);
// deflateBound() covers one Z_FINISH call; a sync flush can add a block header
// and the marker on top of it.
constexpr size_t kFlushSlack = 64;

constexpr uint32_t kCrcPolynomial = 0xEDB88320;  // reflected
constexpr uint32_t kCrcOne = 0x80000000;         // x^0 in the reflected order

template <class Integer>
std::string number(Integer value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

std::unexpected<Error> bad_level(int level) {
  return fail(ErrorKind::kUnsupported, "unsupported Zip entry options: compression level " +
                                           number(level) + ", allowed 0 to " +
                                           number(kMaxPieceLevel));
}

// a * b modulo the CRC polynomial.
uint32_t crc_multiply(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = kCrcOne; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kCrcPolynomial : b >> 1;
  }
  return product;
}

// x^(8 * bytes) modulo the polynomial, by squaring.
uint32_t crc_shift_for(uint64_t bytes) {
  uint32_t result = kCrcOne;
  uint32_t square = kCrcOne >> 8;  // x^8: one byte
  while (bytes != 0) {
    if (bytes & 1) result = crc_multiply(result, square);
    square = crc_multiply(square, square);
    bytes >>= 1;
  }
  return result;
}

// CRC-32 of A followed by B from the CRCs of both and the length of B.
uint32_t crc_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  return crc_multiply(crc_shift_for(length_b), crc_a) ^ crc_b;
}

struct StreamEnd {
  z_stream* stream;
  ~StreamEnd() { deflateEnd(stream); }
};

struct InflateEnd {
  z_stream* stream;
  ~InflateEnd() { inflateEnd(stream); }
};

// libdeflate compresses faster and smaller than zlib at the same level, but
// always ends its stream with a final block. Its output becomes a piece once
// that block is found (zlib's inflate stops at every block boundary when
// asked to), its final bit cleared, and an empty stored block appended, as a
// sync flush would: the piece then ends with the sync marker.
// None when the end of the final block could not be told to the bit.
Result<std::optional<DeflatePiece>> deflate_piece_whole(std::string_view data, int level) {
  struct Compressor {
    libdeflate_compressor* c;
    ~Compressor() { libdeflate_free_compressor(c); }
  } compressor{libdeflate_alloc_compressor(level)};
  if (!compressor.c) {
    return fail(ErrorKind::kResource, "Zip entry cannot be compressed: out of memory");
  }
  // Text shrinks to a fraction: half its size is room enough but for data
  // that hardly compresses, which gets the full bound on a second try.
  const size_t bound = libdeflate_deflate_compress_bound(compressor.c, data.size());
  std::string stream(std::min(bound, data.size() / 2 + 4096), '\0');
  size_t n = libdeflate_deflate_compress(compressor.c, data.data(), data.size(), stream.data(),
                                         stream.size());
  if (n == 0 && stream.size() < bound) {
    stream.assign(bound, '\0');
    n = libdeflate_deflate_compress(compressor.c, data.data(), data.size(), stream.data(),
                                    stream.size());
  }
  if (n == 0) {
    return fail(ErrorKind::kResource, "Zip entry cannot be compressed: Deflate made no progress");
  }
  stream.resize(n);

  // Walk the blocks: the last boundary before the end is where the final
  // block starts; the end is where it stops, to the bit.
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    return fail(ErrorKind::kResource, "Zip entry cannot be compressed: out of memory");
  }
  InflateEnd end{&z};
  std::string scratch(std::min<size_t>(std::max<size_t>(data.size(), 1), size_t{64} << 10), '\0');
  z.next_in = reinterpret_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  // Boundaries come after each block's end-of-block code; the one after the
  // last block is flagged as such (and is exact to the bit, where the end
  // of the stream is rounded up to the byte).
  uint64_t boundary = 0, final_start = 0, end_bit = 0;
  bool found = false;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(scratch.data());
    z.avail_out = static_cast<uInt>(scratch.size());
    const int r = inflate(&z, Z_BLOCK);
    const uint64_t at = uint64_t{z.total_in} * 8 - static_cast<uint64_t>(z.data_type & 7);
    if (r == Z_OK && (z.data_type & 128) && !found) {
      if (z.data_type & 64) {
        final_start = boundary;
        end_bit = at;
        found = true;
      } else {
        boundary = at;
      }
    }
    if (r == Z_STREAM_END) break;
    if (r != Z_OK && r != Z_BUF_ERROR) {
      return fail(ErrorKind::kResource,
                  "Zip entry cannot be compressed: its own Deflate stream reads back wrong");
    }
    if (r == Z_BUF_ERROR && z.avail_out != 0) {
      return fail(ErrorKind::kResource,
                  "Zip entry cannot be compressed: its own Deflate stream ends early");
    }
  }
  if (z.total_out != data.size()) {
    return fail(ErrorKind::kResource,
                "Zip entry cannot be compressed: its own Deflate stream reads back wrong");
  }
  if (!found) return std::nullopt;

  DeflatePiece piece;
  piece.size = data.size();
  piece.crc32 = crc32(data);
  // The blocks, then three zero bits (a stored block that is not final),
  // then the stored block's lengths at the next byte.
  const size_t bytes = static_cast<size_t>((end_bit + 3 + 7) / 8);
  piece.bytes.reserve(bytes + kSyncMarker.size());  // held until the archive is written
  piece.bytes.assign(stream, 0, std::min<size_t>(bytes, stream.size()));
  piece.bytes.resize(bytes, '\0');
  if (end_bit % 8 != 0) {
    auto& last = reinterpret_cast<unsigned char&>(piece.bytes[end_bit / 8]);
    last &= static_cast<unsigned char>((1u << (end_bit % 8)) - 1);
  }
  for (size_t i = static_cast<size_t>((end_bit + 7) / 8); i < bytes; ++i) piece.bytes[i] = '\0';
  reinterpret_cast<unsigned char&>(piece.bytes[final_start / 8]) &=
      static_cast<unsigned char>(~(1u << (final_start % 8)));
  piece.bytes.append(kSyncMarker);
  return std::optional<DeflatePiece>(std::move(piece));
}

}  // namespace

Result<DeflatePiece> deflate_piece(std::string_view data, int level, std::string_view window) {
  if (level < 0 || level > kMaxPieceLevel) return bad_level(level);
  // zlib counts its input in 32 bits, and no entry holds more anyway.
  if (data.size() > kMaxWriterSize) {
    return fail(ErrorKind::kLimit, "Zip entry too large: a piece has " + number(data.size()) +
                                       " bytes, limit " + number(kMaxWriterSize) +
                                       " without Zip64");
  }
  if (window.size() > kPieceWindow) window = window.substr(window.size() - kPieceWindow);
  // libdeflate takes no window: only pieces that start afresh can use it.
  if (window.empty() && level > 0) {
    auto whole = deflate_piece_whole(data, level);
    if (!whole) return fail(whole.error());
    if (*whole) return std::move(**whole);
  }

  z_stream z{};
  // The largest hash table: the same level, found a little faster.
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail(ErrorKind::kResource, "Zip entry cannot be compressed: out of memory");
  }
  StreamEnd end{&z};
  if (!window.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()),
                                              static_cast<uInt>(window.size())) != Z_OK) {
    return fail(ErrorKind::kResource, "Zip entry cannot be compressed: the window was refused");
  }

  DeflatePiece piece;
  piece.size = data.size();
  piece.crc32 = crc32(data);
  piece.bytes.resize(deflateBound(&z, static_cast<uLong>(data.size())) + kFlushSlack);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  size_t produced = 0;
  for (;;) {
    const size_t room = std::min<size_t>(piece.bytes.size() - produced, UINT_MAX);
    z.next_out = reinterpret_cast<Bytef*>(piece.bytes.data() + produced);
    z.avail_out = static_cast<uInt>(room);
    const int r = deflate(&z, Z_SYNC_FLUSH);
    produced += room - z.avail_out;
    if (r != Z_OK && r != Z_BUF_ERROR) {
      return fail(ErrorKind::kResource,
                  "Zip entry cannot be compressed: Deflate error " + number(r));
    }
    // A sync flush is complete once it stops short of the room it was given.
    if (z.avail_in == 0 && z.avail_out != 0) break;
    if (r == Z_BUF_ERROR && z.avail_out != 0) {
      return fail(ErrorKind::kResource, "Zip entry cannot be compressed: Deflate made no progress");
    }
    if (produced == piece.bytes.size()) piece.bytes.resize(piece.bytes.size() * 2);
  }
  piece.bytes.resize(produced);
  return piece;
}

Status Writer::add_deflated_pieces(std::string_view name, std::span<const DeflatePiece> pieces) {
  uint64_t size = 0;
  uint32_t crc = 0;
  for (const DeflatePiece& piece : pieces) {
    // Saturating, so that the limit check below names the overflow.
    size = piece.size > kMaxWriterSize + 1 - std::min(size, kMaxWriterSize + 1) ? kMaxWriterSize + 1
                                                                                : size + piece.size;
    crc = crc_combine(crc, piece.crc32, piece.size);
  }
  if (auto checked = check_entry(name, size); !checked) return checked;

  std::vector<std::string_view> payload;
  payload.reserve(pieces.size() + 1);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const DeflatePiece& piece = pieces[i];
    if (piece.bytes.empty() && piece.size == 0) continue;
    if (!piece.bytes.ends_with(kSyncMarker)) {
      return fail(ErrorKind::kInvalidInput, "invalid Deflate piece: piece " + number(i) + " of " +
                                                std::string(name) +
                                                " does not end with a sync flush");
    }
    payload.push_back(piece.bytes);
  }
  payload.push_back(kFinalBlock);
  return append_entry(name, Method::kDeflate, crc, size, payload);
}

Status Writer::add_entry_parallel(std::string_view name, std::string_view data, int level,
                                  unsigned threads) {
  // Refuse before spending the compression time.
  if (auto checked = check_entry(name, data.size()); !checked) return checked;
  if (level < 0 || level > kMaxPieceLevel) return bad_level(level);
  if (data.size() < 2 * kPieceSize) return add(name, data, {Method::kDeflate, level});

  const size_t count = (data.size() + kPieceSize - 1) / kPieceSize;
  std::vector<DeflatePiece> pieces(count);
  std::vector<std::string> errors(count);
  std::atomic<bool> failed{false};
  auto work = [&](size_t i) noexcept {
    if (failed.load(std::memory_order_relaxed)) return;
    const size_t at = i * kPieceSize;
    try {
      // Pieces start afresh: libdeflate then makes them, faster and
      // smaller than zlib carrying the window over.
      auto piece = deflate_piece(data.substr(at, kPieceSize), level);
      if (piece) {
        pieces[i] = std::move(*piece);
        return;
      }
      errors[i] = std::move(piece.error());
    } catch (const std::exception&) {
      errors[i] = "Zip entry cannot be compressed: out of memory";
    }
    failed.store(true, std::memory_order_relaxed);
  };

  parallel::for_each(count, work, threads != 0 ? threads : SIZE_MAX);

  for (std::string& error : errors) {
    if (!error.empty()) return fail(std::move(error) + " in " + std::string(name));
  }
  return add_deflated_pieces(name, pieces);
}

}  // namespace tavro::zip
