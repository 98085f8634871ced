#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/session_generation.h"
#include "voice/audio_host.h"

namespace orvane {

namespace voice {
struct VoiceSession;  // the connection to the voice server with its tasks and audio

// Time and devices as the voice client sees them. Tests replace them; the program keeps these.
struct VoiceSettings {
  std::chrono::milliseconds hello_timeout{3000};  // per HELLO try
  int hello_tries = 3;
  std::chrono::milliseconds join_timeout{5000};
  std::chrono::milliseconds tick{100};
  std::chrono::milliseconds speaking_timeout{300};
  // A speaker silent this long is forgotten, which frees its place and its queue.
  std::chrono::milliseconds speaker_idle_timeout{10000};
  std::chrono::milliseconds audio_start_timeout{5000};
  // First pause before a stream that could not be reopened is tried again.
  std::chrono::milliseconds audio_reopen_pause{1000};
  AudioHostFactory audio_host = open_system_audio_host;
  // The system clock in whole milliseconds since the Unix epoch; 0 before the epoch.
  std::function<double()> epoch_ms;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

double system_epoch_ms();
}  // namespace voice

struct VoiceState {
  VoiceState() { settings.epoch_ms = voice::system_epoch_ms; }

  // Chosen audio devices by name; none means the system default.
  std::mutex devices_mutex;
  std::optional<std::string> input_device;
  std::optional<std::string> output_device;

  // Held while a session's audio engine is replaced, so restarts follow one another. Taken on
  // the blocking pool only, never by the controls on the UI thread; before session_mutex.
  std::mutex audio_mutex;

  // Lock order: session, then a session's senders, then its volumes. Never held while a device
  // opens.
  std::mutex session_mutex;
  std::shared_ptr<voice::VoiceSession> session;
  SessionGeneration generation;

  voice::VoiceSettings settings;
};

}  // namespace orvane
