/*
 * Builds the client's datagrams for the voice server, reads the server's replies, and converts
 * samples to and from 8-bit μ-law. Each builder writes a one-byte message type, then zero-padded
 * fixed-width fields and big-endian 16-bit numbers. The parsers check the length before reading a
 * field and return an empty message for short or unknown input. Text taken from the wire is passed
 * through to_valid_utf8 before it is returned.
 */
#include "voice/protocol.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/text.h"

namespace orvane::voice {
namespace {

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void append_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}
// Big-endian; the caller must make sure that `at + 1` is inside the span.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}
std::string lossy(std::span<const std::uint8_t> bytes) {
  return to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// Longer text is cut to `width`. Shorter text is followed by zero bytes, but a field that the text
// fills completely has no terminator.
Bytes pad(std::string_view text, std::size_t width) {
  Bytes out(width, 0);
  std::memcpy(out.data(), text.data(), std::min(width, text.size()));
  return out;
}

Bytes build_hello(std::string_view api_key, std::string_view api_secret, std::string_view user_id,
                  std::string_view display_name) {
  Bytes out;
  // 99 is the type byte, the 32-byte key, the 64-byte secret and the two zero terminators.
  out.reserve(99 + user_id.size() + display_name.size());
  out.push_back(kHello);
  append(out, pad(api_key, 32));
  append(out, pad(api_secret, 64));
  append(out, user_id);
  out.push_back(0);
  append(out, display_name);
  out.push_back(0);
  return out;
}

Bytes build_join(std::string_view room_id, std::optional<std::string_view> password,
                 std::optional<std::uint16_t> max_users) {
  Bytes out;
  // 102 is 1 + 64 + 1 + 2 + 1 + 1 + 32, the exact length written below.
  out.reserve(102);
  out.push_back(kJoin);
  append(out, pad(room_id, 64));
  out.push_back(0);
  append_u16(out, max_users.value_or(kDefaultMaxUsers));
  out.push_back(0x02);
  out.push_back(0xFF);
  append(out, pad(password.value_or(""), 32));
  return out;
}

Bytes build_leave() { return Bytes{kLeave}; }

Bytes build_audio(std::uint16_t seq, std::span<const std::uint8_t, kFrameSamples> samples) {
  Bytes out;
  out.reserve(kAudioDatagramSize);
  out.push_back(kAudio);
  append_u16(out, seq);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

Bytes build_mute_player(std::string_view user_id, bool mute) {
  // The length goes in a single byte, so the id is cut to 255 bytes; a 300-byte id sends only its
  // first 255.
  const std::size_t n = std::min<std::size_t>(user_id.size(), 255);
  Bytes out;
  out.reserve(3 + n);
  out.push_back(kMutePlayer);
  out.push_back(static_cast<std::uint8_t>(n));
  append(out, user_id.substr(0, n));
  out.push_back(mute ? 1 : 0);
  return out;
}

Bytes build_ping(double epoch_ms) {
  Bytes out{kPing};
  const auto bits = std::bit_cast<std::uint64_t>(epoch_ms);
  // Writes the double's bit pattern most significant byte first, the same order the PONG parser
  // below reads it back.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
  return out;
}

std::string read_fixed_text(std::span<const std::uint8_t> field) {
  std::string text = lossy(field);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

HelloOutcome judge_hello_reply(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < 2 || datagram[0] != kHelloReply) return {HelloOutcome::NotAnswer, {}};
  switch (datagram[1]) {
    case 0:
      // A success status must carry a 32-byte field after it; a shorter reply is treated as
      // refused.
      if (datagram.size() >= 34) {
        return {HelloOutcome::Authenticated, read_fixed_text(datagram.subspan(2, 32))};
      }
      return {HelloOutcome::Refused, "Kimlik doğrulama hatası"};
    case 1:
      return {HelloOutcome::Refused, "Geçersiz API anahtarı"};
    case 2:
      return {HelloOutcome::Refused, "Geçersiz API secret"};
    case 4:
      return {HelloOutcome::Refused, "Voice hizmeti pasif"};
    case 5:
      return {HelloOutcome::Refused, "Maksimum bağlantı sayısına ulaşıldı"};
    default:
      return {HelloOutcome::Refused, "Kimlik doğrulama hatası"};
  }
}

ServerMessage parse_server_message(std::span<const std::uint8_t> d) {
  if (d.empty()) return {};
  switch (d[0]) {
    case kAudio: {
      if (d.size() < 4) return {};
      // Byte 3 gives the length of the sender id that follows, and the rest is audio. With 10
      // bytes and length 3, the id is bytes 4–6 and the audio is bytes 7–9.
      const std::size_t length = d[3];
      if (4 + length > d.size()) return {};
      return AudioMessage{lossy(d.subspan(4, length)), d.subspan(4 + length)};
    }
    case kRoomState:
      if (d.size() < 71) return {};
      // The name is bytes 1–64, byte 65 is skipped, and the two counts are read at bytes 66 and
      // 68.
      return RoomInfo{read_fixed_text(d.subspan(1, 64)), read_u16(d, 66), read_u16(d, 68)};
    case kPong: {
      if (d.size() < 9) return {};
      std::uint64_t bits = 0;
      for (std::size_t i = 1; i <= 8; ++i) bits = (bits << 8) | d[i];
      const double stamp = std::bit_cast<double>(bits);
      // Only a real time can be the echo of a PING: NaN and infinities are dropped.
      if (!std::isfinite(stamp)) return {};
      return PongMessage{stamp};
    }
    case kServerError:
      return ServerErrorMessage{lossy(d.subspan(1))};
    default:
      return {};
  }
}

std::uint8_t mulaw_encode(float sample) {
  const float x = std::clamp(sample, -1.0f, 1.0f);
  const std::uint8_t sign = x < 0 ? 0x80 : 0x00;
  int magnitude = static_cast<int>(std::round(std::fabs(x) * 32768.0f));
  // Clamping to 32635 and adding the bias of 132 keeps magnitude between 132 and 32767. Its
  // bit_width is then 8 to 15, so exponent stays between 0 and 7.
  magnitude = std::min(magnitude, 32635) + 132;
  const int exponent = std::bit_width(static_cast<unsigned>(magnitude)) - 1 - 7;
  const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  // Example: 0.5 gives 16384 + 132 = 16516, exponent 7, mantissa 0, and the byte ~0x70 = 0x8F.
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

DecodeTable mulaw_decode_table() {
  DecodeTable table{};
  for (int b = 0; b < 256; ++b) {
    const int u = ~b & 0xFF;
    const int exponent = (u >> 4) & 0x07;
    const int mantissa = u & 0x0F;
    // This reverses the encoder. Byte 0x8F gives u = 0x70 and magnitude 132 << 7 = 16896;
    // subtracting the bias leaves 16764, about 0.512.
    const int magnitude = (8 * mantissa + 132) << exponent;
    const int value = (u & 0x80) ? 132 - magnitude : magnitude - 132;
    table[b] = static_cast<float>(value) / 32768.0f;
  }
  return table;
}

}  // namespace orvane::voice
