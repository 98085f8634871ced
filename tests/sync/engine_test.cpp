#include "sync/engine.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/command_error.h"
#include "fake_service.h"
#include "support/fake_app.h"
#include "sync/client.h"
#include "sync/hashing.h"
#include "sync/ignore.h"
#include "sync/index.h"
#include "sync/root_identity.h"
#include "sync/sync_commands.h"
#include "temp_dir.h"

namespace orvane::sync {
namespace {

using testing::FakeService;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

class FakeClock : public Clock {
 public:
  SteadyTime steady() override { return now; }
  std::string now_iso() override { return "2024-01-31T12:00:00Z"; }
  SteadyTime now = std::chrono::steady_clock::now();
};

// An App that can act when the engine reports a status, to change files at a precise moment.
class HookApp : public orvane::testing::FakeApp {
 public:
  void emit(const std::string& event, const Json& payload) override {
    FakeApp::emit(event, payload);
    if (on_emit) on_emit(event, payload);
  }
  std::function<void(const std::string&, const Json&)> on_emit;
};

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// The regular files below `folder` (links followed), with their contents.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file())
      out[it->path().lexically_relative(folder).string()] = read_file(it->path());
  return out;
}

// What the user sees of a synchronised folder: its files without the root's marker and the
// version control folder.
std::map<std::string, std::string> synced_files(const fs::path& root) {
  auto files = contents_of(root);
  std::erase_if(files, [](const auto& file) {
    return file.first == ".trevix-root" || file.first.rfind(".git/", 0) == 0;
  });
  return files;
}

// Runs git in `folder` as a user would and answers what it said, ending in "(git failed)" when
// it failed.
std::string git_said(const fs::path& folder, const std::string& command) {
  return testing::run("cd '" + folder.string() +
                      "' && git -c user.name=t -c user.email=t@example.org "
                      "-c init.defaultBranch=main -c gc.auto=0 " +
                      command + " 2>&1 || echo \"(git failed)\"");
}

// Runs git in `folder` as a user would; a failure carries what git said.
::testing::AssertionResult git_in(const fs::path& folder, const std::string& command) {
  const std::string said = git_said(folder, command);
  if (said.find("(git failed)") == std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "git " << command << ": " << said;
}

// What `git status --porcelain` shows of the work tree at `folder`.
std::string porcelain(const fs::path& folder) {
  return testing::run("git -C '" + folder.string() + "' status --porcelain 2>&1");
}

// Whether the root folder carries its identity attribute (the file system keeps user attributes).
bool keeps_attribute(const fs::path& root) {
  return ::getxattr(root.c_str(), kRootAttribute, nullptr, 0) > 0;
}

// One computer: its own data folder, state, clock and engine, registered with the fake service.
struct Device {
  Device(const std::string& token, const std::string& name, EngineOptions options = {}) {
    auto& service = FakeService::get();
    auto [status, answer] = service.call("POST", "/api/sync/devices",
                                         Json{{"name", name},
                                              {"platform", "linux"},
                                              {"replaceDeviceId", nullptr},
                                              {"fingerprint", name}},
                                         token);
    EXPECT_EQ(status, 200) << answer.dump();
    Inner& in = shared->inner;
    in.dir = tmp / "data";
    in.token = token;
    in.api = service.url();
    in.cfg.device_id = answer["device"]["id"].get<int64_t>();
    in.cfg.device_key = answer["deviceKey"].get<std::string>();
    in.cfg.slug = answer["device"]["slug"].get<std::string>();
    in.cfg.mirror_root = (tmp / "mirror").string();
    fs::create_directories(tmp / "mirror");
    in.running = true;
    in.engine_generation = 1;
    options.watch = false;
    options.clock = clock;
    options.warn = [this](const std::string& w) { warnings.push_back(w); };
    engine = std::make_unique<Engine>(app, shared, options, 1);
  }
  // Restarts the engine with the file-system watcher on and no full scan, so that only what the
  // watcher reports is scanned.
  void watch_files() {
    EngineOptions options = engine->options();
    options.watch = true;
    options.full_scan = std::chrono::hours(24);
    engine.reset();
    engine = std::make_unique<Engine>(app, shared, options, 1);
  }
  // Turns one quiet period apart until `done` holds (the watcher reports from its own thread);
  // false when it does not within `turns` turns.
  bool turn_until(const std::function<bool()>& done, int turns = 200) {
    for (int i = 0; i < turns; ++i) {
      clock->now += std::chrono::seconds(3);
      engine->turn();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  bool committed(const std::string& rel) {
    auto r = row(id(), rel);
    return r && r->version_id;
  }
  int64_t id() const { return *shared->inner.cfg.device_id; }
  std::string slug() const { return *shared->inner.cfg.slug; }
  fs::path root(const std::string& name = "Docs") const { return tmp / "roots" / name; }
  void add_root(const std::string& name = "Docs") {
    fs::create_directories(root(name));
    shared->inner.cfg.roots.push_back(RootCfg{root(name).string(), name, "dir", "rw", true});
  }
  // The program started again: what was in memory is gone, the index and configuration stay.
  void restart() {
    shared->inner.conflicts.clear();
    EngineOptions options = engine->options();
    engine.reset();
    engine = std::make_unique<Engine>(app, shared, options, 1);
  }
  // A turn with every timer due: full scan, heartbeat, pull.
  Engine::Turn sync() {
    clock->now += std::chrono::seconds(601);
    return engine->turn();
  }
  Status status() {
    std::lock_guard lock(shared->mutex);
    return shared->inner.status;
  }
  std::optional<IndexRow> row(int64_t ns, const std::string& rel) {
    auto index = std::move(std::get<std::unique_ptr<Index>>(db(shared->inner.dir)));
    return index->get(ns, rel);
  }
  // The payload of the last event `name`; null when there was none.
  Json last(const std::string& name) {
    for (auto it = app.events.rbegin(); it != app.events.rend(); ++it)
      if (it->first == name) return it->second;
    return nullptr;
  }
  size_t events(const std::string& name) {
    return static_cast<size_t>(std::count_if(app.events.begin(), app.events.end(),
                                             [&](auto& e) { return e.first == name; }));
  }
  // Whether one of its folders was announced as re-joining.
  bool rejoined() const {
    return std::any_of(app.events.begin(), app.events.end(), [](const auto& e) {
      return e.second.dump().find("yeniden birleştiriliyor") != std::string::npos;
    });
  }

  TempDir tmp;
  HookApp app;
  std::shared_ptr<SyncShared> shared = std::make_shared<SyncShared>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::vector<std::string> warnings;
  std::unique_ptr<Engine> engine;
};

class SyncEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(user1, token1) = service.user("user1");
    std::tie(user2, token2) = service.user("user2");
  }
  void TearDown() override {
    service.clear_failures(token1);
    service.clear_failures(token2);
  }
  // A's root "Docs" holding `files`, mirrored whole by A's other device B and shared two-way
  // with user2's device C; everything synchronised.
  void synced_trio(Device& a, Device& b, Device& c,
                   const std::map<std::string, std::string>& files) {
    a.add_root();
    b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
    share_docs(a, c, "rw");
    for (const auto& [name, content] : files) write_file(a.root() / name, content);
    a.sync();
    ASSERT_TRUE(fs::is_regular_file(a.root() / ".trevix-root"));
    b.sync();
    c.sync();
    c.sync();
  }
  // user1 shares A's "Docs" with user2, whose device C mirrors it in `mode`.
  void share_docs(Device& a, Device& c, const std::string& mode) {
    auto [status, share] = service.call("POST", "/api/sync/shares",
                                        Json{{"deviceId", a.id()},
                                             {"path", "Docs"},
                                             {"kind", "dir"},
                                             {"mode", mode},
                                             {"targetUsername", user2}},
                                        token1);
    ASSERT_EQ(status, 200) << share.dump();
    c.shared->inner.cfg.share_mirrors.push_back(ShareMirrorCfg{
        share["id"].get<int64_t>(), user1, a.id(), a.slug(), "Docs", "dir", mode, true});
  }
  fs::path share_folder(Device& a, Device& c) {
    return c.tmp / "mirror" / user1 / a.slug() / "Docs";
  }
  // A's new root "Docs" holding n.txt ("v1"), copied to B: through a share in `share_mode` (B then
  // belongs to user2), else through B's mirror of A. Both synchronised; the copy's path.
  fs::path copied_to(Device& a, Device& b, const char* share_mode) {
    a.add_root();
    fs::path copy = b.tmp / "mirror" / a.slug() / "Docs/n.txt";
    if (share_mode) {
      share_docs(a, b, share_mode);
      copy = share_folder(a, b) / "n.txt";
    } else {
      b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
    }
    write_file(a.root() / "n.txt", "v1");
    a.sync();
    b.sync();
    b.sync();
    return copy;
  }
  // The friend (C, through the two-way share) and the owner (A) edit Docs/a.txt from the same
  // version, the friend first: the owner's edit is kept by the service as a conflict version.
  ConflictInfo conflict_on_a(Device& a, Device& c) {
    write_file(share_folder(a, c) / "a.txt", "friend's edit");
    c.sync();
    write_file(a.root() / "a.txt", "owner's edit");
    a.sync();
    EXPECT_EQ(a.shared->inner.conflicts.size(), 1u);
    return a.shared->inner.conflicts.empty() ? ConflictInfo{} : a.shared->inner.conflicts[0];
  }
  // The root "Docs" of `d` holding `files`, synced, then made a git repository whose first commit
  // holds everything, the marker included; false where the file system keeps no user attributes
  // (the marker then carries the generation and is rewritten).
  static bool committed_repository(Device& d, const std::map<std::string, std::string>& files) {
    d.shared->inner.ignore = builtin_ignore();  // .git/ stays here
    d.add_root();
    for (const auto& [name, content] : files) write_file(d.root() / name, content);
    d.sync();
    if (!keeps_attribute(d.root())) return false;
    EXPECT_TRUE(git_in(d.root(), "init -q") && git_in(d.root(), "add -A") &&
                git_in(d.root(), "commit -qm one"));
    return true;
  }
  // The files below `folder` but the folder's identity marker.
  static std::map<std::string, std::string> files_of(const fs::path& folder) {
    auto files = contents_of(folder);
    files.erase(".trevix-root");
    return files;
  }
  size_t conflict_versions(const Json& n) {
    const Json state = service.state();
    return static_cast<size_t>(std::count_if(
        state["versions"].begin(), state["versions"].end(),
        [&](const Json& v) { return v["nodeId"] == n["id"] && v["conflict"] == true; }));
  }
  Json node(int64_t device, const std::string& path) {
    const Json state = service.state();
    for (auto& n : state["nodes"])
      if (n["deviceId"] == device && n["path"] == path) return n;
    return nullptr;
  }

  // The content hash of the node's head version.
  static std::string head_hash(const Json& state, const Json& n) {
    if (!n.is_object() || n["isDeleted"].get<bool>()) return "";
    for (const auto& v : state["versions"])
      if (v["id"] == n["headVersionId"]) return v["hash"].get<std::string>();
    return "";
  }

  // Versions of the files in `device`'s tree.
  size_t versions_of(int64_t device) {
    const Json state = service.state();
    std::set<int64_t> nodes;
    for (auto& n : state["nodes"])
      if (n["deviceId"] == device) nodes.insert(n["id"].get<int64_t>());
    size_t count = 0;
    for (auto& v : state["versions"]) count += nodes.count(v["nodeId"].get<int64_t>());
    return count;
  }

  FakeService& service = FakeService::get();
  std::string user1, token1, user2, token2;
};

TEST_F(SyncEngine, AddsEditsMovesAndDeletesReachAnotherDevicesMirror) {
  Device a(token1, "laptop"), b(token1, "desktop");
  a.add_root();
  b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
  const std::string big = random_bytes(5 * 1024 * 1024 + 3, 7);
  write_file(a.root() / "a.txt", "one");
  write_file(a.root() / "sub/big.bin", big);
  write_file(a.root() / "empty.txt", "");
  write_file(a.root() / "node_modules/x.js", "ignored");
  a.shared->inner.ignore = builtin_ignore();

  EXPECT_EQ(a.sync(), Engine::Turn::Active);
  EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
  EXPECT_EQ(a.events("sync:changed"), 2u);  // the commit and the pull
  b.sync();
  const fs::path mirror = b.tmp / "mirror" / a.slug() / "Docs";
  EXPECT_EQ(read_file(mirror / "a.txt"), "one");
  EXPECT_EQ(read_file(mirror / "sub/big.bin"), big);
  EXPECT_TRUE(fs::exists(mirror / "empty.txt"));
  EXPECT_FALSE(fs::exists(mirror / "node_modules"));
  EXPECT_EQ(b.status().state, "idle");
  EXPECT_GT(b.shared->inner.cfg.last_seq, 0);
  EXPECT_EQ(load_cfg(b.shared->inner.dir).last_seq, b.shared->inner.cfg.last_seq);

  // Nothing changed: a second turn commits nothing and hashes nothing new.
  const size_t versions = versions_of(a.id());
  a.sync();
  EXPECT_EQ(versions_of(a.id()), versions);

  write_file(a.root() / "a.txt", "two!");
  fs::create_directories(a.root() / "moved");
  fs::rename(a.root() / "sub/big.bin", a.root() / "moved/big.bin");
  fs::remove(a.root() / "empty.txt");
  a.sync();
  EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
  // The move reused the content: no new blocks were needed, and the old path is deleted.
  EXPECT_TRUE(node(a.id(), "Docs/sub/big.bin")["isDeleted"].get<bool>());
  EXPECT_FALSE(a.row(a.id(), "Docs/sub/big.bin"));
  EXPECT_TRUE(a.row(a.id(), "Docs/moved/big.bin")->version_id);
  b.sync();
  EXPECT_EQ(read_file(mirror / "a.txt"), "two!");
  EXPECT_EQ(read_file(mirror / "moved/big.bin"), big);
  EXPECT_FALSE(fs::exists(mirror / "sub/big.bin"));
  EXPECT_FALSE(fs::exists(mirror / "empty.txt"));
  for (auto& entry : fs::recursive_directory_iterator(mirror))
    EXPECT_EQ(entry.path().string().find(".trevix-tmp"), std::string::npos) << entry.path();
}

TEST_F(SyncEngine, TwoWayShareMirrorEditsReachTheOwnerAndConcurrentEditsKeepBoth) {
  Device a(token1, "owner-pc"), c(token2, "friend-pc");
  a.add_root();
  share_docs(a, c, "rw");
  write_file(a.root() / "a.txt", "v1");
  a.sync();
  c.sync();  // creates the share folder (never synced before) and places the file
  c.sync();
  const fs::path shared_copy = share_folder(a, c) / "a.txt";
  ASSERT_EQ(read_file(shared_copy), "v1");

  write_file(shared_copy, "edited by friend");
  c.sync();
  EXPECT_EQ(c.status().state, "idle") << c.status().error.value_or("");
  a.sync();
  EXPECT_EQ(read_file(a.root() / "a.txt"), "edited by friend");

  // Both edit the same file from the same version: the second commit is a conflict, and the
  // service keeps both contents.
  write_file(a.root() / "a.txt", "owner's edit");
  write_file(shared_copy, "friend's second edit");
  a.sync();
  c.sync();
  ASSERT_EQ(c.shared->inner.conflicts.size(), 1u);
  EXPECT_EQ(c.shared->inner.conflicts[0].path, "Docs/a.txt");
  EXPECT_EQ(c.shared->inner.conflicts[0].device_id, a.id());
  EXPECT_EQ(c.events("sync:conflict"), 1u);
  Json n = node(a.id(), "Docs/a.txt");
  std::set<std::string> contents;
  auto [status, versions] =
      service.call("GET", "/api/sync/nodes/" + n["id"].dump() + "/versions", nullptr, token1);
  ASSERT_EQ(status, 200);
  for (auto& v : versions) {
    auto client = std::get<SyncClient>(SyncClient::build(token1, SyncConfig{}));
    contents.insert(std::get<HttpResponse>(client.get(service.url() + "/api/sync/versions/" +
                                                      v["id"].dump() + "/download"))
                        .body);
  }
  EXPECT_TRUE(contents.count("owner's edit"));
  EXPECT_TRUE(contents.count("friend's second edit"));
  // The owner sees the conflict of its own tree once, however often the feed repeats it.
  a.sync();
  a.sync();
  EXPECT_EQ(a.shared->inner.conflicts.size(), 1u);
}

// The conflicts tab settles a conflict at the service; every computer then holds what the
// service holds: theirs taken, mine kept as a copy beside it (named as the dialog names it), or
// mine made current. Until then the computer whose edit lost keeps it.
TEST_F(SyncEngine, ASettledConflictReachesEveryComputer) {
  struct Case {
    const char* action;
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {"take_theirs", {{"a.txt", "friend's edit"}}},
      {"keep_both", {{"a.txt", "friend's edit"}, {"a (laptop).txt", "owner's edit"}}},
      {"make_current", {{"a.txt", "owner's edit"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.action);
    Device a(token1, "laptop"), b(token1, "desktop"), c(token2, "friend");
    synced_trio(a, b, c, {{"a.txt", "v1"}});
    const ConflictInfo conflict = conflict_on_a(a, c);
    a.sync();
    EXPECT_EQ(read_file(a.root() / "a.txt"), "owner's edit");

    auto [status, answer] = service.call(
        "POST", "/api/sync/versions/" + std::to_string(conflict.version_id) + "/resolve",
        Json{{"action", k.action}}, token1);
    ASSERT_EQ(status, 200) << answer.dump();
    for (Device* d : {&a, &b, &c}) {
      d->sync();
      EXPECT_EQ(d->status().state, "idle") << d->status().error.value_or("");
    }
    EXPECT_EQ(files_of(a.root()), k.after);
    EXPECT_EQ(files_of(b.tmp / "mirror" / a.slug() / "Docs"), k.after);
    EXPECT_EQ(files_of(share_folder(a, c)), k.after);
  }
}

// While a conflict stays open, later saves there are committed against the head it was set
// beside: each is one new version that moves the head, none one more conflict version.
TEST_F(SyncEngine, SavesAfterAConflictMoveTheHead) {
  Device a(token1, "laptop"), c(token2, "friend");
  a.add_root();
  share_docs(a, c, "rw");
  write_file(a.root() / "a.txt", "v1");
  a.sync();
  c.sync();
  c.sync();
  conflict_on_a(a, c);
  const Json n = node(a.id(), "Docs/a.txt");
  const size_t versions = versions_of(a.id());
  std::string save;
  for (int i = 1; i <= 3; ++i) {
    save = "owner's save " + std::string(static_cast<size_t>(i), '!');
    write_file(a.root() / "a.txt", save);
    a.sync();
  }
  EXPECT_EQ(versions_of(a.id()), versions + 3);
  EXPECT_EQ(conflict_versions(n), 1u);
  EXPECT_EQ(head_hash(service.state(), node(a.id(), "Docs/a.txt")), sha256_hex(save));
  c.sync();
  EXPECT_EQ(read_file(share_folder(a, c) / "a.txt"), save);
}

// A rename never erases an edit it did not see: one side renames a folder while the other has
// just edited a file in it, before the renamer pulled that edit (online: within one turn; offline:
// a whole session). Every computer ends with the edit under the new name.
TEST_F(SyncEngine, ARenameKeepsTheEditItDidNotSee) {
  struct Case {
    const char* what;
    bool owner_renames;
    bool offline;
  };
  const Case cases[] = {
      {"the owner renames, online", true, false},
      {"the owner renames, offline", true, true},
      {"the friend renames, online", false, false},
      {"the friend renames, offline", false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Device a(token1, "laptop"), c(token2, "friend");
    a.add_root();
    share_docs(a, c, "rw");
    write_file(a.root() / "sub/a.txt", "v1");
    write_file(a.root() / "sub/b.txt", "b");
    a.sync();
    c.sync();
    c.sync();
    Device& renamer = k.owner_renames ? a : c;
    Device& editor = k.owner_renames ? c : a;
    const std::string& renamer_token = k.owner_renames ? token1 : token2;
    const fs::path renamed_in = k.owner_renames ? a.root() : share_folder(a, c);
    const fs::path edited_in = k.owner_renames ? share_folder(a, c) : a.root();
    ASSERT_EQ(read_file(edited_in / "sub/a.txt"), "v1");

    if (k.offline) service.fail(Json{{"path", "/api/sync/*"}, {"drop", true}}, renamer_token);
    fs::rename(renamed_in / "sub", renamed_in / "renamed");
    if (k.offline) {
      renamer.sync();
      EXPECT_EQ(renamer.status().state, "offline");
    }
    write_file(edited_in / "sub/a.txt", "the edit");
    editor.sync();
    if (k.offline) {
      renamer.restart();
      service.clear_failures(renamer_token);
    }
    for (int i = 0; i < 3; ++i) {
      renamer.sync();
      editor.sync();
    }

    const std::map<std::string, std::string> after = {{"renamed/a.txt", "the edit"},
                                                      {"renamed/b.txt", "b"}};
    EXPECT_EQ(files_of(a.root()), after);
    EXPECT_EQ(files_of(share_folder(a, c)), after);
    const Json state = service.state();
    EXPECT_EQ(head_hash(state, node(a.id(), "Docs/renamed/a.txt")), sha256_hex("the edit"));
    EXPECT_EQ(head_hash(state, node(a.id(), "Docs/sub/a.txt")), "");
    for (Device* d : {&a, &c}) EXPECT_EQ(d->status().state, "idle") << d->status().error.value_or("");
  }
}

// "Keep both" on the same file twice keeps both copies: the second takes the next free name.
TEST_F(SyncEngine, KeepingBothTwiceKeepsBothCopies) {
  Device a(token1, "laptop"), c(token2, "friend");
  a.add_root();
  share_docs(a, c, "rw");
  write_file(a.root() / "a.txt", "v1");
  a.sync();
  c.sync();
  c.sync();
  for (int round = 1; round <= 2; ++round) {
    const std::string n = std::to_string(round);
    write_file(share_folder(a, c) / "a.txt", "friend's edit " + n);
    c.sync();
    write_file(a.root() / "a.txt", "my edit " + n);
    a.sync();
    const Json state = service.state();
    const Json file = node(a.id(), "Docs/a.txt");
    int64_t mine = 0;
    for (const auto& v : state["versions"])
      if (v["nodeId"] == file["id"] && v["conflict"] == true && !v.value("resolved", false))
        mine = v["id"].get<int64_t>();
    ASSERT_NE(mine, 0);
    auto [status, answer] =
        service.call("POST", "/api/sync/versions/" + std::to_string(mine) + "/resolve",
                     Json{{"action", "keep_both"}}, token1);
    ASSERT_EQ(status, 200) << answer.dump();
    a.sync();
    c.sync();
  }
  const std::map<std::string, std::string> after = {{"a.txt", "friend's edit 2"},
                                                    {"a (laptop).txt", "my edit 1"},
                                                    {"a (laptop) (1).txt", "my edit 2"}};
  EXPECT_EQ(files_of(a.root()), after);
  EXPECT_EQ(files_of(share_folder(a, c)), after);
}

// A conflict the service keeps open is listed again after a restart, from the service's own marks
// and with the conflict version the conflicts tab settles; once settled it is listed no more.
// Both ways a conflict is made: an edit that lost, and bytes a re-join set aside.
TEST_F(SyncEngine, OpenConflictsAreListedAgainAfterARestart) {
  struct Case {
    const char* what;
    std::string path;
    std::function<void(Device&, Device&)> conflict;
  };
  const Case cases[] = {
      {"an edit that lost", "Docs/a.txt", [&](Device& a, Device& c) { conflict_on_a(a, c); }},
      {"bytes a re-join set aside", "Docs/a.txt",
       [&](Device& a, Device&) {
         // Another root's marker and no attribute: nothing tells this folder from a copy.
         write_file(a.root() / ".trevix-root", "another-folder\n1\n");
         ::removexattr(a.root().c_str(), kRootAttribute);
         write_file(a.root() / "a.txt", "edited while the folder was in doubt");
         a.sync();
         a.sync();
         EXPECT_EQ(read_file(a.root() / "a.txt"), "v1");
       }},
      {"bytes a re-join set aside, its catch-up cut short", "Docs/a.txt",
       [&](Device& a, Device&) {
         write_file(a.root() / ".trevix-root", "another-folder\n1\n");
         ::removexattr(a.root().c_str(), kRootAttribute);
         write_file(a.root() / "a.txt", "edited while the folder was in doubt");
         // The program ends while the catch-up downloads the head.
         service.fail(Json{{"path", "/api/sync/versions/*"}, {"drop", true}}, token1);
         a.sync();
         service.clear_failures(token1);
         EXPECT_EQ(read_file(a.root() / "a.txt"), "edited while the folder was in doubt");
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Device a(token1, "laptop"), c(token2, "friend");
    a.add_root();
    share_docs(a, c, "rw");
    write_file(a.root() / "a.txt", "v1");
    a.sync();
    c.sync();
    c.sync();
    k.conflict(a, c);
    ASSERT_EQ(a.shared->inner.conflicts.size(), 1u);

    const Json n = node(a.id(), k.path);
    int64_t set_aside = 0;
    const Json state = service.state();
    for (const auto& v : state["versions"])
      if (v["nodeId"] == n["id"] && v["conflict"] == true) set_aside = v["id"].get<int64_t>();
    a.restart();
    a.sync();
    ASSERT_EQ(a.shared->inner.conflicts.size(), 1u);
    EXPECT_EQ(a.shared->inner.conflicts[0].path, k.path);
    EXPECT_EQ(a.shared->inner.conflicts[0].node_id, n["id"].get<int64_t>());
    EXPECT_EQ(a.shared->inner.conflicts[0].version_id, set_aside);
    EXPECT_EQ(a.shared->inner.conflicts[0].head_version_id, n["headVersionId"].get<int64_t>());
    a.sync();
    EXPECT_EQ(a.shared->inner.conflicts.size(), 1u);

    auto [status, answer] =
        service.call("POST", "/api/sync/versions/" + std::to_string(set_aside) + "/resolve",
                     Json{{"action", "take_theirs"}}, token1);
    ASSERT_EQ(status, 200) << answer.dump();
    a.sync();
    a.restart();
    a.sync();
    EXPECT_TRUE(a.shared->inner.conflicts.empty());
  }
}

TEST_F(SyncEngine, OfflineThenOnline) {
  Device a(token1, "laptop"), b(token1, "desktop");
  a.add_root();
  b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
  write_file(a.root() / "report.txt", "made offline");
  service.fail(Json{{"path", "/api/sync/*"}, {"drop", true}}, token1);
  a.sync();
  Status s = a.status();
  EXPECT_EQ(s.state, "offline");
  EXPECT_EQ(s.error, "Sunucuya ulaşılamıyor");
  ASSERT_EQ(a.events("sync:error"), 1u);
  EXPECT_NE(a.app.events.back().second.dump().find("offline"), std::string::npos);
  service.clear_failures(token1);

  a.sync();
  EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
  b.sync();
  EXPECT_EQ(read_file(b.tmp / "mirror" / a.slug() / "Docs/report.txt"), "made offline");

  // A service answering 500 to the feed is an error, not offline.
  service.fail(
      Json{{"path", "/api/sync/changes"}, {"status", 500}, {"body", Json{{"error", "bozuk"}}}},
      token1);
  b.sync();
  EXPECT_EQ(b.status().state, "error");
  EXPECT_EQ(b.status().error, "Sunucudan çekme: bozuk");
}

TEST_F(SyncEngine, PassingDownloadFailuresAreRetried) {
  Device a(token1, "laptop"), b(token1, "desktop");
  a.add_root();
  b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
  write_file(a.root() / "x.txt", "the real content");
  a.sync();
  const fs::path target = b.tmp / "mirror" / a.slug() / "Docs/x.txt";

  // A broken connection is tried once more on a fresh one, so the cut body is served twice.
  const Json rules[] = {
      Json{{"path", "/api/sync/versions/*"}, {"status", 503}, {"times", 1}},
      Json{{"path", "/api/sync/versions/*"}, {"status", 429}, {"times", 1}},
      Json{{"path", "/api/sync/versions/*"}, {"truncate", "the re"}, {"times", 2}},
  };
  for (const auto& rule : rules) {
    service.fail(rule, token1);
    b.sync();
    EXPECT_FALSE(fs::exists(target)) << rule.dump();
    EXPECT_EQ(b.shared->inner.cfg.last_seq, 0) << rule.dump();
    EXPECT_NE(b.status().state, "idle") << rule.dump();
    EXPECT_EQ(load_cfg(b.shared->inner.dir).last_seq, 0);
  }
  b.sync();
  EXPECT_EQ(read_file(target), "the real content");
  EXPECT_EQ(b.status().state, "idle");
  EXPECT_GT(load_cfg(b.shared->inner.dir).last_seq, 0);

  // A version that is gone (404) is passed over with a warning; the pull completes.
  write_file(a.root() / "y.txt", "second");
  a.sync();
  service.fail(Json{{"path", "/api/sync/versions/*"}, {"status", 404}, {"times", 1}}, token1);
  b.warnings.clear();
  b.sync();
  EXPECT_EQ(b.status().state, "idle");
  ASSERT_EQ(b.warnings.size(), 1u);
  EXPECT_EQ(b.warnings[0], "sync: indirilemedi Docs/y.txt (404 Not Found)");
}

TEST_F(SyncEngine, LocalEditsAreNeverOverwrittenByAPull) {
  Device a(token1, "laptop"), c(token2, "friend");
  a.add_root();
  share_docs(a, c, "rw");
  write_file(a.root() / "n.txt", "base");
  a.sync();
  c.sync();
  c.sync();
  // The friend edits locally; before the friend's engine scans, the owner's change arrives.
  write_file(share_folder(a, c) / "n.txt", "friend's unsent edit");
  write_file(a.root() / "n.txt", "owner's newer content");
  a.sync();
  ASSERT_EQ(pull(c.app, *c.shared, c.engine->options()), std::nullopt);
  EXPECT_EQ(read_file(share_folder(a, c) / "n.txt"), "friend's unsent edit");
}

TEST_F(SyncEngine, AMirrorCopyEditedHereSaysSoOnce) {
  struct Case {
    const char* what;
    bool share;  // a receive-only share of another user, else a mirror of one's own device
  };
  for (const Case& k : {Case{"a device mirror", false}, Case{"a receive-only share", true}}) {
    SCOPED_TRACE(k.what);
    Device a(token1, "laptop"), b(k.share ? token2 : token1, "desktop");
    const fs::path copy = copied_to(a, b, k.share ? "ro" : nullptr);
    ASSERT_EQ(read_file(copy), "v1");
    write_file(copy, "edited in the mirror");
    for (const char* next : {"v2", "v3"}) {
      write_file(a.root() / "n.txt", next);
      a.sync();
      b.sync();
    }
    EXPECT_EQ(read_file(copy), "edited in the mirror");
    ASSERT_EQ(b.events("sync:error"), 1u);
    for (auto& [name, payload] : b.app.events)
      if (name == "sync:error") {
        EXPECT_EQ(
            payload["message"],
            "Yansıdaki kopya yerelde değiştirildiği için kaynağını izlemiyor: " + copy.string());
        EXPECT_EQ(payload["deviceId"], a.id());
        EXPECT_EQ(payload["path"], "Docs/n.txt");
      }
  }
}

// A copy edited while the program was not running is told at the next start, with nothing
// changed at its source and nothing sent from it.
TEST_F(SyncEngine, ACopyEditedWhileTheProgramWasClosedIsToldAtTheNextStart) {
  for (const char* share_mode : {static_cast<const char*>(nullptr), "ro"}) {
    SCOPED_TRACE(share_mode ? "a receive-only share" : "a device mirror");
    Device a(token1, "laptop"), b(share_mode ? token2 : token1, "desktop");
    const fs::path copy = copied_to(a, b, share_mode);
    ASSERT_EQ(read_file(copy), "v1");
    b.sync();
    ASSERT_EQ(b.events("sync:error"), 0u);

    write_file(copy, "edited while closed");  // between two runs of the program
    b.restart();
    b.sync();
    b.sync();
    EXPECT_EQ(b.events("sync:error"), 1u);
    EXPECT_EQ(b.last("sync:error")["path"], "Docs/n.txt");
    EXPECT_EQ(read_file(copy), "edited while closed");
    EXPECT_EQ(head_hash(service.state(), node(a.id(), "Docs/n.txt")), sha256_hex("v1"));
  }
}

// The watcher finds an edit in a receive-only mirror while nothing changes at the source: the
// copy is said to be edited once, said to follow again once its bytes are put back (taking then
// a version that passed it by meanwhile), and nothing is ever sent from it. A two-way share's
// edit is sent instead.
TEST_F(SyncEngine, AMirrorCopyEditedHereIsSeenWithoutAChangeAtItsSource) {
  struct Case {
    const char* what;
    const char* share_mode;  // a share of another user in this mode, else a device mirror
  };
  for (const Case& k : {Case{"a device mirror", nullptr}, Case{"a receive-only share", "ro"},
                        Case{"a two-way share", "rw"}}) {
    SCOPED_TRACE(k.what);
    Device a(token1, "laptop"), b(k.share_mode ? token2 : token1, "desktop");
    const fs::path copy = copied_to(a, b, k.share_mode);
    ASSERT_EQ(read_file(copy), "v1");
    const auto placed = b.row(a.id(), "Docs/n.txt");
    ASSERT_TRUE(placed && placed->version_id);
    b.watch_files();
    b.engine->turn();  // the mirror is watched from here on

    write_file(copy, "edited in the mirror");
    if (k.share_mode && std::string_view(k.share_mode) == "rw") {
      ASSERT_TRUE(b.turn_until([&] {
        auto row = b.row(a.id(), "Docs/n.txt");
        return row && row->version_id != placed->version_id;
      }));
      EXPECT_EQ(b.events("sync:error"), 0u);
      continue;
    }
    ASSERT_TRUE(b.turn_until([&] { return b.events("sync:error") == 1; }));
    const Json said = b.last("sync:error");
    EXPECT_EQ(said["message"],
              "Yansıdaki kopya yerelde değiştirildiği için kaynağını izlemiyor: " + copy.string());
    EXPECT_EQ(said["deviceId"], a.id());
    EXPECT_EQ(said["path"], "Docs/n.txt");
    // Listed by the status for a page that was not there to hear it, until it is put back.
    const auto listed = [&] { return b.shared->inner.edited_copies_warned; };
    EXPECT_EQ(listed(), (std::map<std::pair<int64_t, std::string>, std::string>{
                            {{a.id(), "Docs/n.txt"}, said["message"].get<std::string>()}}));

    // Saved again: nothing more is said.
    write_file(copy, "edited twice");
    EXPECT_FALSE(b.turn_until([&] { return b.events("sync:error") > 1; }, 5));

    // Put back as version control does, by a new file renamed over it.
    write_file(b.tmp / "checked-out", "v1");
    fs::rename(b.tmp / "checked-out", copy);
    ASSERT_TRUE(b.turn_until([&] { return b.events("sync:copy-restored") == 1; }));
    EXPECT_EQ(b.last("sync:copy-restored"), (Json{{"deviceId", a.id()}, {"path", "Docs/n.txt"}}));
    EXPECT_TRUE(listed().empty());

    // An edit after that is a new one; nothing of it is sent.
    write_file(copy, "edited once more");
    ASSERT_TRUE(b.turn_until([&] { return b.events("sync:error") == 2; }));
    a.sync();
    EXPECT_EQ(read_file(a.root() / "n.txt"), "v1");
    EXPECT_EQ(b.row(a.id(), "Docs/n.txt"), placed);

    // A version that passes the edited copy by is taken once the copy is put back.
    write_file(a.root() / "n.txt", "v2");
    a.sync();
    b.sync();
    EXPECT_EQ(read_file(copy), "edited once more");
    write_file(copy, "v1");
    ASSERT_TRUE(b.turn_until([&] { return read_file(copy) == "v2"; }));
    EXPECT_EQ(b.events("sync:copy-restored"), 2u);
    EXPECT_EQ(b.events("sync:error"), 2u);
  }
}

// An edited copy with nothing left to follow is forgotten, as one put back is: its source deleted
// and the copy then removed here, or its mirror switched off. The status lists it no more and
// the page is told.
TEST_F(SyncEngine, AnEditedCopyWithNothingLeftToFollowIsForgotten) {
  struct Case {
    const char* what;
    std::function<void(Device& a, Device& b, const fs::path& copy)> leave;
  };
  const Case cases[] = {
      {"its source deleted, then the copy removed",
       [](Device& a, Device& b, const fs::path& copy) {
         fs::remove(a.root() / "n.txt");
         a.sync();
         b.sync();
         ASSERT_EQ(read_file(copy), "edited in the mirror");
         ASSERT_EQ(b.shared->inner.edited_copies_warned.size(), 1u);
         fs::remove(copy);
       }},
      {"its mirror switched off",
       [](Device&, Device& b, const fs::path&) {
         for (auto& m : b.shared->inner.cfg.mirrors) m.enabled = false;
         for (auto& s : b.shared->inner.cfg.share_mirrors) s.enabled = false;
       }},
  };
  for (const auto& k : cases)
    for (const char* share_mode : {static_cast<const char*>(nullptr), "ro"}) {
      SCOPED_TRACE(std::string(k.what) + (share_mode ? ", a receive-only share" : ", a mirror"));
      Device a(token1, "laptop"), b(share_mode ? token2 : token1, "desktop");
      const fs::path copy = copied_to(a, b, share_mode);
      write_file(copy, "edited in the mirror");
      write_file(a.root() / "n.txt", "v2");
      a.sync();
      b.sync();
      ASSERT_EQ(b.events("sync:error"), 1u);
      k.leave(a, b, copy);
      b.sync();
      EXPECT_TRUE(b.shared->inner.edited_copies_warned.empty());
      EXPECT_TRUE(b.shared->inner.edited_copies_passed.empty());
      EXPECT_EQ(b.last("sync:copy-restored"), (Json{{"deviceId", a.id()}, {"path", "Docs/n.txt"}}));
    }
}

TEST_F(SyncEngine, AnEditSavedDuringAPullIsKept) {
  Device a(token1, "laptop"), c(token2, "friend");
  a.add_root();
  share_docs(a, c, "rw");
  write_file(a.root() / "n.txt", "base");
  a.sync();
  c.sync();
  c.sync();
  write_file(a.root() / "n.txt", "owner's newer content");
  a.sync();
  // The friend saves while the owner's version is being downloaded over the same file.
  bool saved = false;
  c.app.on_emit = [&](const std::string& event, const Json& status) {
    if (event == "sync:status" && status["transferring"].is_object() && !saved) {
      saved = true;
      write_file(share_folder(a, c) / "n.txt", "friend's edit, saved mid-download");
    }
  };
  ASSERT_EQ(pull(c.app, *c.shared, c.engine->options()), std::nullopt);
  c.app.on_emit = nullptr;
  ASSERT_TRUE(saved);
  EXPECT_EQ(read_file(share_folder(a, c) / "n.txt"), "friend's edit, saved mid-download");
  EXPECT_FALSE(fs::exists(share_folder(a, c) / "n.txt.trevix-tmp"));
  // The next scan sends the edit against the version it started from: the service keeps both.
  c.sync();
  EXPECT_EQ(read_file(share_folder(a, c) / "n.txt"), "friend's edit, saved mid-download");
  EXPECT_EQ(c.shared->inner.conflicts.size(), 1u);
}

TEST_F(SyncEngine, ReadingTheFeedAgainNeverRollsFilesBack) {
  Device a(token1, "owner-pc"), c(token2, "friend-pc");
  a.add_root();
  share_docs(a, c, "rw");
  write_file(a.root() / "n.txt", "v1");
  write_file(a.root() / "d.txt", "d1");
  a.sync();
  c.sync();
  c.sync();
  // The friend writes v2 and deletes d.txt; the owner takes both, then writes v3 and makes d.txt
  // again.
  write_file(share_folder(a, c) / "n.txt", "friend's v2");
  fs::remove(share_folder(a, c) / "d.txt");
  c.sync();
  a.sync();
  ASSERT_EQ(read_file(a.root() / "n.txt"), "friend's v2");
  ASSERT_FALSE(fs::exists(a.root() / "d.txt"));
  write_file(a.root() / "n.txt", "owner's v3");
  write_file(a.root() / "d.txt", "made again");
  a.sync();

  // The owner's feed position goes back to the beginning (new mirrors, a new key).
  {
    std::lock_guard lock(a.shared->mutex);
    rewind_feed(a.shared->inner);
  }
  a.sync();
  EXPECT_EQ(read_file(a.root() / "n.txt"), "owner's v3");
  EXPECT_EQ(read_file(a.root() / "d.txt"), "made again");
  EXPECT_FALSE(node(a.id(), "Docs/d.txt")["isDeleted"].get<bool>());
  EXPECT_GT(a.shared->inner.cfg.last_seq, 0);
}

TEST_F(SyncEngine, AnotherDevicesLaterChangeArrivesWhateverPositionACommitAnswered) {
  Device a(token1, "laptop"), b(token1, "desktop");
  a.add_root();
  write_file(a.root() / "n.txt", "v1");
  a.sync();
  // The commit's answer stood for a position past the change that lands next (as a service
  // answering with a position of its own may).
  {
    auto index = std::move(std::get<std::unique_ptr<Index>>(db(a.shared->inner.dir)));
    IndexRow row = *index->get(a.id(), "Docs/n.txt");
    row.seq = *row.seq + 1000;
    index->put(a.id(), "Docs/n.txt", row);
  }
  // Another device of the user edits the file in a's tree.
  const std::string bytes = "desktop's v2";
  const std::string hash = sha256_hex(bytes);
  auto client = std::get<SyncClient>(SyncClient::build(token1, b.shared->inner.cfg));
  client.put_bytes(service.url() + "/api/sync/blocks/" + hash, bytes);
  Json change{{"path", "Docs/n.txt"},
              {"kind", "file"},
              {"size", bytes.size()},
              {"hash", hash},
              {"blocks", Json::array({hash})},
              {"baseVersionId", node(a.id(), "Docs/n.txt")["headVersionId"]}};
  auto answer = client.post_json(service.url() + "/api/sync/commit",
                                 Json{{"targetDeviceId", a.id()}, {"changes", {change}}});
  ASSERT_EQ(Json::parse(std::get<HttpResponse>(answer).body)["results"][0]["status"], "ok");
  a.sync();
  EXPECT_EQ(read_file(a.root() / "n.txt"), bytes);
}

TEST_F(SyncEngine, ARewindDuringAPullWins) {
  Device a(token1, "laptop"), b(token1, "desktop");
  a.add_root();
  a.add_root("Other");
  b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "Docs", true});
  write_file(a.root("Other") / "later.txt", "mirrored once the mirror is added");
  a.sync();
  write_file(a.root() / "first.txt", "mirrored from the start");
  a.sync();
  // While the pull downloads the page's last change, the user adds a mirror, which rewinds the
  // feed position.
  bool rewound = false;
  b.app.on_emit = [&](const std::string& event, const Json& status) {
    if (event != "sync:status" || !status["transferring"].is_object() || rewound) return;
    rewound = true;
    std::lock_guard lock(b.shared->mutex);
    b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "Other", true});
    rewind_feed(b.shared->inner);
  };
  ASSERT_EQ(pull(b.app, *b.shared, b.engine->options()), std::nullopt);
  b.app.on_emit = nullptr;
  ASSERT_TRUE(rewound);
  EXPECT_EQ(b.shared->inner.cfg.last_seq, 0);
  b.sync();
  EXPECT_EQ(read_file(b.tmp / "mirror" / a.slug() / "Other/later.txt"),
            "mirrored once the mirror is added");
}

TEST_F(SyncEngine, AChangeThatCannotBePlacedIsPassedOverAndTheRestArrives) {
  struct Case {
    std::string what;
    std::string path;                                  // the file that cannot be placed here
    std::function<void(Device& a, Device& b)> before;  // after it is committed, before the pull
  };
  auto mirror_of = [](Device& a, Device& b) { return b.tmp / "mirror" / a.slug() / "Docs"; };
  const Case cases[] = {
      {"a file where a folder is needed", "Docs/sub/x.txt",
       [&](Device& a, Device& b) { write_file(mirror_of(a, b) / "sub", "a file"); }},
      {"content that does not match its hash", "Docs/tampered.txt",
       [&](Device& a, Device&) {
         service.fail(Json{{"path", "/api/sync/versions/" +
                                        node(a.id(), "Docs/tampered.txt")["headVersionId"].dump() +
                                        "/download"},
                           {"status", 200},
                           {"body", "tampered bytes"}},
                      token1);
       }},
      {"a folder linked out of the tree", "Docs/link/planted.txt",
       [&](Device& a, Device& b) {
         fs::create_directories(b.tmp / "outside");
         fs::create_directory_symlink(b.tmp / "outside", mirror_of(a, b) / "link");
       }},
      {"a link where the temporary file goes", "Docs/t.txt",
       [&](Device& a, Device& b) {
         fs::create_symlink(b.tmp / "outside-file", mirror_of(a, b) / "t.txt.trevix-tmp");
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Device a(token1, "laptop"), b(token1, "desktop");
    a.add_root();
    b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
    write_file(a.root() / "before.txt", "placed");
    a.sync();
    b.sync();
    const fs::path bad = a.root() / k.path.substr(5);
    write_file(bad, "cannot be placed");
    a.sync();
    write_file(a.root() / "after.txt", "still arrives");
    a.sync();
    if (k.before) k.before(a, b);
    b.warnings.clear();
    b.sync();
    service.clear_failures(token1);
    EXPECT_EQ(read_file(mirror_of(a, b) / "after.txt"), "still arrives");
    EXPECT_FALSE(b.row(a.id(), k.path));
    EXPECT_EQ(b.status().state, "idle") << b.status().error.value_or("");
    EXPECT_EQ(load_cfg(b.shared->inner.dir).last_seq, b.shared->inner.cfg.last_seq);
    ASSERT_EQ(b.warnings.size(), 1u);
    EXPECT_EQ(b.warnings[0].rfind("sync: indirilemedi " + k.path + " (", 0), 0u) << b.warnings[0];
    EXPECT_EQ(b.events("sync:error"), 1u);
    EXPECT_FALSE(fs::exists(b.tmp / "outside" / "planted.txt"));
    EXPECT_FALSE(fs::exists(b.tmp / "outside-file"));
  }
}

TEST_F(SyncEngine, ServerPathsThatNoFileMayHaveHereAreRefused) {
  Device a(token1, "laptop"), b(token1, "desktop");
  b.add_root();
  // Another device commits into b's tree under names no file may have here: control bytes, a
  // "\" (the scan here never follows such a name, so it would never be sent back), and the names
  // of the root's identity marker and of its temporary copy (the scan leaves both out, so neither
  // could be sent back or removed).
  for (const std::string& name :
       {std::string("Docs/cut\0.txt", 13), std::string("Docs/line\n"),
        std::string("Docs/back\\slash.txt"), std::string("Docs/.trevix-root"),
        std::string("Docs/.trevix-root.tmp-000000000000")}) {
    const std::string bytes = "planted " + name;
    const std::string hash = sha256_hex(bytes);
    auto client = std::get<SyncClient>(SyncClient::build(token1, a.shared->inner.cfg));
    client.put_bytes(service.url() + "/api/sync/blocks/" + hash, bytes);
    Json change{{"path", name},
                {"kind", "file"},
                {"size", bytes.size()},
                {"hash", hash},
                {"blocks", Json::array({hash})}};
    auto answer = client.post_json(service.url() + "/api/sync/commit",
                                   Json{{"targetDeviceId", b.id()}, {"changes", {change}}});
    ASSERT_EQ(std::get<HttpResponse>(answer).status, 200);
    ASSERT_EQ(Json::parse(std::get<HttpResponse>(answer).body)["results"][0]["status"], "ok");
  }
  b.sync();
  EXPECT_EQ(contents_of(b.root()).size(), 1u);  // the root's marker alone
  const std::string marker = read_file(b.root() / ".trevix-root");
  EXPECT_EQ(marker.substr(0, marker.find('\n')).size(), 32u);
  EXPECT_EQ(b.warnings.size(), 5u);
  EXPECT_EQ(b.events("sync:error"), 3u);
  // What was left out stays in view, pull after pull, until it is deleted at the service.
  const std::string skipped =
      "Adı UTF-8 olmadığı, \\ ya da denetim karakteri içerdiği için eşitlenmeyenler: "
      "Docs/back\\\\slash.txt, Docs/cut\\x00.txt, Docs/line\\x0a";
  for (int turn = 0; turn < 2; ++turn) {
    b.sync();
    EXPECT_EQ(b.status().state, "error");
    EXPECT_EQ(b.status().error, skipped);
  }
  EXPECT_EQ(b.events("sync:error"), 3u);
  auto client = std::get<SyncClient>(SyncClient::build(token1, a.shared->inner.cfg));
  Json gone = Json::array();
  for (const char* name : {"Docs/back\\slash.txt", "Docs/line\n"})
    gone.push_back(Json{{"path", name}, {"delete", true}});
  client.post_json(service.url() + "/api/sync/commit",
                   Json{{"targetDeviceId", b.id()}, {"changes", gone}});
  b.sync();
  EXPECT_EQ(b.status().error,
            "Adı UTF-8 olmadığı, \\ ya da denetim karakteri içerdiği için eşitlenmeyenler: "
            "Docs/cut\\x00.txt");
}

TEST_F(SyncEngine, AnAwayRootHoldsEverythingShowsItselfAndResumesByItself) {
  struct Case {
    std::string what;
    std::function<bool(Device&)> away;  // false when this machine cannot
    std::function<void(Device&)> back;
  };
  const auto put_back = [](Device& d) {
    fs::remove_all(d.root());
    fs::rename(d.tmp / "disk", d.root());
  };
  const Case cases[] = {
      {"the empty folder an unmounted disk leaves",
       [](Device& d) {
         fs::rename(d.root(), d.tmp / "disk");
         fs::create_directory(d.root());
         return true;
       },
       put_back},
      {"a link to an empty folder",
       [](Device& d) {
         fs::rename(d.root(), d.tmp / "disk");
         fs::create_directories(d.tmp / "other");
         fs::create_directory_symlink(d.tmp / "other", d.root());
         return true;
       },
       put_back},
      {"the folder removed",
       [](Device& d) {
         fs::rename(d.root(), d.tmp / "disk");
         return true;
       },
       [](Device& d) { fs::rename(d.tmp / "disk", d.root()); }},
      {"an empty file system mounted over it",
       [](Device& d) {
         return ::mount("orvane-test", d.root().c_str(), "tmpfs", 0, "size=1m") == 0;
       },
       [](Device& d) { ::umount2(d.root().c_str(), MNT_DETACH); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Device a(token1, "laptop"), b(token1, "desktop"), c(token2, "friend");
    synced_trio(a, b, c, {{"README.md", "readme"}, {"b.txt", "b"}, {"Photos/p.jpg", "p"}});
    if (!k.away(a)) {
      std::cout << "skipped: " << k.what << " (not permitted here)\n";
      continue;
    }
    // Meanwhile a friend edits a file of the tree.
    write_file(share_folder(a, c) / "b.txt", "friend's b");
    c.sync();
    const int64_t edited_at = service.state()["seq"].get<int64_t>();
    const size_t versions = versions_of(a.id());
    const auto there = contents_of(a.root());

    a.sync();
    a.sync();
    // Nor does a download on demand place anything there.
    try {
      download_version(a.app, *a.shared, a.id(), "Docs/Photos/p.jpg",
                       node(a.id(), "Docs/Photos/p.jpg")["headVersionId"].get<int64_t>(),
                       sha256_hex("p"));
      ADD_FAILURE() << "downloaded into a folder that is away";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), away_message({a.root().string()}));
    }
    // Nothing deleted or sent, nothing placed into the folder that is there now.
    for (const char* path : {"Docs/README.md", "Docs/b.txt", "Docs/Photos/p.jpg"})
      EXPECT_FALSE(node(a.id(), path)["isDeleted"].get<bool>()) << path;
    EXPECT_EQ(versions_of(a.id()), versions);
    EXPECT_EQ(contents_of(a.root()), there);
    EXPECT_EQ(a.status().state, "error");
    EXPECT_EQ(a.status().error, away_message({a.root().string()}));
    // A pull on its own (no scan due) still says so, and the feed moves on for everything else.
    a.clock->now += std::chrono::seconds(61);
    a.engine->turn();
    EXPECT_EQ(a.status().error, away_message({a.root().string()}));
    EXPECT_GE(a.shared->inner.cfg.last_seq, edited_at);
    b.sync();
    EXPECT_EQ(read_file(b.tmp / "mirror" / a.slug() / "Docs/README.md"), "readme");

    // The same folder back: the friend's edit that arrived meanwhile is applied, and a real
    // deletion goes through.
    k.back(a);
    a.sync();
    EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
    EXPECT_EQ(read_file(a.root() / "b.txt"), "friend's b");
    fs::remove(a.root() / "Photos/p.jpg");
    a.sync();
    EXPECT_TRUE(node(a.id(), "Docs/Photos/p.jpg")["isDeleted"].get<bool>());
    EXPECT_FALSE(node(a.id(), "Docs/README.md")["isDeleted"].get<bool>());
  }
}

// What is done to a folder that leaves it the folder it was keeps it present: nothing re-joins, so
// what was done here while the program was closed stays as it was made (an edit stays an edit, a
// deletion and a rename go through) and nothing is undone.
// A folder changed in place keeps its identity whatever its marker says: an edit made while the
// program was closed stays an edit, a deletion and a rename go through, nothing is reverted on
// disk and nothing deleted comes back.
TEST_F(SyncEngine, AHarmlessChangeOrAnotherDeviceNumberKeepsTheFolderPresent) {
  struct Case {
    std::string what;
    std::function<bool(Device&)> change;  // false when this machine cannot
    std::map<std::string, std::string> edits = {};  // files the change itself edits
  };
  const auto shell = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  const auto marker = [](Device& d) { return d.root() / ".trevix-root"; };
  const auto in_root = [&](Device& d, const std::string& command) {
    return shell("cd '" + d.root().string() + "' && " + command);
  };
  const auto git = [&](Device& d, const std::string& args) {
    return in_root(d, "git -c user.name=t -c user.email=t@example.org " + args + " >/dev/null");
  };
  // A tool's write comes later than the sync before it, as it does for a user.
  const auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  const Case cases[] = {
      {"chmod -R u+rw", [&](Device& d) { return shell("chmod -R u+rw '" + d.root().string() + "'"); }},
      {"chown -R to the owner it has",
       [&](Device& d) {
         return shell("chown -R \"$(id -u):$(id -g)\" '" + d.root().string() + "'");
       }},
      {"a hard-link backup taken (cp -al)",
       [&](Device& d) {
         return shell("cp -al '" + d.root().string() + "' '" + (d.tmp / "backup").string() + "'");
       }},
      {"the folder back on another file system (another device number, a stick plugged in again)",
       [&](Device& d) {
         if (!shell("cp -a '" + d.root().string() + "' '" + (d.tmp / "disk").string() + "'"))
           return false;
         if (::mount("orvane-test", d.root().c_str(), "tmpfs", 0, "size=4m") != 0) return false;
         return shell("cp -a '" + (d.tmp / "disk").string() + "/.' '" + d.root().string() + "'");
       }},
      {"the marker deleted by hand (git clean -fdx)",
       [&](Device& d) { return fs::remove(marker(d)); }},
      {"the marker written, then the engine stopped before recording it",
       [&](Device& d) {
         std::istringstream text(read_file(marker(d)));
         std::string id;
         int64_t generation = 0;
         text >> id >> generation;
         write_file(marker(d), id + "\n" + std::to_string(generation + 1) + "\n");
         return true;
       }},
      {"the attribute written, then the engine stopped before recording it",
       [&](Device& d) {
         char text[128];
         const ssize_t n = ::getxattr(d.root().c_str(), kRootAttribute, text, sizeof text);
         if (n <= 0) return false;
         std::istringstream record(std::string(text, static_cast<size_t>(n)));
         std::string id;
         int64_t generation = 0;
         record >> id >> generation;
         const std::string next = id + "\n" + std::to_string(generation + 1) + "\n";
         return ::setxattr(d.root().c_str(), kRootAttribute, next.data(), next.size(), 0) == 0;
       }},
      {"the marker emptied", [&](Device& d) {
         write_file(marker(d), "");
         return true;
       }},
      {"git checkout of another branch puts back the older marker committed there",
       [&](Device& d) {
         d.shared->inner.ignore = builtin_ignore();  // .git/ stays here
         if (!git(d, "init -q") || !git(d, "add -A") || !git(d, "commit -qm one") ||
             !git(d, "checkout -qb two"))
           return false;
         write_file(d.root() / "stay.txt", "stay, on branch two");
         d.sync();
         if (!git(d, "add -A") || !git(d, "commit -qm two")) return false;
         later();
         return git(d, "checkout -q -");
       }},
      {"the marker deleted by hand and a file saved by sed -i (a new inode)",
       [&](Device& d) {
         fs::remove(marker(d));
         later();
         return in_root(d, "sed -i 's/stay/stay, by sed/' stay.txt");
       },
       {{"stay.txt", "stay, by sed"}}},
      // Without the attribute, a file the change left alone (stay.txt) tells the folder apart.
      {"the same, on a file system that keeps no attributes",
       [&](Device& d) {
         fs::remove(marker(d));
         if (::removexattr(d.root().c_str(), kRootAttribute) != 0) return false;
         later();
         return in_root(d, "sed -i 's/keep/keep, by sed/' keep.txt");
       },
       {{"keep.txt", "keep, by sed, edited here"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Device a(token1, "laptop"), b(token1, "desktop"), c(token2, "friend");
    synced_trio(a, b, c, {{"keep.txt", "keep"}, {"del.txt", "del"}, {"ren.txt", "ren"},
                          {"stay.txt", "stay"}});
    // While the program is closed.
    write_file(a.root() / "keep.txt", "keep, edited here");
    fs::remove(a.root() / "del.txt");
    fs::rename(a.root() / "ren.txt", a.root() / "ren2.txt");
    write_file(a.root() / "here.txt", "only here");
    if (!k.change(a)) {
      std::cout << "skipped: " << k.what << " (not permitted here)\n";
      ::umount2(a.root().c_str(), MNT_DETACH);
      continue;
    }
    a.sync();
    a.sync();
    EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
    for (const auto& [event, payload] : a.app.events)
      EXPECT_EQ(payload.dump().find("yeniden birleştiriliyor"), std::string::npos) << event;
    EXPECT_TRUE(a.shared->inner.conflicts.empty());
    std::map<std::string, std::string> heads = {{"keep.txt", "keep, edited here"},
                                                {"ren2.txt", "ren"},
                                                {"stay.txt", "stay"},
                                                {"here.txt", "only here"}};
    for (const auto& [name, content] : k.edits) heads[name] = content;
    EXPECT_EQ(synced_files(a.root()), heads);
    const Json state = service.state();
    for (const auto& [name, content] : heads) {
      SCOPED_TRACE(name);
      EXPECT_EQ(head_hash(state, node(a.id(), "Docs/" + name)), sha256_hex(content));
    }
    for (const char* name : {"del.txt", "ren.txt"})
      EXPECT_TRUE(node(a.id(), std::string("Docs/") + name)["isDeleted"].get<bool>()) << name;
    b.sync();
    auto mirrored = contents_of(b.tmp / "mirror" / a.slug() / "Docs");
    EXPECT_EQ(mirrored, heads);
    ::umount2(a.root().c_str(), MNT_DETACH);
  }
}

// Sync never makes a repository's work tree dirty: the marker is committed with everything else
// and stays as it was first written, so `git status` stays empty after every sync and every git
// operation goes through, with syncs between them.
TEST_F(SyncEngine, ASyncedGitRepositoryStaysCleanThroughEveryGitOperation) {
  Device a(token1, "laptop"), b(token1, "desktop");
  a.shared->inner.ignore = builtin_ignore();  // .git/ stays here
  a.add_root();
  b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
  const auto git = [&](const std::string& command) {
    const std::string line = "cd '" + a.root().string() +
                             "' && git -c user.name=t -c user.email=t@example.org "
                             "-c init.defaultBranch=main -c gc.auto=0 " +
                             command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
  };
  const auto porcelain = [&] {
    return testing::run("git -C '" + a.root().string() + "' status --porcelain 2>&1");
  };
  // A tool's write comes later than the sync before it, as it does for a user.
  const auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  write_file(a.root() / "main.c", "int main(void) { return 0; }\n");
  write_file(a.root() / "README.md", "readme\n");
  a.sync();
  const std::string marker = read_file(a.root() / ".trevix-root");
  ASSERT_TRUE(git("init -q") && git("add -A") && git("commit -qm one"));
  const auto synced_clean = [&](const std::string& after) {
    SCOPED_TRACE("after " + after);
    a.sync();
    a.sync();
    EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
    EXPECT_EQ(porcelain(), "");
    EXPECT_EQ(read_file(a.root() / ".trevix-root"), marker);
  };
  synced_clean("the first commit");

  later();
  write_file(a.root() / "main.c", "int main(void) { return 1; }\n");
  a.sync();
  ASSERT_TRUE(git("commit -qam two"));
  synced_clean("commit -a");
  ASSERT_TRUE(git("checkout -qb topic"));
  later();
  write_file(a.root() / "topic.c", "int topic;\n");
  a.sync();
  ASSERT_TRUE(git("add -A") && git("commit -qm topic"));
  synced_clean("a branch and a commit on it");
  ASSERT_TRUE(git("checkout -q main"));
  synced_clean("checkout of another branch");
  later();
  write_file(a.root() / "README.md", "readme, on main\n");
  a.sync();
  ASSERT_TRUE(git("commit -qam three"));
  synced_clean("a commit on main");
  ASSERT_TRUE(git("checkout -q topic") && git("rebase -q main"));
  synced_clean("rebase");
  later();
  write_file(a.root() / "topic.c", "int topic = 1;\n");
  a.sync();
  ASSERT_TRUE(git("stash -q"));
  synced_clean("stash");
  ASSERT_TRUE(git("stash pop -q"));
  a.sync();
  ASSERT_TRUE(git("commit -qam four"));
  synced_clean("stash pop and commit");
  ASSERT_TRUE(git("reset -q --hard HEAD~1"));
  synced_clean("reset --hard");
  ASSERT_TRUE(git("gc -q"));
  synced_clean("gc");
  ASSERT_TRUE(git("checkout -q main"));
  synced_clean("checkout back");

  // Every step reached the service and the mirror as the work tree holds it.
  b.sync();
  EXPECT_EQ(contents_of(b.tmp / "mirror" / a.slug() / "Docs"), synced_files(a.root()));
  EXPECT_EQ(read_file(b.tmp / "mirror" / a.slug() / "Docs/README.md"), "readme, on main\n");
}

// A repository kept on two computers, each syncing it as its own folder, with the marker
// committed: the marker one computer committed is left as git puts it on the other (clone, pull,
// checkout, even one naming a third computer's folder), since each folder is named by its
// attribute. After every git step and the syncs that follow, `git status` is empty on both, an
// older branch can be checked out, nothing re-joins and each computer's tree on the service
// holds its work tree.
TEST_F(SyncEngine, ARepositoryClonedOnTwoComputersStaysCleanOnBoth) {
  Device a(token1, "laptop"), b(token1, "desktop");
  b.shared->inner.ignore = builtin_ignore();  // .git/ stays here
  b.add_root();
  const auto porcelain = [](Device& d) {
    return testing::run("git -C '" + d.root().string() + "' status --porcelain 2>&1");
  };
  const auto synced_clean = [&](Device& d, const std::string& after) {
    SCOPED_TRACE(d.slug() + " after " + after);
    d.sync();
    d.sync();
    EXPECT_EQ(d.status().state, "idle") << d.status().error.value_or("");
    EXPECT_EQ(porcelain(d), "");
  };
  // A tool's write comes later than the sync before it, as it does for a user.
  const auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  if (!committed_repository(
          a, {{"main.c", "int main(void) { return 0; }\n"}, {"README.md", "readme\n"}}))
    GTEST_SKIP() << "no user attributes here: the marker carries the generation and is rewritten";
  const fs::path origin = a.tmp / "origin.git";
  ASSERT_TRUE(git_in(a.root(), "branch old") && git_in(a.tmp.path(), "init -q --bare origin.git") &&
              git_in(a.root(), "remote add origin '" + origin.string() + "'") &&
              git_in(a.root(), "push -q -u origin main old"));
  synced_clean(a, "the first commit and push");

  // The second computer clones into its own synced folder: the first one's marker arrives.
  ASSERT_TRUE(git_in(b.root(), "clone -q '" + origin.string() + "' ."));
  synced_clean(b, "the clone");
  EXPECT_EQ(read_file(b.root() / ".trevix-root"), read_file(a.root() / ".trevix-root"));

  later();
  write_file(b.root() / "main.c", "int main(void) { return 1; }\n");
  b.sync();
  ASSERT_TRUE(git_in(b.root(), "commit -qam two") && git_in(b.root(), "push -q"));
  synced_clean(b, "a commit pushed");
  later();
  ASSERT_TRUE(git_in(a.root(), "pull -q"));
  synced_clean(a, "the pull");

  // A marker another computer's folder wrote (one without attributes), committed and pulled.
  later();
  write_file(a.root() / ".trevix-root", "00112233445566778899aabbccddeeff\n7\n");
  write_file(a.root() / "README.md", "readme, with a third computer's marker\n");
  a.sync();
  ASSERT_TRUE(git_in(a.root(), "commit -qam three") && git_in(a.root(), "push -q"));
  synced_clean(a, "a third computer's marker committed");
  later();
  ASSERT_TRUE(git_in(b.root(), "pull -q"));
  synced_clean(b, "pulling the third computer's marker");

  for (Device* d : {&a, &b}) {
    later();
    ASSERT_TRUE(git_in(d->root(), "checkout -q old"));
    synced_clean(*d, "checkout of the older branch");
    EXPECT_EQ(read_file(d->root() / "main.c"), "int main(void) { return 0; }\n");
    later();
    ASSERT_TRUE(git_in(d->root(), "checkout -q main"));
    synced_clean(*d, "checkout back");
  }

  for (Device* d : {&a, &b}) {
    SCOPED_TRACE(d->slug());
    for (const auto& [event, payload] : d->app.events)
      EXPECT_EQ(payload.dump().find("yeniden birleştiriliyor"), std::string::npos) << event;
    EXPECT_TRUE(d->shared->inner.conflicts.empty());
    const auto files = synced_files(d->root());
    EXPECT_EQ(files.at("README.md"), "readme, with a third computer's marker\n");
    const Json state = service.state();
    for (const auto& [name, content] : files)
      EXPECT_EQ(head_hash(state, node(d->id(), "Docs/" + name)), sha256_hex(content)) << name;
  }
}

// A repository restored from a backup that kept no attribute (tar) re-joins, and the fresh
// identity goes into the folder's attribute alone: the committed marker stays as git has it.
TEST_F(SyncEngine, ARepositoryRestoredFromTarReJoinsAndStaysClean) {
  Device a(token1, "laptop");
  if (!committed_repository(a, {{"main.c", "int main(void) { return 0; }\n"}}))
    GTEST_SKIP() << "no user attributes here: the marker carries the generation and is rewritten";
  ASSERT_TRUE(git_in(a.root(), "branch old"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file(a.root() / "main.c", "int main(void) { return 1; }\n");
  a.sync();
  ASSERT_TRUE(git_in(a.root(), "commit -qam two"));
  a.sync();
  const std::string marker = read_file(a.root() / ".trevix-root");
  // The old folder goes once the restore has ended, as on a new disk (an inode number given back
  // at once would make the folder look rewritten in place).
  ASSERT_EQ(std::system(("cd '" + a.tmp.path().string() +
                         "' && tar -cf docs.tar roots/Docs && mv roots/Docs lost && "
                         "tar -xf docs.tar && rm -rf lost")
                            .c_str()),
            0);
  a.sync();
  a.sync();
  EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
  ASSERT_TRUE(std::any_of(a.app.events.begin(), a.app.events.end(), [](const auto& e) {
    return e.second.dump().find("yeniden birleştiriliyor") != std::string::npos;
  })) << "the restored folder re-joins";
  EXPECT_EQ(testing::run("git -C '" + a.root().string() + "' status --porcelain 2>&1"), "");
  EXPECT_EQ(read_file(a.root() / ".trevix-root"), marker);
  ASSERT_TRUE(git_in(a.root(), "checkout -q old"));
  a.sync();
  a.sync();
  EXPECT_EQ(testing::run("git -C '" + a.root().string() + "' status --porcelain 2>&1"), "");
  EXPECT_EQ(head_hash(service.state(), node(a.id(), "Docs/main.c")),
            sha256_hex("int main(void) { return 0; }\n"));
}

// A clone of a synced repository added as a second root on the same computer holds the first
// root's committed marker, left as it is: the two folders are still told apart by their
// attributes. Edits in each reach its own tree, and when the two trade places both re-join,
// neither taking the other's files for its own.
TEST_F(SyncEngine, AClonedRepositoryAddedAsASecondRootIsToldApart) {
  Device a(token1, "laptop");
  if (!committed_repository(a, {{"main.c", "docs\n"}}))
    GTEST_SKIP() << "no user attributes here: each folder's marker names it";
  a.sync();
  a.add_root("Clone");
  ASSERT_TRUE(git_in(a.root("Clone"), "clone -q '" + a.root().string() + "' ."));
  a.sync();
  a.sync();
  ASSERT_EQ(read_file(a.root("Clone") / ".trevix-root"), read_file(a.root() / ".trevix-root"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file(a.root("Clone") / "main.c", "clone\n");
  a.sync();
  EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
  for (const auto& [event, payload] : a.app.events)
    EXPECT_EQ(payload.dump().find("yeniden birleştiriliyor"), std::string::npos) << event;
  const auto heads = [&] {
    const Json state = service.state();
    return std::pair{head_hash(state, node(a.id(), "Docs/main.c")),
                     head_hash(state, node(a.id(), "Clone/main.c"))};
  };
  ASSERT_EQ(heads(), std::pair(sha256_hex("docs\n"), sha256_hex("clone\n")));

  fs::rename(a.root(), a.tmp / "swap");
  fs::rename(a.root("Clone"), a.root());
  fs::rename(a.tmp / "swap", a.root("Clone"));
  a.sync();
  a.sync();
  EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
  EXPECT_EQ(heads(), std::pair(sha256_hex("docs\n"), sha256_hex("clone\n")));
  EXPECT_EQ(std::count_if(a.app.events.begin(), a.app.events.end(),
                          [](const auto& e) {
                            return e.second.dump().find("yeniden birleştiriliyor") !=
                                   std::string::npos;
                          }),
            2);
}

// A repository whose history committed the marker (an earlier version of the program left it in
// the work tree and `git add -A` took it) holds commits from before it. Checking one out removes
// the marker; the one the sync writes back is a file git ignores, which git replaces with the
// committed one when it checks out a commit holding it. So checkout and bisect go through on
// both computers, with syncs between every step: `git status` stays empty, nothing re-joins and
// each computer's tree on the service holds its work tree.
TEST_F(SyncEngine, ARepositoryThatCommittedTheMarkerChecksOutItsOlderCommits) {
  Device a(token1, "laptop"), b(token1, "desktop");
  for (Device* d : {&a, &b}) {
    d->shared->inner.ignore = builtin_ignore();  // .git/ stays here
    d->add_root();
  }
  // A tool's write comes later than the sync before it, as it does for a user.
  const auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  write_file(a.root() / "main.c", "zero\n");
  a.sync();
  if (!keeps_attribute(a.root()))
    GTEST_SKIP() << "no user attributes here: the marker carries the generation and is rewritten";
  ASSERT_TRUE(git_in(a.root(), "init -q") && git_in(a.root(), "add main.c") &&
              git_in(a.root(), "commit -qm zero"));
  for (const char* step : {"one", "marker", "three"}) {
    write_file(a.root() / "main.c", std::string(step) + "\n");
    ASSERT_TRUE(git_in(a.root(), step == std::string("marker") ? "add -f -A" : "add main.c") &&
                git_in(a.root(), std::string("commit -qm ") + step));
  }
  ASSERT_EQ(git_said(a.root(), "ls-files"), ".trevix-root\nmain.c\n");
  const fs::path origin = a.tmp / "origin.git";
  ASSERT_TRUE(git_in(a.tmp.path(), "init -q --bare origin.git") &&
              git_in(a.root(), "remote add origin '" + origin.string() + "'") &&
              git_in(a.root(), "push -q -u origin main") &&
              git_in(b.root(), "clone -q '" + origin.string() + "' ."));

  for (Device* d : {&a, &b}) {
    SCOPED_TRACE(d->slug());
    const fs::path repo = d->root();
    const auto synced_clean = [&](const std::string& after) {
      SCOPED_TRACE("after " + after);
      d->sync();
      d->sync();
      EXPECT_EQ(d->status().state, "idle") << d->status().error.value_or("");
      EXPECT_EQ(porcelain(repo), "");
    };
    synced_clean("the commits or the clone");
    later();
    ASSERT_TRUE(git_in(repo, "checkout -q HEAD~2"));
    synced_clean("checking out a commit from before the marker");
    ASSERT_EQ(read_file(repo / "main.c"), "one\n");
    later();
    EXPECT_TRUE(git_in(repo, "checkout -q main"));
    synced_clean("checking out main again");
    EXPECT_EQ(read_file(repo / "main.c"), "three\n");

    // Looking for the commit that added the marker.
    later();
    ASSERT_TRUE(git_in(repo, "bisect start main HEAD~3"));
    bool before_marker = false, found = false;
    for (int step = 0; step < 4 && !found; ++step) {
      synced_clean("a bisect step");
      const bool holds = git_in(repo, "cat-file -e HEAD:.trevix-root");
      before_marker = before_marker || !holds;
      later();
      const std::string said = git_said(repo, holds ? "bisect bad" : "bisect good");
      ASSERT_EQ(said.find("(git failed)"), std::string::npos) << said;
      found = said.find("is the first bad commit") != std::string::npos;
    }
    EXPECT_TRUE(found && before_marker);
    later();
    EXPECT_TRUE(git_in(repo, "bisect reset"));
    synced_clean("bisect reset");
    EXPECT_EQ(read_file(repo / "main.c"), "three\n");

    EXPECT_FALSE(d->rejoined());
    EXPECT_TRUE(d->shared->inner.conflicts.empty());
    EXPECT_EQ(head_hash(service.state(), node(d->id(), "Docs/main.c")), sha256_hex("three\n"));
  }
}

// In a repository that never committed the marker, git takes it for an ignored file: `git status`
// stays as the user's work made it, `git stash -u` leaves the marker where it is, so
// `git stash pop` puts back everything it took, and `git clean -fdx` removing it costs nothing:
// the sync writes it again and nothing re-joins. So whether the synced folder is the repository,
// lies inside one (two synced folders in one repository), is a linked work tree of a repository
// kept elsewhere, or is a second computer's clone; through a restart too, with syncs between every
// step.
TEST_F(SyncEngine, ARepositoryThatNeverCommittedTheMarkerStashesAndCleans) {
  // A tool's write comes later than the sync before it, as it does for a user.
  const auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  // Everyday work in the repository at `repo`, whose synced folder "Docs" is `within` it: an
  // edit and a new file stashed and put back, then everything untracked cleaned away.
  const auto everyday = [&](Device& d, const fs::path& repo, const std::string& within) {
    const auto synced = [&](const std::string& after, const std::string& status) {
      SCOPED_TRACE("after " + after);
      d.sync();
      d.sync();
      EXPECT_EQ(d.status().state, "idle") << d.status().error.value_or("");
      EXPECT_EQ(porcelain(repo), status);
    };
    synced("the repository was made", "");
    EXPECT_TRUE(git_in(repo, "check-ignore -q " + within + ".trevix-root"));
    later();
    write_file(d.root() / "main.c", "edited\n");
    write_file(d.root() / "new.c", "new\n");
    const std::string worked = " M " + within + "main.c\n?? " + within + "new.c\n";
    synced("an edit and a new file", worked);
    ASSERT_TRUE(git_in(repo, "stash -q -u"));
    synced("stash -u", "");
    later();
    EXPECT_TRUE(git_in(repo, "stash pop -q"));
    EXPECT_EQ(git_said(repo, "stash list"), "");
    synced("stash pop", worked);
    d.restart();
    later();
    ASSERT_TRUE(git_in(repo, "clean -q -fdx"));
    synced("clean -fdx", " M " + within + "main.c\n");
    EXPECT_TRUE(fs::is_regular_file(d.root() / ".trevix-root"));
    EXPECT_FALSE(d.rejoined());
    const Json state = service.state();
    EXPECT_EQ(head_hash(state, node(d.id(), "Docs/main.c")), sha256_hex("edited\n"));
    EXPECT_TRUE(node(d.id(), "Docs/new.c")["isDeleted"].get<bool>());
  };
  const auto committed = [](const fs::path& repo, const std::string& files) {
    return git_in(repo, "init -q") && git_in(repo, "add " + files) &&
           git_in(repo, "commit -qm one");
  };
  {
    SCOPED_TRACE("the synced folder is the repository, and a second computer's clone of it");
    Device a(token1, "laptop"), b(token1, "desktop");
    for (Device* d : {&a, &b}) {
      d->shared->inner.ignore = builtin_ignore();  // .git/ stays here
      d->add_root();
    }
    write_file(a.root() / "main.c", "main\n");
    a.sync();
    ASSERT_TRUE(committed(a.root(), "main.c"));
    const fs::path origin = a.tmp / "origin.git";
    ASSERT_TRUE(git_in(a.tmp.path(), "init -q --bare origin.git") &&
                git_in(a.root(), "remote add origin '" + origin.string() + "'") &&
                git_in(a.root(), "push -q -u origin main"));
    everyday(a, a.root(), "");
    ASSERT_TRUE(git_in(b.root(), "clone -q '" + origin.string() + "' ."));
    everyday(b, b.root(), "");
  }
  {
    SCOPED_TRACE("two synced folders inside one repository");
    Device a(token1, "laptop");
    a.shared->inner.ignore = builtin_ignore();
    a.add_root();
    a.add_root("Notes");
    write_file(a.root() / "main.c", "main\n");
    write_file(a.root("Notes") / "notes.md", "notes\n");
    a.sync();
    const fs::path repo = a.tmp / "roots";
    ASSERT_TRUE(committed(repo, "Docs/main.c Notes/notes.md"));
    everyday(a, repo, "Docs/");
    EXPECT_TRUE(git_in(repo, "check-ignore -q Notes/.trevix-root"));
  }
  {
    SCOPED_TRACE("the synced folder is a linked work tree of a repository kept elsewhere");
    Device a(token1, "laptop");
    a.shared->inner.ignore = builtin_ignore();
    const fs::path project = a.tmp / "project";
    write_file(project / "main.c", "main\n");
    ASSERT_TRUE(committed(project, "main.c"));
    fs::create_directories(a.root().parent_path());
    ASSERT_TRUE(git_in(project, "worktree add -q -b work '" + a.root().string() + "'"));
    a.add_root();
    everyday(a, a.root(), "");
    EXPECT_EQ(porcelain(project), "");
  }
}

// A folder whose identity is in doubt re-joins, settling each file by what the service's
// histories say and never by rule where they cannot tell; nothing is lost and nothing deleted
// comes back. What the service holds / what is here / what the row says → after the re-join:
// - report v2 (head) / report v1, older bytes / v2 → v2 here, v1 stays a version there;
// - gone.txt deleted there / its last bytes / deleted → stays deleted, and goes here;
// - old.txt renamed to moved.txt elsewhere / its bytes / old.txt → stays renamed;
// - the friend's edit of b / b as synchronised / b → the friend's edit here;
// - new.txt / nothing / new.txt → downloaded, not deleted;
// - keep.txt / keep.txt edited here, never seen there / keep.txt → a conflict version beside the
//   head, which stays (another folder's or an older disk's bytes never become the head);
// - nothing / here.txt / nothing → sent as new.
// A home restored with the program's data folder (index.db, config.json) from a backup made
// before newer versions were committed from here catches up the same way; where the backup kept
// the folder's attribute, the folder is proved as it was then and nothing re-joins, so the edit
// of keep.txt is an edit like any other.
TEST_F(SyncEngine, ADoubtfulRootReJoinsKeepingBothSidesAndBringsBackNothingDeleted) {
  struct Case {
    std::string what;
    std::function<void(Device&)> doubt;
    std::map<std::string, std::string> own;  // files only this folder had, sent as new
    // Made once the trio is synced; a `cp -a` of the folder to "backup" when none.
    std::function<void(Device&)> backup = nullptr;
    bool proved = false;  // the folder comes back with the identity the restored index records
  };
  const auto marker = [](Device& d) { return d.root() / ".trevix-root"; };
  const auto forget_root = [](Device& d, std::vector<RootCfg> after) {
    auto index = std::move(std::get<std::unique_ptr<Index>>(db(d.shared->inner.dir)));
    forget_removed_roots(*index, d.id(), d.shared->inner.cfg.roots, after);
  };
  const auto shell = [](const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  const auto cp_a = [&](const fs::path& from, const fs::path& to) {
    shell("cp -a '" + from.string() + "' '" + to.string() + "'");
  };
  const auto in_tmp = [&](Device& d, const std::string& command) {
    shell("cd '" + d.tmp.path().string() + "' && " + command);
  };
  // The home as the program finds it after a restore: the folder and the data folder as they
  // were, the configuration read again at start. The old folders go only once the restore has
  // ended, as on a new disk: a folder made where one was just deleted may get its inode number
  // back, and then looks like the same folder rewritten in place, which re-joins file by file.
  const auto restored_home = [&](Device& d, const std::string& restore) {
    in_tmp(d, "mv roots/Docs lost-Docs && mv data lost-data && " + restore +
                  " && rm -rf lost-Docs lost-data");
    d.shared->inner.cfg = load_cfg(d.shared->inner.dir);
    d.restart();
  };
  const Case cases[] = {
      {"a backup made with cp -a put back",
       [&](Device& d) {
         fs::remove_all(d.root());
         cp_a(d.tmp / "backup", d.root());
       },
       {}},
      // tar and rsync -a carry no attribute: the folder's files tell it from the one synced.
      {"a backup made with tar put back",
       [&](Device& d) { in_tmp(d, "rm -rf roots/Docs && tar -xf docs.tar"); },
       {},
       [&](Device& d) { in_tmp(d, "tar -cf docs.tar roots/Docs"); }},
      {"a backup made with rsync -a put back",
       [&](Device& d) { in_tmp(d, "rm -rf roots/Docs && rsync -a backup/ roots/Docs/"); },
       {},
       [&](Device& d) { in_tmp(d, "rsync -a roots/Docs/ backup/"); }},
      {"the home restored from tar with the data folder",
       [&](Device& d) { restored_home(d, "tar -xf home.tar"); },
       {},
       [&](Device& d) { in_tmp(d, "tar -cf home.tar roots/Docs data"); }},
      {"the home restored from rsync -a with the data folder",
       [&](Device& d) { restored_home(d, "rsync -a home/ ./"); },
       {},
       [&](Device& d) { in_tmp(d, "mkdir -p home/roots && rsync -a roots/Docs home/roots/ && "
                                  "rsync -a data home/"); }},
      {"the home restored from tar --xattrs with the data folder",
       [&](Device& d) { restored_home(d, "tar --xattrs --xattrs-include='user.*' -xf home.tar"); },
       {},
       [&](Device& d) { in_tmp(d, "tar --xattrs -cf home.tar roots/Docs data"); },
       true},
      {"the home restored from rsync -aX with the data folder",
       [&](Device& d) { restored_home(d, "rsync -aX home/ ./"); },
       {},
       [&](Device& d) { in_tmp(d, "mkdir -p home/roots && rsync -aX roots/Docs home/roots/ && "
                                  "rsync -aX data home/"); },
       true},
      {"a copy added as a second root, then the two trading places",
       [&](Device& d) {
         cp_a(d.root(), d.root("Copy"));
         d.shared->inner.cfg.roots.push_back(
             RootCfg{d.root("Copy").string(), "Copy", "dir", "rw", true});
         d.sync();
         fs::rename(d.root(), d.tmp / "swap");
         fs::rename(d.root("Copy"), d.root());
         fs::rename(d.tmp / "swap", d.root("Copy"));
       },
       {}},
      {"another folder with the same names",
       [&](Device& d) {
         fs::remove_all(d.root());
         write_file(d.root() / "report.txt", "another folder's report");
       },
       {}},
      {"a folder replaced by a new one holding other names",
       [&](Device& d) {
         fs::remove_all(d.root());
         write_file(d.root() / "notes.txt", "a new folder");
       },
       {{"notes.txt", "a new folder"}}},
      {"a backup copied back into the folder (cp -rp: the times it had, no attributes)",
       [&](Device& d) {
         ASSERT_EQ(std::system(("cp -rp '" + (d.tmp / "backup").string() + "/.' '" +
                                d.root().string() + "'")
                                   .c_str()),
                   0);
       },
       {}},
      {"an index made before markers",
       [&](Device& d) {
         {
           auto index = std::move(std::get<std::unique_ptr<Index>>(db(d.shared->inner.dir)));
           index->forget_root_record(d.root().string());
         }
         fs::remove(marker(d));
       },
       {}},
      {"removed and added again", [&](Device& d) { forget_root(d, {}); }, {}},
      {"switched off and on again",
       [&](Device& d) {
         auto off = d.shared->inner.cfg.roots;
         off[0].enabled = false;
         forget_root(d, off);
         d.shared->inner.cfg.roots = off;
         d.sync();
         d.shared->inner.cfg.roots[0].enabled = true;
       },
       {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Device a(token1, "laptop"), b(token1, "desktop"), c(token2, "friend");
    synced_trio(a, b, c, {{"report.txt", "report v1"}, {"keep.txt", "keep"}, {"b.txt", "b"},
                          {"gone.txt", "gone"}, {"old.txt", "old"}});
    if (k.backup)
      k.backup(a);
    else
      cp_a(a.root(), a.tmp / "backup");
    write_file(a.root() / "report.txt", "report v2");
    write_file(a.root() / "new.txt", "new");
    fs::remove(a.root() / "gone.txt");
    a.sync();
    fs::rename(share_folder(a, c) / "old.txt", share_folder(a, c) / "moved.txt");
    c.sync();
    a.sync();
    b.sync();
    ASSERT_TRUE(node(a.id(), "Docs/gone.txt")["isDeleted"].get<bool>());
    ASSERT_TRUE(node(a.id(), "Docs/old.txt")["isDeleted"].get<bool>());

    k.doubt(a);
    write_file(share_folder(a, c) / "b.txt", "friend's b");
    c.sync();
    write_file(a.root() / "here.txt", "only here");
    write_file(a.root() / "keep.txt", "keep, edited here");
    const auto here = synced_files(a.root());

    a.sync();
    a.sync();
    EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
    std::map<std::string, std::string> heads = {
        {"report.txt", "report v2"}, {"keep.txt", "keep"}, {"b.txt", "friend's b"},
        {"new.txt", "new"},          {"moved.txt", "old"}, {"here.txt", "only here"}};
    heads.insert(k.own.begin(), k.own.end());
    if (k.proved) heads["keep.txt"] = "keep, edited here";
    const Json state = service.state();
    for (const auto& [name, content] : heads) {
      SCOPED_TRACE(name);
      EXPECT_EQ(head_hash(state, node(a.id(), "Docs/" + name)), sha256_hex(content));
    }
    for (const char* name : {"gone.txt", "old.txt"})
      EXPECT_TRUE(node(a.id(), std::string("Docs/") + name)["isDeleted"].get<bool>()) << name;
    auto local = synced_files(a.root());
    EXPECT_EQ(local, heads);
    // Every file that was here survives, on disk or as a version of its path on the service.
    for (const auto& [name, content] : here) {
      SCOPED_TRACE("kept: " + name);
      bool kept = local.count(name) && local[name] == content;
      const Json n = node(a.id(), "Docs/" + name);
      for (const auto& v : state["versions"])
        kept =
            kept || (n.is_object() && v["nodeId"] == n["id"] && v["hash"] == sha256_hex(content));
      EXPECT_TRUE(kept);
    }
    // The edit made here is a conflict the conflicts tab lists, unless nothing re-joined.
    EXPECT_EQ(std::any_of(a.shared->inner.conflicts.begin(), a.shared->inner.conflicts.end(),
                          [](const ConflictInfo& info) { return info.path == "Docs/keep.txt"; }),
              !k.proved);
    // No mirror lost anything or took the folder's bytes for the service's.
    b.sync();
    EXPECT_EQ(contents_of(b.tmp / "mirror" / a.slug() / "Docs"), heads);

    // Re-joined, the folder is trusted again: a deletion here goes through.
    fs::remove(a.root() / "keep.txt");
    a.sync();
    EXPECT_TRUE(node(a.id(), "Docs/keep.txt")["isDeleted"].get<bool>());
  }
}

// A re-join decides nothing while the service's histories cannot be read: the folder waits, says
// so, and re-joins at a later run.
TEST_F(SyncEngine, ARejoinWaitsWhileTheHistoriesCannotBeRead) {
  for (const char* failing : {"/api/sync/changes", "/api/sync/nodes/*"}) {
    SCOPED_TRACE(failing);
    Device a(token1, "laptop");
    a.add_root();
    write_file(a.root() / "report.txt", "report v1");
    a.sync();
    // Another root's marker and no attribute: nothing tells this folder from a copy.
    write_file(a.root() / ".trevix-root", "another-folder\n1\n");
    ::removexattr(a.root().c_str(), kRootAttribute);
    write_file(a.root() / "report.txt", "report, edited here");
    const size_t versions = versions_of(a.id());
    service.fail(Json{{"path", failing}, {"status", 500}, {"times", 1}}, token1);
    a.clock->now += std::chrono::seconds(601);
    a.engine->turn();
    EXPECT_EQ(versions_of(a.id()), versions);
    EXPECT_NE(a.status().error.value_or("").find(rejoin_waits_message({a.root().string()})),
              std::string::npos)
        << a.status().error.value_or("");
    a.sync();
    a.sync();
    EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
    EXPECT_EQ(head_hash(service.state(), node(a.id(), "Docs/report.txt")), sha256_hex("report v1"));
    EXPECT_EQ(versions_of(a.id()), versions + 1);  // the edit, kept as a conflict version
  }
}

// A disk mounted on a folder inside a root deletes nothing while it is unplugged, receives
// nothing into the empty folder it leaves, and follows again once it is back.
TEST_F(SyncEngine, ADiskMountedInsideARootIsAwayWhileUnplugged) {
  Device a(token1, "laptop"), b(token1, "desktop"), c(token2, "friend");
  a.add_root();
  const fs::path disk = a.root() / "Disk";
  fs::create_directories(disk);
  if (::mount("orvane-test", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    std::cout << "skipped: mounting is not permitted here\n";
    return;
  }
  synced_trio(a, b, c,
              {{"top.txt", "top"}, {"Disk/photo.jpg", "photo"}, {"Disk/other.jpg", "other"}});
  ASSERT_EQ(std::system(("cp -a '" + disk.string() + "' '" + (a.tmp / "saved").string() + "'")
                            .c_str()),
            0);
  ::umount2(disk.c_str(), MNT_DETACH);
  // The folder left behind lies on the root's own disk; a file put there is not the disk's.
  write_file(disk / "stray.txt", "stray");
  write_file(share_folder(a, c) / "Disk/photo.jpg", "friend's photo");
  c.sync();
  const size_t versions = versions_of(a.id());
  a.sync();
  a.sync();
  EXPECT_FALSE(node(a.id(), "Docs/Disk/photo.jpg")["isDeleted"].get<bool>());
  EXPECT_FALSE(node(a.id(), "Docs/Disk/stray.txt").is_object());
  EXPECT_EQ(versions_of(a.id()), versions);
  EXPECT_EQ(contents_of(disk), (std::map<std::string, std::string>{{"stray.txt", "stray"}}));
  EXPECT_EQ(a.status().error, away_message({disk.string()}));
  EXPECT_EQ(read_file(b.tmp / "mirror" / a.slug() / "Docs/top.txt"), "top");

  // Plugged in again: what arrived meanwhile is applied, and a deletion goes through (a disk
  // left empty would look unplugged).
  fs::remove(disk / "stray.txt");
  ASSERT_EQ(::mount("orvane-test", disk.c_str(), "tmpfs", 0, "size=1m"), 0);
  ASSERT_EQ(std::system(("cp -a '" + (a.tmp / "saved").string() + "/.' '" + disk.string() + "'")
                            .c_str()),
            0);
  a.sync();
  EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
  EXPECT_EQ(read_file(disk / "photo.jpg"), "friend's photo");
  fs::remove(disk / "photo.jpg");
  a.sync();
  EXPECT_TRUE(node(a.id(), "Docs/Disk/photo.jpg")["isDeleted"].get<bool>());
  ::umount2(disk.c_str(), MNT_DETACH);
}

// A file restored from the trash reaches every device that applied its deletion.
TEST_F(SyncEngine, AFileRestoredFromTheTrashReachesEveryDevice) {
  Device a(token1, "laptop"), b(token1, "desktop"), c(token2, "friend");
  synced_trio(a, b, c, {{"x.txt", "x"}, {"y.txt", "y"}});
  fs::remove(a.root() / "x.txt");
  a.sync();
  b.sync();
  c.sync();
  const fs::path mirrored = b.tmp / "mirror" / a.slug() / "Docs/x.txt";
  ASSERT_FALSE(fs::exists(mirrored));
  ASSERT_FALSE(fs::exists(share_folder(a, c) / "x.txt"));
  auto [status, trash] = service.call("GET", "/api/sync/trash", nullptr, token1);
  ASSERT_EQ(status, 200);
  Json id;
  for (const auto& n : trash)
    if (n["path"] == "Docs/x.txt") id = n["id"];
  ASSERT_FALSE(id.is_null()) << trash.dump();
  ASSERT_EQ(service.call("POST", "/api/sync/trash/" + id.dump() + "/restore", Json::object(), token1)
                .first,
            200);
  a.sync();
  b.sync();
  c.sync();
  EXPECT_EQ(read_file(a.root() / "x.txt"), "x");
  EXPECT_EQ(read_file(mirrored), "x");
  EXPECT_EQ(read_file(share_folder(a, c) / "x.txt"), "x");
}

TEST_F(SyncEngine, AFolderThatCannotHoldAMarkerOnlyReceivesAndSaysSo) {
  Device a(token1, "laptop");
  a.add_root();
  write_file(a.root() / "x.txt", "x");
  a.sync();
  // The folder's files on read-only storage, without a marker.
  if (::mount("orvane-test", a.root().c_str(), "tmpfs", 0, "size=1m") != 0) {
    std::cout << "skipped: mounting is not permitted here\n";
    return;
  }
  write_file(a.root() / "x.txt", "x, edited on the read-only copy");
  ASSERT_EQ(::mount(nullptr, a.root().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const size_t versions = versions_of(a.id());
  a.sync();
  a.sync();
  EXPECT_EQ(a.status().state, "error");
  EXPECT_EQ(a.status().error, receive_only_message({a.root().string()}));
  // Said once on the page, not at every scan.
  const auto announced = std::count_if(a.app.events.begin(), a.app.events.end(), [](auto& e) {
    return e.first == "sync:error" && e.second["message"].template get<std::string>().find(
                                          "yeniden birleştiriliyor") != std::string::npos;
  });
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(versions_of(a.id()), versions);
  EXPECT_FALSE(node(a.id(), "Docs/x.txt")["isDeleted"].get<bool>());
  ::umount2(a.root().c_str(), MNT_DETACH);
}

// A scan of the first account that ends after the second was chosen leaves the second nothing:
// no folder held away, no status of its own, and the first account's engine ends there.
TEST_F(SyncEngine, AScanEndingAfterAnotherAccountWasChosenLeavesItNothing) {
  Device a(token1, "laptop");
  a.add_root("Docs");
  a.add_root("Photos");
  write_file(a.root("Docs") / "a.txt", "a");
  write_file(a.root("Photos") / "p.jpg", "p");
  a.sync();
  ASSERT_EQ(a.status().state, "idle") << a.status().error.value_or("");
  // The disk of Photos goes away, and a new file of Docs is to be sent.
  fs::rename(a.root("Photos"), a.tmp / "disk");
  write_file(a.root("Docs") / "b.txt", "b");
  // The second account is chosen while the scan sends its changes.
  std::optional<size_t> switched_at;
  a.app.on_emit = [&](const std::string& event, const Json& payload) {
    if (switched_at || event != kEventStatus || payload["state"] != "syncing") return;
    switched_at = a.app.events.size();
    select_account(*a.shared, std::string("second"));
  };

  EXPECT_EQ(a.sync(), Engine::Turn::End);
  ASSERT_TRUE(switched_at);
  std::lock_guard lock(a.shared->mutex);
  const Inner& next = a.shared->inner;
  EXPECT_EQ(next.account, "second");
  EXPECT_TRUE(next.holds.away_scan.empty());
  EXPECT_TRUE(next.holds.notes.empty());
  EXPECT_TRUE(next.held_back.empty());
  EXPECT_TRUE(next.conflicts.empty());
  EXPECT_EQ(next.status, Status{});
  for (size_t i = *switched_at; i < a.app.events.size(); ++i)
    EXPECT_NE(a.app.events[i].first, kEventStatus) << a.app.events[i].second.dump();
}

TEST_F(SyncEngine, ALinkedSubFolderWhoseDiskIsAwayDeletesNothingUntilItIsBack) {
  Device a(token1, "laptop");
  a.add_root();
  write_file(a.root() / "Photos/p.jpg", "p");
  write_file(a.root() / "a.txt", "a");
  a.sync();
  // The folder moves to a disk of its own and is linked back.
  fs::rename(a.root() / "Photos", a.tmp / "disk");
  fs::create_directory_symlink(a.tmp / "disk", a.root() / "Photos");
  a.sync();
  fs::rename(a.tmp / "disk", a.tmp / "unplugged");
  a.sync();
  EXPECT_FALSE(node(a.id(), "Docs/Photos/p.jpg")["isDeleted"].get<bool>());
  EXPECT_NE(a.status().error.value_or("").find("Klasöre ulaşılamıyor"), std::string::npos)
      << a.status().error.value_or("");
  fs::rename(a.tmp / "unplugged", a.tmp / "disk");
  a.sync();
  EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
  fs::remove(a.tmp / "disk/p.jpg");
  a.sync();
  EXPECT_TRUE(node(a.id(), "Docs/Photos/p.jpg")["isDeleted"].get<bool>());
}

TEST_F(SyncEngine, ChangesForAnAwayShareFolderWaitForItsReturn) {
  Device a(token1, "owner-pc"), c(token2, "friend-pc");
  a.add_root();
  share_docs(a, c, "rw");
  write_file(a.root() / "n.txt", "v1");
  write_file(a.root() / "gone.txt", "deleted while away");
  a.sync();
  c.sync();
  c.sync();
  const fs::path folder = share_folder(a, c);
  ASSERT_EQ(read_file(folder / "n.txt"), "v1");
  fs::rename(folder, c.tmp / "away");
  fs::create_directories(folder);
  write_file(a.root() / "n.txt", "v2");
  fs::remove(a.root() / "gone.txt");
  a.sync();
  const int64_t before = c.shared->inner.cfg.last_seq;
  // The feed position of the first change held for the folder.
  int64_t first_held = INT64_MAX;
  const Json feed = service.state()["feed"];
  for (const auto& entry : feed)
    if (entry["deviceId"] == a.id() && entry["seq"].get<int64_t>() > before)
      first_held = std::min(first_held, entry["seq"].get<int64_t>());
  c.sync();
  c.sync();
  EXPECT_TRUE(fs::is_empty(folder));
  // The feed moves on; the folder keeps its own place in it, before its first missed change.
  EXPECT_GE(load_cfg(c.shared->inner.dir).last_seq, first_held);
  {
    auto index = std::move(std::get<std::unique_ptr<Index>>(db(c.shared->inner.dir)));
    const auto behind = index->places_behind();
    ASSERT_EQ(behind.size(), 1u);
    EXPECT_EQ(behind[0].first, folder.string());
    EXPECT_LT(behind[0].second, first_held);
  }
  EXPECT_FALSE(node(a.id(), "Docs/n.txt")["isDeleted"].get<bool>());
  EXPECT_EQ(c.status().error, away_message({folder.string()}));

  fs::remove(folder);
  fs::rename(c.tmp / "away", folder);
  c.sync();
  EXPECT_EQ(c.status().state, "idle") << c.status().error.value_or("");
  EXPECT_EQ(read_file(folder / "n.txt"), "v2");
  EXPECT_FALSE(fs::exists(folder / "gone.txt"));
  EXPECT_GT(c.shared->inner.cfg.last_seq, before);
  auto index = std::move(std::get<std::unique_ptr<Index>>(db(c.shared->inner.dir)));
  EXPECT_TRUE(index->places_behind().empty());
}

TEST_F(SyncEngine, AFileDeletedHereStaysDeletedWhenTheFeedIsReadAgain) {
  struct Case {
    const char* what;
    // Makes a version of n.txt that this device did not write, and brings it here.
    std::function<void(Device& a, Device& c)> other_version;
  };
  const Case cases[] = {
      {"a friend's edit through the share",
       [&](Device& a, Device& c) {
         write_file(share_folder(a, c) / "n.txt", "friend's v2");
         c.sync();
         a.sync();
       }},
      {"a revert on the service",
       [&](Device& a, Device&) {
         write_file(a.root() / "n.txt", "v2");
         a.sync();
         Json n = node(a.id(), "Docs/n.txt");
         auto [status, versions] = service.call(
             "GET", "/api/sync/nodes/" + n["id"].dump() + "/versions", nullptr, token1);
         ASSERT_EQ(status, 200);
         auto [reverted, answer] =
             service.call("POST", "/api/sync/nodes/" + n["id"].dump() + "/revert",
                          Json{{"versionId", versions[0]["id"]}}, token1);
         ASSERT_EQ(reverted, 200) << answer.dump();
         a.sync();
       }},
  };
  // With the deletion row kept, and with it pruned once the feed moved past it.
  for (const auto& [k, margin] : {std::pair{cases[0], int64_t{5000}},
                                  {cases[1], int64_t{5000}},
                                  {cases[0], int64_t{0}},
                                  {cases[1], int64_t{0}}}) {
    SCOPED_TRACE(std::string(k.what) + ", margin " + std::to_string(margin));
    EngineOptions options;
    options.deletion_margin = margin;
    Device a(token1, "owner-pc", options), c(token2, "friend-pc");
    a.add_root();
    share_docs(a, c, "rw");
    write_file(a.root() / "n.txt", "v1");
    write_file(a.root() / "keep.txt", "keep");
    a.sync();
    c.sync();
    c.sync();
    k.other_version(a, c);
    ASSERT_TRUE(fs::exists(a.root() / "n.txt"));
    fs::remove(a.root() / "n.txt");
    a.sync();
    ASSERT_TRUE(node(a.id(), "Docs/n.txt")["isDeleted"].get<bool>());
    write_file(a.root() / "later.txt", "the feed moves on");
    a.sync();
    {
      auto index = std::move(std::get<std::unique_ptr<Index>>(db(a.shared->inner.dir)));
      EXPECT_EQ(index->entry(a.id(), "Docs/n.txt").has_value(), margin > 0);
    }
    // A listing read before the deletion offers the last version: it is not brought back,
    // whether or not the index still remembers the deletion.
    {
      const Json deleted = node(a.id(), "Docs/n.txt");
      std::string hash;
      const Json state = service.state();  // the loop reads into it: it must outlive the loop
      for (const auto& v : state["versions"])
        if (v["id"] == deleted["headVersionId"]) hash = v["hash"].get<std::string>();
      try {
        download_version(a.app, *a.shared, a.id(), "Docs/n.txt",
                         deleted["headVersionId"].get<int64_t>(), hash);
        ADD_FAILURE() << "a deleted file was brought back";
      } catch (const CommandError& e) {
        EXPECT_NE(std::string(e.what()).find("silinmiş, eski sürüm geri getirilmedi"),
                  std::string::npos)
            << e.what();
      }
      EXPECT_FALSE(fs::exists(a.root() / "n.txt"));
    }
    {
      std::lock_guard lock(a.shared->mutex);
      rewind_feed(a.shared->inner);
    }
    a.sync();
    EXPECT_FALSE(fs::exists(a.root() / "n.txt"));
    EXPECT_TRUE(node(a.id(), "Docs/n.txt")["isDeleted"].get<bool>());
    // Made again later, it arrives as any new file does.
    write_file(share_folder(a, c) / "n.txt", "made again");
    c.sync();
    a.sync();
    EXPECT_EQ(read_file(a.root() / "n.txt"), "made again");
  }
}

TEST_F(SyncEngine, UnreadableFilesAndMissingRootsAreNotDeletions) {
  Device a(token1, "laptop"), c(token2, "friend");
  a.add_root();
  share_docs(a, c, "rw");
  write_file(a.root() / "loop/a.txt", "kept");
  write_file(a.root() / "b.txt", "kept too");
  a.sync();
  c.sync();
  c.sync();
  ASSERT_TRUE(fs::exists(share_folder(a, c) / "b.txt"));

  // A folder that cannot be looked into (here a symbolic-link loop, ELOOP) is not a deletion.
  fs::remove_all(a.root() / "loop");
  fs::create_directory_symlink("loop", a.root() / "loop");
  a.sync();
  EXPECT_FALSE(node(a.id(), "Docs/loop/a.txt")["isDeleted"].get<bool>());

  // The whole root vanishes (an unmounted disk): nothing is deleted and it is not re-created.
  fs::remove_all(a.root());
  a.sync();
  EXPECT_FALSE(node(a.id(), "Docs/b.txt")["isDeleted"].get<bool>());
  EXPECT_FALSE(fs::exists(a.root()));

  // Changes made elsewhere are not placed into the missing root either.
  write_file(share_folder(a, c) / "c.txt", "from friend");
  c.sync();
  a.sync();
  EXPECT_FALSE(fs::exists(a.root()));

  // The friend's synchronised share folder is removed: it stays removed and deletes nothing.
  fs::remove_all(share_folder(a, c));
  c.sync();
  c.sync();
  EXPECT_FALSE(fs::exists(share_folder(a, c)));
  EXPECT_FALSE(node(a.id(), "Docs/b.txt")["isDeleted"].get<bool>());
  EXPECT_FALSE(node(a.id(), "Docs/c.txt")["isDeleted"].get<bool>());
}

TEST_F(SyncEngine, AFileReplacedByOneOfTheSameSizeAndTimeIsSent) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const std::string& bytes)> replace;
  };
  // Each keeps the file's size and modification time.
  const Case cases[] = {
      {"a copy that kept its time moved over it",
       [](const fs::path& file, const std::string& bytes) {
         const fs::path copy = file.parent_path() / ".copy";
         write_file(copy, bytes);
         fs::last_write_time(copy, fs::last_write_time(file));
         fs::rename(copy, file);
       }},
      {"rewritten in place with its time put back",
       [](const fs::path& file, const std::string& bytes) {
         const auto time = fs::last_write_time(file);
         write_file(file, bytes);
         fs::last_write_time(file, time);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Device a(token1, "laptop"), b(token1, "desktop");
    a.add_root();
    b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
    write_file(a.root() / "report.txt", "first version");
    a.sync();
    b.sync();
    k.replace(a.root() / "report.txt", "other content");
    a.sync();
    b.sync();
    EXPECT_EQ(read_file(b.tmp / "mirror" / a.slug() / "Docs/report.txt"), "other content");
    // Once sent, the file is known again and not read by later scans.
    const size_t versions = versions_of(a.id());
    a.sync();
    EXPECT_EQ(versions_of(a.id()), versions);
  }
}

TEST_F(SyncEngine, AFileThatBecomesAFolderAndAFolderThatBecomesAFileArrive) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&root)> before, after;
    std::vector<std::string> live, deleted;  // below Docs/
  };
  const Case cases[] = {
      {"a file becomes a folder",
       [](const fs::path& r) { write_file(r / "thing", "a file"); },
       [](const fs::path& r) {
         fs::remove(r / "thing");
         write_file(r / "thing/inner.txt", "inside the folder");
       },
       {"thing/inner.txt"},
       {"thing"}},
      {"a folder becomes a file",
       [](const fs::path& r) { write_file(r / "thing/inner.txt", "inside the folder"); },
       [](const fs::path& r) {
         fs::remove_all(r / "thing");
         write_file(r / "thing", "a file");
       },
       {"thing"},
       {"thing/inner.txt"}},
      {"a folder becomes a file holding its content",
       [](const fs::path& r) { write_file(r / "thing/inner.txt", "moved up"); },
       [](const fs::path& r) {
         fs::rename(r / "thing/inner.txt", r / "thing.tmp");
         fs::remove(r / "thing");
         fs::rename(r / "thing.tmp", r / "thing");
       },
       {"thing"},
       {"thing/inner.txt"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Device a(token1, "laptop"), b(token1, "desktop");
    a.add_root();
    b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
    k.before(a.root());
    a.sync();
    b.sync();
    k.after(a.root());
    a.sync();
    EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
    b.sync();
    EXPECT_EQ(b.status().state, "idle") << b.status().error.value_or("");
    const fs::path mirror = b.tmp / "mirror" / a.slug() / "Docs";
    for (const auto& path : k.live) {
      EXPECT_FALSE(node(a.id(), "Docs/" + path)["isDeleted"].get<bool>()) << path;
      EXPECT_EQ(read_file(mirror / path), read_file(a.root() / path)) << path;
    }
    for (const auto& path : k.deleted)
      EXPECT_TRUE(node(a.id(), "Docs/" + path)["isDeleted"].get<bool>()) << path;
  }
}

TEST_F(SyncEngine, MovesAreMatchedWithinOneNamespace) {
  Device a(token1, "laptop"), c(token2, "friend");
  c.add_root("Own");
  share_docs(a, c, "rw");
  a.add_root();
  a.sync();
  write_file(c.root("Own") / "photo.jpg", "same bytes");
  write_file(c.root("Own") / "stays.txt", "keeps the root from looking unmounted");
  c.sync();
  c.sync();
  // The file leaves the friend's own tree and a copy appears in the share: a deletion in one
  // tree and a new file in the other, never a move across trees.
  fs::rename(c.root("Own") / "photo.jpg", share_folder(a, c) / "photo.jpg");
  c.sync();
  EXPECT_EQ(c.status().state, "idle") << c.status().error.value_or("");
  EXPECT_TRUE(node(c.id(), "Own/photo.jpg")["isDeleted"].get<bool>());
  EXPECT_FALSE(node(a.id(), "Docs/photo.jpg")["isDeleted"].get<bool>());
  a.sync();
  EXPECT_EQ(read_file(a.root() / "photo.jpg"), "same bytes");
}

TEST_F(SyncEngine, AnEditDuringTheUploadIsSentByTheNextTurn) {
  Device a(token1, "laptop"), b(token1, "desktop");
  a.add_root();
  b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
  // Content no other test uploads: the service lacks its block, so an upload happens.
  write_file(a.root() / "draft.txt", "first " + token1);
  bool edited = false, uploading = false;
  a.app.on_emit = [&](const std::string& event, const Json& status) {
    if (event != "sync:status") return;
    if (!status["transferring"].is_null()) uploading = true;
    // After the uploads and before the commit is answered, the user saves again.
    if (uploading && status["transferring"].is_null() && !edited) {
      edited = true;
      write_file(a.root() / "draft.txt", "second, longer");
    }
  };
  a.sync();
  ASSERT_TRUE(edited);
  a.app.on_emit = nullptr;
  a.sync();
  b.sync();
  EXPECT_EQ(read_file(b.tmp / "mirror" / a.slug() / "Docs/draft.txt"), "second, longer");
}

TEST_F(SyncEngine, EarlierCommitSlicesStayAppliedWhenALaterOneFails) {
  Device a(token1, "laptop");
  Device other(token2,
               "not-shared");  // registered later: a larger id, so committed after a's own tree
  a.add_root();
  // A two-way mirror of a tree the service never shared: its commit is refused.
  a.shared->inner.cfg.share_mirrors.push_back(
      ShareMirrorCfg{1, user2, other.id(), other.slug(), "X", "dir", "rw", true});
  write_file(a.tmp / "mirror" / user2 / other.slug() / "X/f.txt", "refused");
  write_file(a.root() / "ok.txt", "accepted");
  a.sync();
  ASSERT_EQ(a.events("sync:error"), 1u);
  EXPECT_EQ(a.app.events.at(0).first, "sync:status");
  bool refused = false;
  for (auto& [name, payload] : a.app.events)
    if (name == "sync:error")
      refused =
          payload["message"] == "Tarama/yükleme: X/f.txt gönderilemedi: Bu ağaca yazma izni yok";
  EXPECT_TRUE(refused);
  auto row = a.row(a.id(), "Docs/ok.txt");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->version_id);
}

// Bytes this process has read so far (files and sockets).
long long bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

TEST_F(SyncEngine, ARefusedFileIsHeldBackAndTheRestIsCommitted) {
  const std::string big = random_bytes(12 * 1024 * 1024 + 5, 43);
  struct Case {
    const char* what;
    std::function<Json(Device&)> refusal;
  };
  const Case cases[] = {
      {"its commit",
       [](Device& a) {
         return Json{{"deviceId", a.id()}, {"path", "Docs/big.bin"}};
       }},
      {"the check of its blocks",
       [&](Device&) {
         return Json{{"hash", sha256_hex(big.substr(4 * 1024 * 1024, 4 * 1024 * 1024))}};
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EngineOptions options;
    options.commit_slice = 7;  // the refusal sits in one of several slices
    Device a(token1, k.what, options);
    a.add_root();
    for (int i = 0; i < 20; ++i)
      write_file(a.root() / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
    write_file(a.root() / "big.bin", big);
    Json refusal = k.refusal(a);
    refusal["status"] = 500;
    refusal["message"] = "Dosya çok büyük";
    auto [status, answer] = service.call("POST", "/__control/sync/refuse", refusal);
    ASSERT_EQ(status, 200) << answer.dump();

    a.sync();
    for (int i = 0; i < 20; ++i)
      EXPECT_TRUE(a.committed("Docs/f" + std::to_string(i) + ".txt")) << i;
    EXPECT_FALSE(a.row(a.id(), "Docs/big.bin"));
    EXPECT_EQ(a.status().state, "error");
    EXPECT_EQ(a.status().error, "Tarama/yükleme: Docs/big.bin gönderilemedi: Dosya çok büyük");
    // A pull that goes well does not report all well while the file is held back.
    a.clock->now += std::chrono::seconds(61);
    a.engine->turn();
    EXPECT_EQ(a.status().state, "error");
    EXPECT_EQ(a.status().error, "Docs/big.bin gönderilemedi: Dosya çok büyük");

    // The next scan offers it again without reading it, nor any file it sent.
    const long long before = bytes_read();
    a.sync();
    EXPECT_LT(bytes_read() - before, static_cast<long long>(big.size() / 4));
    EXPECT_EQ(a.status().error, "Tarama/yükleme: Docs/big.bin gönderilemedi: Dosya çok büyük");
    // Changed, it is read again.
    write_file(a.root() / "big.bin", big + "!");
    const long long again = bytes_read();
    a.sync();
    EXPECT_GT(bytes_read() - again, static_cast<long long>(big.size()));
  }
}

TEST_F(SyncEngine, RefusalsAreCountedPerFileAndWhatTheServiceTakesIsCommitted) {
  Device a(token1, "laptop");
  a.add_root();
  auto name = [](const char* prefix, int i) { return std::string(prefix) + std::to_string(i); };
  for (int i = 0; i < 8; ++i) write_file(a.root() / name("a", i), "refused " + name("a", i));
  for (int i = 10; i < 30; ++i) write_file(a.root() / name("b", i), "taken " + name("b", i));
  a.sync();
  // Every file deleted; the service refuses the deletions of the eight listed first.
  for (auto& entry : fs::directory_iterator(a.root()))
    if (entry.path().filename() != kRootMarker) fs::remove(entry.path());
  for (int i = 0; i < 8; ++i) {
    auto [status, answer] = service.call("POST", "/__control/sync/refuse",
                                         Json{{"deviceId", a.id()},
                                              {"path", "Docs/" + name("a", i)},
                                              {"status", 500},
                                              {"message", "Silme reddedildi"}});
    ASSERT_EQ(status, 200) << answer.dump();
  }
  a.sync();
  for (int i = 10; i < 30; ++i)
    EXPECT_TRUE(node(a.id(), "Docs/" + name("b", i))["isDeleted"].get<bool>()) << i;
  for (int i = 0; i < 8; ++i)
    EXPECT_FALSE(node(a.id(), "Docs/" + name("a", i))["isDeleted"].get<bool>()) << i;
  EXPECT_EQ(a.status().state, "error");
  EXPECT_EQ(a.status().error,
            "Tarama/yükleme: Docs/a0 gönderilemedi: Silme reddedildi (ve 7 dosya daha)");
}

TEST_F(SyncEngine, AFileChangingDuringItsUploadIsLeftForLaterAndTheRestIsCommitted) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> touch;  // done to the file as its upload starts
    bool sent_later;
  };
  const Case cases[] = {
      {"edited", [](const fs::path& f) { write_file(f, "saved again"); }, true},
      {"removed", [](const fs::path& f) { fs::remove(f); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device a(token1, c.name);
    a.add_root();
    // Content no other test uploads, so both files have blocks to send.
    write_file(a.root() / "busy.txt", std::string("busy ") + c.name + token1);
    write_file(a.root() / "calm.txt", std::string("calm ") + c.name + token1);
    bool touched = false;
    a.app.on_emit = [&](const std::string& event, const Json& status) {
      if (event != "sync:status" || touched || !status["transferring"].is_object()) return;
      if (status["transferring"]["name"] != "busy.txt") return;
      touched = true;
      c.touch(a.root() / "busy.txt");
    };
    a.sync();
    ASSERT_TRUE(touched);
    a.app.on_emit = nullptr;
    EXPECT_TRUE(a.committed("Docs/calm.txt"));
    EXPECT_FALSE(a.row(a.id(), "Docs/busy.txt"));
    // Still shown after the pull that followed in the same turn.
    EXPECT_EQ(a.status().state, "error");
    EXPECT_NE(a.status().error.value_or("").find("busy.txt"), std::string::npos);
    EXPECT_EQ(a.events("sync:error"), 1u);

    // Tried again once quiet, without waiting for a full scan.
    a.clock->now += std::chrono::seconds(3);
    a.engine->turn();
    EXPECT_EQ(a.committed("Docs/busy.txt"), c.sent_later);
    if (c.sent_later) EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
  }
}

TEST_F(SyncEngine, TheWatcherFollowsRenamedReplacedAndLinkedFolders) {
  struct Case {
    const char* name;
    // Makes the root before the engine starts; false when this machine cannot.
    std::function<bool(Device&)> make;
    // What the user does once the engine watches; answers the folder below the root to write in.
    std::function<std::string(Device&)> change;
  };
  const auto mount_tmpfs = [](const fs::path& at) {
    return ::mount("orvane-test", at.c_str(), "tmpfs", 0, "size=1m") == 0;
  };
  const Case cases[] = {
      {"a renamed folder",
       [](Device& d) {
         d.add_root();
         fs::create_directories(d.root() / "old");
         return true;
       },
       [](Device& d) {
         fs::rename(d.root() / "old", d.root() / "new");
         return std::string("new/");
       }},
      {"a root that is a link to its folder",
       [](Device& d) {
         fs::create_directories(d.tmp / "real");
         fs::create_directories(d.root().parent_path());
         fs::create_directory_symlink(d.tmp / "real", d.root());
         d.shared->inner.cfg.roots.push_back(RootCfg{d.root().string(), "Docs", "dir", "rw", true});
         return true;
       },
       [](Device&) { return std::string(); }},
      {"a root removed and made again",
       [](Device& d) {
         d.add_root();
         return true;
       },
       [](Device& d) {
         fs::remove_all(d.root());
         fs::create_directories(d.root());
         return std::string();
       }},
      {"a root unmounted and mounted again",
       [&](Device& d) {
         d.add_root();
         return mount_tmpfs(d.root());
       },
       [&](Device& d) {
         ::umount(d.root().c_str());
         d.turn_until([] { return true; });
         EXPECT_TRUE(mount_tmpfs(d.root()));
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device a(token1, c.name);
    if (!c.make(a)) {
      std::cout << "skipped: " << c.name << " (not permitted here)\n";
      continue;
    }
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{a.root()};
    a.watch_files();
    a.sync();
    const std::string folder = c.change(a);
    // Two files one after the other: the second is seen only through the watch itself, after
    // any rescan that the change caused.
    for (const char* name : {"first.txt", "second.txt"}) {
      write_file(a.root() / folder / name, name);
      EXPECT_TRUE(a.turn_until([&] { return a.committed("Docs/" + folder + name); })) << name;
    }
  }
}

TEST_F(SyncEngine, LocalNamesMapOneToOne) {
  Device a(token1, "laptop"), b(token1, "desktop");
  a.add_root();
  b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
  // Left out, each warned about once, with its bytes shown so the two "caf?" names differ.
  const std::pair<std::string, std::string> left_out[] = {
      {"caf\xe9.txt", "caf\\xe9.txt"}, {"caf\xe8.txt", "caf\\xe8.txt"},
      {"bad\xff", "bad\\xff"},  // a folder: nothing below it is looked at
      {"x\\y.txt", "x\\\\y.txt"},      {"tab\there.txt", "tab\\x09here.txt"},
  };
  for (const auto& [name, shown] : left_out)
    write_file(name == "bad\xff" ? a.root() / name / "inner.txt" : a.root() / name,
               "left out " + name);
  write_file(a.root() / "x/y.txt", "the real x/y.txt");
  const std::string long_name = std::string(250, 'n') + ".txt";  // no room for a suffix
  write_file(a.root() / long_name, "a long name");
  a.sync();
  a.sync();
  // Shown in the status, after the pull too.
  EXPECT_EQ(a.status().state, "error");
  const std::string shown = a.status().error.value_or("");
  EXPECT_EQ(shown.rfind("Adı UTF-8 olmadığı, \\ ya da denetim karakteri içerdiği için "
                        "eşitlenmeyenler: " +
                            (a.root() / "bad\\xff").string() + ", ",
                        0),
            0u)
      << shown;
  EXPECT_NE(shown.find("(ve 2 öğe daha)"), std::string::npos) << shown;
  EXPECT_EQ(a.events("sync:error"), 1u);  // said when the names were new
  EXPECT_EQ(versions_of(a.id()), 2u);
  std::vector<std::string> warned;
  for (const auto& w : a.warnings)
    if (w.find("eşitlenmedi") != std::string::npos) warned.push_back(w);
  ASSERT_EQ(warned.size(), std::size(left_out));
  for (const auto& [name, shown] : left_out)
    EXPECT_EQ(std::count(warned.begin(), warned.end(),
                         "sync: adı UTF-8 olmadığı, \\ ya da denetim karakteri içerdiği için "
                         "eşitlenmedi: " +
                             (a.root() / shown).string()),
              1)
        << shown;

  b.sync();
  const fs::path mirror = b.tmp / "mirror" / a.slug() / "Docs";
  EXPECT_EQ(read_file(mirror / "x/y.txt"), "the real x/y.txt");
  EXPECT_EQ(read_file(mirror / long_name), "a long name");
  EXPECT_EQ(b.status().state, "idle") << b.status().error.value_or("");
}

TEST_F(SyncEngine, PipesNeverStallTheEngine) {
  Device a(token1, "laptop"), b(token1, "desktop");
  a.add_root();
  b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
  // Nothing ever writes into these pipes: opening one to read would wait forever.
  const fs::path file_root = a.tmp / "roots/notes.txt";
  ASSERT_EQ(::mkfifo(file_root.c_str(), 0600), 0);
  a.shared->inner.cfg.roots.push_back(RootCfg{file_root.string(), "notes.txt", "file", "rw", true});
  ASSERT_EQ(::mkfifo((a.root() / ".trevixignore").c_str(), 0600), 0);
  write_file(a.root() / "x.txt", "x");
  write_file(a.root() / "y.txt", "y");
  a.sync();
  EXPECT_EQ(a.status().state, "idle") << a.status().error.value_or("");
  EXPECT_TRUE(a.committed("Docs/y.txt"));
  EXPECT_FALSE(a.row(a.id(), "notes.txt"));

  // A pipe where a pulled file belongs is left alone; the pull goes on.
  const fs::path mirror = b.tmp / "mirror" / a.slug() / "Docs";
  fs::create_directories(mirror);
  ASSERT_EQ(::mkfifo((mirror / "x.txt").c_str(), 0600), 0);
  b.sync();
  EXPECT_EQ(b.status().state, "idle") << b.status().error.value_or("");
  EXPECT_EQ(read_file(mirror / "y.txt"), "y");
  EXPECT_TRUE(fs::is_fifo(mirror / "x.txt"));
}

// The live files of `device`'s tree at the service.
std::set<std::string> live_files(const Json& state, int64_t device) {
  std::set<std::string> out;
  for (const auto& n : state["nodes"])
    if (n["deviceId"] == device && !n["isDeleted"].get<bool>() && n["kind"] != "dir")
      out.insert(n["path"].get<std::string>());
  return out;
}

// Sets HOME for the length of a scope.
class HomeFolder {
 public:
  HomeFolder() {
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  ~HomeFolder() {
    if (saved_)
      ::setenv("HOME", saved_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  void use(const fs::path& home) { ::setenv("HOME", home.c_str(), 1); }

 private:
  std::optional<std::string> saved_;
};

TEST_F(SyncEngine, TwoComputersSyncingTheirHomeFoldersIntoEachOthersMirrorCopyEachFileOnce) {
  HomeFolder home;
  Device a(token1, "laptop"), b(token1, "desktop");
  // Each syncs its home folder and mirrors the other into the default ~/TrevixSync; the program's
  // data folder lies in the home folder too.
  for (auto [d, other] : {std::pair{&a, &b}, {&b, &a}}) {
    const fs::path folder = d->tmp / "home";
    fs::create_directories(folder);
    Inner& in = d->shared->inner;
    in.dir = folder / ".local/share/orvane-desk/sync/accounts/u";
    in.cfg.mirror_root.reset();
    in.cfg.roots.push_back(RootCfg{folder.string(), "Ev", "dir", "rw", true});
    in.cfg.mirrors.push_back(MirrorCfg{other->id(), "", true});
  }
  write_file(a.tmp / "home/notes.txt", "a's notes");
  write_file(b.tmp / "home/todo.txt", "b's list");
  for (int round = 0; round < 4; ++round)
    for (Device* d : {&a, &b}) {
      home.use(d->tmp / "home");
      d->sync();
      EXPECT_EQ(d->status().state, "idle") << d->status().error.value_or("");
    }
  const Json state = service.state();
  EXPECT_EQ(live_files(state, a.id()), std::set<std::string>{"Ev/notes.txt"});
  EXPECT_EQ(live_files(state, b.id()), std::set<std::string>{"Ev/todo.txt"});
  EXPECT_EQ(contents_of(a.tmp / "home/TrevixSync"),
            (std::map<std::string, std::string>{{b.slug() + "/Ev/todo.txt", "b's list"}}));
  EXPECT_EQ(contents_of(b.tmp / "home/TrevixSync"),
            (std::map<std::string, std::string>{{a.slug() + "/Ev/notes.txt", "a's notes"}}));

  // A root in the mirror folder, as a list from an earlier version may hold, sends nothing and
  // says so.
  const fs::path mirrored = a.tmp / "home/TrevixSync" / b.slug();
  a.shared->inner.cfg.roots.push_back(RootCfg{mirrored.string(), "Kopya", "dir", "rw", true});
  home.use(a.tmp / "home");
  a.sync();
  EXPECT_EQ(live_files(service.state(), a.id()), std::set<std::string>{"Ev/notes.txt"});
  EXPECT_NE(a.status().error.value_or("").find(mirrored.string() + " ayna klasörünün"),
            std::string::npos)
      << a.status().error.value_or("");
}

TEST_F(SyncEngine, ALostOrDamagedIndexIsRebuiltLosingNothingAndSaysSo) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "deleted");
    Device a(token1, "laptop"), b(token1, "desktop");
    a.add_root();
    b.shared->inner.cfg.mirrors.push_back(MirrorCfg{a.id(), "", true});
    write_file(a.root() / "a.txt", "one");
    write_file(a.root() / "gone.txt", "bye");
    write_file(a.root() / "keep.txt", "same");
    a.sync();
    b.sync();
    const fs::path mirror = b.tmp / "mirror" / a.slug() / "Docs";
    ASSERT_EQ(read_file(mirror / "gone.txt"), "bye");
    auto lose_index = [&](Device& d) {
      const fs::path dir = d.shared->inner.dir;
      for (const char* name : {"index.db", "index.db-wal", "index.db-shm"}) fs::remove(dir / name);
      if (damaged) write_file(dir / "index.db", std::string(8192, 'x'));
    };
    // The mirror's index goes while its source edits, deletes and adds; then the source's own.
    lose_index(b);
    write_file(a.root() / "a.txt", "two");
    fs::remove(a.root() / "gone.txt");
    write_file(a.root() / "new.txt", "new");
    a.sync();
    lose_index(a);
    const size_t versions = versions_of(a.id());
    a.sync();
    b.sync();
    EXPECT_EQ(versions_of(a.id()), versions);  // nothing sent again
    const std::map<std::string, std::string> now{
        {"a.txt", "two"}, {"keep.txt", "same"}, {"new.txt", "new"}};
    EXPECT_EQ(contents_of(mirror), now);
    for (const auto& [name, content] : now) EXPECT_EQ(read_file(a.root() / name), content);
    EXPECT_FALSE(fs::exists(a.root() / "gone.txt"));
    for (Device* d : {&a, &b}) {
      const std::string shown = d->status().error.value_or("");
      EXPECT_EQ(shown.rfind("Bu bilgisayardaki yerel eşitleme kaydı (index.db)", 0), 0u) << shown;
      EXPECT_NE(shown.find(damaged ? "kenara alındı" : "kayıp"), std::string::npos) << shown;
      bool kept_aside = false;
      for (const auto& entry : fs::directory_iterator(d->shared->inner.dir))
        kept_aside = kept_aside || entry.path().filename().string().rfind("index-damaged-", 0) == 0;
      EXPECT_EQ(kept_aside, damaged);
    }
    // The new index works, and once the feed was read again the status is plain.
    write_file(a.root() / "keep.txt", "changed");
    a.sync();
    b.sync();
    EXPECT_EQ(read_file(mirror / "keep.txt"), "changed");
    for (Device* d : {&a, &b}) {
      EXPECT_EQ(d->status().state, "idle") << d->status().error.value_or("");
    }
  }
}

TEST(SyncEngineLifecycle, AStartedEngineEndsTheEarlierOne) {
  orvane::testing::FakeApp app;
  auto shared = std::make_shared<SyncShared>();
  shared->inner.running = true;
  shared->inner.engine_generation = 1;
  EngineOptions options;
  options.watch = false;
  Engine first(app, shared, options, 1);
  shared->inner.engine_generation = 2;  // what start_engine does for the next one
  Engine second(app, shared, options, 2);
  EXPECT_EQ(first.turn(), Engine::Turn::End);
  EXPECT_EQ(second.turn(), Engine::Turn::Active);
  stop_engine(*shared);
  EXPECT_EQ(second.turn(), Engine::Turn::End);
}

TEST(SyncEngineLoop, RunsOnTheRuntimeUntilStopped) {
  HookApp app;
  std::mutex mutex;
  std::condition_variable cv;
  int statuses = 0;
  app.on_emit = [&](const std::string& event, const Json&) {
    std::lock_guard lock(mutex);
    if (event == "sync:status") ++statuses;
    cv.notify_all();
  };
  Runtime runtime(2, 2);  // before the state, whose engine timer belongs to it
  auto shared = std::make_shared<SyncShared>();
  shared->inner.api = "http://127.0.0.1:1";  // the heartbeat fails: one status per heartbeat
  EngineOptions options;
  options.watch = false;
  options.heartbeat = std::chrono::milliseconds(0);
  options.idle_wait = std::chrono::milliseconds(10);
  start_engine(app, runtime, shared, options);
  start_engine(app, runtime, shared, options);  // replaces the first; never two at once
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return statuses >= 3; }));
  }
  EXPECT_EQ(shared->inner.engine_generation, 2u);
  EXPECT_EQ(shared->inner.status.state, "offline");
  stop_engine(*shared);
  runtime.stop();
}

TEST(SyncEngineLoop, QuietPeriodAndPause) {
  orvane::testing::FakeApp app;
  auto shared = std::make_shared<SyncShared>();
  auto clock = std::make_shared<FakeClock>();
  shared->inner.running = true;
  EngineOptions options;
  options.watch = false;
  options.clock = clock;
  Engine engine(app, shared, options, 0);
  engine.turn();  // first turn: the full scan (nothing registered, so nothing to do)
  engine.report({"/a/b.txt"});
  engine.turn();
  clock->now += std::chrono::milliseconds(2900);
  engine.turn();
  EXPECT_EQ(shared->inner.dirty.count("/a/b.txt"), 1u);  // 2.9 s old: not settled yet
  clock->now += std::chrono::milliseconds(100);
  engine.turn();
  EXPECT_EQ(shared->inner.dirty.count("/a/b.txt"), 0u);

  shared->inner.cfg.paused = true;
  engine.report({"/a/c.txt"});
  clock->now += std::chrono::seconds(10);
  EXPECT_EQ(engine.turn(), Engine::Turn::Paused);
  EXPECT_EQ(shared->inner.status.state, "paused");
  EXPECT_EQ(shared->inner.dirty.count("/a/c.txt"), 1u);  // kept for after the pause
}

}  // namespace
}  // namespace orvane::sync
