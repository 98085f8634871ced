#pragma once
// A clipboard in memory for tests, counting its reads.
#include <functional>
#include <mutex>
#include <utility>

#include "core/clipboard.h"

namespace orvane::clip::testing {

class FakeClipboard : public Clipboard {
 public:
  std::optional<std::string> read_text() override {
    std::optional<std::string> read;
    std::function<void()> hold;
    {
      std::lock_guard lock(mutex);
      ++text_reads;
      read = text;
      hold = std::exchange(hold_next_read, nullptr);
    }
    if (hold) hold();  // a read under way while the test changes the clipboard
    return read;
  }
  std::optional<RgbaImage> read_image() override {
    std::lock_guard lock(mutex);
    ++image_reads;
    return image;
  }
  std::optional<std::string> write_text(const std::string& value) override {
    std::lock_guard lock(mutex);
    if (write_error) return write_error;
    text = value;
    image.reset();
    return std::nullopt;
  }
  std::optional<std::string> write_image(const RgbaImage& value) override {
    std::lock_guard lock(mutex);
    if (write_error) return write_error;
    image = value;
    text.reset();
    return std::nullopt;
  }
  void set(std::optional<std::string> new_text, std::optional<RgbaImage> new_image = std::nullopt) {
    std::lock_guard lock(mutex);
    text = std::move(new_text);
    image = std::move(new_image);
  }

  std::mutex mutex;
  std::optional<std::string> text;
  std::optional<RgbaImage> image;
  std::optional<std::string> write_error;
  // Called once, by the next text read, after it has read and before it answers.
  std::function<void()> hold_next_read;
  int text_reads = 0;
  int image_reads = 0;
};

}  // namespace orvane::clip::testing
