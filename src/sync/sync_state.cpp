/*
 * Keeps the sync state shared by the commands and the engine consistent across accounts and engine
 * runs. A cancellable timer wakes the engine. Each account gets its own data folder. Switching
 * accounts or signing out clears memory while raising the generation counters, so stale work
 * stops. Configuration saves are serialised, and status changes fold the current holds into the
 * shown error before the status is emitted. The functions taking SyncShared change it under its
 * state lock and emit only after releasing it.
 */
#include "sync/sync_state.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sync/root_identity.h"

namespace orvane::sync {

// Setting pending_ as well as cancelling means a wake still counts when it comes before wait
// creates its timer.
void Notifier::notify() {
  std::lock_guard lock(mutex_);
  pending_ = true;
  if (timer_) {
    auto timer = timer_;
    // The cancel runs on the timer's own executor, and the copied shared_ptr keeps the timer alive
    // even if wait resets timer_ first.
    boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
}

bool Notifier::take() {
  std::lock_guard lock(mutex_);
  bool was = pending_;
  pending_ = false;
  return was;
}

// A pending wake is consumed and returns at once; otherwise the timer is stored under the lock so
// notify can find and cancel it.
Task<void> Notifier::wait(std::chrono::milliseconds timeout) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<boost::asio::steady_timer> timer;
  {
    std::lock_guard lock(mutex_);
    if (pending_) {
      pending_ = false;
      co_return;
    }
    timer = std::make_shared<boost::asio::steady_timer>(executor, timeout);
    timer_ = timer;
  }
  try {
    co_await timer->async_wait(boost::asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    // cancelled by notify()
  }
  // Expiry and cancellation both end here; clearing pending_ drops the wake that cancelled the
  // timer, as it has now been served.
  std::lock_guard lock(mutex_);
  timer_.reset();
  pending_ = false;
}

std::filesystem::path shared_sync_dir(const App& app) {
  std::filesystem::path base;
  // If data_dir throws, the path falls back to a relative "sync" folder instead of failing.
  try {
    base = app.data_dir();
  } catch (...) {
  }
  return base.empty() ? std::filesystem::path("sync") : base / "sync";
}

namespace {

// A folder name made of the account id only when it cannot be read as anything else.
std::string account_folder(const std::string& account) {
  // "alice_01" is used as it stands; an empty id, one of 65 characters or one holding "/" becomes
  // "h" plus the first 32 hex digits of its SHA-256.
  const bool plain = !account.empty() && account.size() <= 64 &&
                     std::all_of(account.begin(), account.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_' || c == '-';
                     });
  return plain ? account : "h" + sha256_hex(account).substr(0, 32);
}

// A fresh state for another account; the generations only ever grow, so an engine, scan or
// pull of the one before finds itself superseded.
void reset_inner(Inner& inner) {
  // The generations are read before Inner{} zeroes them. For example, engine generation 4 becomes
  // 5, so the engine of 4 finds itself superseded.
  const uint64_t engine = inner.engine_generation + 1, feed = inner.feed_generation + 1;
  inner = Inner{};
  inner.engine_generation = engine;
  inner.feed_generation = feed;
}

}  // namespace

std::filesystem::path account_dir(const App& app, const std::string& account) {
  return shared_sync_dir(app) / "accounts" / account_folder(account);
}

void init_dir(const App& app, SyncShared& shared) {
  std::lock_guard lock(shared.mutex);
  // reset_inner empties dir and clears signed_out, so the first call after each select_account
  // loads that account's configuration.
  if (!shared.inner.dir.empty() || shared.inner.signed_out) return;
  shared.inner.dir =
      shared.inner.account ? account_dir(app, *shared.inner.account) : shared_sync_dir(app);
  shared.inner.cfg = load_cfg(shared.inner.dir);
}

bool select_account(SyncShared& shared, const std::optional<std::string>& account) {
  {
    std::lock_guard lock(shared.mutex);
    // Choosing the same account again changes nothing, unless a sign-out cleared the state in
    // between.
    if (!shared.inner.signed_out && shared.inner.account == account) return false;
    reset_inner(shared.inner);
    shared.inner.account = account;
  }
  // The wake is given outside the lock, so the engine can take the lock and see its generation
  // superseded.
  shared.notify.notify();
  return true;
}

void leave_account(SyncShared& shared) {
  {
    std::lock_guard lock(shared.mutex);
    reset_inner(shared.inner);
    shared.inner.signed_out = true;
  }
  shared.notify.notify();
}

std::optional<std::string> skipped_names_message(const Inner& inner) {
  constexpr size_t kShown = 3;
  std::set<std::string> names = inner.skipped_local;
  names.insert(inner.skipped_remote.begin(), inner.skipped_remote.end());
  if (names.empty()) return std::nullopt;
  std::string list;
  size_t shown = 0;
  for (const auto& name : names) {
    // With five names, the first three in sorted order are listed, then the count of the other
    // two.
    if (shown++ == kShown) break;
    list += (list.empty() ? "" : ", ") + name;
  }
  if (names.size() > kShown) list += " (ve " + std::to_string(names.size() - kShown) + " öğe daha)";
  return "Adı UTF-8 olmadığı, \\ ya da denetim karakteri içerdiği için eşitlenmeyenler: " + list;
}

void rewind_feed(Inner& inner) {
  inner.cfg.last_seq = 0;
  ++inner.feed_generation;
}

std::optional<std::string> persist_config(SyncShared& shared) {
  // The writer lock is held from the copy through the save, so saves land in the order their
  // copies were taken.
  std::lock_guard writer(shared.config_writer);
  SyncConfig cfg;
  std::filesystem::path dir;
  {
    std::lock_guard lock(shared.mutex);
    cfg = shared.inner.cfg;
    dir = shared.inner.dir;
  }
  if (dir.empty()) return std::string("senkron klasörü bilinmiyor");
  return save_cfg(dir, cfg);
}

void emit_status(App& app, const Status& status) {
  try {
    app.emit(kEventStatus, to_json(status));
  } catch (...) {
  }
}

std::string holds_text(const Inner& inner) {
  std::vector<std::string> parts;
  if (inner.index_note) parts.push_back(*inner.index_note);
  std::set<std::string> away = inner.holds.away_scan;
  away.insert(inner.holds.away_pull.begin(), inner.holds.away_pull.end());
  if (!away.empty()) parts.push_back(away_message({away.begin(), away.end()}));
  parts.insert(parts.end(), inner.holds.notes.begin(), inner.holds.notes.end());
  if (auto skipped = skipped_names_message(inner)) parts.push_back(*skipped);
  if (!inner.held_back.empty()) {
    // Only the first refused file in (namespace, path) order is named; the rest are counted.
    const auto& [key, first] = *inner.held_back.begin();
    std::string refused = key.second + " gönderilemedi";
    if (!first.reason.empty()) refused += ": " + first.reason;
    if (inner.held_back.size() > 1)
      refused += " (ve " + std::to_string(inner.held_back.size() - 1) + " dosya daha)";
    parts.push_back(refused);
  }
  std::string text;
  for (const auto& p : parts) text += (text.empty() ? "" : "; ") + p;
  return text;
}

void compose_holds(Inner& inner) {
  Status& s = inner.status;
  const bool showing =
      !inner.shown_holds.empty() && s.state == "error" && s.error == inner.shown_holds;
  inner.shown_holds.clear();
  // Every status change passes here (download progress too): the text is made only when shown.
  if (!showing && !(s.state == "idle" && !s.error)) return;
  const std::string held = holds_text(inner);
  if (held.empty()) {
    if (showing) {
      s.state = "idle";
      s.error.reset();
    }
    return;
  }
  s.state = "error";
  s.error = held;
  inner.shown_holds = held;
}

namespace {

void apply_status(App& app, SyncShared& shared, const std::optional<uint64_t>& generation,
                  const std::function<void(Status&)>& change) {
  Status copy;
  {
    std::lock_guard lock(shared.mutex);
    // A stage of a superseded engine applies and emits nothing; calls without a generation always
    // apply.
    if (generation && *generation != shared.inner.engine_generation) return;
    change(shared.inner.status);
    compose_holds(shared.inner);
    copy = shared.inner.status;
  }
  emit_status(app, copy);
}

}  // namespace

void set_status(App& app, SyncShared& shared, const std::function<void(Status&)>& change) {
  apply_status(app, shared, std::nullopt, change);
}

void set_status(App& app, SyncShared& shared, uint64_t generation,
                const std::function<void(Status&)>& change) {
  apply_status(app, shared, generation, change);
}

}  // namespace orvane::sync
