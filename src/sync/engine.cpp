// The engine's loop: one turn at a time, it keeps the roots and mirrors watched, takes the paths
// that have been quiet long enough, scans them (or compares the mirror copies among them), sends a
// heartbeat and pulls.
#include "sync/engine.h"

#include "sync/account_start.h"
#include "sync/client.h"
#include "sync/edited_copies.h"
#include "sync/index.h"
#include "sync/open_conflicts.h"
#include "sync/paths.h"
#include "sync/root_identity.h"
#include "sync/scan_scope.h"
#include "sync/stages.h"
#include "sync/watcher.h"

namespace orvane::sync {

namespace fs = std::filesystem;
using namespace stage;

Engine::Engine(App& app, std::shared_ptr<SyncShared> shared, EngineOptions options,
               uint64_t generation)
    : app_(app), shared_(std::move(shared)), options_(std::move(options)), generation_(generation) {
  if (options_.watch)
    watcher_ = Watcher::create([this](const std::vector<std::string>& paths) { report(paths); });
  SteadyTime start = clock_of(options_).steady() - std::chrono::seconds(3600);
  last_full_scan_ = last_heartbeat_ = last_pull_ = last_move_try_ = start;
}

Engine::~Engine() { watcher_.reset(); }

void Engine::report(const std::vector<std::string>& paths) {
  std::lock_guard lock(channel_mutex_);
  // The engine's own marker writes are no change to scan for.
  for (const auto& p : paths) {
    if (!is_marker_name(fs::path(p).filename().string())) channel_.push_back(p);
  }
}

Engine::Turn Engine::turn() {
  std::lock_guard turn_lock(shared_->turn);
  Clock& clock = clock_of(options_);
  SyncShared& shared = *shared_;
  bool move_waits;
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.inner.running || shared.inner.engine_generation != generation_) return Turn::End;
    move_waits = shared.inner.move_waiting.has_value();
  }
  if (move_waits)
    if (auto outcome = retry_move()) return *outcome;
  SyncConfig cfg;
  std::map<int64_t, std::string> slugs;
  fs::path dir;
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.inner.running || shared.inner.engine_generation != generation_) return Turn::End;
    cfg = shared.inner.cfg;
    slugs = shared.inner.device_slugs;
    dir = shared.inner.dir;
  }
  // Asked every turn, the watcher keeps each root watched as it is now: one that does not exist
  // yet, was removed and made again, or was mounted again is watched (and rescanned) once it is
  // there.
  if (watcher_)
    for (const auto& root : cfg.roots)
      if (root.enabled) watcher_->watch(root.local_path);
  // Two-way share folders: created only below an existing mirror base, and only before their
  // first synchronisation; one that was synchronised and then removed stays removed (the scan
  // skips it) instead of coming back empty and deleting its files on the service.
  for (const auto& s : cfg.share_mirrors) {
    if (!s.enabled || s.mode != "rw") continue;
    auto folder = share_mirror_path(cfg, s);
    if (!folder) continue;
    if (presence(*folder) == Presence::Missing && presence(mirror_base(cfg)) == Presence::Exists) {
      bool synced_before = false;
      auto opened = db(dir);
      if (auto* idx = std::get_if<std::unique_ptr<Index>>(&opened))
        synced_before = root_known(**idx, RootCfg{folder->string(), s.path, "dir", "rw", true}) ||
                        !(*idx)->list_prefix(s.device_id, s.path).empty();
      if (!synced_before && s.kind != "file") {
        std::error_code ec;
        fs::create_directories(*folder, ec);
      }
    }
    if (watcher_) watcher_->watch(*folder);
  }
  // Receive-only mirrors send nothing, but a copy edited there no longer follows its source,
  // which the user learns as soon as the edit is seen. The whole mirror base is watched, so a
  // mirror folder the pull makes is watched from its first file on.
  const std::vector<fs::path> receive_only = receive_only_folders(cfg, slugs);
  if (watcher_ && !receive_only.empty()) watcher_->watch(mirror_base(cfg));

  std::vector<std::string> reported;
  {
    std::lock_guard lock(channel_mutex_);
    reported.swap(channel_);
  }
  if (!reported.empty()) {
    // The program's own writes (the index, the configuration) and what the pull places in the
    // mirror base are nothing any scan sends.
    const KeptOut kept = kept_out(app_, cfg, dir);
    SteadyTime now = clock.steady();
    std::lock_guard lock(shared.mutex);
    for (auto& p : reported) {
      if (!outside_every_scan(p, kept)) shared.inner.dirty[p] = now;
      // A copy, or a folder of the mirror base holding some.
      if (std::any_of(receive_only.begin(), receive_only.end(), [&](const fs::path& f) {
            return is_within(p, f) || (is_within(f, p) && is_within(p, kept.mirror_base));
          }))
        copies_to_check_[p] = now;
    }
  }

  bool paused;
  {
    std::lock_guard lock(shared.mutex);
    paused = shared.inner.cfg.paused;
  }
  if (paused) {
    set_status(app_, shared, generation_, [](Status& s) { status_change::paused(s); });
    return Turn::Paused;
  }

  std::vector<std::string> settled;
  {
    SteadyTime now = clock.steady();
    std::lock_guard lock(shared.mutex);
    settled = take_settled(shared.inner.dirty, now);
  }
  // Like a scan, a copy is compared once its writer has been quiet. A mirror folder not compared
  // yet since the start (the watcher saw nothing of what happened before) is compared whole.
  std::vector<std::string> copies = take_settled(copies_to_check_, clock.steady());
  for (const auto& folder : receive_only)
    if (presence(folder) == Presence::Exists && mirrors_checked_.insert(folder.string()).second)
      copies.push_back(folder.string());
  if (!copies.empty()) check_mirror_copies(app_, shared, options_, copies);
  forget_unfollowed_copies(app_, shared, options_);

  std::optional<std::string> scan_error;
  std::string scan_message;
  if (clock.steady() - last_full_scan_ > options_.full_scan) {
    scan_error = scan_and_commit(app_, shared, std::nullopt, options_);
    last_full_scan_ = clock.steady();
  } else if (!settled.empty()) {
    scan_error = scan_and_commit(app_, shared, settled, options_);
  }
  if (superseded()) return Turn::End;
  if (scan_error) {
    scan_message = "Tarama/yükleme: " + *scan_error;
    const std::string& message = scan_message;
    set_status(app_, shared, generation_,
               [&](Status& s) { status_change::scan_failed(s, message); });
    try {
      app_.emit(kEventError, Json{{"message", message}});
    } catch (...) {
    }
  }

  if (clock.steady() - last_heartbeat_ > options_.heartbeat) {
    last_heartbeat_ = clock.steady();
    std::optional<SyncClient> client;
    std::string base;
    {
      std::lock_guard lock(shared.mutex);
      auto built = SyncClient::build(shared.inner);
      if (auto* c = std::get_if<SyncClient>(&built)) client = std::move(*c);
      base = shared.inner.api;
    }
    if (client) {
      auto result = client->post_empty(base + "/api/sync/heartbeat");
      auto* r = std::get_if<HttpResponse>(&result);
      bool ok = r && is_success(r->status);
      set_status(app_, shared, generation_, [&](Status& s) {
        ok ? status_change::heartbeat_ok(s) : status_change::heartbeat_failed(s);
      });
    }
  }

  if (superseded()) return Turn::End;
  bool asked = shared.pull_now.exchange(false);
  if (asked || clock.steady() - last_pull_ > options_.pull) {
    last_pull_ = clock.steady();
    // What this computer listed before a restart is gone from memory; the service still marks it.
    if (!conflicts_listed_)
      conflicts_listed_ = !list_open_conflicts(app_, shared, options_, generation_);
    if (auto e = pull(app_, shared, options_)) {
      const bool offline = unreachable(*e);
      std::string message = offline ? "Sunucuya ulaşılamıyor" : "Sunucudan çekme: " + *e;
      set_status(app_, shared, generation_,
                 [&](Status& s) { status_change::pull_failed(s, offline, message); });
    } else if (scan_error) {
      // A pull that went well says nothing about the scan: its failure stays in view.
      set_status(app_, shared, generation_,
                 [&](Status& s) { status_change::scan_failed(s, scan_message); });
    }
  }
  return Turn::Active;
}

std::vector<std::string> Engine::take_settled(std::map<std::string, SteadyTime>& changed,
                                              SteadyTime now) const {
  std::vector<std::string> settled;
  const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(options_.quiet);
  for (auto it = changed.begin(); it != changed.end();) {
    if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second) >= quiet) {
      settled.push_back(it->first);
      it = changed.erase(it);
    } else {
      ++it;
    }
  }
  return settled;
}

bool Engine::superseded() { return !still_current(*shared_, generation_); }

std::optional<Engine::Turn> Engine::retry_move() {
  Clock& clock = clock_of(options_);
  const bool asked = shared_->pull_now.exchange(false);
  if (!asked && clock.steady() - last_move_try_ <= options_.pull) return Turn::Active;
  last_move_try_ = clock.steady();
  switch (ready_account(app_, *shared_)) {
    case AccountReadiness::Waiting:
      return Turn::Active;
    case AccountReadiness::Superseded:
      return Turn::End;
    case AccountReadiness::Unregistered: {
      // The earlier device is another account's: this one has nothing to synchronise yet.
      std::lock_guard lock(shared_->mutex);
      if (shared_->inner.engine_generation == generation_) shared_->inner.running = false;
      return Turn::End;
    }
    case AccountReadiness::Ready:
      refresh_ignore(*shared_);
      return std::nullopt;
  }
  return Turn::Active;
}

namespace {

Task<void> run_engine(Runtime* runtime, std::shared_ptr<Engine> engine) {
  for (;;) {
    Engine::Turn outcome = co_await runtime->offload([engine] { return engine->turn(); });
    if (outcome == Engine::Turn::End) co_return;
    auto wait = outcome == Engine::Turn::Paused ? engine->options().paused_wait
                                                : engine->options().idle_wait;
    co_await engine->shared().notify.wait(wait);
  }
}

}  // namespace

void start_engine(App& app, Runtime& runtime, std::shared_ptr<SyncShared> shared,
                  EngineOptions options) {
  uint64_t generation;
  {
    std::lock_guard lock(shared->mutex);
    shared->inner.running = true;
    generation = ++shared->inner.engine_generation;
  }
  shared->pull_now = true;
  auto engine = std::make_shared<Engine>(app, shared, std::move(options), generation);
  // Wakes an engine of an earlier generation, so it ends now rather than after its wait.
  shared->notify.notify();
  runtime.spawn(run_engine(&runtime, std::move(engine)));
}

void stop_engine(SyncShared& shared) {
  {
    std::lock_guard lock(shared.mutex);
    shared.inner.running = false;
  }
  shared.notify.notify();
}

}  // namespace orvane::sync
