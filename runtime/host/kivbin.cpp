/*
 * Opens, reads and builds the bytes of a Kivbin image. open() checks the header, unpacks the body
 * if needed and walks it with a Reader, leaving in the Image pointers to the offsets, names and
 * records areas; symbol_name() later resolves an index through the first two. assemble() goes the
 * other way, laying out counts, symbol table and records with a Writer. Reader and Writer methods
 * come in matching pairs, so a change to one encoding has to be made on both sides.
 */
#include "runtime/host/kivbin.h"

#include <bit>
#include <cstring>

#include "runtime/host/blockcomp.h"
#include "runtime/raise.h"
#include "runtime/unicode.h"

namespace kiv::kivbin {

// Does not return, so callers carry on after a failed check without an else. A 0-based offset of 8
// is reported as 9.
void fire_invalid_record(size_t offset) {
  Cell at{TYPE_INTEGER, 0, static_cast<uint32_t>(offset + 1), 0};
  fire(ErrorCategory::kScript, "kb-invalid-record", at);
}

// ---------------------------------------------------------------------------
// Reader.

uint32_t Reader::uvar() {
  uint32_t v = 0;
  // Low groups of seven bits come first: 0xAC 0x02 gives 0x2C | 2 << 7 = 300. Four bytes fill 28
  // bits, leaving room for only four more in the fifth.
  for (int i = 0; i < 5; ++i) {
    uint8_t b = u8();
    if (i == 4) {
      if (b >= 0x10) {
        // Steps back so that the reported offset is that of the bad byte, not the one after it.
        --pos_;
        fail();
      }
      return v | static_cast<uint32_t>(b) << 28;
    }
    v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return v;
  }
  return v;  // not reached
}

uint32_t Reader::u32() {
  const uint8_t* p = take(4);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

float Reader::f32() { return std::bit_cast<float>(u32()); }

double Reader::f64() {
  // Each double reads its first word in a statement of its own, because the operands of | have no
  // fixed evaluation order and two reads in one expression could swap.
  const uint64_t low = u32();
  return std::bit_cast<double>(uint64_t{u32()} << 32 | low);
}

double Reader::f64_high_first() {
  const uint64_t high = u32();
  return std::bit_cast<double>(high << 32 | u32());
}

void Reader::align(size_t n) {
  // At position 5 with n = 4 the remainder is 1, so 3 bytes are skipped. The skip goes through
  // take(), so padding cut short by the end of the area is a fault.
  size_t rem = pos_ % n;
  if (rem) take(n - rem);
}

// ---------------------------------------------------------------------------
// Writer.

void Writer::uvar(uint32_t v) {
  // Writes 300 as 0xAC 0x02: the cast keeps the low seven bits with the continuation bit set. Zero
  // skips the loop and still takes one byte.
  while (v >= 0x80) {
    out_.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<uint8_t>(v));
}

void Writer::u32(uint32_t v) {
  out_.push_back(static_cast<uint8_t>(v));
  out_.push_back(static_cast<uint8_t>(v >> 8));
  out_.push_back(static_cast<uint8_t>(v >> 16));
  out_.push_back(static_cast<uint8_t>(v >> 24));
}

void Writer::f32(float v) { u32(std::bit_cast<uint32_t>(v)); }

void Writer::f64(double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  u32(static_cast<uint32_t>(bits));
  u32(static_cast<uint32_t>(bits >> 32));
}

// 1.0 comes out as 00 00 F0 3F 00 00 00 00: the words are swapped, but each is still
// little-endian.
void Writer::f64_high_first(double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  u32(static_cast<uint32_t>(bits >> 32));
  u32(static_cast<uint32_t>(bits));
}

// The four bytes must already have been written; this never grows the buffer.
void Writer::patch_u32(size_t at, uint32_t v) {
  out_[at] = static_cast<uint8_t>(v);
  out_[at + 1] = static_cast<uint8_t>(v >> 8);
  out_[at + 2] = static_cast<uint8_t>(v >> 16);
  out_[at + 3] = static_cast<uint8_t>(v >> 24);
}

// ---------------------------------------------------------------------------
// Opening an image.

namespace {

uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool valid_utf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // Goes in as the number of bytes left and comes back as the length of the sequence, which is
    // the step to the next character.
    size_t available = n - i;
    if (decode_utf8_sequence(p + i, &available) < 0) return false;
    i += available;
  }
  return true;
}

}  // namespace

std::string_view Image::symbol_name(uint32_t index, size_t fault_offset) const {
  if (index >= symbol_count) fire_invalid_record(fault_offset);
  uint32_t at = read_le32(offsets + 4 * static_cast<size_t>(index));
  // An offset below names_size leaves at least one byte for memchr to search.
  if (at >= names_size || at >= 0x80000000u) fire_invalid_record(fault_offset);
  const uint8_t* start = names + at;
  const void* nul = std::memchr(start, 0, names_size - at);
  // open() made sure the area ends in NUL, so a name always ends inside it.
  size_t length = static_cast<const uint8_t*>(nul) - start;
  if (length == 0 || !valid_utf8(start, length)) fire_invalid_record(fault_offset);
  return std::string_view(reinterpret_cast<const char*>(start), length);
}

// The areas are pointers, not copies: they lie in the caller's bytes, or in image->unpacked when
// compressed, and that storage must outlive their use. Pass a fresh Image, since the symbol fields
// are set only when the symbols flag is.
OpenStatus open(std::span<const uint8_t> bytes, Image* image) {
  if (bytes.size() < kFileHeaderBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return OpenStatus::kNotKivbin;
  image->version = bytes[6];
  uint8_t flags = bytes[7];
  image->compact = flags & kFlagCompact;
  image->symbols = flags & kFlagSymbols;
  image->compressed = flags & kFlagCompressed;
  std::span<const uint8_t> body = bytes.subspan(kFileHeaderBytes);
  if (image->compressed) {
    // The announced size is tested before decompress() runs; a packed body of 1 MiB may unpack to
    // at most 64 + 16 = 80 MiB.
    if (lz::unpacked_size(body) > kUnpackedFloorBytes + kUnpackedPerPackedByte * body.size())
      fire(ErrorCategory::kScript, "size-limit", "unpacked size of a Kivbin image");
    auto unpacked = lz::decompress(body);
    if (!unpacked) return OpenStatus::kCorrupted;
    // Stored in the image before the span is taken, so that the area pointers outlast this call.
    image->unpacked = std::move(*unpacked);
    body = std::span<const uint8_t>(image->unpacked);
  }
  // The fixed header needs its two counts in full.
  if (!image->compact && body.size() < 8) return OpenStatus::kNotKivbin;
  Reader r(body.data(), body.size(), kFileHeaderBytes);
  uint32_t records_size;
  if (image->compact) {
    image->root_count = r.uvar();
    records_size = r.uvar();
    if (image->symbols) {
      image->symbol_count = r.uvar();
      image->names_size = r.uvar();
    }
  } else {
    image->root_count = r.u32();
    records_size = r.u32();
    if (image->symbols) {
      image->symbol_count = r.u32();
      image->names_size = r.u32();
    }
  }
  if (image->symbols) {
    // Taken before the table is consumed, so its faults are all reported at the place just after
    // the counts.
    size_t fault = r.offset();
    uint64_t n = image->symbol_count;
    if (n > 0x7FFFFFFF || image->names_size > 0x7FFFFFFF) fire_invalid_record(fault);
    // Bounding n first keeps 4 * n within the bytes left, so the subtraction in the next check
    // cannot wrap.
    if (n > r.left() / 4) fire_invalid_record(fault);
    if (image->names_size > r.left() - 4 * n) fire_invalid_record(fault);
    image->offsets_base = r.offset();
    image->offsets = r.take(4 * n);
    image->names = r.take(image->names_size);
    // symbol_name() relies on this last NUL to end its search inside the area.
    if (image->names_size > 0 && image->names[image->names_size - 1] != 0) fire_invalid_record(fault);
    if (n > 0 && image->names_size == 0) fire_invalid_record(fault);
  }
  if (records_size > 0x7FFFFFFF || records_size > r.left()) fire_invalid_record(r.offset());
  // Each root value takes at least one byte (a compact record) or one word.
  if (image->root_count > records_size / (image->compact ? 1 : 4)) fire_invalid_record(kFileHeaderBytes);
  image->records_base = r.offset();
  image->records = r.take(records_size);
  image->records_size = records_size;
  return OpenStatus::kOk;
}

// ---------------------------------------------------------------------------
// Assembling an image.

std::vector<uint8_t> assemble(bool compact, uint8_t version, uint32_t root_count,
                              const std::vector<std::string>& names, const std::vector<uint8_t>& records,
                              bool compress) {
  bool symbols = !names.empty();
  Writer body;
  // The names area and each name's offset in it.
  std::vector<uint8_t> area;
  std::vector<uint32_t> offsets;
  offsets.reserve(names.size());
  for (const std::string& name : names) {
    // Recorded before the name is appended. With "ab" first, the second name starts at 3 in the
    // compact form and at 8 in the fixed form.
    offsets.push_back(static_cast<uint32_t>(area.size()));
    area.insert(area.end(), name.begin(), name.end());
    area.push_back(0);
    if (!compact)
      while (area.size() % 8) area.push_back(0);
  }
  if (compact) {
    body.uvar(root_count);
    body.uvar(static_cast<uint32_t>(records.size()));
    if (symbols) {
      body.uvar(static_cast<uint32_t>(names.size()));
      body.uvar(static_cast<uint32_t>(area.size()));
    }
  } else {
    body.u32(root_count);
    body.u32(static_cast<uint32_t>(records.size()));
    if (symbols) {
      body.u32(static_cast<uint32_t>(names.size()));
      body.u32(static_cast<uint32_t>(area.size()));
    }
  }
  if (symbols) {
    // Offsets are 32-bit words in the compact form too, as open() takes 4 bytes per symbol in
    // both.
    for (uint32_t at : offsets) body.u32(at);
    body.append(area.data(), area.size());
  }
  body.append(records.data(), records.size());

  uint8_t flags = (compact ? kFlagCompact : 0) | (symbols ? kFlagSymbols : 0);
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  out.push_back(version);
  if (compress) {
    // Only the body is packed; magic, version and flags stay plain because open() reads them
    // before unpacking. Without a result from compress(), the plain body is written and the
    // compressed flag stays clear.
    if (auto packed = lz::compress(body.bytes())) {
      out.push_back(flags | kFlagCompressed);
      out.insert(out.end(), packed->begin(), packed->end());
      return out;
    }
  }
  out.push_back(flags);
  out.insert(out.end(), body.bytes().begin(), body.bytes().end());
  return out;
}

}  // namespace kiv::kivbin
