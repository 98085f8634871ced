// The audio host on PortAudio. PortAudio is not thread-safe outside its callbacks, so every call
// into it is serialised by one process-wide mutex.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "voice/audio_host.h"

namespace orvane::voice {
namespace {

std::mutex& pa_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string pa_text(PaError error) { return Pa_GetErrorText(error); }

void ignore_alsa(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack(const char*) {}

// While PortAudio lists the devices, ALSA tries every PCM its configuration names (surround
// layouts, cards that are not there) and JACK's client looks for a server that is not running;
// each failure is a line of their own on standard error, about a hundred and sixty per listing.
// PortAudio reports what matters through its own results, which the engine words, so the
// libraries' own messages go nowhere. (Both clients ask JACK never to start a server.)
void quiet_sound_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&ignore_alsa);
    jack_set_error_function(&ignore_jack);
    jack_set_info_function(&ignore_jack);
  });
}

struct StreamBox {
  CaptureCallback capture;
  RenderCallback render;
  StreamErrorCallback on_error;
  int channels = 1;
  std::atomic<bool> closing{false};
};

int pa_callback(const void* input, void* output, unsigned long frames,
                const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags, void* user) {
  auto* box = static_cast<StreamBox*>(user);
  const std::size_t count = frames * static_cast<std::size_t>(box->channels);
  if (box->capture && input != nullptr) {
    box->capture(static_cast<const float*>(input), count, (flags & paInputOverflow) != 0);
  }
  if (box->render && output != nullptr) {
    box->render(static_cast<float*>(output), count, (flags & paOutputUnderflow) != 0);
  }
  return paContinue;
}

// Called when a stream stops; unless we are closing it, the layer stopped it on its own (the
// device went away).
void pa_finished(void* user) {
  auto* box = static_cast<StreamBox*>(user);
  if (!box->closing.load() && box->on_error) box->on_error("stream stopped by the audio system");
}

class PaStreamHandle : public AudioStream {
 public:
  PaStreamHandle(PaStream* stream, std::unique_ptr<StreamBox> box)
      : stream_(stream), box_(std::move(box)) {}
  ~PaStreamHandle() override {
    box_->closing = true;
    std::lock_guard lock(pa_mutex());
    Pa_CloseStream(stream_);  // stops the callbacks first
  }
  std::optional<std::string> start() override {
    std::lock_guard lock(pa_mutex());
    const PaError error = Pa_StartStream(stream_);
    if (error != paNoError) return pa_text(error);
    return std::nullopt;
  }

 private:
  PaStream* stream_;
  std::unique_ptr<StreamBox> box_;
};

class PortAudioHost : public AudioHost {
 public:
  PortAudioHost() {
    std::lock_guard lock(pa_mutex());
    quiet_sound_libraries();
    ok_ = Pa_Initialize() == paNoError;
  }
  ~PortAudioHost() override {
    std::lock_guard lock(pa_mutex());
    if (ok_) Pa_Terminate();
  }

  std::vector<AudioDevice> devices() override {
    std::lock_guard lock(pa_mutex());
    std::vector<AudioDevice> out;
    if (!ok_) return out;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) out.push_back(describe(i));
    return out;
  }
  std::optional<AudioDevice> default_input() override {
    std::lock_guard lock(pa_mutex());
    if (!ok_ || Pa_GetDefaultInputDevice() == paNoDevice) return std::nullopt;
    return describe(Pa_GetDefaultInputDevice());
  }
  std::optional<AudioDevice> default_output() override {
    std::lock_guard lock(pa_mutex());
    if (!ok_ || Pa_GetDefaultOutputDevice() == paNoDevice) return std::nullopt;
    return describe(Pa_GetDefaultOutputDevice());
  }
  AudioResult<StreamConfig> default_input_config(const AudioDevice& device) override {
    return config(device, true);
  }
  AudioResult<StreamConfig> default_output_config(const AudioDevice& device) override {
    return config(device, false);
  }
  AudioResult<std::unique_ptr<AudioStream>> open_input(const AudioDevice& device,
                                                       StreamConfig config,
                                                       CaptureCallback on_data,
                                                       StreamErrorCallback on_error) override {
    auto box = std::make_unique<StreamBox>();
    box->capture = std::move(on_data);
    return open(device, config, true, std::move(box), std::move(on_error));
  }
  AudioResult<std::unique_ptr<AudioStream>> open_output(const AudioDevice& device,
                                                        StreamConfig config,
                                                        RenderCallback on_data,
                                                        StreamErrorCallback on_error) override {
    auto box = std::make_unique<StreamBox>();
    box->render = std::move(on_data);
    return open(device, config, false, std::move(box), std::move(on_error));
  }

 private:
  static AudioDevice describe(int index) {
    AudioDevice device;
    device.id = index;
    if (const PaDeviceInfo* info = Pa_GetDeviceInfo(index)) {
      if (info->name != nullptr) device.name = info->name;
      device.input = info->maxInputChannels > 0;
      device.output = info->maxOutputChannels > 0;
    }
    return device;
  }

  // The device's own rate and up to two channels: voice needs no more, and "default"-style
  // devices advertise dozens.
  AudioResult<StreamConfig> config(const AudioDevice& device, bool input) {
    std::lock_guard lock(pa_mutex());
    const PaDeviceInfo* info = ok_ ? Pa_GetDeviceInfo(device.id) : nullptr;
    if (info == nullptr) return std::string("device not available");
    const int channels = input ? info->maxInputChannels : info->maxOutputChannels;
    if (channels <= 0) {
      return std::string(input ? "device has no input channels" : "device has no output channels");
    }
    if (info->defaultSampleRate <= 0) return std::string("device has no sample rate");
    return StreamConfig{static_cast<std::uint16_t>(std::min(channels, 2)),
                        static_cast<std::uint32_t>(info->defaultSampleRate)};
  }

  AudioResult<std::unique_ptr<AudioStream>> open(const AudioDevice& device, StreamConfig config,
                                                 bool input, std::unique_ptr<StreamBox> box,
                                                 StreamErrorCallback on_error) {
    std::lock_guard lock(pa_mutex());
    const PaDeviceInfo* info = ok_ ? Pa_GetDeviceInfo(device.id) : nullptr;
    if (info == nullptr) return std::string("device not available");
    box->channels = config.channels;
    box->on_error = std::move(on_error);
    PaStreamParameters params{};
    params.device = device.id;
    params.channelCount = config.channels;
    params.sampleFormat = paFloat32;
    params.suggestedLatency =
        std::max(config.latency, input ? info->defaultLowInputLatency : info->defaultLowOutputLatency);
    PaStream* stream = nullptr;
    const PaError error =
        Pa_OpenStream(&stream, input ? &params : nullptr, input ? nullptr : &params,
                      config.sample_rate, paFramesPerBufferUnspecified, paNoFlag, pa_callback,
                      box.get());
    if (error != paNoError) return pa_text(error);
    Pa_SetStreamFinishedCallback(stream, pa_finished);
    return std::unique_ptr<AudioStream>(std::make_unique<PaStreamHandle>(stream, std::move(box)));
  }

  bool ok_ = false;
};

}  // namespace

std::shared_ptr<AudioHost> open_system_audio_host() { return std::make_shared<PortAudioHost>(); }

}  // namespace orvane::voice
