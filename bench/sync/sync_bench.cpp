// The sync engine's costly steps, timed one at a time:
//   orvane_sync_bench hash FILE                 hash_file over FILE
//   orvane_sync_bench index ROOT DATA           writes an index row for every file below ROOT
//                                               and the root's identity marker
//   orvane_sync_bench scan ROOT DATA            a full scan over an indexed, unchanged tree
//   orvane_sync_bench sync ROOT DATA URL TOKEN  registers a device and runs the first full sync
//   orvane_sync_bench checkout ROOT DATA URL TOKEN
//                                               ROOT is a git repository: after the first sync
//                                               its marker is committed, a branch edits every
//                                               file and is synced and committed, and the
//                                               checkout back to the first branch is synced;
//                                               counts the heads that are the checked-out bytes
// Each prints key=value pairs; bytes_read is what the process read from files meanwhile.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "core/app.h"
#include "sync/client.h"
#include "sync/engine.h"
#include "sync/hashing.h"
#include "sync/ignore.h"
#include "sync/index.h"
#include "sync/paths.h"
#include "sync/root_identity.h"

using namespace orvane;
using namespace orvane::sync;
namespace fs = std::filesystem;

namespace {

class QuietApp : public App {
 public:
  void emit(const std::string&, const Json&) override { ++events; }
  // The sync data live in the data folder, as in the program (never around the tree scanned).
  fs::path data_dir() const override { return data; }
  fs::path cache_dir() const override { return "."; }
  void show_main() override {}
  void exit(int) override {}
  void restart() override {}
  long events = 0;
  fs::path data;
};

long long read_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void configure(SyncShared& shared, const fs::path& root, const fs::path& data, int64_t device) {
  shared.inner.dir = data;
  shared.inner.cfg.device_id = device;
  shared.inner.cfg.device_key = "bench";
  shared.inner.cfg.roots = {RootCfg{root.string(), "Bench", "dir", "rw", true}};
  shared.inner.api = "http://127.0.0.1:1";  // nothing listens: any request would fail the scan
}

bool git(const fs::path& repo, const std::string& args) {
  const std::string command = "git -C '" + repo.string() +
                              "' -c user.name=bench -c user.email=bench@example.org " + args +
                              " >/dev/null";
  return std::system(command.c_str()) == 0;
}

int checkout_back(QuietApp& app, SyncShared& shared, const fs::path& root, SyncClient& client,
                  const std::string& url, int64_t device) {
  // The marker is committed as a repository made before git was told to ignore it holds it.
  if (!git(root, "add -A") || !git(root, std::string("add -f ") + kRootMarker) ||
      !git(root, "commit -qm marker") || !git(root, "checkout -qb two"))
    return 1;
  long files = 0;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = entry.path().lexically_relative(root).string();
    if (!entry.is_regular_file() || rel.rfind(".git", 0) == 0 || rel == kRootMarker) continue;
    std::ofstream(entry.path(), std::ios::app) << "edited on branch two\n";
    ++files;
  }
  if (scan_and_commit(app, shared, std::nullopt)) return 1;
  if (!git(root, "add -A") || !git(root, "commit -qm two") || !git(root, "checkout -q -"))
    return 1;
  auto start = std::chrono::steady_clock::now();
  auto error = scan_and_commit(app, shared, std::nullopt);
  const double seconds = since(start);
  auto state = client.get(url + "/__control/sync/state");
  if (!std::holds_alternative<HttpResponse>(state)) return 1;
  const Json s = Json::parse(std::get<HttpResponse>(state).body);
  std::map<int64_t, std::string> hash_of;
  for (const auto& v : s["versions"]) hash_of[v["id"].get<int64_t>()] = v["hash"];
  long checked_out = 0, reverted = 0;
  for (const auto& n : s["nodes"]) {
    if (n["deviceId"] != device || n["isDeleted"].get<bool>()) continue;
    const fs::path local = root / n["path"].get<std::string>().substr(sizeof "Bench");
    auto hashed = hash_file(local);
    if (!std::holds_alternative<FileHash>(hashed)) continue;
    const bool same = hash_of[n["headVersionId"].get<int64_t>()] == std::get<FileHash>(hashed).hash;
    (same ? checked_out : reverted) += 1;
  }
  std::cout << "files=" << files << " seconds=" << seconds
            << " heads_as_checked_out=" << checked_out << " heads_differing=" << reverted
            << " result=" << (error ? *error : "ok") << "\n";
  return error || reverted ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: orvane_sync_bench hash FILE | index ROOT DATA | scan ROOT DATA | sync "
                 "ROOT DATA URL TOKEN | checkout ROOT DATA URL TOKEN\n";
    return 2;
  }
  const std::string mode = argv[1];
  QuietApp app;
  if (mode == "hash") {
    auto start = std::chrono::steady_clock::now();
    auto result = hash_file(argv[2]);
    if (!std::holds_alternative<FileHash>(result)) return 1;
    std::cout << "seconds=" << since(start) << " hash=" << std::get<FileHash>(result).hash << "\n";
    return 0;
  }
  if (argc < 4) return 2;
  const fs::path root = argv[2], data = argv[3];
  app.data = data;
  if (mode == "index") {
    auto index = std::move(std::get<std::unique_ptr<Index>>(db(data)));
    RootCfg cfg{root.string(), "Bench", "dir", "rw", true};
    long files = 0;
    // One transaction would be faster, but the index writes row by row as the engine does.
    for (auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) != 0) return 1;
      IndexRow row{st.st_size, mtime_ms(entry.path()), "x", 1};
      row.inode = static_cast<int64_t>(st.st_ino);
      row.ctime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
      index->put(1, *to_rel(cfg, entry.path()), row);
      ++files;
    }
    // The folder's identity, as its first synchronisation establishes it.
    auto marker = write_fresh_marker(cfg.local_path);
    if (!marker) return 1;
    index->set_root_record(cfg.local_path, *marker);
    if (prove_root(*index, 1, cfg, {cfg}) != RootPresence::Present) return 1;
    std::cout << "files=" << files << "\n";
    return 0;
  }
  if (mode == "scan") {
    SyncShared shared;
    configure(shared, root, data, 1);
    long long before = read_bytes();
    auto start = std::chrono::steady_clock::now();
    auto error = scan_and_commit(app, shared, std::nullopt);
    std::cout << "seconds=" << since(start) << " bytes_read=" << read_bytes() - before
              << " requests=" << (error ? "some (" + *error + ")" : std::string("none")) << "\n";
    return error ? 1 : 0;
  }
  if ((mode == "sync" || mode == "checkout") && argc >= 6) {
    const std::string url = argv[4], token = argv[5];
    auto client = std::get<SyncClient>(SyncClient::build(token, SyncConfig{}));
    auto reg = client.post_json(url + "/api/sync/devices", Json{{"name", "bench"},
                                                                {"platform", "linux"},
                                                                {"replaceDeviceId", nullptr},
                                                                {"fingerprint", "bench"}});
    Json answer = Json::parse(std::get<HttpResponse>(reg).body);
    SyncShared shared;
    const int64_t device = answer["device"]["id"].get<int64_t>();
    configure(shared, root, data, device);
    shared.inner.cfg.device_key = answer["deviceKey"].get<std::string>();
    shared.inner.api = url;
    shared.inner.token = token;
    shared.inner.ignore = builtin_ignore();
    auto start = std::chrono::steady_clock::now();
    auto error = scan_and_commit(app, shared, std::nullopt);
    if (mode == "sync") {
      std::cout << "seconds=" << since(start) << " result=" << (error ? *error : "ok") << "\n";
      return error ? 1 : 0;
    }
    if (error) return 1;
    return checkout_back(app, shared, root, client, url, device);
  }
  return 2;
}
