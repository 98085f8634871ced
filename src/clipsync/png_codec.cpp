/*
 * Wraps libpng for the clipboard code: a size read from the header alone, an encoder with fixed
 * settings and a decoder to 8-bit RGBA under size limits. Both codec calls route libpng errors
 * through ErrorSink, where on_error long-jumps back to their setjmp branch. They feed bytes to
 * libpng through Reader and read_bytes, or collect its output in a string through write_bytes.
 * They destroy the libpng structs before returning.
 */
#include "clipsync/png_codec.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <vector>

namespace orvane::clip {

namespace {

// libpng reports errors by a long jump back to the function that set it up. Only plain data
// lives between setjmp and the jump, and every C++ object is created before setjmp, so the
// jump skips no destructor.
struct ErrorSink {
  std::string message;
  std::string warning;  // the last one: it often says why the error came (a size over the limit)
};

// libpng requires an error handler not to return, so this records the message and jumps back to
// the caller's setjmp; a null message gets a fixed text.
void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  if (sink) sink->message = message ? message : "PNG hatası";
  png_longjmp(png, 1);
}

// Warnings do not stop libpng; each one overwrites the previous, so only the latest is kept.
void on_warning(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  if (sink && message) sink->warning = message;
}

// The decoder's source: the whole PNG in memory, with offset counting the bytes already handed to
// libpng.
struct Reader {
  std::string_view bytes;
  size_t offset = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // Offset never passes the size, so the subtraction gives the bytes left. A request beyond them
  // means truncated data and becomes a libpng error, which jumps instead of returning.
  if (length > reader->bytes.size() - reader->offset) png_error(png, "PNG verisi eksik");
  std::memcpy(out, reader->bytes.data() + reader->offset, length);
  reader->offset += length;
}

// Appends each encoded block to the string given to png_set_write_fn; nothing is buffered, so the
// flush callback has nothing to do.
void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

}  // namespace

bool looks_like_png(std::string_view bytes) {
  return bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0;
}

std::variant<PngSize, std::string> read_png_size(std::string_view bytes) {
  // The signature, then the IHDR chunk first: its length (13), its type, width and height.
  if (!looks_like_png(bytes)) return std::string("PNG değil: imza tanınmadı");
  // Reads a big-endian 32-bit value, as PNG stores numbers: bytes 00 00 01 00 give 256.
  auto word = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
  };
  // 24 bytes are needed: 8 of signature, 4 of length, 4 of type, then width and height at offsets
  // 16 and 20.
  if (bytes.size() < 24 || word(8) != 13 || bytes.substr(12, 4) != "IHDR")
    return std::string("PNG okunamadı: başlık eksik");
  PngSize size{word(16), word(20)};
  // Only PNG's own rules are checked here; PngLimits are not applied.
  if (size.width == 0 || size.height == 0 || size.width > PNG_UINT_31_MAX ||
      size.height > PNG_UINT_31_MAX)
    return std::string("PNG okunamadı: geçersiz boyut");
  return size;
}

std::optional<std::string> encode_png(const RgbaImage& image) {
  const uint64_t width = image.width;
  const uint64_t height = image.height;
  if (width == 0 || height == 0) return std::nullopt;
  // Ensures width × 4 × height fits in 64 bits before the next line multiplies; dividing by height
  // is safe because zero was refused above.
  if (width > std::numeric_limits<uint64_t>::max() / 4 / height) return std::nullopt;
  // Extra bytes past width × height × 4 are ignored.
  if (image.pixels.size() < width * 4 * height) return std::nullopt;
  if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) return std::nullopt;

  std::string out;
  ErrorSink sink;
  // One pointer per row, y × width × 4 bytes into the pixels: with width 3, row 2 starts at byte
  // 24.
  std::vector<png_bytep> rows(height);
  for (uint64_t y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(image.pixels.data() + y * width * 4);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, write_bytes, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Fixed settings, not taken from the image, so the output depends on the pixels alone.
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::variant<RgbaImage, std::string> decode_png(std::string_view bytes, PngLimits limits) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return std::string("PNG değil: imza tanınmadı");

  RgbaImage image;
  ErrorSink sink;
  Reader reader{bytes, 0};
  std::vector<png_bytep> rows;
  std::string refusal;

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return std::string("PNG çözücü başlatılamadı");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::string("PNG çözücü başlatılamadı");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return "PNG okunamadı: " + sink.message + (sink.warning.empty() ? "" : " (" + sink.warning + ")");
  }
  png_set_read_fn(png, &reader, read_bytes);
  // Refused while the header is read, before any pixel memory exists.
  png_set_user_limits(png, limits.max_side, limits.max_side);
  // Ancillary chunks (text, colour profiles) are small in any real image.
  png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Each side may pass max_side yet the area still fail: 10000 × 10000 is 100,000,000, above the
  // default 67,108,864, so it is refused before any pixel memory is allocated.
  if (static_cast<uint64_t>(width) * height > limits.max_pixels) {
    refusal = "PNG çok büyük: " + std::to_string(width) + "×" + std::to_string(height);
    png_destroy_read_struct(&png, &info, nullptr);
    return refusal;
  }

  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // The transforms below take effect at png_read_update_info and bring each colour type to four
  // 8-bit channels.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // A transparency chunk already yields alpha through the expansion above, so filler is added only
  // when neither exists; 0xff makes it opaque.
  if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  // Lets png_read_image run the interlace passes over the whole buffer.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  // Confirms the transforms gave 4 bytes per pixel before pixel memory is sized on that
  // assumption.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::string("PNG okunamadı: beklenmeyen satır boyu");
  }
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  rows.resize(height);
  // Rows point into pixels, so pixels must not be resized after this loop.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.pixels.data() + size_t(y) * width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

}  // namespace orvane::clip
