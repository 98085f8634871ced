#include "voice/voice_commands.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <limits>

#include "core/args.h"
#include "core/command_error.h"
#include "voice/session.h"

namespace orvane {

using namespace voice;
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr const char* kNotConnected = "Bağlı değil";
constexpr const char* kUnreachable = "Ses sunucusuna ulaşılamadı";

// What a socket error on the way to the voice server means for the user, in one place: the
// system's own texts are English and name no server.
std::string link_error_text(const boost::system::error_code& ec) {
  namespace error = asio::error;
  if (ec == error::connection_refused) {
    return std::string(kUnreachable) + ": sunucu bağlantıyı reddetti (ses sunucusu çalışmıyor olabilir)";
  }
  if (ec == error::timed_out) return std::string(kUnreachable) + ": sunucu yanıt vermedi";
  if (ec == error::host_unreachable || ec == error::network_unreachable || ec == error::network_down) {
    return std::string(kUnreachable) + ": ağ yolu yok";
  }
  return std::string(kUnreachable) + ": " + ec.message();
}

// A u16 argument: the JSON reader gives any integer, so the range is checked here.
std::uint16_t read_u16(std::string_view command, std::string_view key, std::int64_t value) {
  if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) {
    throw CommandError(invalid_args_text(command, key, "number out of range for u16"));
  }
  return static_cast<std::uint16_t>(value);
}

std::shared_ptr<VoiceSession> current_session(VoiceState& state) {
  std::lock_guard lock(state.session_mutex);
  return state.session;
}

void emit_state(App& app, VoiceSession& session) {
  app.emit("voice:state", state_payload(session.room_rx.current()));
}

void emit_error(App& app, const std::string& message) {
  Json payload = Json::object();
  payload["message"] = message;
  app.emit("voice:error", payload);
}

// The engine's settings; a stream it cannot reopen is reported to the page as a voice error.
AudioOptions audio_options(const VoiceState& state, App& app) {
  AudioOptions options{state.settings.audio_host, state.settings.audio_start_timeout};
  options.reopen_pause = state.settings.audio_reopen_pause;
  options.on_stream_lost = [app = &app](const std::string& text) { emit_error(*app, text); };
  return options;
}

// Takes the session out of the slot, if any; with `only`, only while the slot holds that session.
std::shared_ptr<VoiceSession> take_session(VoiceState& state, const VoiceSession* only = nullptr) {
  std::lock_guard lock(state.session_mutex);
  if (only && state.session.get() != only) return nullptr;
  std::shared_ptr<VoiceSession> session = std::move(state.session);
  state.session.reset();
  return session;
}

// Ends a session taken out of the slot: LEAVE when in a room, every task aborted, the audio
// thread stopped, the all-false state reported.
Task<void> end_taken(FeatureContext<VoiceState> context, std::shared_ptr<VoiceSession> session) {
  if (!session) co_return;
  if (session->room) {
    try {
      co_await send_datagram(session->strand, session->socket, build_leave());
    } catch (const std::exception&) {
    }
  }
  for (const TaskHandle& task : session->tasks) task.abort();
  session->audio_stop.reset();
  context.app.emit("voice:state", all_false_state());
}

// Ends the session in the slot, if any; with `only`, the slot is ended only while it still holds
// that session.
Task<void> teardown(FeatureContext<VoiceState> context, const VoiceSession* only = nullptr) {
  co_await end_taken(context, take_session(context.state, only));
}

// The HELLO exchange on the session's strand: the session id, or a CommandError.
Task<std::string> hello_exchange(std::shared_ptr<Socket> socket, Bytes hello,
                                 VoiceSettings settings) {
  std::vector<std::uint8_t> buffer(kHelloReadSize);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int attempt = 0; attempt < settings.hello_tries; ++attempt) {
    boost::system::error_code ec;
    co_await socket->async_send(asio::buffer(hello), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw CommandError(link_error_text(ec));
    // Each try has its own state, so a late expiry of one try cannot end the next. An expiry
    // that runs in the same turn as the answer, after it, finds the try answered: cancelling
    // the socket then would abort the next receive on it (the session's receive loop).
    struct Try {
      bool answered = false;
      bool timed_out = false;
    };
    auto attempt_state = std::make_shared<Try>();
    timer.expires_after(settings.hello_timeout);
    timer.async_wait([attempt_state, socket](boost::system::error_code wait_ec) {
      if (!wait_ec && !attempt_state->answered) {
        attempt_state->timed_out = true;
        socket->cancel();
      }
    });
    const std::size_t n = co_await socket->async_receive(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    attempt_state->answered = true;
    timer.cancel();
    if (ec) {
      if (attempt_state->timed_out) continue;
      throw CommandError(link_error_text(ec));
    }
    const HelloOutcome outcome = judge_hello_reply(std::span(buffer.data(), n));
    if (outcome.kind == HelloOutcome::Authenticated) co_return outcome.text;
    if (outcome.kind == HelloOutcome::Refused) throw CommandError(outcome.text);
  }
  throw CommandError(std::string(kUnreachable) + " (UDP portu kapalı olabilir)");
}

// Waits on the session's strand for a room that this receiving end has not seen yet.
Task<bool> wait_for_room(RoomWatch::Receiver room, Strand strand, Clock::time_point deadline) {
  co_return co_await room.wait_for_room(strand, deadline);
}

// On the blocking pool: replaces the current session's audio engine with one on the given
// devices, when `wanted` says the session should have one now. The session lock is held only to
// look at and change the session: the old engine is stopped and the new one started (which may
// take up to the start time-out) outside it, so mute, deafen and volume on the UI thread never
// wait for a device. Restarts follow one another (audio_mutex). A session that ended, left its
// room or lost its link while the engine started does not get it. Throws CommandError with the
// engine's failure text; the session then has no engine.
void restart_audio(VoiceState& state, App& app, const std::function<bool(VoiceSession&)>& wanted,
                   std::optional<std::string> input, std::optional<std::string> output) {
  std::lock_guard restarting(state.audio_mutex);
  std::shared_ptr<VoiceSession> session;
  std::optional<AudioStop> old_engine;
  std::optional<Outgoing::Sender> outgoing;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(state.session_mutex);
    session = state.session;
    if (!session || !wanted(*session)) return;
    old_engine = std::move(session->audio_stop);
    session->audio_stop.reset();
    epoch = ++session->audio_epoch;
    // A session whose link is down gets no new engine: the microphone stays closed.
    if (!session->shared->link_down.load()) {
      auto [outgoing_tx, outgoing_rx] = Outgoing::create();
      session->tasks.emplace_back(session->strand,
                                  sender_task(std::move(outgoing_rx), session->room_rx,
                                              session->socket, session->shared, session->strand));
      outgoing.emplace(std::move(outgoing_tx));
    }
  }
  old_engine.reset();  // asks the old audio thread to close its streams; does not wait
  if (!outgoing) return;
  auto started = start_audio(session->shared, std::move(*outgoing), std::move(input),
                             std::move(output), audio_options(state, app));
  if (auto* failure = std::get_if<std::string>(&started)) throw CommandError(*failure);
  std::lock_guard lock(state.session_mutex);
  if (state.session == session && session->audio_epoch == epoch && !session->shared->link_down.load()) {
    session->audio_stop = std::move(std::get<AudioStop>(started));
  }
}

std::pair<std::optional<std::string>, std::optional<std::string>> chosen_devices(VoiceState& state) {
  std::lock_guard lock(state.devices_mutex);
  return {state.input_device, state.output_device};
}

// On the blocking pool: a session whose engine was stopped by leaving a room gets one again.
void start_audio_if_stopped(VoiceState* state, App* app) {
  auto [input, output] = chosen_devices(*state);
  restart_audio(*state, *app, [](VoiceSession& session) { return !session.audio_stop; },
                std::move(input), std::move(output));
}

}  // namespace

Task<Json> voice_connect(Call call, FeatureContext<VoiceState> context) {
  const Args args("voice_connect", call.args);
  const auto host = args.required<std::string>("host");
  const auto port = read_u16("voice_connect", "port", args.required<std::int64_t>("port"));
  const auto api_key = args.required<std::string>("apiKey");
  const auto api_secret = args.required<std::string>("apiSecret");
  const auto user_id = args.required<std::string>("userId");
  const auto display_name = args.required<std::string>("displayName");
  VoiceState& state = context.state;
  const VoiceSettings settings = state.settings;
  const SessionGeneration::Mark opened_in = state.generation.mark();

  co_await teardown(context);

  udp::resolver resolver(context.runtime.io());
  boost::system::error_code ec;
  const auto results = co_await resolver.async_resolve(
      host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw CommandError("Sunucu çözümlenemedi: \"" + host + "\" adı bulunamadı");
  if (results.empty()) throw CommandError("Sunucu adresi bulunamadı");
  const udp::endpoint server = results.begin()->endpoint();

  const Strand strand = asio::make_strand(context.runtime.io());
  auto socket = std::make_shared<Socket>(context.runtime.io());
  socket->open(server.protocol(), ec);
  if (!ec) socket->bind(udp::endpoint(server.protocol(), 0), ec);
  if (ec) throw CommandError("UDP soketi: " + ec.message());
  socket->connect(server, ec);
  if (ec) throw CommandError(link_error_text(ec));

  const std::string session_id = co_await asio::co_spawn(
      strand, hello_exchange(socket, build_hello(api_key, api_secret, user_id, display_name), settings),
      asio::use_awaitable);

  auto shared = std::make_shared<Shared>();
  auto [room_tx, room_rx] = RoomWatch::create();
  auto [outgoing_tx, outgoing_rx] = Outgoing::create();
  auto table = std::make_shared<const DecodeTable>(mulaw_decode_table());
  std::vector<TaskHandle> tasks;
  tasks.emplace_back(strand, sender_task(std::move(outgoing_rx), room_rx, socket, shared, strand));
  tasks.emplace_back(strand, receive_loop(socket, shared, room_tx, context.app, table, &state, settings));
  tasks.emplace_back(strand, tick_task(socket, shared, context.app, settings));

  const auto devices = chosen_devices(state);
  auto started = co_await context.runtime.offload(
      [shared, outgoing = std::move(outgoing_tx), devices, options = audio_options(state, context.app)]() {
        return start_audio(shared, outgoing, devices.first, devices.second, options);
      });
  if (auto* failure = std::get_if<std::string>(&started)) {
    for (const TaskHandle& task : tasks) task.abort();
    emit_error(context.app, *failure);
    throw CommandError(*failure);
  }

  auto session = std::shared_ptr<VoiceSession>(new VoiceSession{
      session_id, strand, socket, shared, std::nullopt, room_tx, room_rx, std::move(tasks),
      std::move(std::get<AudioStop>(started))});
  std::shared_ptr<VoiceSession> replaced;
  {
    std::lock_guard lock(state.session_mutex);
    // The link may have failed while the engine started: then the microphone stays closed.
    if (shared->link_down.load()) session->audio_stop.reset();
    emit_state(context.app, *session);
    replaced = std::move(state.session);
    state.session = session;
  }
  if (replaced) {  // an overlapping connect stored its session in the meantime
    for (const TaskHandle& task : replaced->tasks) task.abort();
    replaced->audio_stop.reset();
  }
  // Stored first and checked after: a sign-out either tore it down or is seen here.
  if (state.generation.ended(opened_in)) {
    co_await teardown(context, session.get());
    throw_session_ended();
  }
  co_return Json(session_id);
}

// Not a coroutine: the session is taken when it is called, not when the task first runs.
Task<void> voice_end_sessions(FeatureContext<VoiceState> context) {
  context.state.generation.advance();
  return end_taken(context, take_session(context.state));
}

Task<Json> voice_join(Call call, FeatureContext<VoiceState> context) {
  const Args args("voice_join", call.args);
  const auto room_id = args.required<std::string>("roomId");
  const auto password = args.optional<std::string>("password");
  const auto max_users_raw = args.optional<std::int64_t>("maxUsers");
  std::optional<std::uint16_t> max_users;
  if (max_users_raw) max_users = read_u16("voice_join", "maxUsers", *max_users_raw);

  if (!current_session(context.state)) throw CommandError(kNotConnected);
  // Leaving the last room closed the microphone and the speakers: a join opens them again.
  co_await context.runtime.offload(
      [state = &context.state, app = &context.app] { start_audio_if_stopped(state, app); });
  std::shared_ptr<VoiceSession> session = current_session(context.state);
  if (!session) throw CommandError(kNotConnected);
  // Only a room state that arrives after this JOIN confirms it: one already in the watch belongs
  // to the previous room and says nothing about a wrong password or a full room.
  RoomWatch::Receiver watch = session->room_rx;
  watch.mark_seen();
  session->room_tx.expect_join();
  try {
    co_await send_datagram(session->strand, session->socket,
                           build_join(room_id, password ? std::optional<std::string_view>(*password)
                                                        : std::nullopt,
                                      max_users));
  } catch (const boost::system::system_error& e) {
    throw CommandError(link_error_text(e.code()));
  }
  const auto deadline = Clock::now() + context.state.settings.join_timeout;
  const Strand strand = session->strand;
  const bool joined = co_await asio::co_spawn(strand, wait_for_room(std::move(watch), strand, deadline),
                                              asio::use_awaitable);
  session.reset();
  if (!joined) throw CommandError("Odaya katılınamadı (şifre yanlış olabilir)");
  std::lock_guard lock(context.state.session_mutex);
  if (context.state.session) {
    context.state.session->room = room_id;
    emit_state(context.app, *context.state.session);
  }
  co_return nullptr;
}

Task<Json> voice_leave(Call, FeatureContext<VoiceState> context) {
  std::shared_ptr<VoiceSession> session;
  std::optional<AudioStop> audio;
  {
    std::lock_guard lock(context.state.session_mutex);
    session = context.state.session;
    if (!session) throw CommandError(kNotConnected);
    session->room.reset();
    session->room_tx.leave();
    // Outside a room nothing is heard or sent: the microphone and the speakers are closed until
    // the next join (also an engine that a restart is starting now).
    audio = std::move(session->audio_stop);
    session->audio_stop.reset();
    ++session->audio_epoch;
    std::lock_guard senders(session->shared->senders_mutex);
    session->shared->senders.clear();
  }
  audio.reset();
  try {
    co_await send_datagram(session->strand, session->socket, build_leave());
  } catch (const std::exception&) {
  }
  session.reset();
  std::lock_guard lock(context.state.session_mutex);
  if (context.state.session) emit_state(context.app, *context.state.session);
  co_return nullptr;
}

Task<Json> voice_disconnect(Call, FeatureContext<VoiceState> context) {
  co_await teardown(context);
  co_return nullptr;
}

Task<Json> voice_mute_player(Call call, FeatureContext<VoiceState> context) {
  const Args args("voice_mute_player", call.args);
  const auto user_id = args.required<std::string>("userId");
  const auto mute = args.required<bool>("mute");
  std::shared_ptr<VoiceSession> session = current_session(context.state);
  if (!session) throw CommandError(kNotConnected);
  try {
    co_await send_datagram(session->strand, session->socket, build_mute_player(user_id, mute));
  } catch (const boost::system::system_error& e) {
    throw CommandError(link_error_text(e.code()));
  }
  co_return nullptr;
}

namespace {

// On the blocking pool.
void set_devices_blocking(VoiceState* state, App* app, std::optional<std::string> input,
                          std::optional<std::string> output) {
  {
    std::lock_guard lock(state->devices_mutex);
    state->input_device = input;
    state->output_device = output;
  }
  // Outside a room the engine stays stopped; the next join opens the new devices.
  restart_audio(*state, *app,
                [](VoiceSession& session) { return session.audio_stop || session.room; },
                std::move(input), std::move(output));
}

}  // namespace

Task<Json> voice_set_devices(Call call, FeatureContext<VoiceState> context) {
  const Args args("voice_set_devices", call.args);
  auto input = args.optional<std::string>("input");
  auto output = args.optional<std::string>("output");
  co_await context.runtime.offload([state = &context.state, app = &context.app, input, output] {
    set_devices_blocking(state, app, input, output);
  });
  co_return nullptr;
}

namespace {

// PortAudio reads the machine's devices when it is first opened, and a session's engine keeps it
// open: a device plugged in since would never be listed. So the engine is restarted on the same
// devices first (between its streams, never inside one), and the restarted host reads the
// devices present now. A failed restart is reported like any engine failure of the session.
void reread_devices_of_session(VoiceState& state, App& app) {
  auto [input, output] = chosen_devices(state);
  try {
    restart_audio(state, app, [](VoiceSession& session) { return bool(session.audio_stop); },
                  std::move(input), std::move(output));
  } catch (const CommandError& e) {
    emit_error(app, e.what());
  }
}

Json list_devices(VoiceState& state, App& app) {
  reread_devices_of_session(state, app);
  std::shared_ptr<AudioHost> host = state.settings.audio_host();
  Json inputs = Json::array();
  Json outputs = Json::array();
  for (const AudioDevice& device : host->devices()) {
    if (!device.name) continue;
    if (device.input) inputs.push_back(*device.name);
    if (device.output) outputs.push_back(*device.name);
  }
  auto name_of = [](const std::optional<AudioDevice>& device) {
    return device && device->name ? Json(*device->name) : Json(nullptr);
  };
  Json answer = Json::object();
  answer["inputs"] = std::move(inputs);
  answer["outputs"] = std::move(outputs);
  answer["default_input"] = name_of(host->default_input());
  answer["default_output"] = name_of(host->default_output());
  return answer;
}

}  // namespace

Task<Json> voice_devices(Call, FeatureContext<VoiceState> context) {
  co_return co_await context.runtime.offload(
      [state = &context.state, app = &context.app] { return list_devices(*state, *app); });
}

Json voice_set_muted(const Call& call, FeatureContext<VoiceState> context) {
  const bool muted = Args("voice_set_muted", call.args).required<bool>("muted");
  std::lock_guard lock(context.state.session_mutex);
  if (context.state.session) context.state.session->shared->muted = muted;
  return nullptr;
}

Json voice_set_deafened(const Call& call, FeatureContext<VoiceState> context) {
  const bool deafened = Args("voice_set_deafened", call.args).required<bool>("deafened");
  std::lock_guard lock(context.state.session_mutex);
  if (context.state.session) context.state.session->shared->deafened = deafened;
  return nullptr;
}

Json voice_set_volume(const Call& call, FeatureContext<VoiceState> context) {
  const Args args("voice_set_volume", call.args);
  const auto user_id = args.required<std::string>("userId");
  const float volume = std::clamp(args.required<float>("volume"), 0.0f, 2.0f);
  std::lock_guard lock(context.state.session_mutex);
  if (!context.state.session) return nullptr;
  Shared& shared = *context.state.session->shared;
  {
    std::lock_guard volumes(shared.volumes_mutex);
    shared.volumes[user_id] = volume;
  }
  std::lock_guard senders(shared.senders_mutex);
  if (auto it = shared.senders.find(user_id); it != shared.senders.end()) it->second.volume = volume;
  return nullptr;
}

}  // namespace orvane
