#pragma once
// One authenticated connection to the voice server, and the three tasks that run for it.
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "voice/channels.h"
#include "voice/engine.h"
#include "voice/shared.h"
#include "voice/voice_state.h"

namespace orvane::voice {

using Socket = boost::asio::ip::udp::socket;

struct VoiceSession {
  std::string session_id;
  Strand strand;  // every socket operation and task of the session runs here
  std::shared_ptr<Socket> socket;
  std::shared_ptr<Shared> shared;
  std::optional<std::string> room;
  RoomWatch::Sender room_tx;
  RoomWatch::Receiver room_rx;
  std::vector<TaskHandle> tasks;
  std::optional<AudioStop> audio_stop;
  // Counts the changes of the engine; a restart keeps the engine it started only when no other
  // change (leaving the room, another restart) came in between.
  std::uint64_t audio_epoch = 0;
};

// Payloads of the voice events.
Json state_payload(const std::optional<RoomInfo>& room);  // connected, from the room watch
Json all_false_state();

// Sends one datagram on the session's strand; throws the socket error.
Task<void> send_datagram(Strand strand, std::shared_ptr<Socket> socket, Bytes datagram);

// Forwards the capture side's datagrams while the room watch holds a room.
Task<void> sender_task(Outgoing::Receiver outgoing, RoomWatch::Receiver room,
                       std::shared_ptr<Socket> socket, std::shared_ptr<Shared> shared,
                       Strand strand);

// Reads and dispatches the server's datagrams. On a receive error it marks the link down, stops
// the session's sending and audio (through `state`) and reports the all-false state.
Task<void> receive_loop(std::shared_ptr<Socket> socket, std::shared_ptr<Shared> shared,
                        RoomWatch::Sender room, App& app, std::shared_ptr<const DecodeTable> table,
                        VoiceState* state, VoiceSettings settings);

// Pings every 50 ticks, ends speaking indications, reports the microphone level.
Task<void> tick_task(std::shared_ptr<Socket> socket, std::shared_ptr<Shared> shared, App& app,
                     VoiceSettings settings);

// One AUDIO datagram into the speaker map, which holds at most `capacity` speakers (a new one
// beyond is dropped). Returns true when `voice:speaking` true is due; the caller emits it after
// the map's lock is released.
bool take_audio(Shared& shared, const AudioMessage& audio, const DecodeTable& table,
                Clock::time_point now, std::size_t capacity);
// One tick's scan: the speakers silent for longer than `speaking_timeout`, whose indication
// ends; those silent for longer than `idle_timeout` are removed from the map as well.
std::vector<std::string> end_speaking(Shared& shared, Clock::time_point now,
                                      std::chrono::milliseconds speaking_timeout,
                                      std::chrono::milliseconds idle_timeout);

}  // namespace orvane::voice
