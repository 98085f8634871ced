#pragma once
// PNG encoding of clipboard images and decoding of the pool's images. Encoding is
// deterministic: the same pixels always give the same bytes, so a content hash recognises them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/clipboard.h"

namespace orvane::clip {

// What a decoded image may claim before anything is allocated for it: a small file must not
// make the program reserve gigabytes.
struct PngLimits {
  uint32_t max_side = 16384;
  uint64_t max_pixels = 64ull * 1024 * 1024;
};

struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// True when the bytes start with the PNG signature.
bool looks_like_png(std::string_view bytes);

// The size that a PNG's header gives, from its first 24 bytes alone (nothing is decoded), or the
// text of why these bytes are no PNG.
std::variant<PngSize, std::string> read_png_size(std::string_view bytes);

// 8-bit RGBA, fast compression, adaptive per-row filters. Nothing when the image is malformed
// (fewer pixel bytes than width × height × 4, a size that overflows) or encoding fails.
std::optional<std::string> encode_png(const RgbaImage& image);

// Any PNG, converted to 8-bit RGBA (palette, grey and 16-bit expanded or reduced, a missing
// alpha channel filled opaque). Answers the image or the decoder's error text.
std::variant<RgbaImage, std::string> decode_png(std::string_view bytes, PngLimits limits = {});

}  // namespace orvane::clip
