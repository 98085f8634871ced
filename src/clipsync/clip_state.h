#pragma once
// The clipboard's managed state: what was last seen on this device's clipboard and last written
// to it from the pool, shared with the clipboard watcher.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvane {

// Hashes are SHA-256 in lowercase hex; "pixels" hashes cover an image's width, height and RGBA
// pixels, so an image is recognised whatever encoder made its PNG.
struct ClipInner {
  // The content this device last took as new on its clipboard, last sent on request, or last
  // wrote from a pool item; with its pixel hash when that content was an image.
  std::string last_local;
  std::string last_local_pixels;
  // The image as the clipboard's owner offered it when it was last looked at (taken, recognised
  // or refused): while the clipboard offers the same bytes they are not decoded again.
  std::string last_local_source;
  // The clipboard owner (its count of owner changes) whose image was refused, and why: that offer
  // is never read again, by the watcher or on request.
  std::optional<uint64_t> refused_owner;
  std::string refused_reason;
  // Content taken as new whose send did not reach the service (offline): sent again, at a
  // growing interval of watcher ticks, while it stays the last local content.
  struct PendingSend {
    std::optional<std::string> text;
    std::optional<std::string> png;
    std::string hash;
    // Whose it is: sent only for the same account and device.
    std::optional<std::string> account;
    std::optional<int64_t> device;
    uint32_t due_tick = 0;  // the tick at which it is tried again
    uint32_t wait = 0;      // the ticks to wait after that try, if it fails too
  };
  std::optional<PendingSend> pending;
  // The content last written to this device's clipboard from a pool item.
  std::string last_remote;
  std::string last_remote_pixels;
  // Texts put on the clipboard as secrets (a two-factor key, say), each with the moment its mark
  // lapses: never sent while marked, whatever the hashes above say. Kept in the clipboard's state
  // file, so a restart does not forget them.
  std::map<std::string, std::chrono::system_clock::time_point> secrets;
  // The state file has been read into `secrets`.
  bool secrets_loaded = false;
  // Set just before the watcher is spawned; the watcher ends at a tick that finds it false.
  bool running = false;
};

struct ClipShared {
  // Held only to compare or replace the hashes or to set `running`; never across a request, a
  // clipboard access, a file access or a wait.
  std::mutex mutex;
  ClipInner inner;
  // Serialises writers of the state file; taken before `mutex`, never while holding it.
  std::mutex file_writer;
  // The wall clock by which secrets lapse (a restart does not keep a steady clock).
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

struct ClipState {
  std::shared_ptr<ClipShared> shared = std::make_shared<ClipShared>();
  // Swapped to true by the first start of the watcher; never reset.
  std::atomic<bool> watcher_started{false};
  // The pause between the end of one watcher tick and the start of the next.
  std::chrono::milliseconds tick_delay{1000};
};

}  // namespace orvane
