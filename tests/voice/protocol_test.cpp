// The voice server's datagrams, byte for byte, and the reading rules for the server's ones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <bit>

#include "voice/protocol.h"

namespace orvane::voice {
namespace {

// The raw bytes of the text, with no terminator added.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
// Joins the parts in order, so an expected datagram reads field by field like the wire layout.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(VoiceProtocolTest, PadCutsAtTheByteOrFillsWithZeros) {
  const std::string seventy(70, 'r');
  EXPECT_EQ(pad(seventy, 64), bytes(seventy.substr(0, 64)));
  EXPECT_EQ(pad("", 64), Bytes(64, 0));
  EXPECT_EQ(pad("ab", 4), (Bytes{'a', 'b', 0, 0}));
  // "ş" is two bytes (C5 9F); with 63 ASCII bytes before it, byte 64 is its first byte only.
  const Bytes cut = pad(std::string(63, 'x') + "ş", 64);
  ASSERT_EQ(cut.size(), 64u);
  EXPECT_EQ(cut.back(), 0xC5);
}

// HELLO is 0x01, a 32-byte key, a 64-byte secret, then user id and display name each ended by a
// zero byte, so empty strings give 1 + 32 + 64 + 2 = 99 bytes.
TEST(VoiceProtocolTest, HelloLayout) {
  const Bytes empty = build_hello("", "", "", "");
  ASSERT_EQ(empty.size(), 99u);
  EXPECT_EQ(empty[0], 0x01);
  EXPECT_EQ(empty[97], 0);
  EXPECT_EQ(empty[98], 0);

  const Bytes hello = build_hello("key", "secret", "üser", "Ada");
  EXPECT_EQ(hello, concat({{0x01}, pad("key", 32), pad("secret", 64), bytes("üser"), {0},
                           bytes("Ada"), {0}}));
  // "üser" is five bytes in UTF-8 and "Ada" three; the 99 already counts both terminators.
  EXPECT_EQ(hello.size(), 99u + 5 + 3);
  // Over-long credentials are cut to their fields.
  EXPECT_EQ(build_hello(std::string(40, 'k'), std::string(80, 's'), "u", "d").size(), 99u + 2);
}

// Both JOINs here are 102 bytes: 0x03, the room in bytes 1–64, five bytes at 65–69, and the
// password padded to 32 in bytes 70–101.
TEST(VoiceProtocolTest, JoinLayout) {
  const Bytes plain = build_join("room", std::nullopt, std::nullopt);
  ASSERT_EQ(plain.size(), 102u);
  EXPECT_EQ(plain, concat({{0x03}, pad("room", 64), {0x00, 0x00, 0x10, 0x02, 0xFF}, Bytes(32, 0)}));
  const Bytes full = build_join("r", "pw", 300);
  // A max of 300 is 0x012C, written big-endian at bytes 66 and 67.
  EXPECT_EQ(full[66], 0x01);
  EXPECT_EQ(full[67], 0x2C);
  EXPECT_EQ(Bytes(full.begin() + 70, full.end()), pad("pw", 32));
}

TEST(VoiceProtocolTest, SmallClientMessages) {
  // Mute-player is 0x08, a length byte, the id bytes and a flag byte; an empty id keeps its zero
  // length byte.
  EXPECT_EQ(build_leave(), Bytes{0x04});
  EXPECT_EQ(build_mute_player("", true), (Bytes{0x08, 0x00, 0x01}));
  EXPECT_EQ(build_mute_player("bob", false), (Bytes{0x08, 0x03, 'b', 'o', 'b', 0x00}));
  // A 300-byte id is cut to 255, the most one length byte holds: 1 + 1 + 255 + 1 = 258 bytes.
  const Bytes long_id = build_mute_player(std::string(300, 'u'), true);
  ASSERT_EQ(long_id.size(), 258u);
  EXPECT_EQ(long_id[1], 255);
  EXPECT_EQ(long_id.back(), 0x01);

  std::array<std::uint8_t, kFrameSamples> samples;
  samples.fill(0xAB);
  // Client AUDIO is 0x05, the first argument big-endian (0xBEEF as BE EF), then one byte per
  // sample, 3 + 960 = 963 bytes.
  const Bytes audio = build_audio(0xBEEF, samples);
  ASSERT_EQ(audio.size(), 963u);
  EXPECT_EQ((Bytes{audio[0], audio[1], audio[2], audio[3], audio[962]}),
            (Bytes{0x05, 0xBE, 0xEF, 0xAB, 0xAB}));

  const Bytes ping = build_ping(1700000000123.0);
  ASSERT_EQ(ping.size(), 9u);
  EXPECT_EQ(ping[0], 0x0B);
  // The 8 stamp bytes are read big-endian into the double's bits, the same way the fake server
  // rebuilds a PONG.
  std::uint64_t bits = 0;
  for (int i = 1; i <= 8; ++i) bits = (bits << 8) | ping[i];
  EXPECT_EQ(std::bit_cast<double>(bits), 1700000000123.0);
}

TEST(VoiceProtocolTest, HelloReplyStatuses) {
  // Builds a HELLO_REPLY like the fake server's builder, but also allows lengths of 1 or 2 where
  // no status or no session id fits.
  auto reply = [](std::uint8_t status, std::size_t length, std::string_view id = "") {
    Bytes d(length, 0);
    d[0] = 0x02;
    if (length > 1) d[1] = status;
    for (std::size_t i = 0; i < id.size() && 2 + i < length; ++i) d[2 + i] = id[i];
    return d;
  };
  struct Case {
    Bytes datagram;
    HelloOutcome::Kind kind;
    std::string text;
  };
  // Status 0 needs all 34 bytes, accepts longer replies and reads the id from byte 2, while 33
  // bytes is refused. Non-zero statuses need only two bytes; each known code has its own text and
  // code 9 shares code 3's. A one-byte reply or another type is not an answer at all.
  const Case cases[] = {
      {reply(0, 34, "sess-1"), HelloOutcome::Authenticated, "sess-1"},
      {reply(0, 200, "sess-2"), HelloOutcome::Authenticated, "sess-2"},
      {reply(0, 34), HelloOutcome::Authenticated, ""},
      {reply(0, 33, "sess"), HelloOutcome::Refused, "Kimlik doğrulama hatası"},
      {reply(1, 2), HelloOutcome::Refused, "Geçersiz API anahtarı"},
      {reply(2, 2), HelloOutcome::Refused, "Geçersiz API secret"},
      {reply(3, 40), HelloOutcome::Refused, "Kimlik doğrulama hatası"},
      {reply(4, 2), HelloOutcome::Refused, "Voice hizmeti pasif"},
      {reply(5, 2), HelloOutcome::Refused, "Maksimum bağlantı sayısına ulaşıldı"},
      {reply(9, 2), HelloOutcome::Refused, "Kimlik doğrulama hatası"},
      {reply(0, 1), HelloOutcome::NotAnswer, ""},
      {Bytes{0x0A, 0x00}, HelloOutcome::NotAnswer, ""},
  };
  for (const Case& c : cases) {
    const HelloOutcome outcome = judge_hello_reply(c.datagram);
    // The length is streamed so a failing case can be told apart from the others.
    EXPECT_EQ(outcome.kind, c.kind) << c.datagram.size();
    EXPECT_EQ(outcome.text, c.text) << c.datagram.size();
  }
}

// The id is zero-filled up to byte 64 and users 3 and max 0x0100, which is 256, sit big-endian at
// bytes 66–69; each case picks the length to probe the minimum.
Bytes room_state(std::string_view id, std::size_t length) {
  Bytes d(length, 0);
  d[0] = 0x0A;
  std::copy(id.begin(), id.end(), d.begin() + 1);
  d[66] = 0x00;
  d[67] = 0x03;
  d[68] = 0x01;
  d[69] = 0x00;
  return d;
}

TEST(VoiceProtocolTest, RoomStateNeedsSeventyOneBytesAndTrimsTrailingZeros) {
  // 70 bytes is one short of the 71 the parser requires, so nothing is produced.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_server_message(room_state("abc", 70))));
  EXPECT_EQ(std::get<RoomInfo>(parse_server_message(room_state("abc", 71))),
            (RoomInfo{"abc", 3, 256}));
  // Only trailing zeros are trimmed, so the zero inside the id survives.
  const auto inner_zero = std::get<RoomInfo>(parse_server_message(room_state({"a\0b", 3}, 80)));
  EXPECT_EQ(inner_zero.room_id, std::string("a\0b", 3));
  // Invalid bytes become U+FFFD; a cut two-byte character at the end of the field does too.
  Bytes cut = room_state("", 71);
  std::fill(cut.begin() + 1, cut.begin() + 64, 'x');
  cut[64] = 0xC5;
  EXPECT_EQ(std::get<RoomInfo>(parse_server_message(cut)).room_id, std::string(63, 'x') + "\xEF\xBF\xBD");
}

TEST(VoiceProtocolTest, ServerAudioPongAndErrorLengthRules) {
  // Byte 3 says the user id is 10 bytes, so 4 + 10 = 14 is the minimum: 13 bytes is rejected and
  // 14 gives an empty sample list.
  Bytes audio{0x05, 0, 0, 10};
  audio.resize(13, 'u');
  EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_server_message(audio)));
  audio.push_back('u');
  const auto empty_frame = std::get<AudioMessage>(parse_server_message(audio));
  EXPECT_EQ(empty_frame.user_id, "uuuuuuuuuu");
  EXPECT_TRUE(empty_frame.samples.empty());
  const Bytes with_samples{0x05, 9, 9, 2, 'i', 'd', 0xFF, 0x00, 0x80};
  const auto frame = std::get<AudioMessage>(parse_server_message(with_samples));
  EXPECT_EQ(frame.user_id, "id");
  EXPECT_EQ(Bytes(frame.samples.begin(), frame.samples.end()), (Bytes{0xFF, 0x00, 0x80}));
  // Three bytes cannot even hold the id length byte.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_server_message(Bytes{0x05, 0, 0})));

  Bytes pong = build_ping(1234.0);
  pong[0] = 0x0C;
  EXPECT_EQ(std::get<PongMessage>(parse_server_message(pong)).timestamp, 1234.0);
  // One byte short of the 9 a PONG needs, so it is rejected.
  pong.pop_back();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_server_message(pong)));
  // Only a finite stamp can echo a PING.
  for (double stamp : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    Bytes odd = build_ping(stamp);
    odd[0] = 0x0C;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_server_message(odd))) << stamp;
  }

  // An error is 0xFF followed by its message, so a bare 0xFF gives an empty one.
  EXPECT_EQ(std::get<ServerErrorMessage>(parse_server_message(Bytes{0xFF})).message, "");
  EXPECT_EQ(std::get<ServerErrorMessage>(parse_server_message(concat({{0xFF}, bytes(std::string_view("Oda dolu\0", 9))})))
                .message,
            std::string("Oda dolu\0", 9));  // no trimming outside fixed-width fields

  // Empty input, the HELLO_REPLY and HELLO types and a short PING type all yield nothing from this
  // parser.
  for (const Bytes& ignored : {Bytes{}, Bytes{0x02, 0x00}, Bytes{0x01}, Bytes{0x0B, 1, 2}}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_server_message(ignored)));
  }
}

TEST(VoiceProtocolTest, MuLawVectorsAndRoundTrip) {
  struct Case {
    float sample;
    std::uint8_t byte;
  };
  // Encoding clips: 5.0 and -7.0 give the same bytes as 1.0 and -1.0. Zero encodes as 0xFF and a
  // tiny negative as 0x7F.
  const Case cases[] = {{1.0f, 0x80},   {5.0f, 0x80},    {0.0f, 0xFF},  {-1.0f, 0x00},
                        {-7.0f, 0x00},  {-1e-6f, 0x7F},  {0.5f, 0x8F},  {-0.5f, 0x0F},
                        {0.01f, 0xE3}};
  for (const Case& c : cases) EXPECT_EQ(mulaw_encode(c.sample), c.byte) << c.sample;

  const DecodeTable table = mulaw_decode_table();
  EXPECT_EQ(table[0xFF], 0.0f);
  EXPECT_EQ(table[0x7F], 0.0f);
  // The codes that 1.0 and -1.0 encode to decode to equal and opposite values just below 1 in
  // size.
  EXPECT_EQ(table[0x80], 32124.0f / 32768.0f);
  EXPECT_EQ(table[0x00], -32124.0f / 32768.0f);
  // Every code decodes to a value that encodes back to the same code (0x7F, negative zero,
  // encodes as 0xFF).
  for (int b = 0; b < 256; ++b) {
    if (b == 0x7F) continue;
    EXPECT_EQ(mulaw_encode(table[b]), b) << b;
  }
}

}  // namespace
}  // namespace orvane::voice
