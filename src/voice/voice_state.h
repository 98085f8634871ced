#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvane {

struct VoiceSession;  // the connection to the voice server with its tasks and audio

struct VoiceState {
  // Chosen audio devices by name; none means the system default.
  std::mutex devices_mutex;
  std::optional<std::string> input_device;
  std::optional<std::string> output_device;

  std::mutex session_mutex;
  std::shared_ptr<VoiceSession> session;
};

}  // namespace orvane
