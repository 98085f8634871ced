/*
 * Tests the sync configuration codec, its file storage, the shared state's first load and the
 * status model. config_from_text either gives a SyncConfig or the exact error text, and
 * config_text writes a config back so that reading it again gives an equal one. save_cfg and
 * load_cfg are checked for file permissions, for leaving no stray files and for concurrent
 * persist_config calls. The status tests cover upload progress, the heartbeat's idle/offline
 * transitions and set_status emitting one "sync:status" event with the changed status.
 */
#include "sync/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/fake_app.h"
#include "sync/status.h"
#include "sync/sync_state.h"
#include "temp_dir.h"

namespace orvane::sync {
namespace {

using testing::TempDir;

// Holds only the required keys, so every case that drops or adds one differs from it in that key
// alone.
constexpr const char* kMinimal = R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false})";

TEST(SyncConfigCodec, ReadingRules) {
  struct Case {
    const char* text;
    // When set, decoding must fail with exactly this message.
    const char* error;  // nullptr: reads
  };
  // Together these cases show that null is accepted for deviceId but not for clipAutoSend, that
  // unknown keys are ignored and that a repeated key is an error.
  const Case cases[] = {
      {kMinimal, nullptr},
      {R"({"roots":[],"mirrors":[],"lastSeq":0})", "missing field `paused`"},
      {R"({"mirrors":[],"lastSeq":0,"paused":false})", "missing field `roots`"},
      {R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"deviceId":1,"deviceId":2})",
       "duplicate field `deviceId`"},
      {R"({"roots":[{"localPath":"/a","relPath":"a","kind":"dir","mode":"rw"}],"mirrors":[],"lastSeq":0,"paused":false})",
       "missing field `enabled`"},
      {R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"clipAutoSend":null})",
       "invalid type: null, expected a boolean"},
      {R"({"roots":[],"mirrors":[],"lastSeq":"5","paused":false})",
       "invalid type: string \"5\", expected i64"},
      {R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"deviceId":null,"extra":{"x":1}})",
       nullptr},
      {"not json", "expected value"},
  };
  for (const auto& c : cases) {
    auto decoded = config_from_text(c.text);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.text;
      EXPECT_EQ(std::get<std::string>(decoded), c.error) << c.text;
    } else {
      // The message is streamed only when the check fails, and then decoded holds the error
      // string, so the std::get cannot throw here.
      EXPECT_TRUE(std::holds_alternative<SyncConfig>(decoded))
          << c.text << ": " << std::get<std::string>(decoded);
    }
  }
}

TEST(SyncConfigCodec, AbsentOptionalsReadAsDefaultsAndEveryKeyIsWritten) {
  // Absent optional keys must decode to the same values as a default-constructed config.
  auto cfg = std::get<SyncConfig>(config_from_text(kMinimal));
  EXPECT_EQ(cfg, SyncConfig{});
  const std::string text = config_text(cfg);
  // Every key is written in a fixed order with two-space indentation, including null optionals and
  // false booleans.
  EXPECT_EQ(text,
            "{\n  \"deviceId\": null,\n  \"deviceKey\": null,\n  \"slug\": null,\n  \"name\": "
            "null,\n  \"roots\": [],\n"
            "  \"mirrors\": [],\n  \"mirrorRoot\": null,\n  \"lastSeq\": 0,\n  \"paused\": false,\n"
            "  \"clipAutoSend\": false,\n  \"clipAutoReceive\": false,\n  \"shareMirrors\": []\n}");
  SyncConfig full;
  full.device_id = -7;
  full.device_key = "k";
  full.roots = {RootCfg{"/home/a/Docs", "Docs", "dir", "rw", true}};
  full.mirrors = {MirrorCfg{42, "", false}};
  full.share_mirrors = {ShareMirrorCfg{3, "user1", 42, "mac", "Photos", "dir", "rw", true}};
  full.last_seq = 99;
  EXPECT_EQ(std::get<SyncConfig>(config_from_text(config_text(full))), full);
}

// masked replaces any present device key with "***" whatever its length, and leaves an absent key
// absent.
TEST(SyncConfigCodec, MaskedViewHidesOnlyAPresentKey) {
  SyncConfig cfg;
  EXPECT_EQ(masked(cfg).device_key, std::nullopt);
  cfg.device_key = "";
  EXPECT_EQ(masked(cfg).device_key, "***");
  cfg.device_key = "a-very-long-secret";
  EXPECT_EQ(to_json(masked(cfg))["deviceKey"], "***");
}

TEST(SyncConfigFile, SavedAtomicallyAndPrivately) {
  TempDir tmp;
  auto dir = tmp / "data/sync";
  // A missing file reads as the default config rather than as an error.
  EXPECT_EQ(load_cfg(dir), SyncConfig{});  // no file: fresh
  SyncConfig cfg;
  cfg.device_id = 5;
  cfg.device_key = "secret";
  ASSERT_EQ(save_cfg(dir, cfg), std::nullopt);
  EXPECT_EQ(load_cfg(dir), cfg);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "config.json").c_str(), &st), 0);
  // Only the permission bits are compared: the file must be 0600 and its folder 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  // A single entry means the save left no temporary file behind it.
  EXPECT_EQ(entries, 1u);

  // A broken file reads as fresh and is only replaced by the next save.
  testing::write_file(dir / "config.json", R"({"deviceId": 5})");
  // This text lacks required keys, so decoding fails and load_cfg falls back to the defaults
  // without rewriting the file.
  EXPECT_EQ(load_cfg(dir), SyncConfig{});
  EXPECT_EQ(testing::read_file(dir / "config.json"), R"({"deviceId": 5})");
}

TEST(SyncConfigFile, ConcurrentWritersNeverLeaveAStaleCopy) {
  TempDir tmp;
  orvane::testing::FakeApp app;
  SyncShared shared;
  shared.inner.dir = tmp / "sync";
  // Many writers raise lastSeq and save; whatever the interleaving, the file ends with the last
  // value.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        {
          // The increment happens under the lock but persist_config runs outside it. A final value
          // of 40 (4 threads × 10) shows that no older copy overwrote a newer one.
          std::lock_guard lock(shared.mutex);
          ++shared.inner.cfg.last_seq;
        }
        persist_config(shared);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_cfg(shared.inner.dir).last_seq, 40);
}

TEST(SyncState, InitDirReadsOnceFromTheDataFolder) {
  orvane::testing::FakeApp app;  // data folder /tmp/orvane-test/data
  std::filesystem::remove_all("/tmp/orvane-test/data/sync");
  SyncConfig cfg;
  cfg.device_id = 11;
  save_cfg("/tmp/orvane-test/data/sync", cfg);
  SyncShared shared;
  init_dir(app, shared);
  EXPECT_EQ(shared.inner.dir, "/tmp/orvane-test/data/sync");
  EXPECT_EQ(shared.inner.cfg.device_id, 11);
  cfg.device_id = 12;
  save_cfg("/tmp/orvane-test/data/sync", cfg);
  // The file now says 12, but a second init_dir keeps the 11 already in memory.
  init_dir(app, shared);
  EXPECT_EQ(shared.inner.cfg.device_id, 11);
  std::filesystem::remove_all("/tmp/orvane-test/data/sync");
}

TEST(SyncStatus, RowsAndEvents) {
  EXPECT_EQ(
      to_json(Status{}).dump(),
      R"({"state":"idle","queued":0,"transferring":null,"lastSyncAt":null,"error":null,"lastSeq":0})");
  struct Case {
    size_t block, blocks;
    float progress;
  };
  // Progress is (block + 0.5) / blocks: block 0 of 4 gives 0.125, block 3 of 4 gives 3.5/4 =
  // 0.875, and 0 blocks is treated as one block, giving 0.5.
  for (auto c : {Case{0, 1, 0.5f}, Case{0, 4, 0.125f}, Case{3, 4, 0.875f}, Case{0, 0, 0.5f},
                 Case{2, 3, 2.5f / 3}}) {
    Status s;
    status_change::uploading(s, "a.txt", c.block, c.blocks);
    EXPECT_FLOAT_EQ(s.transferring->progress, c.progress);
  }
  // Heartbeats: only "idle" turns "offline", only "offline" turns back to "idle".
  for (const char* state : {"syncing", "error", "paused"}) {
    Status s;
    s.state = state;
    s.error = "x";
    // A failed heartbeat leaves these states unchanged, and a good one neither changes them nor
    // clears the error.
    status_change::heartbeat_failed(s);
    EXPECT_EQ(s.state, state);
    status_change::heartbeat_ok(s);
    EXPECT_EQ(s.state, state);
    EXPECT_EQ(s.error, "x");
  }
  Status s;
  status_change::heartbeat_failed(s);
  EXPECT_EQ(s.state, "offline");
  status_change::heartbeat_ok(s);
  EXPECT_EQ(s.state, "idle");
  status_change::download_progress(s, 0.5f);  // no transfer shown: nothing changes
  EXPECT_FALSE(s.transferring);

  orvane::testing::FakeApp app;
  SyncShared shared;
  // set_status applies the change and emits the status once, so queued shows the 3 passed to
  // commit_started.
  set_status(app, shared, [](Status& st) { status_change::commit_started(st, 3); });
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "sync:status");
  EXPECT_EQ(app.events[0].second["state"], "syncing");
  EXPECT_EQ(app.events[0].second["queued"], 3);
}

}  // namespace
}  // namespace orvane::sync
