#pragma once
// The voice server's datagrams: what the client writes, byte for byte, and how it reads what the
// server sends. One datagram carries one message; byte 0 is its type.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::voice {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kHello = 0x01;
inline constexpr std::uint8_t kHelloReply = 0x02;
inline constexpr std::uint8_t kJoin = 0x03;
inline constexpr std::uint8_t kLeave = 0x04;
inline constexpr std::uint8_t kAudio = 0x05;
inline constexpr std::uint8_t kMutePlayer = 0x08;
inline constexpr std::uint8_t kRoomState = 0x0A;
inline constexpr std::uint8_t kPing = 0x0B;
inline constexpr std::uint8_t kPong = 0x0C;
inline constexpr std::uint8_t kServerError = 0xFF;

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::size_t kFrameSamples = 960;   // 20 ms at 48 kHz
inline constexpr std::size_t kAudioDatagramSize = 3 + kFrameSamples;
inline constexpr std::size_t kHelloReadSize = 2048;  // bytes read of a datagram while authenticating
inline constexpr std::size_t kLiveReadSize = 4096;   // bytes read of a datagram in a live session
inline constexpr std::uint16_t kDefaultMaxUsers = 16;

// Exactly `width` bytes: the text's UTF-8 bytes cut at `width` (even inside a character) or
// followed by zero bytes.
Bytes pad(std::string_view text, std::size_t width);

Bytes build_hello(std::string_view api_key, std::string_view api_secret, std::string_view user_id,
                  std::string_view display_name);
Bytes build_join(std::string_view room_id, std::optional<std::string_view> password,
                 std::optional<std::uint16_t> max_users);
Bytes build_leave();
// 963 bytes: type, sequence number (big-endian), 960 μ-law samples.
Bytes build_audio(std::uint16_t seq, std::span<const std::uint8_t, kFrameSamples> samples);
Bytes build_mute_player(std::string_view user_id, bool mute);
Bytes build_ping(double epoch_ms);

// A fixed-width text field as the server writes it: lossy UTF-8, trailing U+0000 removed.
std::string read_fixed_text(std::span<const std::uint8_t> field);

// How a datagram received while waiting for HELLO_REPLY ends the wait.
struct HelloOutcome {
  enum Kind { NotAnswer, Authenticated, Refused } kind;
  std::string text;  // the session id, or the failure text
};
HelloOutcome judge_hello_reply(std::span<const std::uint8_t> datagram);

struct RoomInfo {
  std::string room_id;
  std::uint16_t user_count = 0;
  std::uint16_t max_users = 0;
  bool operator==(const RoomInfo&) const = default;
};
struct AudioMessage {
  std::string user_id;
  std::span<const std::uint8_t> samples;  // points into the datagram
};
struct PongMessage {
  double timestamp = 0;
};
struct ServerErrorMessage {
  std::string message;
};
// monostate: a datagram that is dropped (too short, or of a type a live session ignores).
using ServerMessage =
    std::variant<std::monostate, AudioMessage, RoomInfo, PongMessage, ServerErrorMessage>;
ServerMessage parse_server_message(std::span<const std::uint8_t> datagram);

// G.711 μ-law. The encoder clamps to [-1, 1] and scales by 32768; the table expands a byte back
// to a sample divided by 32768.
std::uint8_t mulaw_encode(float sample);
using DecodeTable = std::array<float, 256>;
DecodeTable mulaw_decode_table();

}  // namespace orvane::voice
