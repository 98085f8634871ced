#include "platform/resource_table.h"

namespace orvane {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  const std::uint32_t rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

bool ResourceTable::close(std::uint32_t rid) {
  // Declared before the lock, so the resource's destructor runs after the lock is released.
  std::shared_ptr<Resource> released;
  std::lock_guard lock(mutex_);
  auto it = resources_.find(rid);
  if (it == resources_.end()) return false;
  released = std::move(it->second);
  resources_.erase(it);
  return true;
}

}  // namespace orvane
