#pragma once
// The system clipboard as features see it: plain text and images, read and written. The
// platform layer implements it on the UI thread; features call it from the blocking pool only,
// since every call waits for the UI thread (with a time-out).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// An image of 8-bit RGBA pixels, not premultiplied, rows top to bottom without padding.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width × height × 4 bytes
  bool operator==(const RgbaImage&) const = default;
};

// A PNG that the clipboard's owner offers, as it offers it: nothing is decoded on the way.
struct OfferedPng {
  uint64_t size = 0;  // its length in bytes
  std::string bytes;  // the PNG; left empty when `size` is over the reader's limit
};

// What the clipboard's owner offers, learnt from its list of formats: nothing of the content
// itself is transferred.
struct ClipboardOffer {
  bool text = false;  // plain text, in any of its formats
  bool png = false;   // an image as image/png
  // The PNG's length, where the owner tells it before the bytes.
  std::optional<uint64_t> png_size;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // A number that moves whenever the clipboard gets a new owner (a copy in any program, this one
  // included), or nothing where the platform tells of no such change, so that only reading the
  // clipboard shows what it holds. Cheap: it waits for neither the clipboard nor the UI thread.
  virtual std::optional<uint64_t> owner_changes() { return std::nullopt; }
  // The formats the owner offers, or nothing (a failure or the time-out passed).
  virtual std::optional<ClipboardOffer> offer() = 0;
  // The clipboard's plain text, or nothing (no text, a failure or the time-out passed).
  virtual std::optional<std::string> read_text() = 0;
  // The clipboard's image as the PNG its owner offers, or nothing. A PNG longer than
  // `max_bytes` is answered with its size only, its bytes never copied.
  virtual std::optional<OfferedPng> read_png(uint64_t max_bytes) = 0;
  // Put text or an image on the clipboard; nothing on success, else the error text.
  virtual std::optional<std::string> write_text(const std::string& text) = 0;
  // The same for a secret (a key, a password): marked as such to the desktop where it has a way,
  // so clipboard managers do not keep it in their history.
  virtual std::optional<std::string> write_secret_text(const std::string& text) {
    return write_text(text);
  }
  // An image, given both as its pixels and as the PNG it came as: the PNG is offered as it is,
  // so reading it back gives the same bytes.
  virtual std::optional<std::string> write_image(const RgbaImage& image,
                                                 const std::string& png) = 0;
};

// Where no system clipboard exists: reads give nothing, writes fail.
class NoClipboard final : public Clipboard {
 public:
  std::optional<ClipboardOffer> offer() override { return std::nullopt; }
  std::optional<std::string> read_text() override { return std::nullopt; }
  std::optional<OfferedPng> read_png(uint64_t) override { return std::nullopt; }
  std::optional<std::string> write_text(const std::string&) override { return unavailable(); }
  std::optional<std::string> write_image(const RgbaImage&, const std::string&) override {
    return unavailable();
  }

 private:
  static std::string unavailable() { return "Sistem panosu kullanılamıyor"; }
};

}  // namespace orvane
