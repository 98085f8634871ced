#pragma once
// A map from the page's session id to a live session. The lock is held only to look up, insert or
// remove an entry, never while a session does I/O: callers take a copy of the handle and work
// with it after the lock is gone.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane {

template <class Session>
class SessionMap {
 public:
  using Handle = std::shared_ptr<Session>;

  Handle find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
  }

  // Stores `session` under `id` and hands back the session it replaced, if any, so the caller
  // closes it outside the lock.
  Handle insert(const std::string& id, Handle session) {
    std::lock_guard lock(mutex_);
    Handle& slot = sessions_[id];
    std::swap(slot, session);
    return session;
  }

  Handle remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto node = sessions_.extract(id);
    return node ? std::move(node.mapped()) : nullptr;
  }

  // Removes the entry under `id` only while it is still `session`: one that a newer session put
  // there stays. True when it was removed.
  bool remove_if_same(const std::string& id, const Handle& session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second != session) return false;
    sessions_.erase(it);
    return true;
  }

  // Empties the map and hands back every session it held, for the caller to close outside the lock.
  std::vector<Handle> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<Handle> taken;
    taken.reserve(sessions_.size());
    for (auto& [id, session] : sessions_) taken.push_back(std::move(session));
    sessions_.clear();
    return taken;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Handle> sessions_;
};

}  // namespace orvane
