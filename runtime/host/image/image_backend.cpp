// The image back-end's own pixel work, the BMP encoder and the loading of the
// Qt codec module. See image_backend.h.
#include "runtime/host/image/image_backend.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "runtime/host/image/image_codec_abi.h"

namespace kiv::image_backend {

namespace {

// Head of the list of live bitmaps: allocate pushes at the front and destroy unlinks. Neither
// takes a lock, so calls that make or free bitmaps must not overlap.
Bitmap* g_live = nullptr;  // see Bitmap::next

// Every bitmap starts here, whether made by create, the copying functions or a decode, so the side
// limits hold for them all. status may be null for callers that report failure only by a null
// result.
Bitmap* allocate(uint32_t width, uint32_t height, Status* status) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    if (status) *status = Status::kTooLarge;
    return nullptr;
  }
  Bitmap* b = new (std::nothrow) Bitmap{width, height, nullptr, nullptr, nullptr};
  // Widening width first keeps the product out of 32 bits: 65535 x 65535 x 4 is about 17 GB.
  if (b) b->pixels = static_cast<uint32_t*>(std::malloc(size_t{width} * height * 4));
  // Either allocation may have failed. The bitmap is not on the list yet, so deleting it is
  // enough, and deleting null does nothing.
  if (!b || !b->pixels) {
    delete b;
    if (status) *status = Status::kNoMemory;
    return nullptr;
  }
  // The new head keeps a null previous, which is how destroy recognises it.
  b->next = g_live;
  if (g_live) g_live->previous = b;
  g_live = b;
  if (status) *status = Status::kOk;
  return b;
}

// ---------------------------------------------------------------------------
// The codec module.

const KivImageCodec* g_codec = nullptr;
// The search for the module runs once, and a failure is remembered too: g_codec then stays null
// and later calls do not try again.
std::once_flag g_codec_once;

std::string directory_of_executable() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length. On
  // failure the empty result makes load_codec skip this place.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string s(path, static_cast<size_t>(n));
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

void load_codec() {
  // Beside the executable first, then the build directory this runtime was
  // built in (test programs in subdirectories of it).
  std::string places[] = {directory_of_executable(),
#ifdef KIV_IMAGE_MODULE_DIR
                          KIV_IMAGE_MODULE_DIR
#endif
  };
  for (const std::string& dir : places) {
    if (dir.empty()) continue;
    std::string path = dir + "/" + KIV_IMAGE_CODEC_MODULE;
    // RTLD_NOW makes a module with unresolved functions fail here, where the next place can still
    // be tried, and not in the middle of a decode.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) continue;
    auto entry = reinterpret_cast<KivImageCodecEntry>(dlsym(module, KIV_IMAGE_CODEC_ENTRY));
    const KivImageCodec* codec = entry ? entry() : nullptr;
    // The version is compared before any function pointer of the table is used; a module that does
    // not match is closed and the search goes on.
    if (codec && codec->version == KIV_IMAGE_CODEC_VERSION) {
      g_codec = codec;  // the module stays loaded for the life of the process
      return;
    }
    dlclose(module);
  }
}

const KivImageCodec* codec() {
  std::call_once(g_codec_once, load_codec);
  return g_codec;
}

Status status_of(int code) {
  switch (code) {
    case KIV_CODEC_OK: return Status::kOk;
    case KIV_CODEC_NO_MEMORY: return Status::kNoMemory;
    case KIV_CODEC_TOO_LARGE: return Status::kTooLarge;
    case KIV_CODEC_BAD_FORMAT: return Status::kBadFormat;
    default: return Status::kUndecodable;
  }
}

// What decode shares with allocate_for_decoder through the module's context pointer. The module
// sees only a null buffer, so the reason for it is kept in status.
struct DecodeTarget {
  Bitmap* bitmap = nullptr;
  Status status = Status::kOk;
};

uint32_t* allocate_for_decoder(void* context, uint32_t width, uint32_t height) {
  auto* target = static_cast<DecodeTarget*>(context);
  // A second request is refused, since a new bitmap would overwrite the only pointer to the first.
  if (target->bitmap) return nullptr;
  target->bitmap = allocate(width, height, &target->status);
  return target->bitmap ? target->bitmap->pixels : nullptr;
}

void append_bytes(void* context, const uint8_t* bytes, size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), bytes, bytes + size);
}

// ---------------------------------------------------------------------------
// BMP.

void put16(std::vector<uint8_t>* out, uint32_t v) {
  // Low byte first, as BMP wants: 2835 (0x0B13) is written as 13 0B.
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>* out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

Bitmap* create(uint32_t width, uint32_t height, Status* status) { return allocate(width, height, status); }

void destroy(Bitmap* bitmap) {
  if (!bitmap) return;
  // With no previous the bitmap is the head, so g_live itself must move on.
  if (bitmap->previous) bitmap->previous->next = bitmap->next;
  else g_live = bitmap->next;
  if (bitmap->next) bitmap->next->previous = bitmap->previous;
  std::free(bitmap->pixels);
  delete bitmap;
}

Bitmap* copy(const Bitmap& source) { return copy_region(source, 0, 0, source.width, source.height); }

// The rectangle is not checked here: x + width and y + height must stay within the source, or the
// copy reads outside its pixels.
Bitmap* copy_region(const Bitmap& source, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  Bitmap* b = allocate(width, height, nullptr);
  if (!b) return nullptr;
  for (uint32_t row = 0; row < height; ++row)
    std::memcpy(b->pixels + size_t{row} * width, source.pixels + size_t{y + row} * source.width + x,
                size_t{width} * 4);
  return b;
}

Bitmap* scale(const Bitmap& source, uint32_t width, uint32_t height) {
  Bitmap* b = allocate(width, height, nullptr);
  if (!b) return nullptr;
  // Scaling 4 rows to 2 takes source rows 1 and 3; scaling 2 to 4 takes 0, 0, 1, 1. The result
  // stays below source.height because row * 2 + 1 is less than height * 2. The products need 64
  // bits for large sides.
  for (uint32_t row = 0; row < height; ++row) {
    // The source pixel whose area holds the centre of the target pixel.
    uint32_t sy = static_cast<uint32_t>((uint64_t{row} * 2 + 1) * source.height / (uint64_t{height} * 2));
    const uint32_t* from = source.pixels + size_t{sy} * source.width;
    uint32_t* to = b->pixels + size_t{row} * width;
    for (uint32_t col = 0; col < width; ++col)
      to[col] = from[(uint64_t{col} * 2 + 1) * source.width / (uint64_t{width} * 2)];
  }
  return b;
}

Bitmap* flip(const Bitmap& source) {
  Bitmap* b = allocate(source.width, source.height, nullptr);
  if (!b) return nullptr;
  for (uint32_t row = 0; row < source.height; ++row)
    std::memcpy(b->pixels + size_t{row} * source.width, source.pixels + size_t{source.height - 1 - row} * source.width,
                size_t{source.width} * 4);
  return b;
}

void premultiply(Bitmap& bitmap) {
  for (size_t i = 0, n = bitmap.count(); i < n; ++i) {
    uint32_t p = bitmap.pixels[i];
    uint32_t a = p >> 24;
    // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. At alpha 255 the
    // component is unchanged.
    auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
    bitmap.pixels[i] = a << 24 | mul(p >> 16 & 0xFF) << 16 | mul(p >> 8 & 0xFF) << 8 | mul(p & 0xFF);
  }
}

// Not an exact inverse of premultiply, which has already rounded: 200 at alpha 128 became 100, and
// comes back as 25564 / 128 = 199.
void unpremultiply(Bitmap& bitmap) {
  for (size_t i = 0, n = bitmap.count(); i < n; ++i) {
    uint32_t p = bitmap.pixels[i];
    uint32_t a = p >> 24;
    if (a == 0) {
      bitmap.pixels[i] = 0;
      continue;
    }
    auto div = [a](uint32_t c) {
      uint32_t v = (c * 255 + a / 2) / a;
      // A component larger than its alpha would pass 255 (200 at alpha 100 gives 510) and spill
      // into the neighbouring component's bits.
      return v > 255 ? 255u : v;
    };
    bitmap.pixels[i] = a << 24 | div(p >> 16 & 0xFF) << 16 | div(p >> 8 & 0xFF) << 8 | div(p & 0xFF);
  }
}

bool codec_available() { return codec() != nullptr; }

Status decode(const uint8_t* bytes, size_t size, Bitmap** out) {
  *out = nullptr;
  const KivImageCodec* c = codec();
  if (!c) return Status::kNoCodec;
  DecodeTarget target;
  int code = c->decode(bytes, size, kMaxSide, kMaxDecodedBytes, allocate_for_decoder, &target);
  // A failed allocation outranks the module's code, because allocate knows whether size or memory
  // was the cause.
  Status status = target.status != Status::kOk ? target.status : status_of(code);
  // A decode that fails after allocating frees its partly filled bitmap here. Success without a
  // bitmap counts as undecodable.
  if (status != Status::kOk || !target.bitmap) {
    destroy(target.bitmap);
    return status == Status::kOk ? Status::kUndecodable : status;
  }
  *out = target.bitmap;
  return Status::kOk;
}

Status encode(const Bitmap& bitmap, int format, std::vector<uint8_t>* out) {
  out->clear();
  try {
    switch (format) {
      case kBmp:
        encode_bmp(bitmap, out);
        return Status::kOk;
      case kGif:
        encode_gif(bitmap, out);
        return Status::kOk;
      case kPng:
      case kJpeg:
      case kTiff: {
        const KivImageCodec* c = codec();
        if (!c) return Status::kNoCodec;
        // The format number goes to the module unchanged, so Format must keep the numbering of the
        // module's interface. After a failure out may still hold the bytes appended so far.
        return status_of(c->encode(bitmap.pixels, bitmap.width, bitmap.height, format, append_bytes, out));
      }
      default:
        return Status::kBadFormat;
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return Status::kNoMemory;
  }
}

void encode_bmp(const Bitmap& bitmap, std::vector<uint8_t>* out) {
  bool opaque = true;
  for (size_t i = 0, n = bitmap.count(); i < n && opaque; ++i) opaque = (bitmap.pixels[i] >> 24) == 0xFF;
  uint32_t w = bitmap.width, h = bitmap.height;
  // Rows are padded to a multiple of 4 bytes: 5 opaque pixels take 15 bytes, rounded up to 16.
  // Rows of 32-bit pixels need no padding.
  uint32_t row_bytes = opaque ? (w * 3 + 3) & ~3u : w * 4;
  uint32_t info_size = opaque ? 40 : 108;  // version 4 header: it carries the alpha mask
  uint32_t offset = 14 + info_size;
  uint64_t file_size = offset + uint64_t{row_bytes} * h;
  out->clear();
  // This can throw std::bad_alloc; encode turns that into kNoMemory, while a direct caller must
  // catch it.
  out->reserve(static_cast<size_t>(file_size));
  out->push_back('B');
  out->push_back('M');
  // The field has only 32 bits, so a larger file gets 0 here.
  put32(out, file_size > UINT32_MAX ? 0 : static_cast<uint32_t>(file_size));
  put32(out, 0);
  put32(out, offset);
  put32(out, info_size);
  put32(out, w);
  put32(out, h);  // positive: rows bottom-up
  put16(out, 1);
  put16(out, opaque ? 24 : 32);
  put32(out, opaque ? 0 : 3);  // BI_RGB or BI_BITFIELDS
  put32(out, row_bytes * h);
  put32(out, 2835);  // 72 dots an inch
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  if (!opaque) {
    // The masks describe the pixel word as Bitmap holds it, so its four bytes can be written low
    // byte first without reordering.
    put32(out, 0x00FF0000);  // red, green, blue and alpha masks
    put32(out, 0x0000FF00);
    put32(out, 0x000000FF);
    put32(out, 0xFF000000);
    put32(out, 0x73524742);  // colour space "sRGB"
    // Twelve words, 48 bytes, bring the header to the 108 bytes declared in info_size.
    for (int i = 0; i < 12; ++i) put32(out, 0);  // end points and gamma: unused with sRGB
  }
  // Tests before decrementing, so the unsigned row runs from h - 1 to 0 without wrapping in the
  // body.
  for (uint32_t row = h; row-- > 0;) {
    const uint32_t* p = bitmap.pixels + size_t{row} * w;
    // Marks where the row begins, so that the padding loop can fill it up to row_bytes.
    size_t start = out->size();
    for (uint32_t col = 0; col < w; ++col) {
      uint32_t v = p[col];
      out->push_back(static_cast<uint8_t>(v));
      out->push_back(static_cast<uint8_t>(v >> 8));
      out->push_back(static_cast<uint8_t>(v >> 16));
      if (!opaque) out->push_back(static_cast<uint8_t>(v >> 24));
    }
    while (out->size() - start < row_bytes) out->push_back(0);
  }
}

}  // namespace kiv::image_backend
