/*
 * Drives the sync commands end to end against a fake sync service. Each fixture gives one computer
 * a data folder, a SyncState and a Runtime, and calls commands the way the dispatcher would. The
 * tests then check the answer, the state in Inner, the configuration saved on disk, and what the
 * service recorded. Asynchronous commands run as coroutines on the runtime and are awaited through
 * a future with a 30 second limit; synchronous ones are called directly. Failures and delays are
 * staged at the service per token with `service.fail`, and TearDown clears them and stops the
 * engine. SyncDownload adds a temporary HOME, plus a token and an address held in memory for
 * downloads.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/command_error.h"
#include "fake_service.h"
#include "support/fake_app.h"
#include "sync/client.h"
#include "sync/engine.h"
#include "sync/hashing.h"
#include "sync/ignore.h"
#include "sync/index.h"
#include "sync/placed_file.h"
#include "sync/sync_commands.h"
#include "temp_dir.h"

namespace orvane::sync {
namespace {

using testing::FakeService;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An App whose data folder is the test's own.
class DataApp : public orvane::testing::FakeApp {
 public:
  explicit DataApp(fs::path dir) : dir_(std::move(dir)) {}
  fs::path data_dir() const override { return dir_; }
  // Engine threads emit events while the test reads them, so every access to events goes through
  // events_mutex_.
  void emit(const std::string& name, const Json& payload) override {
    std::lock_guard lock(events_mutex_);
    FakeApp::emit(name, payload);
  }
  // Counts the emitted events of one name, under the same lock.
  size_t count(const std::string& name) {
    std::lock_guard lock(events_mutex_);
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [&](auto& e) { return e.first == name; }));
  }
  // Every error the status showed so far; safe while an engine runs.
  std::vector<std::string> status_errors() {
    std::lock_guard lock(events_mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events)
      if (name == kEventStatus && payload["error"].is_string()) out.push_back(payload["error"]);
    return out;
  }

 private:
  fs::path dir_;
  std::mutex events_mutex_;
};

Call make_call(const std::string& name, Json args) {
  // The two braced members stay default-constructed. The responder discards whatever it is given,
  // because the tests read the command's return value instead.
  return Call{name, std::move(args), {}, {}, Responder([](Answer) {})};
}

using AsyncFn = Task<Json> (*)(Call, FeatureContext<SyncState>);
using SyncFn = Json (*)(const Call&, FeatureContext<SyncState>);

// The account the page names for the signed-in user.
constexpr const char* kAccount = "cmd";

// One computer: a data folder, the sync state and a runtime, with a user of its own at the fake,
// whose account the page has chosen.
class SyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test works as the user "cmd". The page's account is set before any command runs,
    // because sync_dir() and stored() look in that account's folder.
    std::tie(user, token) = service.user("cmd");
    inner().account = kAccount;
  }
  void TearDown() override {
    // The service object comes from a static accessor and outlives the test. Its staged failures
    // for this token are cleared here, so they cannot leak into a later test, and any engine the
    // test started is stopped.
    service.clear_failures(token);
    stop_engine(shared());
  }

  FeatureContext<SyncState> context() { return {app, runtime, state}; }
  SyncShared& shared() { return *state.shared; }
  Inner& inner() { return state.shared->inner; }

  // Spawns the coroutine on the runtime's io and waits at most 30 seconds. A command that hangs
  // throws instead of blocking the suite, and future.get rethrows a CommandError the coroutine
  // raised.
  Json call(const char* name, AsyncFn fn, Json args = Json::object()) {
    Call c = make_call(name, std::move(args));
    auto future =
        boost::asio::co_spawn(runtime.io(), fn(std::move(c), context()), boost::asio::use_future);
    if (future.wait_for(30s) != std::future_status::ready)
      throw std::runtime_error(std::string(name) + " did not answer");
    return future.get();
  }
  // The overload for synchronous commands. Which overload runs follows from the function pointer
  // type of `fn`.
  Json call(const char* name, SyncFn fn, Json args = Json::object()) {
    Call c = make_call(name, std::move(args));
    return fn(c, context());
  }
  // The failure text of a command, or "" when it succeeded.
  template <class Fn>
  std::string error_of(const char* name, Fn fn, Json args = Json::object()) {
    // Only CommandError counts as a command failure; any other exception propagates and fails the
    // test.
    try {
      call(name, fn, std::move(args));
    } catch (const CommandError& e) {
      return e.what();
    }
    return "";
  }

  Json register_args(const std::string& name = "laptop") {
    // Every key sync_register takes. replaceDeviceId and mirrorRoot are null, so no device is
    // replaced and no new mirror root is set.
    return Json{{"token", token},         {"api", service.url()}, {"account", kAccount},
                {"name", name},           {"platform", "linux"},  {"replaceDeviceId", nullptr},
                {"roots", Json::array()}, {"mirrorRoot", nullptr}};
  }
  Json register_device(const std::string& name = "laptop") {
    return call("sync_register", sync_register, register_args(name));
  }
  // This computer registered by an earlier version, which kept one folder for every account.
  int64_t register_in_earlier_folder(const std::string& name) {
    Json args = register_args(name);
    // Without `account`, the registration goes to the single folder returned by earlier_dir(). The
    // account tests expect that folder to be moved to its owner later.
    args.erase("account");
    return call("sync_register", sync_register, args)["deviceId"].get<int64_t>();
  }
  Json start_args(const std::string& api) {
    return Json{{"token", token}, {"api", api}, {"account", kAccount}};
  }
  Json start_args() { return start_args(service.url()); }
  Json credentials() { return start_args(); }
  fs::path sync_dir() { return account_dir(app, kAccount); }
  fs::path earlier_dir() { return tmp / "data" / "sync"; }
  // Reads the configuration as saved on disk, not the copy held in memory.
  SyncConfig stored() { return load_cfg(sync_dir()); }
  // Scans the fake's whole state for the device, and answers null when the id is unknown.
  Json device_at_service(int64_t id) {
    const Json state = service.state();
    for (const auto& d : state["devices"])
      if (d["id"] == id) return d;
    return nullptr;
  }

  // Commits `content` as `path` into the tree of the device registered by `cfg`.
  int64_t commit(const SyncConfig& cfg, const std::string& path, const std::string& content) {
    // Uses the other device's id and key together with the same user's token.
    auto client = std::get<SyncClient>(SyncClient::build(token, cfg));
    const std::string hash = sha256_hex(content);
    // The single block goes up first, named by its hash, and then a change listing it is
    // committed.
    auto put = std::get<HttpResponse>(
        client.put_bytes(service.url() + "/api/sync/blocks/" + hash, content));
    EXPECT_EQ(put.status, 200) << put.body;
    Change change;
    change.path = path;
    change.size = content.size();
    change.hash = hash;
    change.blocks = std::vector<std::string>{hash};
    change.mtime = "2024-01-31T12:00:00Z";
    Json body{{"targetDeviceId", nullptr}, {"changes", Json::array({to_json(change)})}};
    auto r = std::get<HttpResponse>(client.post_json(service.url() + "/api/sync/commit", body));
    Json answer = Json::parse(r.body);
    // Answers the versionId of the first result.
    return answer["results"][0]["versionId"].get<int64_t>();
  }
  // A second device of the same user, registered straight at the service.
  SyncConfig other_device(const std::string& name) {
    // Registered at the service directly, so nothing about this device is stored in this
    // computer's folder. Its name doubles as its fingerprint.
    auto [status, answer] = service.call("POST", "/api/sync/devices",
                                         Json{{"name", name},
                                              {"platform", "linux"},
                                              {"replaceDeviceId", nullptr},
                                              {"fingerprint", name}},
                                         token);
    EXPECT_EQ(status, 200);
    SyncConfig cfg;
    cfg.device_id = answer["device"]["id"].get<int64_t>();
    cfg.device_key = answer["deviceKey"].get<std::string>();
    cfg.slug = answer["device"]["slug"].get<std::string>();
    return cfg;
  }

  FakeService& service = FakeService::get();
  std::string user, token;
  TempDir tmp;
  DataApp app{tmp / "data"};
  Runtime runtime{2, 4};
  // Members are destroyed in reverse order, so this state goes before the runtime it uses.
  SyncState state;  // after the runtime: its engine's timer belongs to the runtime
};

// --- registration ---

TEST_F(SyncCommands, RegisterStoresTheDeviceAndAnswersItsKeyMasked) {
  // The answer masks the key as "***". The real key stays in memory and is saved to disk.
  auto answer = register_device("laptop");
  ASSERT_TRUE(answer["deviceId"].is_number_integer()) << answer.dump();
  EXPECT_EQ(answer["deviceKey"], "***");
  EXPECT_EQ(answer["name"], "laptop");
  EXPECT_TRUE(answer["slug"].is_string());
  // The key itself is stored and saved, and the service knows the device.
  SyncConfig saved = stored();
  EXPECT_EQ(saved.device_id, answer["deviceId"].get<int64_t>());
  EXPECT_EQ(saved.device_key, inner().cfg.device_key);
  // The fingerprint the service recorded must equal what sync_fingerprint reports on this
  // computer.
  EXPECT_EQ(device_at_service(*saved.device_id)["fingerprint"], fingerprint());
  EXPECT_EQ(call("sync_config", sync_config)["deviceKey"], "***");
  EXPECT_EQ(call("sync_fingerprint", sync_fingerprint), fingerprint());
}

TEST_F(SyncCommands, RegisterReadsTheAnswerStrictly) {
  // Each case stages one 200 answer to the registration, with a body that breaks one rule. The id
  // is checked first and must be an integer; only then is the key checked, and it must be a
  // string.
  struct Case {
    const char* name;
    Json answer;
    std::string error;
  } cases[] = {
      {"no id", {{"device", {{"slug", "s"}}}, {"deviceKey", "k"}}, "Cihaz id yok"},
      {"fractional id", {{"device", {{"id", 1.5}}}, {"deviceKey", "k"}}, "Cihaz id yok"},
      {"id checked before key", Json::object(), "Cihaz id yok"},
      {"no key", {{"device", {{"id", 5}}}}, "deviceKey yok"},
      {"key not text", {{"device", {{"id", 5}}}, {"deviceKey", 7}}, "deviceKey yok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // times 1 limits the staged answer to the next matching request, so each case gets its own.
    service.fail(Json{{"path", "/api/sync/devices"},
                      {"method", "POST"},
                      {"status", 200},
                      {"body", c.answer},
                      {"times", 1}},
                 token);
    EXPECT_EQ(error_of("sync_register", sync_register, register_args()), c.error);
    // Nothing was saved, and until a restart the page sees no device.
    EXPECT_EQ(call("sync_config", sync_config)["deviceId"], nullptr);
    EXPECT_FALSE(stored().device_id);
  }
}

TEST_F(SyncCommands, RegisterWithoutSlugKeepsNoOldSlugAndTheRegistrationSurvivesAFailedRootsPut) {
  // The first registration stores a slug, so the next step can show that a registration without
  // one clears it.
  register_device("laptop");
  ASSERT_TRUE(inner().cfg.slug);
  // A device the service then refuses for the roots: the registration stays saved.
  service.fail(Json{{"path", "/api/sync/devices"},
                    {"method", "POST"},
                    {"status", 200},
                    {"body", {{"device", {{"id", 987654}}}, {"deviceKey", "k"}}},
                    {"times", 1}},
               token);
  EXPECT_EQ(error_of("sync_register", sync_register, register_args()), "Cihaz doğrulanamadı");
  EXPECT_EQ(stored().device_id, 987654);
  EXPECT_FALSE(stored().slug);
  EXPECT_EQ(call("sync_config", sync_config)["slug"], nullptr);
}

TEST_F(SyncCommands, RegisterSendsReplaceDeviceIdAndKeepsOrReplacesTheMirrorRoot) {
  auto first = register_device("old");
  const int64_t old_id = first["deviceId"].get<int64_t>();
  // Stores a mirror root through sync_set_mirrors, for the later registrations to keep or replace.
  call("sync_set_mirrors", sync_set_mirrors,
       Json{{"mirrors", Json::array()}, {"mirrorRoot", (tmp / "m1").string()}});

  // null: the old device stays, and so does the stored mirror root.
  auto second = register_device("second");
  EXPECT_EQ(device_at_service(old_id)["revoked"], false);
  EXPECT_EQ(second["mirrorRoot"], (tmp / "m1").string());

  // 42-like: the id given is sent as a number and the service replaces that device.
  auto args = register_args("third");
  args["replaceDeviceId"] = second["deviceId"];
  args["mirrorRoot"] = (tmp / "m2").string();
  auto third = call("sync_register", sync_register, args);
  // The service revokes the replaced device, and an explicit mirrorRoot overrides the stored one
  // in memory and on disk.
  EXPECT_EQ(device_at_service(second["deviceId"].get<int64_t>())["revoked"], true);
  EXPECT_EQ(third["mirrorRoot"], (tmp / "m2").string());
  EXPECT_EQ(stored().mirror_root, (tmp / "m2").string());
}

TEST_F(SyncCommands, RekeyTakesOverTheDeviceAndItsRootsFromTheService) {
  auto args = register_args("desk");
  // One root is registered, so the rekey must find it again at the service.
  args["roots"] = Json::array({Json{{"localPath", (tmp / "Docs").string()},
                                    {"relPath", "Docs"},
                                    {"kind", "dir"},
                                    {"mode", "rw"},
                                    {"enabled", true}}});
  auto registered = call("sync_register", sync_register, args);
  const int64_t id = registered["deviceId"].get<int64_t>();
  const auto old_key = inner().cfg.device_key;

  // A fresh installation of the same machine: nothing stored locally.
  SyncState fresh_state;
  TempDir fresh_dir;
  DataApp fresh_app{fresh_dir / "data"};
  // The address ends with a slash, which is trimmed before the address is stored.
  Call c = make_call("sync_rekey",
                     Json{{"token", token}, {"api", service.url() + "/"}, {"deviceId", id}});
  // Run by hand rather than through call(), because it needs the fresh context instead of the
  // fixture's.
  auto answer =
      boost::asio::co_spawn(
          runtime.io(), sync_rekey(c, FeatureContext<SyncState>{fresh_app, runtime, fresh_state}),
          boost::asio::use_future)
          .get();
  EXPECT_EQ(answer["deviceId"], id);
  EXPECT_EQ(answer["deviceKey"], "***");
  EXPECT_EQ(answer["name"], "desk");
  ASSERT_EQ(answer["roots"].size(), 1u);
  EXPECT_EQ(answer["roots"][0]["relPath"], "Docs");
  // A new key is issued, so it differs from the one the original registration got.
  EXPECT_NE(fresh_state.shared->inner.cfg.device_key, old_key);
  EXPECT_EQ(fresh_state.shared->inner.api, service.url());
}

TEST_F(SyncCommands, RekeyIgnoresAFailedRootsRequest) {
  auto registered = register_device("desk");
  const int64_t id = registered["deviceId"].get<int64_t>();
  // Roots planted in memory, which the rekey keeps when fetching them from the service fails.
  inner().cfg.roots = {RootCfg{(tmp / "Keep").string(), "Keep", "dir", "rw", true}};
  service.fail(Json{{"path", "/api/sync/devices/" + std::to_string(id) + "/roots"},
                    {"method", "GET"},
                    {"status", 404},
                    {"body", {{"error", "yok"}}}},
               token);
  Json args = credentials();
  args["deviceId"] = id;
  auto answer = call("sync_rekey", sync_rekey, args);
  ASSERT_EQ(answer["roots"].size(), 1u);
  EXPECT_EQ(answer["roots"][0]["relPath"], "Keep");
  // The feed position restarts at 0 after a rekey.
  EXPECT_EQ(answer["lastSeq"], 0);
  // Failures of the rekey itself carry the service's text.
  args["deviceId"] = 999999;
  // An id the service does not know fails the rekey with the service's own error text.
  EXPECT_EQ(error_of("sync_rekey", sync_rekey, args), "Cihaz bulunamadı");
}

TEST_F(SyncCommands, ResumeAnswersTheServiceAndLeavesTheRegistration) {
  auto registered = register_device("desk");
  const SyncConfig before = inner().cfg;
  const std::string file_before = read_file(sync_dir() / "config.json");
  // sync_resume only asks the service whether this device is known. Neither memory nor the saved
  // file may change, whether it succeeds or fails.
  auto answer = call("sync_resume", sync_resume, credentials());
  EXPECT_EQ(answer["found"], true);
  EXPECT_EQ(answer["device"]["id"], registered["deviceId"]);
  service.fail(
      Json{{"path", "/api/sync/devices/resume"}, {"status", 500}, {"body", {{"error", "bozuk"}}}},
      token);
  // The 500 answer's error text becomes the command's failure text.
  EXPECT_EQ(error_of("sync_resume", sync_resume, credentials()), "bozuk");
  EXPECT_EQ(inner().cfg, before);
  EXPECT_EQ(read_file(sync_dir() / "config.json"), file_before);
}

TEST_F(SyncCommands, UnlinkForgetsTheDeviceAndTheWholeIndex) {
  // Unregistered: still writes the fresh configuration.
  EXPECT_EQ(call("sync_unlink", sync_unlink), nullptr);
  EXPECT_TRUE(fs::exists(sync_dir() / "config.json"));

  register_device("desk");
  inner().cfg.clip_auto_send = true;
  // Both flags are set by hand, so the test can see unlink reset them to defaults.
  inner().running = true;
  const fs::path dir = inner().dir;
  // An index with an open connection has its write-ahead log and shared memory beside it.
  auto opened = db(dir);
  auto index = std::move(std::get<std::unique_ptr<Index>>(opened));
  // One row is enough for the open connection to create its write-ahead log.
  index->put(1, "a.txt", IndexRow{1, 1, "h", 3});
  ASSERT_TRUE(fs::exists(dir / "index.db-wal"));
  const uint64_t generation = inner().engine_generation;
  // Drains any pending wake-up, so the take() below reports unlink's own.
  shared().notify.take();

  EXPECT_EQ(call("sync_unlink", sync_unlink), nullptr);
  for (const char* name : {"index.db", "index.db-wal", "index.db-shm"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_EQ(stored(), SyncConfig{});
  EXPECT_EQ(inner().cfg, SyncConfig{});
  EXPECT_FALSE(inner().running);
  // Unlink raises the generation and wakes the engine, but keeps the token in memory: only the
  // device and its data are forgotten.
  EXPECT_GT(inner().engine_generation, generation);
  EXPECT_TRUE(shared().notify.take());
  EXPECT_EQ(inner().token, token);
}

// A pull that started before an unlink must not write its feed position into the fresh
// configuration.
TEST_F(SyncCommands, APullInFlightDuringUnlinkStoresNoFeedPosition) {
  register_device("desk");
  SyncConfig other = other_device("phone");
  // A change from another device gives the feed something to return.
  commit(other, "note.txt", "from the phone");
  // The service holds the next changes request for 700 ms, so the unlink runs while the pull
  // waits.
  service.fail(Json{{"path", "/api/sync/changes"}, {"delayMs", 700}, {"times", 1}}, token);
  std::atomic<bool> done{false};
  // The pull runs on its own thread, because it blocks on the delayed request.
  std::thread puller([&] {
    EngineOptions options;
    options.warn = [](const std::string&) {};
    pull(app, shared(), options);
    done = true;
  });
  // Unlink while the feed request waits at the service.
  auto asked = [&] {
    const Json log = service.call("GET", "/__control/requests").second;
    for (const auto& r : log)
      if (r["path"] == "/api/sync/changes" && r["authorization"] == "Bearer " + token) return true;
    return false;
  };
  while (!asked()) std::this_thread::sleep_for(20ms);
  call("sync_unlink", sync_unlink);
  puller.join();
  // Both memory and disk still show 0 after the pull has finished.
  EXPECT_EQ(inner().cfg.last_seq, 0);
  EXPECT_EQ(stored().last_seq, 0);
}

// --- roots and mirrors ---

TEST_F(SyncCommands, SetRootsUnregisteredIsSavedButFailsAndWakesNothing) {
  // Without a device, the roots are still saved, but the command fails; nothing is marked dirty
  // and the engine is not woken.
  call("sync_config", sync_config);
  // Drains earlier wake-ups, so only this command's would count.
  shared().notify.take();
  Json roots = Json::array({Json{{"localPath", (tmp / "A").string()},
                                 {"relPath", "A"},
                                 {"kind", "dir"},
                                 {"mode", "rw"},
                                 {"enabled", false}}});
  EXPECT_EQ(error_of("sync_set_roots", sync_set_roots, Json{{"roots", roots}}), "kayıtlı değil");
  ASSERT_EQ(stored().roots.size(), 1u);
  EXPECT_TRUE(inner().dirty.empty());
  EXPECT_FALSE(shared().notify.take());
}

TEST_F(SyncCommands, SetRootsSendsThemAndMarksEveryRootDirty) {
  auto registered = register_device();
  shared().notify.take();
  Json roots = Json::array();
  for (bool enabled : {true, false})
    roots.push_back(Json{{"localPath", (tmp / (enabled ? "On" : "Off")).string()},
                         {"relPath", enabled ? "On" : "Off"},
                         {"kind", "dir"},
                         {"mode", "rw"},
                         {"enabled", enabled}});
  // The service stores the list as sent, switched-off roots included. Every root, on or off, is
  // marked dirty.
  EXPECT_EQ(call("sync_set_roots", sync_set_roots, Json{{"roots", roots}}), nullptr);
  EXPECT_EQ(device_at_service(registered["deviceId"].get<int64_t>())["roots"], roots);
  EXPECT_EQ(inner().dirty.size(), 2u);
  // Marked as already quiet: the engine scans them at its next turn.
  for (auto& [path, stamp] : inner().dirty) EXPECT_LE(stamp, std::chrono::steady_clock::now() - 9s);
  EXPECT_TRUE(shared().notify.take());
  // A root list the dispatcher cannot read fails before anything changes.
  EXPECT_EQ(error_of("sync_set_roots", sync_set_roots, Json{{"roots", Json::array({1})}})
                .rfind("invalid args `roots`", 0),
            0u);
  // The roots from the successful call above are still in place.
  EXPECT_EQ(inner().cfg.roots.size(), 2u);
}

TEST_F(SyncCommands, SetRootsForgetsWhatItKnewOfARemovedOrSwitchedOffRoot) {
  auto registered = register_device();
  const int64_t own = registered["deviceId"].get<int64_t>();
  auto root = [&](const std::string& name, const std::string& rel, bool enabled = true) {
    return Json{{"localPath", (tmp / name).string()},
                {"relPath", rel},
                {"kind", "dir"},
                {"mode", "rw"},
                {"enabled", enabled}};
  };
  // A root's marker in the index, or "-" when the index has no record for that folder.
  auto marker = [&](Index& index, const char* folder) {
    auto record = index.root_record((tmp / folder).string());
    return record ? record->marker : std::string("-");
  };
  // Three roots first, so that each can be given a record and a row in the index.
  call("sync_set_roots", sync_set_roots,
       Json{{"roots", {root("A", "A"), root("B", "B"), root("C", "C")}}});
  {
    // Writes through a connection of its own, which closes at the end of the block before the next
    // command runs.
    auto index = std::move(std::get<std::unique_ptr<Index>>(db(inner().dir)));
    for (const char* folder : {"A", "B", "C"}) {
      index->set_root_record((tmp / folder).string(), RootRecord{std::string("id-") + folder, 1});
      index->put(own, std::string(folder) + "/x.txt", IndexRow{1, 1, "h", 1});
    }
    // A/gone.txt gets a row and is then buried, leaving a deletion row behind.
    index->put(own, "A/gone.txt", IndexRow{1, 1, "h", 1});
    index->bury(own, "A/gone.txt", 5);
  }
  // A stays, B is removed, C is switched off; then A's folder is mapped to another server path.
  call("sync_set_roots", sync_set_roots, Json{{"roots", {root("A", "A"), root("C", "C", false)}}});
  // A new connection sees what the command changed.
  auto index = std::move(std::get<std::unique_ptr<Index>>(db(inner().dir)));
  EXPECT_EQ(marker(*index, "A"), "id-A");
  // Removed or switched off, a root loses its record.
  for (const char* gone : {"B", "C"}) EXPECT_EQ(marker(*index, gone), "-") << gone;
  // A removed root's rows go, so added again it joins as new; a switched-off root keeps them for
  // when it is switched on.
  for (const auto& [folder, kept] : {std::pair{"A", true}, {"B", false}, {"C", true}})
    EXPECT_EQ(index->get(own, std::string(folder) + "/x.txt").has_value(), kept) << folder;
  // The same local folder, now under another relPath.
  call("sync_set_roots", sync_set_roots, Json{{"roots", {root("A", "Other")}}});
  EXPECT_EQ(marker(*index, "A"), "-");
  // Mapped to another server path, A's rows of the old path go too; deletion rows stay, so no
  // old entry brings back what was deleted.
  for (const char* folder : {"A", "C"})
    EXPECT_FALSE(index->get(own, std::string(folder) + "/x.txt")) << folder;
  EXPECT_TRUE(index->entry(own, "A/gone.txt")->deleted);
}

TEST_F(SyncCommands, SetRootsRefusesRootsThatAreOneFolderOrLieInsideAnotherOrInTheMirror) {
  register_device();
  const fs::path home = tmp / "home";
  // The mirror root lies inside home, so a root at home would contain it.
  inner().cfg.mirror_root = (home / "TrevixSync").string();
  for (const char* folder : {"home/Docs", "home/TrevixSync/laptop", "elsewhere", "data/x"})
    fs::create_directories(tmp / folder);
  // The link resolves to home/Docs, so a list with both names the same folder twice.
  fs::create_directory_symlink(home / "Docs", tmp / "link");
  struct Case {
    const char* what;
    std::vector<fs::path> roots;
    const char* says;  // "" when the list is taken
  };
  const Case cases[] = {
      {"one folder reached through a link", {home / "Docs", tmp / "link"}, "aynı yeri gösteriyor"},
      {"a folder inside another", {home, home / "Docs"}, "iç içe klasörler eşitlenemez"},
      {"a folder around another", {home / "Docs", home}, "iç içe klasörler eşitlenemez"},
      {"a folder in the mirror folder", {home / "TrevixSync/laptop"}, "ayna klasörünün"},
      {"a folder in the program's data folder", {tmp / "data/x"}, "programın veri klasörünün"},
      // The mirror folder inside a root is left out of its scan.
      {"the home folder and another folder", {home, tmp / "elsewhere"}, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The accepted case changes the roots, so each case takes its own snapshot to compare against.
    const std::vector<RootCfg> before = inner().cfg.roots;
    Json roots = Json::array();
    for (const auto& r : k.roots)
      roots.push_back(Json{{"localPath", r.string()},
                           {"relPath", r.filename().string()},
                           {"kind", "dir"},
                           {"mode", "rw"},
                           {"enabled", true}});
    const std::string error = error_of("sync_set_roots", sync_set_roots, Json{{"roots", roots}});
    if (*k.says) {
      // Refusal texts are matched as substrings, because they also carry the paths involved.
      EXPECT_NE(error.find(k.says), std::string::npos) << error;
      EXPECT_EQ(inner().cfg.roots, before);
      EXPECT_EQ(stored().roots, before);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(inner().cfg.roots.size(), k.roots.size());
    }
  }
}

TEST_F(SyncCommands, SetMirrorsResetsTheFeedBeforeItsRequest) {
  // Unregistered: stored, then refused.
  call("sync_config", sync_config);
  // A feed position and a slug cache are planted, so the test can see setting mirrors reset them.
  inner().cfg.last_seq = 9;
  inner().device_slugs = {{4, "four"}};
  Json mirrors = Json::array({Json{{"sourceDeviceId", 4}, {"sourcePath", ""}, {"enabled", true}}});
  EXPECT_EQ(error_of("sync_set_mirrors", sync_set_mirrors,
                     Json{{"mirrors", mirrors}, {"mirrorRoot", nullptr}}),
            "kayıtlı değil");
  // Even when refused for want of a device, the mirrors are saved, and the feed position and slug
  // cache are reset.
  EXPECT_EQ(stored().mirrors.size(), 1u);
  EXPECT_EQ(stored().last_seq, 0);
  EXPECT_TRUE(inner().device_slugs.empty());

  auto registered = register_device();
  const int64_t id = registered["deviceId"].get<int64_t>();
  inner().cfg.last_seq = 9;
  const std::string url = "/api/sync/devices/" + std::to_string(id) + "/mirrors";
  // The mirrors endpoint answers 409 once. The reset and the new mirror root have been saved
  // before that request fails.
  service.fail(
      Json{{"path", url}, {"status", 409}, {"body", {{"error", "Ayna reddedildi"}}}, {"times", 1}},
      token);
  EXPECT_EQ(error_of("sync_set_mirrors", sync_set_mirrors,
                     Json{{"mirrors", mirrors}, {"mirrorRoot", (tmp / "m").string()}}),
            "Ayna reddedildi");
  EXPECT_EQ(stored().last_seq, 0);
  EXPECT_EQ(stored().mirror_root, (tmp / "m").string());

  shared().pull_now = false;
  // Without mirrorRoot in the arguments, the stored root is kept; success also asks for an
  // immediate pull.
  EXPECT_EQ(call("sync_set_mirrors", sync_set_mirrors, Json{{"mirrors", mirrors}}), nullptr);
  EXPECT_EQ(device_at_service(id)["mirrors"], mirrors);
  EXPECT_TRUE(shared().pull_now);
  EXPECT_EQ(stored().mirror_root, (tmp / "m").string());
}

// Share mirrors are saved, and trigger a pull and a wake-up, even without a registered device.
TEST_F(SyncCommands, SetShareMirrorsNeedsNoDevice) {
  shared().notify.take();
  Json shares = Json::array({Json{{"shareId", 3},
                                  {"ownerUsername", "ayse"},
                                  {"deviceId", 8},
                                  {"deviceSlug", "pc"},
                                  {"path", "Docs"},
                                  {"kind", "dir"},
                                  {"mode", "ro"},
                                  {"enabled", true}}});
  EXPECT_EQ(call("sync_set_share_mirrors", sync_set_share_mirrors, Json{{"mirrors", shares}}),
            nullptr);
  EXPECT_EQ(stored().share_mirrors.size(), 1u);
  EXPECT_TRUE(shared().pull_now);
  EXPECT_TRUE(shared().notify.take());
}

// --- engine control ---

TEST_F(SyncCommands, EachAccountOnOneComputerHasItsOwnDeviceAndTheEarlierFolderGoesToItsOwner) {
  // A second user of the fake, with a token of its own.
  auto [other, other_token] = service.user("mehmet");
  // An earlier version kept one folder: emre registered this computer there.
  const int64_t emre_device = register_in_earlier_folder("emre-pc");
  // A last sync time is planted, so the test can show it never reaches the other account's status.
  inner().status.last_sync_at = "2024-01-31T12:00:00Z";
  call("sync_stop", sync_stop);
  auto start = [&](const std::string& account, const std::string& with) {
    return call("sync_start", sync_start,
                Json{{"token", with}, {"api", service.url()}, {"account", account}});
  };
  // The device id of the account in memory, or null.
  auto device = [&] { return call("sync_config", sync_config)["deviceId"]; };
  const fs::path accounts = earlier_dir() / "accounts";

  // Signed out, nothing of emre's is in use.
  EXPECT_EQ(device(), nullptr);
  // mehmet starts first: emre's device is not his, the earlier folder stays as it is.
  const Json status = start("7", other_token);
  EXPECT_EQ(status["lastSyncAt"], nullptr);
  EXPECT_EQ(device(), nullptr);
  EXPECT_EQ(load_cfg(earlier_dir()).device_id, emre_device);
  Json args = register_args("mehmet-pc");
  args["token"] = other_token;
  args["account"] = "7";
  const int64_t mehmet_device =
      call("sync_register", sync_register, args)["deviceId"].get<int64_t>();
  EXPECT_EQ(load_cfg(accounts / "7").device_id, mehmet_device);
  call("sync_stop", sync_stop);

  // emre starts: the earlier folder is his, and moves under his account with its index.
  write_file(earlier_dir() / "index.db", "");
  start("3", token);
  EXPECT_EQ(device(), emre_device);
  EXPECT_EQ(load_cfg(accounts / "3").device_id, emre_device);
  EXPECT_TRUE(fs::exists(accounts / "3" / "index.db"));
  EXPECT_FALSE(fs::exists(earlier_dir() / "config.json"));

  // Back and forth, each sees only their own.
  start("7", other_token);
  EXPECT_EQ(device(), mehmet_device);
  start("3", token);
  EXPECT_EQ(device(), emre_device);
  // An id that is not a plain name is a folder inside the accounts folder all the same.
  start("../x", token);
  EXPECT_EQ(device(), nullptr);
  Json odd = register_args("odd-pc");
  odd["account"] = "../x";
  call("sync_register", sync_register, odd);
  size_t folders = 0;
  for (auto& entry : fs::directory_iterator(accounts)) folders += entry.is_directory();
  // One folder each for accounts "3" and "7" and for the odd id.
  EXPECT_EQ(folders, 3u);
  EXPECT_FALSE(fs::exists(tmp / "data" / "x"));

  // Signed out, a command touches no account's data.
  call("sync_stop", sync_stop);
  EXPECT_EQ(device(), nullptr);
  call("sync_unlink", sync_unlink);
  EXPECT_EQ(load_cfg(accounts / "3").device_id, emre_device);
  EXPECT_TRUE(fs::exists(accounts / "3" / "index.db"));
}

TEST_F(SyncCommands, StartTrimsTheAddressAndWithoutDeviceOnlyAnswersTheStatus) {
  struct Case {
    std::string api, stored;
  } cases[] = {{"http://x//", "http://x"}, {"///", ""}, {"http://x", "http://x"}};
  for (const auto& c : cases) {
    auto status = call("sync_start", sync_start, start_args(c.api));
    EXPECT_EQ(status["state"], "idle");
    EXPECT_EQ(inner().api, c.stored);
  }
  // Without a device, start only answers an idle status: no engine runs and no ignore rules are
  // fetched.
  EXPECT_FALSE(inner().running);
  EXPECT_EQ(inner().engine_generation, 0u);
  EXPECT_TRUE(inner().ignore.empty());
}

// Sync data are kept per account, so a start names the account it is for; one that names none
// (a hub notice once sent such a start) is refused and leaves the account's sync running.
TEST_F(SyncCommands, AStartWithoutAnAccountIsRefusedAndChangesNothing) {
  const int64_t device = register_device()["deviceId"].get<int64_t>();
  call("sync_start", sync_start, start_args());
  ASSERT_TRUE(inner().running);
  const uint64_t generation = inner().engine_generation;
  // A token and an address, but no account key.
  const Json credentials{{"token", token}, {"api", service.url()}};
  auto with_account = [&](Json account) {
    Json args = credentials;
    args["account"] = std::move(account);
    return args;
  };
  struct Case {
    const char* what;
    Json args;
    std::string error;
  } cases[] = {
      {"none", credentials, "command sync_start missing required key account"},
      {"null", with_account(nullptr),
       "invalid args `account` for command `sync_start`: type must be string, but is null"},
      {"empty", with_account(""),
       "invalid args `account` for command `sync_start`: an empty text names no account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of("sync_start", sync_start, c.args), c.error);
    // Locks the shared mutex, because the running engine may change Inner at the same time.
    std::lock_guard lock(shared().mutex);
    EXPECT_EQ(inner().account, kAccount);
    EXPECT_EQ(inner().cfg.device_id, device);
    EXPECT_TRUE(inner().running);
    EXPECT_EQ(inner().engine_generation, generation);
  }
}

// The data of an earlier version move under their owner's account once the service says whose
// they are. A device list that cannot be read decides nothing: the status says sync waits for
// the move, and the engine asks again instead of dropping it for the session.
TEST_F(SyncCommands, AMoveTheServiceCouldNotAnswerWaitsAndIsTriedAgain) {
  struct Case {
    const char* what;
    Json failure;
  } cases[] = {
      {"an error answer", {{"status", 500}, {"body", {{"error", "bozuk"}}}}},
      {"an answer that is no list", {{"status", 200}, {"body", {{"devices", 1}}}}},
      {"a dropped connection", {{"drop", true}}},
  };
  // The waiting status is recognised by the prefix of its text.
  auto waits = [](const std::string& error) { return error.rfind("Senkron bekliyor", 0) == 0; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with a registered device in the earlier folder and no engine running.
    const int64_t device = register_in_earlier_folder("pc");
    call("sync_stop", sync_stop);
    Json failure = c.failure;
    failure["path"] = "/api/sync/devices";
    failure["method"] = "GET";
    failure["times"] = 1;
    service.fail(failure, token);

    // The device list request fails once. The status shows the wait, and a later engine turn asks
    // again and moves the data.
    call("sync_start", sync_start, start_args());
    const auto shown = app.status_errors();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), waits));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto moved = [&] {
      std::lock_guard lock(shared().mutex);
      return inner().cfg.device_id == device;
    };
    // Polls under the lock for up to 30 seconds.
    while (!moved() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(moved());
    EXPECT_EQ(stored().device_id, device);
    EXPECT_FALSE(fs::exists(earlier_dir() / "config.json"));
    {
      std::lock_guard lock(shared().mutex);
      EXPECT_FALSE(inner().move_waiting);
      EXPECT_FALSE(waits(inner().status.error.value_or("")));
      EXPECT_TRUE(inner().running);
    }
    call("sync_stop", sync_stop);
    // The stopped engine may be inside a turn that still writes the index: wait for it to end.
    { std::lock_guard turn_ended(shared().turn); }
    // Removing the account folder lets the next case register into the earlier folder again.
    fs::remove_all(sync_dir());
  }
}

TEST_F(SyncCommands, StartInstallsIgnoreRulesOnlyFromASuccessfulAnswer) {
  auto registered = register_device();
  const std::string path = "/api/sync/ignore";
  // An engine runs already: starts only refresh the rules and prod it.
  inner().running = true;
  const auto& builtin = builtin_ignore();
  struct Case {
    const char* name;
    Json rule;  // null: the service is unreachable
    std::vector<std::string> before, after;
  };
  using List = std::vector<std::string>;
  // Rule lists are read in the order defaults, global, device. A null list is skipped and
  // non-string entries are dropped, giving ["a", "b/"].
  const Json arrays = Json::parse(R"({"defaults": ["a", 1], "global": null, "device": ["b/"]})");
  const Case cases[] = {
      {"arrays in order, non-strings skipped", Json({{"status", 200}, {"body", arrays}}), List{"x"},
       List{"a", "b/"}},
      {"empty object", Json({{"status", 200}, {"body", Json::object()}}), List{"x"}, builtin},
      {"empty array", Json({{"status", 200}, {"body", Json::array()}}), List{"x"}, builtin},
      {"500 with error keeps the rules", Json({{"status", 500}, {"body", Json({{"error", "x"}})}}),
       List{"mine"}, List{"mine"}},
      {"401 with none in force gives the built-in ones",
       Json({{"status", 401}, {"body", Json({{"error", "x"}})}}), List{}, builtin},
      {"unreachable keeps the rules", Json(nullptr), List{"mine"}, List{"mine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inner().ignore = c.before;
    std::string api = service.url();
    if (c.rule.is_null()) {
      // Nothing listens on loopback port 1, so the request fails to connect.
      api = "http://127.0.0.1:1";
    } else {
      Json rule = c.rule;
      rule["path"] = path;
      rule["times"] = 1;
      service.fail(rule, token);
    }
    shared().pull_now = false;
    call("sync_start", sync_start, start_args(api));
    EXPECT_EQ(inner().ignore, c.after);
    // Every start asks for an immediate pull, whatever happened to the rules.
    EXPECT_TRUE(shared().pull_now);
  }
  // No start launched an engine, because running had been set by hand.
  EXPECT_EQ(inner().engine_generation, 0u);
}

TEST_F(SyncCommands, StartsAndStopsLeaveOneEngineActing) {
  register_device();
  call("sync_start", sync_start, start_args());
  call("sync_start", sync_start, start_args());
  EXPECT_TRUE(inner().running);
  // A second start while one engine runs leaves the generation at 1.
  EXPECT_EQ(inner().engine_generation, 1u);

  // Stop and start while the old engine's pull waits at the service: the new engine's first
  // request comes only after the old one's turn has ended.
  auto changes_after = [&](int64_t after) {
    std::vector<int64_t> at;
    const Json log = service.call("GET", "/__control/requests").second;
    for (const auto& r : log)
      if (r["path"] == "/api/sync/changes" && r["authorization"] == "Bearer " + token &&
          r["at"].get<int64_t>() > after)
        at.push_back(r["at"].get<int64_t>());
    std::sort(at.begin(), at.end());
    return at;
  };
  // Polls until one such request appears, and answers the earliest.
  auto wait_for_changes_after = [&](int64_t after) {
    for (;;) {
      auto at = changes_after(after);
      if (!at.empty()) return at.front();
      std::this_thread::sleep_for(10ms);
    }
  };
  // The two starts may each ask once: wait until the engine is quiet, so that the next request
  // is the one the service delays.
  wait_for_changes_after(0);
  std::vector<int64_t> seen = changes_after(0);
  // The engine counts as quiet once 300 ms pass without a new request.
  for (;;) {
    std::this_thread::sleep_for(300ms);
    std::vector<int64_t> now = changes_after(0);
    if (now.size() == seen.size()) break;
    seen = std::move(now);
  }
  const int64_t first = seen.back();
  // Delays the next changes request by 800 ms, then triggers it.
  service.fail(Json{{"path", "/api/sync/changes"}, {"delayMs", 800}, {"times", 1}}, token);
  call("sync_pull_now", sync_pull_now);
  const int64_t delayed = wait_for_changes_after(first);
  const uint64_t before = inner().engine_generation;
  EXPECT_EQ(call("sync_stop", sync_stop), nullptr);
  // Nothing acts for a signed-out user: neither the token nor the device stays in memory.
  EXPECT_TRUE(inner().token.empty());
  EXPECT_FALSE(inner().cfg.device_id);
  call("sync_start", sync_start, start_args());
  EXPECT_TRUE(inner().cfg.device_id);
  EXPECT_GT(inner().engine_generation, before);
  // The new engine's first request comes at least 750 ms after the delayed one arrived. That is
  // after the old pull's 800 ms wait, less some slack for timing.
  const int64_t next = wait_for_changes_after(delayed);
  EXPECT_GE(next - delayed, 750);
}

TEST_F(SyncCommands, PauseSavesAndEmitsTheStatus) {
  call("sync_config", sync_config);
  struct Case {
    bool paused;
    const char* state;
  } cases[] = {{true, "syncing"}, {false, "idle"}};
  for (const auto& c : cases) {
    // While paused, the state shown stays "syncing"; unpausing reports "idle". Each change saves
    // the flag and emits exactly one status.
    inner().status.state = "syncing";
    app.events.clear();
    EXPECT_EQ(call("sync_pause", sync_pause, Json{{"paused", c.paused}}), nullptr);
    ASSERT_EQ(app.count("sync:status"), 1u);
    EXPECT_EQ(app.events[0].second["state"], c.state);
    EXPECT_EQ(stored().paused, c.paused);
  }
}

TEST_F(SyncCommands, QueriesAndConflicts) {
  // Two of the conflicts share the node id 1.
  inner().conflicts = {ConflictInfo{1, "a", 2, 3, 4, "t"}, ConflictInfo{5, "b", 2, 3, 4, "t"},
                       ConflictInfo{1, "a", 2, 6, 7, "t"}};
  EXPECT_EQ(call("sync_conflicts", sync_conflicts).size(), 3u);
  // Done for a node removes every conflict with that node id; an unknown id is no error.
  EXPECT_EQ(call("sync_conflict_done", sync_conflict_done, Json{{"nodeId", 1}}), nullptr);
  ASSERT_EQ(inner().conflicts.size(), 1u);
  EXPECT_EQ(inner().conflicts[0].node_id, 5);
  EXPECT_EQ(call("sync_conflict_done", sync_conflict_done, Json{{"nodeId", 99}}), nullptr);

  inner().cfg.roots = {RootCfg{"/r1", "R1", "dir", "rw", false},
                       RootCfg{"/r2", "R2", "dir", "rw", true}};
  shared().notify.take();
  // Rescan marks every root dirty, the switched-off one included, and wakes the engine.
  call("sync_rescan", sync_rescan);
  EXPECT_EQ(inner().dirty.size(), 2u);
  EXPECT_TRUE(shared().notify.take());
  // The status lists the mirror copies edited here that still do not follow their source.
  Json status = to_json(inner().status);
  // sync_status answers the status together with an editedCopies list built from
  // edited_copies_warned. Each entry carries a message, a deviceId and a path.
  status["editedCopies"] = Json::array();
  EXPECT_EQ(call("sync_status", sync_status), status);
  inner().edited_copies_warned[{7, "Docs/n.txt"}] = "kopya değişti";
  status["editedCopies"].push_back(
      Json{{"message", "kopya değişti"}, {"deviceId", 7}, {"path", "Docs/n.txt"}});
  EXPECT_EQ(call("sync_status", sync_status), status);
  // With no registered device, the key is null rather than masked.
  EXPECT_EQ(call("sync_config", sync_config)["deviceKey"], nullptr);
}

// --- local paths and downloads ---

class SyncDownload : public SyncCommands {
 protected:
  void SetUp() override {
    SyncCommands::SetUp();
    // HOME points into the temporary folder, because the default mirror base lies under it. An
    // unset HOME is put back as empty in TearDown.
    home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (tmp / "home").c_str(), 1);
    call("sync_config", sync_config);
    inner().token = token;
    inner().api = service.url();
  }
  void TearDown() override {
    setenv("HOME", home_.c_str(), 1);
    SyncCommands::TearDown();
  }
  // The service answers version `id` with `body`.
  void serve(int64_t id, const std::string& body, int delay_ms = 0) {
    Json rule{{"path", "/api/sync/versions/" + std::to_string(id) + "/download"},
              {"status", 200},
              {"body", body},
              {"times", 1}};
    if (delay_ms) rule["delayMs"] = delay_ms;
    service.fail(rule, token);
  }
  Json download(int64_t device, const std::string& path, int64_t version, const std::string& hash) {
    return call("sync_download", sync_download,
                Json{{"deviceId", device}, {"path", path}, {"versionId", version}, {"hash", hash}});
  }
  std::string download_error(int64_t device, const std::string& path, int64_t version,
                             const std::string& hash) {
    return error_of(
        "sync_download", sync_download,
        Json{{"deviceId", device}, {"path", path}, {"versionId", version}, {"hash", hash}});
  }
  // Opens the index anew on each call, so it reads what the command has committed.
  std::optional<IndexRow> row(int64_t ns, const std::string& rel) {
    auto index = std::move(std::get<std::unique_ptr<Index>>(db(inner().dir)));
    return index->get(ns, rel);
  }
  std::string home_;
};

TEST_F(SyncDownload, FallsBackToTheDeviceFolderOfTheHomeMirrorBase) {
  const fs::path folder = tmp / "home" / "TrevixSync" / "device-7" / "docs";
  // No slug is known and no mirror root is set. The file therefore goes under device-7 at the home
  // mirror base, keeping its server path.
  serve(70, "hello");
  auto answer = download(7, "docs/a.txt", 70, sha256_hex("hello"));
  EXPECT_EQ(answer, (folder / "a.txt").string());
  EXPECT_EQ(read_file(folder / "a.txt"), "hello");
  // No temporary file is left once the file has been placed.
  EXPECT_FALSE(fs::exists(folder / "a.trevix-tmp"));
  auto r = row(7, "docs/a.txt");
  ASSERT_TRUE(r);
  // The row holds size 5, the placed file's mtime, the hash and the version id 70.
  EXPECT_EQ((IndexRow{r->size, r->mtime, r->hash, r->version_id}),
            (IndexRow{5, mtime_ms(folder / "a.txt"), sha256_hex("hello"), 70}));
  // Exactly one sync:changed event follows the download.
  EXPECT_EQ(app.count("sync:changed"), 1u);
  // No root or mirror covers it: the page is told it is not present locally.
  EXPECT_EQ(call("sync_local_path", sync_local_path, Json{{"deviceId", 7}, {"path", "docs/a.txt"}}),
            nullptr);

  // A known slug names the folder; a mirror root replaces the base; empty files are files.
  inner().device_slugs[7] = "tablet";
  inner().cfg.mirror_root = (tmp / "mirrors").string();
  serve(71, "");
  EXPECT_EQ(download(7, "e.txt", 71, kEmptyHash), (tmp / "mirrors" / "tablet" / "e.txt").string());
  EXPECT_EQ(fs::file_size(tmp / "mirrors" / "tablet" / "e.txt"), 0u);
  EXPECT_EQ(row(7, "e.txt")->size, 0);
}

TEST_F(SyncDownload, RefusesWhatCouldLeaveTheMirrorBase) {
  // A slug of ".." would name the folder above the base.
  inner().device_slugs[8] = "..";
  for (auto [device, path] : {std::pair<int64_t, std::string>{7, "../x"},
                              {7, "/etc/x"},
                              {7, ""},
                              {8, "a"},
                              {7, std::string("cut\0.txt", 8)},
                              {7, "line\n"},
                              {7, "Docs/.trevix-root"},
                              {7, "Docs/.trevix-root.tmp-000000000000"}}) {
    SCOPED_TRACE(path);
    EXPECT_NE(download_error(device, path, 1, kEmptyHash), "");
  }
  // No refused case created even the home folder.
  EXPECT_FALSE(fs::exists(tmp / "home"));
}

TEST_F(SyncDownload, NeverWritesThroughALinkedFolder) {
  const fs::path device_folder = tmp / "home" / "TrevixSync" / "device-7";
  fs::create_directories(device_folder);
  fs::create_directories(tmp / "outside");
  // A link inside the device folder that points outside it; writing link/x.txt would land in
  // outside.
  fs::create_directory_symlink(tmp / "outside", device_folder / "link");
  serve(85, "planted");
  EXPECT_NE(download_error(7, "link/x.txt", 85, sha256_hex("planted")), "");
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));
  EXPECT_FALSE(row(7, "link/x.txt"));
}

TEST_F(SyncDownload, ASlowDownloadIsNotCutShortButAStalledOneEnds) {
  // The total limit of other requests does not cover a download that is still receiving. The
  // answers are arranged before the limits shrink: the limits hold for every client in the
  // process, the test's calls to the service included.
  serve(86, "slow but steady", 700);
  serve(87, "never comes", 3000);
  // Restores the process-wide limits when the scope ends, even if an assertion returns early.
  struct DefaultLimits {
    ~DefaultLimits() {
      SyncClient::set_timeout(std::chrono::seconds(600));
      SyncClient::set_stall_limit(std::chrono::seconds(60));
    }
  } restore;
  // A 200 ms total limit, shorter than the 700 ms delay, and the download still completes.
  SyncClient::set_timeout(std::chrono::milliseconds(200));
  const std::string slow = download(7, "slow.txt", 86, sha256_hex("slow but steady"));
  // With a 1 second stall limit, an answer held back for 3 seconds ends in a connection error.
  SyncClient::set_stall_limit(std::chrono::seconds(1));
  const std::string stalled = download_error(7, "stalled.txt", 87, sha256_hex("never comes"));
  EXPECT_EQ(read_file(slow), "slow but steady");
  EXPECT_NE(stalled.find("error sending request"), std::string::npos) << stalled;
  EXPECT_FALSE(fs::exists(tmp / "home" / "TrevixSync" / "device-7" / "stalled.txt"));
}

TEST_F(SyncDownload, FailuresLeaveNoFileBehind) {
  const fs::path folder = tmp / "home" / "TrevixSync" / "device-7";
  service.fail(Json{{"path", "/api/sync/versions/80/download"},
                    {"status", 404},
                    {"body", {{"error", "Sürüm bulunamadı"}}},
                    {"times", 1}},
               token);
  EXPECT_EQ(download_error(7, "a.txt", 80, sha256_hex("x")), "Sürüm bulunamadı");
  serve(81, "not what was asked");
  // Content whose hash differs from the one asked for is refused, and its file is not left behind.
  EXPECT_EQ(download_error(7, "a.txt", 81, sha256_hex("x")),
            "İndirilen içerik özetle uyuşmuyor: a.txt");
  // The device folder is created but stays empty.
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(row(7, "a.txt"));
}

TEST_F(SyncDownload, KeepsALocallyEditedTargetAndReplacesAnUnchangedOne) {
  const fs::path file = tmp / "home" / "TrevixSync" / "device-7" / "a.txt";
  serve(90, "one");
  download(7, "a.txt", 90, sha256_hex("one"));
  serve(91, "two");
  // An unchanged synchronised file is replaced in place, and its row moves to version 91.
  download(7, "a.txt", 91, sha256_hex("two"));
  EXPECT_EQ(read_file(file), "two");
  EXPECT_EQ(row(7, "a.txt")->version_id, 91);

  // Local work stays where it is; the version goes beside it under the first free name, and the
  // index keeps describing the file at the target.
  write_file(file, "edited here");
  write_file(file.parent_path() / "a (1).txt", "another of mine");
  serve(92, "three");
  // "a (1).txt" is taken, so the version goes to "a (2).txt".
  EXPECT_EQ(download(7, "a.txt", 92, sha256_hex("three")), (file.parent_path() / "a (2).txt").string());
  EXPECT_EQ(read_file(file), "edited here");
  EXPECT_EQ(read_file(file.parent_path() / "a (1).txt"), "another of mine");
  EXPECT_EQ(read_file(file.parent_path() / "a (2).txt"), "three");
  EXPECT_EQ(row(7, "a.txt")->version_id, 91);
  // A file that was never synchronised is local work too, and so is a folder in the file's place.
  write_file(file.parent_path() / "b.txt", "mine");
  serve(93, "theirs");
  EXPECT_EQ(download(7, "b.txt", 93, sha256_hex("theirs")), (file.parent_path() / "b (1).txt").string());
  EXPECT_EQ(read_file(file.parent_path() / "b.txt"), "mine");
  // A file that was never synchronised gets no row from a copy placed beside it.
  EXPECT_FALSE(row(7, "b.txt"));
  // A folder occupying c.txt sends the version to "c (1).txt".
  fs::create_directories(file.parent_path() / "c.txt");
  serve(94, "see");
  EXPECT_EQ(download(7, "c.txt", 94, sha256_hex("see")), (file.parent_path() / "c (1).txt").string());
  EXPECT_TRUE(fs::is_directory(file.parent_path() / "c.txt"));
}

TEST_F(SyncDownload, AStaleListingNeverRollsASynchronisedFileBack) {
  const fs::path file = tmp / "home" / "TrevixSync" / "device-7" / "a.txt";
  serve(90, "one");
  download(7, "a.txt", 90, sha256_hex("one"));
  serve(91, "two");
  download(7, "a.txt", 91, sha256_hex("two"));
  // A listing read before version 91 arrived asks for 90 again: the newer file stays in place.
  serve(90, "one");
  EXPECT_EQ(download(7, "a.txt", 90, sha256_hex("one")), file.string());
  EXPECT_EQ(read_file(file), "two");
  EXPECT_EQ(row(7, "a.txt")->version_id, 91);
  // Gone here (its deletion not sent yet), it is not brought back at the older version.
  fs::remove(file);
  serve(90, "one");
  // The command fails with a text that starts with this prefix, and neither the file nor the row
  // changes.
  EXPECT_EQ(download_error(7, "a.txt", 90, sha256_hex("one")).rfind("Bu dosyanın daha yeni", 0),
            0u);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(row(7, "a.txt")->version_id, 91);
}

TEST_F(SyncDownload, AFileDeletedSinceIsNeverBroughtBackByAnOlderVersion) {
  const fs::path file = tmp / "home" / "TrevixSync" / "device-7" / "a.txt";
  struct Case {
    std::optional<int64_t> deleted_version;  // the version the deletion row was made from
    int64_t asked;
    bool placed;
  };
  // The version is placed only when the asked version is newer than the one the deletion row came
  // from. A deletion row without a version refuses every version.
  const Case cases[] = {
      {91, 90, false}, {91, 91, false}, {std::nullopt, 91, false}, {91, 92, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.asked);
    fs::remove(file);
    {
      auto index = std::move(std::get<std::unique_ptr<Index>>(db(inner().dir)));
      index->remove(7, "a.txt");
      index->put(7, "a.txt", IndexRow{3, 1, sha256_hex("old"), k.deleted_version, 40});
      index->bury(7, "a.txt", 50);
    }
    const std::string content = "version " + std::to_string(k.asked);
    serve(k.asked, content);
    const std::string error = download_error(7, "a.txt", k.asked, sha256_hex(content));
    EXPECT_EQ(fs::exists(file), k.placed);
    if (k.placed) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(row(7, "a.txt")->version_id, k.asked);
    } else {
      EXPECT_EQ(error, "Bu dosya bu sürümden sonra silinmiş, eski sürüm geri getirilmedi: " +
                           file.string());
    }
  }
}

TEST_F(SyncDownload, TargetsSharingATemporaryNameEachWriteOneOfTheirOwn) {
  const fs::path folder = tmp / "home" / "TrevixSync" / "device-7";
  // Three MiB each, with delays, so that both downloads are writing at the same time.
  const std::string txt(3 << 20, 't'), md(3 << 20, 'm');
  serve(100, txt, 200);
  serve(101, md, 200);
  auto one = std::async(std::launch::async,
                        [&] { return download_error(7, "a.txt", 100, sha256_hex(txt)); });
  auto two = std::async(std::launch::async,
                        [&] { return download_error(7, "a.md", 101, sha256_hex(md)); });
  EXPECT_EQ(one.get(), "");
  EXPECT_EQ(two.get(), "");
  EXPECT_EQ(read_file(folder / "a.txt"), txt);
  EXPECT_EQ(read_file(folder / "a.md"), md);
  // No temporary name is left in the folder.
  for (auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().string().find("trevix-tmp"), std::string::npos) << entry.path();

  // A name with no room for a suffix is downloaded through a short temporary name.
  const std::string long_name = std::string(251, 'n') + ".txt";
  serve(102, "long");
  EXPECT_EQ(download_error(7, long_name, 102, sha256_hex("long")), "");
  EXPECT_EQ(read_file(folder / long_name), "long");
}

TEST(TempName, AWriterNeverSharesATemporaryNameAndLongNamesGetShortOnes) {
  const fs::path folder = "/data/Docs";
  // A pull of README and a download of README.md would both write README.trevix-tmp.
  TempName pull(folder / "README", "README.trevix-tmp");
  // A second holder with the same folder and name gets a different name.
  TempName download(folder / "README.md", "README.trevix-tmp");
  EXPECT_EQ(pull.name(), "README.trevix-tmp");
  EXPECT_NE(download.name(), pull.name());
  // Whatever name it gets is one the ignore check skips, even with no rule set given.
  EXPECT_TRUE(is_ignored(nullptr, folder / download.name(), false));
  {
    // The same name in another folder is free.
    TempName other_folder("/data/Other/README", "README.trevix-tmp");
    EXPECT_EQ(other_folder.name(), "README.trevix-tmp");
  }
  const std::string long_name(250, 'n');
  TempName long_one(folder / long_name, long_name + ".trevix-tmp");
  // A base name of 250 bytes gets a temporary name of at most 64 bytes.
  EXPECT_LE(long_one.name().size(), 64u);
  EXPECT_TRUE(is_ignored(nullptr, folder / long_one.name(), false));
  // Once let go, the name is free again.
  std::optional<TempName> held;
  held.emplace(folder / "a", "a.trevix-tmp");
  held.reset();
  EXPECT_EQ(TempName(folder / "a", "a.trevix-tmp").name(), "a.trevix-tmp");
}

TEST_F(SyncDownload, LocalPathAnswersOnlyWhatExistsInARootOrMirror) {
  auto registered = register_device();
  const int64_t own = registered["deviceId"].get<int64_t>();
  inner().cfg.roots = {RootCfg{(tmp / "Docs").string(), "Docs", "dir", "rw", true}};
  write_file(tmp / "Docs" / "sub" / "f.txt", "x");
  auto local = [&](const std::string& path) {
    return call("sync_local_path", sync_local_path, Json{{"deviceId", own}, {"path", path}});
  };
  // A root path maps to the local file or folder, but only while it exists; a path outside every
  // root answers null.
  EXPECT_EQ(local("Docs/sub/f.txt"), (tmp / "Docs" / "sub" / "f.txt").string());
  EXPECT_EQ(local("Docs/sub"), (tmp / "Docs" / "sub").string());
  EXPECT_EQ(local("Docs/sub/gone.txt"), nullptr);
  EXPECT_EQ(local("Other/f.txt"), nullptr);

  // A download for an own root lands in it, once the service says the file is live there.
  serve(110, "root file");
  // The nodes listing answers that Docs/new.txt is a live file, so the download is placed inside
  // the root.
  service.fail(Json{{"path", "/api/sync/nodes"},
                    {"status", 200},
                    {"body", Json::array({{{"path", "Docs/new.txt"}, {"kind", "file"}}})},
                    {"times", 1}},
               token);
  EXPECT_EQ(download(own, "Docs/new.txt", 110, sha256_hex("root file")),
            (tmp / "Docs" / "new.txt").string());
  EXPECT_EQ(local("Docs/new.txt"), (tmp / "Docs" / "new.txt").string());
}

}  // namespace
}  // namespace orvane::sync
