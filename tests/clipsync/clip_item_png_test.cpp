/*
 * Tests the clipboard item JSON codec and the PNG codec. A ClipItem is read from either a keyed
 * object or a twelve-element array, and it is always written back with all twelve keys in one
 * fixed order. Read errors are compared by their exact message text. PNG encoding must be
 * repeatable byte for byte and must decode back to the same pixels. Oversized or malformed PNGs
 * must come back as messages with known prefixes.
 */
#include <gtest/gtest.h>

#include "clipsync/clip_item.h"
#include "clipsync/png_codec.h"
#include "png_fixtures.h"

namespace orvane::clip {
namespace {

using testing::png_claiming;

// Returns the read's error message, or an empty string when it produced a ClipItem, so both
// outcomes can be checked with one string comparison.
std::string error_of(const std::variant<ClipItem, std::string>& read) {
  auto* e = std::get_if<std::string>(&read);
  return e ? *e : "";
}

TEST(ClipItemCodec, ReadsAndWritesAllTwelveKeys) {
  // Only the three required keys: written back with nine nulls, in the fixed order.
  auto minimal = read_clip_item(Json::parse(R"({"kind":"text","deviceId":7,"id":3})"));
  ASSERT_EQ(error_of(minimal), "");
  EXPECT_EQ(to_json(std::get<ClipItem>(minimal)).dump(),
            R"({"id":3,"deviceId":7,"deviceName":null,"kind":"text","mime":null,"fileName":null,)"
            R"("size":null,"hash":null,"createdAt":null,"text":null,"textTruncated":null,"blocks":null})");

  // Unknown keys are dropped; the array form holds the twelve values in order.
  auto full = read_clip_item(Json::parse(
      R"({"id":1,"deviceId":-2,"deviceName":"pc","kind":"image","mime":"image/png","fileName":"pano.png",)"
      R"("size":5,"hash":"h","createdAt":"2024-01-31T12:00:00Z","text":null,"textTruncated":false,)"
      R"("blocks":["a","b"],"newKey":{"x":1}})"));
  ASSERT_EQ(error_of(full), "");
  const Json written = to_json(std::get<ClipItem>(full));
  EXPECT_FALSE(written.contains("newKey"));
  Json as_array = Json::array();
  // Iterating the written object yields its values in the order they were dumped above, so the
  // array gets the twelve fields in exactly the positional order the array form expects.
  for (const auto& [key, value] : written.items()) as_array.push_back(value);
  auto from_array = read_clip_item(as_array);
  ASSERT_EQ(error_of(from_array), "");
  // Reading that array back and comparing it with the object-form read shows that both forms fill
  // the same twelve fields, with unknown keys already gone.
  EXPECT_EQ(std::get<ClipItem>(from_array), std::get<ClipItem>(full));
}

TEST(ClipItemCodec, RefusesWhatTheReaderRules) {
  // Each pair is the input JSON and the exact reader message expected for it. The array case has 4
  // elements where 12 are required.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":1,"deviceId":2})", "missing field `kind`"},
      {R"({"id":"1","deviceId":2,"kind":"text"})", "invalid type: string \"1\", expected i64"},
      {R"({"id":1,"deviceId":2,"kind":"text","blocks":[1]})", "invalid type: integer `1`, expected a string"},
      {R"([1,2,null,"text"])", "invalid length 4, expected struct ClipItem with 12 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct ClipItem"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(error_of(read_clip_item(Json::parse(text))), expected) << text;
  // The repeated key is given as raw text to read_clip_item_text, which reports the repeated field
  // by name.
  EXPECT_EQ(error_of(read_clip_item_text(R"({"id":1,"id":2,"deviceId":2,"kind":"text"})")),
            "duplicate field `id`");
}

// Builds a width×height RGBA image, row by row, at four bytes per pixel. Channels vary with x and
// y so that misplaced pixels fail the comparison. Alpha runs 128..227 (128 + 0..99), so it is
// never fully opaque or fully clear.
RgbaImage gradient(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      image.pixels.insert(image.pixels.end(), {uint8_t(x * 7), uint8_t(y * 13), uint8_t(x ^ y),
                                               uint8_t(128 + (x + y) % 100)});
  return image;
}

TEST(PngCodec, EncodesDeterministicallyAndDecodesThePixelsBack) {
  const RgbaImage image = gradient(37, 11);
  auto first = encode_png(image);
  ASSERT_TRUE(first);
  // A second encode of the same image must give identical bytes, not just an equal decode.
  EXPECT_EQ(encode_png(image), first);
  auto decoded = decode_png(*first);
  ASSERT_TRUE(std::holds_alternative<RgbaImage>(decoded)) << std::get<std::string>(decoded);
  EXPECT_EQ(std::get<RgbaImage>(decoded), image);

  // Too few pixel bytes for the size, or no size at all: nothing to encode.
  RgbaImage short_image = image;
  // 37×11 pixels need 1628 bytes; dropping one leaves 1627, which is one short.
  short_image.pixels.pop_back();
  EXPECT_FALSE(encode_png(short_image));
  // Zero width means zero pixels, so the encoder gives an empty result.
  EXPECT_FALSE(encode_png(RgbaImage{0, 5, {}}));
}

TEST(PngCodec, RefusesImagesBeyondTheLimitsBeforeAllocating) {
  // Each case pairs input bytes with the prefix its message must start with. rfind(expected, 0) ==
  // 0 checks that prefix only, so any decoder detail after it may vary.
  const std::pair<std::string, const char*> cases[] = {
      {png_claiming(20000, 10), "PNG okunamadı: Invalid IHDR data (Image width exceeds user limit"},
      {png_claiming(16384, 16384), "PNG çok büyük: 16384×16384"},  // 256 Mpx beyond 64 Mpx
      {"GIF89a not a png", "PNG değil"},
      {png_claiming(4, 4), "PNG okunamadı"},  // a header without real image data
  };
  for (const auto& [bytes, expected] : cases) {
    auto decoded = decode_png(bytes);
    // ASSERT stops the case when decoding succeeds, before get<std::string> would throw on an
    // image.
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << expected;
    EXPECT_EQ(std::get<std::string>(decoded).rfind(expected, 0), 0u) << std::get<std::string>(decoded);
  }
}

}  // namespace
}  // namespace orvane::clip
