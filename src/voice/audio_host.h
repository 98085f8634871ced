#pragma once
// The machine's audio devices, as small as the voice engine needs them. The real host is
// PortAudio (portaudio_host.cpp); tests drive the engine through a fake.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::voice {

struct AudioDevice {
  int id = -1;                      // the host's own handle of the device
  std::optional<std::string> name;  // none when the name cannot be read
  bool input = false;
  bool output = false;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  double latency = 0.0;  // buffering asked of the stream, in seconds; the device's least when 0
};

// Either a value or the audio layer's error text.
template <class T>
using AudioResult = std::variant<T, std::string>;

// An open stream; destroying it stops the callbacks and closes it.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Empty on success, otherwise the layer's error text.
  virtual std::optional<std::string> start() = 0;
};

// Interleaved 32-bit float samples, `count` values (frames × channels). `xrun` is set when the
// device ran over (input) or ran dry (output) since the previous call.
using CaptureCallback = std::function<void(const float* samples, std::size_t count, bool xrun)>;
using RenderCallback = std::function<void(float* samples, std::size_t count, bool xrun)>;
// An error the layer reports while the stream runs.
using StreamErrorCallback = std::function<void(const std::string& text)>;

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Every device the host knows of, in its own order; empty when it cannot enumerate them.
  virtual std::vector<AudioDevice> devices() = 0;
  virtual std::optional<AudioDevice> default_input() = 0;
  virtual std::optional<AudioDevice> default_output() = 0;
  virtual AudioResult<StreamConfig> default_input_config(const AudioDevice& device) = 0;
  virtual AudioResult<StreamConfig> default_output_config(const AudioDevice& device) = 0;
  virtual AudioResult<std::unique_ptr<AudioStream>> open_input(const AudioDevice& device,
                                                               StreamConfig config,
                                                               CaptureCallback on_data,
                                                               StreamErrorCallback on_error) = 0;
  virtual AudioResult<std::unique_ptr<AudioStream>> open_output(const AudioDevice& device,
                                                                StreamConfig config,
                                                                RenderCallback on_data,
                                                                StreamErrorCallback on_error) = 0;
};

// Opens the system's default audio host (PortAudio). Never fails: a host that cannot start
// lists no devices.
std::shared_ptr<AudioHost> open_system_audio_host();

using AudioHostFactory = std::function<std::shared_ptr<AudioHost>()>;

}  // namespace orvane::voice
