/*
 * Rewinds the stored feed position to what the local index has applied, and raises a notice when
 * the index was replaced or lost. align_feed_position runs before a pull, under the shared lock
 * for the state it reads and writes. pull_reached_end runs after each pull that reaches the feed's
 * end, and drops the notice at the second such pull.
 */
#include "sync/index_recovery.h"

#include "core/text.h"
#include "sync/stages.h"
#include "sync/status.h"

namespace orvane::sync {

namespace {

constexpr const char* kRebuilding =
    "yenisi kuruluyor: klasörler sunucudaki geçmişle yeniden birleştiriliyor, aynalar akışın "
    "başından okunuyor";

}  // namespace

int64_t align_feed_position(App& app, SyncShared& shared, Index& index,
                            const EngineOptions& options) {
  const std::optional<int64_t> applied = index.fed_to();
  const std::optional<SetAside> replaced = index.set_aside();
  std::optional<std::string> note;
  int64_t held;
  {
    std::lock_guard lock(shared.mutex);
    held = shared.inner.cfg.last_seq;
    // Example: fed_to 0, configuration 5000: last_seq becomes 0, feed_replayed_to keeps 5000.
    const bool behind = applied && *applied < held;
    if (!behind && !replaced) return held;
    if (behind) {
      shared.inner.cfg.last_seq = *applied;
      ++shared.inner.feed_generation;  // a pull in flight keeps its later position to itself
      shared.inner.feed_replayed_to = held;
    }
    // A missing fed_to with nothing set aside gives no note; only a position of exactly 0 counts
    // as lost.
    if (replaced)
      note = "Bu bilgisayardaki yerel eşitleme kaydı (index.db) bozuktu (" +
             to_valid_utf8(replaced->fault) + "); " + to_valid_utf8(replaced->name) +
             " adıyla kenara alındı, " + kRebuilding;
    else if (*applied == 0)
      note = std::string("Bu bilgisayardaki yerel eşitleme kaydı (index.db) kayıp; ") + kRebuilding;
    if (note) {
      shared.inner.index_note = note;
      shared.inner.index_note_shown_once = false;
    }
  }
  // Persisted outside the lock, only when the position was moved back.
  if (applied && *applied < held) persist_config(shared);
  if (replaced) index.forget_set_aside();
  if (note) {
    stage::warn(options, "sync: " + *note);
    // A failing emit is swallowed so the pull still proceeds.
    try {
      app.emit(kEventError, Json{{"message", *note}});
    } catch (...) {
    }
  }
  return held;
}

void pull_reached_end(Inner& inner) {
  if (!inner.index_note) return;
  // The first end only marks the note shown, so it stays through one full re-read.
  if (inner.index_note_shown_once)
    inner.index_note.reset();
  else
    inner.index_note_shown_once = true;
}

}  // namespace orvane::sync
