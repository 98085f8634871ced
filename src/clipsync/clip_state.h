#pragma once
#include <atomic>
#include <memory>

namespace orvane {

struct ClipShared;  // the last items seen and sent, shared with the clipboard watcher

struct ClipState {
  std::shared_ptr<ClipShared> shared;
  std::atomic<bool> watcher_started{false};
};

}  // namespace orvane
