#pragma once
// A clipboard in memory for tests, counting its reads. An image set by a test is offered as a PNG
// of another encoder (as another program would offer it); `png` offers any bytes as they are.
// Every set or write is a new owner, told as the desktop tells it unless `notices` is off; the
// owner tells its PNG's length before the bytes when `tells_size` is on.
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "core/clipboard.h"
#include "png_fixtures.h"

namespace orvane::clip::testing {

class FakeClipboard : public Clipboard {
 public:
  std::optional<uint64_t> owner_changes() override {
    std::lock_guard lock(mutex);
    if (!notices) return std::nullopt;
    return owners;
  }
  std::optional<ClipboardOffer> offer() override {
    std::lock_guard lock(mutex);
    ++offer_reads;
    ClipboardOffer offer;
    offer.text = text.has_value();
    if (png || image) offer.images.push_back(kPngType);
    for (const auto& [type, bytes] : other_images) offer.images.push_back(type);
    if (png && tells_size) offer.png_size = png->size();
    return offer;
  }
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
  std::optional<std::string> read_selected_text() override {
    std::lock_guard lock(mutex);
    return selected;
  }
  std::optional<OfferedImage> read_image(std::string_view type, uint64_t max_bytes) override {
    std::lock_guard lock(mutex);
    ++image_reads;
    if (fail_image_reads) return std::nullopt;
    std::optional<std::string> offered;
    if (type == kPngType) {
      offered = png;
      if (!offered && image) offered = other_encoder_png(*image);
    } else if (auto it = other_images.find(std::string(type)); it != other_images.end()) {
      offered = it->second;
    }
    if (!offered) return std::nullopt;
    OfferedImage answer{offered->size(), {}};
    if (answer.size <= max_bytes) answer.bytes = std::move(*offered);
    return answer;
  }
  std::optional<std::string> write_text(const std::string& value) override {
    std::lock_guard lock(mutex);
    if (write_error) return write_error;
    text = value;
    secret = false;
    image.reset();
    png.reset();
    other_images.clear();
    ++owners;
    return std::nullopt;
  }
  std::optional<std::string> write_secret_text(const std::string& value) override {
    auto failed = write_text(value);
    std::lock_guard lock(mutex);
    if (!failed) secret = true;
    return failed;
  }
  std::optional<std::string> write_image(const RgbaImage& value,
                                         const std::string& bytes) override {
    std::lock_guard lock(mutex);
    if (write_error) return write_error;
    image = value;
    text.reset();
    png = bytes;
    other_images.clear();
    ++owners;
    return std::nullopt;
  }
  void set(std::optional<std::string> new_text, std::optional<RgbaImage> new_image = std::nullopt) {
    std::lock_guard lock(mutex);
    text = std::move(new_text);
    image = std::move(new_image);
    png.reset();
    other_images.clear();
    secret = false;
    ++owners;
  }
  // Another program's PNG, offered as it is (no text beside it).
  void set_png(std::string bytes) {
    std::lock_guard lock(mutex);
    text.reset();
    image.reset();
    png = std::move(bytes);
    other_images.clear();
    secret = false;
    ++owners;
  }
  int reads() {
    std::lock_guard lock(mutex);
    return offer_reads + text_reads + image_reads;
  }

  std::mutex mutex;
  std::optional<std::string> text;
  bool secret = false;  // the text was written as a secret
  std::optional<RgbaImage> image;
  std::optional<std::string> png;
  // Images in formats other than PNG, by type, offered as they are.
  std::map<std::string, std::string> other_images;
  std::optional<std::string> selected;  // the text selected last (X11's PRIMARY selection)
  std::optional<std::string> write_error;
  // Called once, by the next text read, after it has read and before it answers.
  std::function<void()> hold_next_read;
  bool notices = true;
  bool tells_size = false;
  bool fail_image_reads = false;  // an image read answers nothing, as one that timed out
  uint64_t owners = 0;
  int offer_reads = 0;
  int text_reads = 0;
  int image_reads = 0;
};

}  // namespace orvane::clip::testing
