#pragma once
// A clipboard in memory for tests, counting its reads.
#include <mutex>

#include "core/clipboard.h"

namespace orvane::clip::testing {

class FakeClipboard : public Clipboard {
 public:
  std::optional<std::string> read_text() override {
    std::lock_guard lock(mutex);
    ++text_reads;
    return text;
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
  int text_reads = 0;
  int image_reads = 0;
};

}  // namespace orvane::clip::testing
