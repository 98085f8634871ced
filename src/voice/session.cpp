/*
 * Runs the live side of one voice session. receive_loop reads server datagrams and dispatches them
 * as app events. Audio goes into the shared speaker map through take_audio, and room state,
 * round-trip time and server errors are reported directly. tick_task pings the server, uses
 * end_speaking to clear speaking flags and drop idle speakers, and reports the microphone level.
 * sender_task forwards captured datagrams only while a room is held and the link is up. These
 * tasks and the voice commands share the Shared struct, where senders_mutex is always taken before
 * volumes_mutex.
 */
#include "voice/session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>

namespace orvane::voice {

namespace asio = boost::asio;

double system_epoch_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before the epoch yields 0 rather than a negative time.
  return ms < 0 ? 0.0 : static_cast<double>(ms);
}

Json state_payload(const std::optional<RoomInfo>& room) {
  Json payload = Json::object();
  payload["connected"] = true;
  payload["in_room"] = room.has_value();
  // Without a room, room_id is JSON null and both counts are 0.
  payload["room_id"] = room ? Json(room->room_id) : Json(nullptr);
  payload["user_count"] = room ? room->user_count : 0;
  payload["max_users"] = room ? room->max_users : 0;
  return payload;
}

Json all_false_state() {
  Json payload = state_payload(std::nullopt);
  payload["connected"] = false;
  return payload;
}

namespace {

Task<void> send_on_strand(std::shared_ptr<Socket> socket, Bytes datagram) {
  // The datagram parameter lives in this coroutine's frame, so the buffer stays valid until the
  // send completes.
  co_await socket->async_send(asio::buffer(datagram), asio::use_awaitable);
}

Json speaking_payload(const std::string& user_id, bool speaking) {
  Json payload = Json::object();
  payload["user_id"] = user_id;
  payload["speaking"] = speaking;
  return payload;
}

// The link to the server is gone: nothing more is captured or sent for this session, and its
// audio engine stops, so the microphone does not stream behind a "disconnected" page.
void on_link_down(const std::shared_ptr<Shared>& shared, VoiceState* state) {
  // The flag is set before any check on `state`, so sender_task stops sending even when no
  // VoiceState is given.
  shared->link_down = true;
  if (state == nullptr) return;
  std::optional<AudioStop> audio;
  {
    std::lock_guard lock(state->session_mutex);
    // Only this session's engine is taken; a newer session stored in the slot keeps its own.
    if (state->session && state->session->shared == shared) {
      audio = std::move(state->session->audio_stop);
      state->session->audio_stop.reset();
    }
  }
  // `audio` stops the engine as it goes out of scope.
}

}  // namespace

Task<void> send_datagram(Strand strand, std::shared_ptr<Socket> socket, Bytes datagram) {
  // Awaiting the spawned send rethrows its error here, which is how callers see the socket
  // failure.
  co_await asio::co_spawn(strand, send_on_strand(std::move(socket), std::move(datagram)),
                          asio::use_awaitable);
}

Task<void> sender_task(Outgoing::Receiver outgoing, RoomWatch::Receiver room,
                       std::shared_ptr<Socket> socket, std::shared_ptr<Shared> shared,
                       Strand strand) {
  for (;;) {
    std::optional<Bytes> datagram = co_await outgoing.next(strand);
    if (!datagram) co_return;
    // A datagram dequeued with no room or a downed link is dropped, not held back.
    if (!room.current() || shared->link_down.load()) continue;
    boost::system::error_code ec;
    co_await socket->async_send(asio::buffer(*datagram), asio::redirect_error(asio::use_awaitable, ec));
    // The task ends only when aborted() says so; other send errors just lose this datagram.
    if (ec && co_await aborted()) co_return;
  }
}

bool take_audio(Shared& shared, const AudioMessage& audio, const DecodeTable& table,
                Clock::time_point now, std::size_t capacity) {
  std::lock_guard lock(shared.senders_mutex);
  // A known speaker is always taken; a new one only while the map is below capacity, so with
  // capacity 16 and 16 entries a 17th id is dropped with no event.
  if (!shared.senders.contains(audio.user_id) && shared.senders.size() >= capacity) return false;
  float gain = 1.0f;
  {
    std::lock_guard volumes(shared.volumes_mutex);
    if (auto it = shared.volumes.find(audio.user_id); it != shared.volumes.end()) gain = it->second;
  }
  // The stored volume is applied only when the entry is created; later changes reach an existing
  // speaker through voice_set_volume.
  auto [it, created] = shared.senders.try_emplace(audio.user_id);
  Sender& speaker = it->second;
  if (created) {
    speaker.volume = gain;
    speaker.last_heard = now;
  }
  for (std::uint8_t byte : audio.samples) speaker.queue.push(table[byte]);
  while (speaker.queue.size() > kSpeakerQueueLimit) speaker.queue.pop();
  speaker.last_heard = now;
  // True only on the change from silent to speaking, so one event is emitted per burst, not per
  // datagram.
  if (speaker.speaking) return false;
  speaker.speaking = true;
  return true;
}

std::vector<std::string> end_speaking(Shared& shared, Clock::time_point now,
                                      std::chrono::milliseconds speaking_timeout,
                                      std::chrono::milliseconds idle_timeout) {
  std::vector<std::string> ended;
  std::lock_guard lock(shared.senders_mutex);
  for (auto it = shared.senders.begin(); it != shared.senders.end();) {
    Sender& speaker = it->second;
    const auto silent = now - speaker.last_heard;
    if (speaker.speaking && silent > speaking_timeout) {
      speaker.speaking = false;
      ended.push_back(it->first);
    }
    // Erasing returns the next iterator. A speaker past both timeouts has its flag ended and is
    // removed in the same pass.
    it = silent > idle_timeout ? shared.senders.erase(it) : std::next(it);
  }
  return ended;
}

Task<void> receive_loop(std::shared_ptr<Socket> socket, std::shared_ptr<Shared> shared,
                        RoomWatch::Sender room, App& app, std::shared_ptr<const DecodeTable> table,
                        VoiceState* state, VoiceSettings settings) {
  std::vector<std::uint8_t> buffer(kLiveReadSize);
  // The default holds until the first accepted ROOM_STATE arrives.
  std::size_t capacity = kDefaultRoomCapacity;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await socket->async_receive(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Cancellation ends the loop quietly; any other receive error is treated as loss of the
      // link.
      if (co_await aborted()) co_return;
      on_link_down(shared, state);
      app.emit("voice:state", all_false_state());
      co_return;
    }
    const ServerMessage message = parse_server_message(std::span(buffer.data(), n));
    if (const auto* audio = std::get_if<AudioMessage>(&message)) {
      if (take_audio(*shared, *audio, *table, settings.now(), capacity)) {
        app.emit("voice:speaking", speaking_payload(audio->user_id, true));
      }
    } else if (const auto* info = std::get_if<RoomInfo>(&message)) {
      if (!room.report(*info)) continue;
      // For example, max_users 100 gives 64 and max_users 0 gives 0, after which no new speaker is
      // accepted.
      capacity = std::min<std::size_t>(info->max_users, kMaxSpeakers);
      app.emit("voice:state", state_payload(*info));
    } else if (const auto* pong = std::get_if<PongMessage>(&message)) {
      Json payload = Json::object();
      // Round-trip time is now minus the echoed timestamp, floored at 0 if the clock stepped back.
      payload["ms"] = std::max(0.0, settings.epoch_ms() - pong->timestamp);
      app.emit("voice:rtt", payload);
    } else if (const auto* error = std::get_if<ServerErrorMessage>(&message)) {
      Json payload = Json::object();
      payload["message"] = error->message;
      app.emit("voice:error", payload);
    }
  }
}

Task<void> tick_task(std::shared_ptr<Socket> socket, std::shared_ptr<Shared> shared, App& app,
                     VoiceSettings settings) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::uint32_t counter = 0;
  for (;;) {
    timer.expires_after(settings.tick);
    co_await timer.async_wait(asio::use_awaitable);
    ++counter;
    // A ping is sent on ticks 50, 100, 150 and so on.
    if (counter % 50 == 0) {
      const Bytes ping = build_ping(settings.epoch_ms());
      boost::system::error_code ec;
      co_await socket->async_send(asio::buffer(ping), asio::redirect_error(asio::use_awaitable, ec));
      if (ec && co_await aborted()) co_return;
    }
    // Events are emitted after end_speaking has released the speaker lock.
    for (const std::string& id : end_speaking(*shared, settings.now(), settings.speaking_timeout,
                                              settings.speaker_idle_timeout)) {
      app.emit("voice:speaking", speaking_payload(id, false));
    }
    Json level = Json::object();
    level["mic"] = shared->level.load(std::memory_order_relaxed);
    app.emit("voice:level", level);
  }
}

}  // namespace orvane::voice
