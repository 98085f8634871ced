#pragma once
// Live objects that the page holds by number between calls (open files of the fs plug-in), and
// that "plugin:resources|close" releases. Thread-safe; an object lives on while a call that
// fetched it still uses it, so a close never pulls it away from under a running write.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace orvane {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  // Keeps `resource` and answers its id, never 0 and never reused during the run.
  std::uint32_t add(std::shared_ptr<Resource> resource);

  // The resource with id `rid` when it is a T; null when there is none or it is of another kind.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }

  // Forgets the resource; false when there was none with that id.
  bool close(std::uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
};

}  // namespace orvane
