#pragma once
#include <atomic>
#include <memory>

namespace orvane {

struct SyncEngineShared;  // configuration, status and dirty paths shared with the engine task

struct SyncState {
  std::shared_ptr<SyncEngineShared> shared;
  std::atomic<bool> pull_now{false};
};

}  // namespace orvane
