#pragma once
// Hand-made PNG files for the decoder's limits and for images written by another encoder.
#include <zlib.h>

#include <cstdint>
#include <string>

#include "clipsync/png_codec.h"

namespace orvane::clip::testing {

// One chunk with its length and a valid CRC.
inline std::string png_chunk(const std::string& type, const std::string& data) {
  std::string out;
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(length >> shift));
  const std::string body = type + data;
  out += body;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(crc >> shift));
  return out;
}

// A PNG whose header claims `width` × `height` RGBA pixels, followed by a token IDAT.
inline std::string png_claiming(uint32_t width, uint32_t height) {
  std::string ihdr;
  for (uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(char(value >> shift));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", "x") +
         png_chunk("IEND", "");
}

// The same pixels as another encoder might write them: other bytes (an extra text chunk).
inline std::string other_encoder_png(const RgbaImage& image) {
  const std::string png = *encode_png(image);
  const size_t after_header = 8 + 25;
  return png.substr(0, after_header) + png_chunk("tEXt", std::string("Software\0other", 14)) +
         png.substr(after_header);
}

}  // namespace orvane::clip::testing

namespace orvane::clip::testing {

// An 8-bit RGB PNG (no alpha channel) of `rgb` (width × height × 3 bytes), unfiltered.
inline std::string rgb_png(uint32_t width, uint32_t height, const std::string& rgb) {
  std::string ihdr;
  for (uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(char(value >> shift));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) raw += '\0' + rgb.substr(size_t(y) * width * 3, size_t(width) * 3);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed) +
         png_chunk("IEND", "");
}

}  // namespace orvane::clip::testing
