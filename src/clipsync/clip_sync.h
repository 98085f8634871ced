#pragma once
// Clipboard sharing between the user's devices: the watcher that sends new local content to the
// service's pool, sending one item, and copying a pool item onto this device's clipboard.
#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "clipsync/clip_item.h"
#include "clipsync/clip_state.h"
#include "clipsync/png_codec.h"
#include "core/app.h"
#include "core/runtime.h"
#include "sync/sync_state.h"

namespace orvane::clip {

inline constexpr uint64_t kMaxTextBytes = 262144;
inline constexpr const char* kEventSent = "clip:sent";
inline constexpr const char* kNotRegistered = "Cihaz kayıtlı değil";
inline constexpr const char* kTextTooLarge = "Metin 256 KB'den büyük";
inline constexpr const char* kEmpty = "Boş";
inline constexpr const char* kNothingOnClipboard = "Panoda metin ya da görsel yok";
inline constexpr const char* kFileNotCopyable = "Dosya öğeleri panoya kopyalanamaz; indir";
inline constexpr const char* kSensitiveNotSent = "Panodaki metin gizli; gönderilmez";
// The most a pool item's fetch or download may bring into memory.
inline constexpr uint64_t kMaxItemBytes = 4ull * 1024 * 1024;
inline constexpr uint64_t kMaxImageBytes = 64ull * 1024 * 1024;
inline constexpr const char* kItemTooLarge = "Pano öğesi çok büyük";
// An image goes to the pool only when every receiver can take it: a PNG of at most
// kMaxImageBytes whose size passes the decoder's limits of a pool copy. The clipboard's image is
// refused by its header before anything is decoded.
inline constexpr PngLimits kImageLimits{};
inline constexpr const char* kImageTooLarge = "Görsel 64 MB'den büyük";
inline constexpr const char* kImageTooManyPixels = "Görsel 64 megapikselden büyük";
inline constexpr const char* kImageTooWide = "Görselin kenarı 16384 pikselden uzun";
// The event through which the watcher tells the page of content it refused to send.
inline constexpr const char* kEventError = "sync:error";

// The two switches, kept as `clipAutoSend` and `clipAutoReceive` of config.json and read from
// the sync configuration at every use, never cached.
struct ClipSettings {
  bool auto_send = false;
  bool auto_receive = false;
};
Json to_json(const ClipSettings& settings);
ClipSettings read_settings(sync::SyncShared& sync);

std::string sha_hex(std::string_view bytes);
// The hash of an image's size and pixels.
std::string pixels_hash(const RgbaImage& image);

// Why an image of this size is not sent, or nothing when it may be.
std::optional<std::string> image_refusal(const PngSize& size);

// The clipboard's text, unless it is missing, empty or only white space. Blocking.
std::optional<std::string> read_text(Clipboard& clipboard);

// Creates a pool item from the text (which wins) or the PNG bytes, uploading the image's blocks
// that the service lacks first, and emits "clip:sent" with it. A PNG over kMaxImageBytes is
// refused before anything is sent. Blocking: run on the blocking pool.
std::variant<ClipItem, std::string> send_item(App& app, sync::SyncShared& sync,
                                              const std::optional<std::string>& text,
                                              const std::optional<std::string>& png);

// Puts a pool item on this device's clipboard: a text (fetched whole when the item holds only
// its beginning) or an image (downloaded and decoded). Both hashes are set to the content before
// the write, so the watcher does not send it back. Throws CommandError.
Task<void> clip_copy(App& app, Runtime& runtime, std::shared_ptr<sync::SyncShared> sync,
                     std::shared_ptr<ClipShared> clip, ClipItem item);

// Reads the clipboard (text, else the image) and sends it whatever the settings say, unless it is
// a text written as a secret or an image that receivers would refuse; the content becomes the
// last local one. Throws CommandError.
Task<ClipItem> send_now(App& app, Runtime& runtime, std::shared_ptr<sync::SyncShared> sync,
                        std::shared_ptr<ClipShared> clip);

// Writes text to the clipboard. A sensitive text (a secret) is first marked as such, in memory and
// in the state file, so it is not sent to the pool while the mark lasts, and is offered to the
// desktop as a secret. Throws CommandError.
Task<void> write_text(App& app, Runtime& runtime, std::shared_ptr<ClipShared> clip,
                      std::string text, bool sensitive);

// The watcher's state between ticks.
class Watcher {
 public:
  Watcher(App& app, Runtime& runtime, std::shared_ptr<ClipShared> clip,
          std::shared_ptr<sync::SyncShared> sync)
      : app(app), runtime(runtime), clip(std::move(clip)), sync(std::move(sync)) {}

  App& app;
  Runtime& runtime;
  std::shared_ptr<ClipShared> clip;
  std::shared_ptr<sync::SyncShared> sync;
  uint32_t ticks = 0;
  // The clipboard owner last looked at, where the platform tells of new owners.
  std::optional<uint64_t> looked_at;
};

// One tick: while sending is on (and a user is signed in), looks at the clipboard and sends new
// content. Where the platform tells of new owners, the clipboard is read only after one (an
// unchanged clipboard costs a comparison); elsewhere it is read at every tick, its image at every
// second one. The owner's formats come first, so only what it offers is asked for, and an image
// whose owner tells its size is refused by it before its bytes. An image that receivers would
// refuse is not sent: the watcher warns and emits "sync:error" once for it, and reads that
// owner's offer no more. Answers false when the watcher is to end.
Task<bool> watcher_tick(std::shared_ptr<Watcher> watcher);

// The watcher task: a tick, then `delay` after its work, until a tick answers false.
Task<void> run_watcher(std::shared_ptr<Watcher> watcher, std::chrono::milliseconds delay);

// Starts the watcher once per process (the first caller wins); later calls do nothing.
void start_watcher(App& app, Runtime& runtime, ClipState& clip,
                   std::shared_ptr<sync::SyncShared> sync);

// The logger of the clipboard code ("clipsync"). The program attaches no sink to it.
std::shared_ptr<spdlog::logger> logger();

}  // namespace orvane::clip
