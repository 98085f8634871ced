#pragma once
// What a voice session's tasks, its audio callbacks and the voice commands share.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::voice {

// A fixed-capacity FIFO of samples: pushing onto a full queue drops the oldest sample, so the
// render callback never allocates.
class SampleQueue {
 public:
  explicit SampleQueue(std::size_t capacity = 48000) : buffer_(capacity) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void push(float sample) {
    if (size_ == buffer_.size()) pop();
    buffer_[(head_ + size_) % buffer_.size()] = sample;
    ++size_;
  }
  float pop() {
    const float sample = buffer_[head_];
    head_ = (head_ + 1) % buffer_.size();
    --size_;
    return sample;
  }

 private:
  std::vector<float> buffer_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The playback state of one remote speaker.
struct Sender {
  SampleQueue queue;
  std::chrono::steady_clock::time_point last_heard;
  float volume = 1.0f;
  bool speaking = false;
  bool playing = false;  // render drains `queue` while set
};

inline constexpr std::size_t kSpeakerQueueLimit = 16000;  // one third of a second
// Speakers heard at once: the room's capacity from its last ROOM_STATE, the JOIN's default before
// one arrives, and never more than the ceiling, whatever a datagram claims. Each speaker holds a
// queue of 48 000 samples, so this bounds what AUDIO datagrams with new user ids can take.
inline constexpr std::size_t kDefaultRoomCapacity = 16;
inline constexpr std::size_t kMaxSpeakers = 64;
inline constexpr std::size_t kStartThreshold = 2880;      // 60 ms before a silent speaker plays

struct Shared {
  // Lock order: senders before volumes.
  std::mutex senders_mutex;
  std::map<std::string, Sender> senders;
  std::mutex volumes_mutex;
  std::map<std::string, float> volumes;

  std::atomic<float> level{0.0f};
  std::atomic<std::uint16_t> seq{0};
  std::atomic<bool> muted{false};
  std::atomic<bool> deafened{false};
  // Set when the receive loop has failed: nothing is captured for or sent to the server again.
  std::atomic<bool> link_down{false};
};

}  // namespace orvane::voice
