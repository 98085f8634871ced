// The sync engine's costly steps, timed one at a time:
//   orvane_sync_bench hash FILE                 hash_file over FILE
//   orvane_sync_bench index ROOT DATA           writes an index row for every file below ROOT
//                                               and the root's identity marker
//   orvane_sync_bench scan ROOT DATA            a full scan over an indexed, unchanged tree
//   orvane_sync_bench sync ROOT DATA URL TOKEN  registers a device and runs the first full sync
// Each prints key=value pairs; bytes_read is what the process read from files meanwhile.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "core/app.h"
#include "sync/client.h"
#include "sync/engine.h"
#include "sync/hashing.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: orvane_sync_bench hash FILE | index ROOT DATA | scan ROOT DATA | sync "
                 "ROOT DATA URL TOKEN\n";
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
  if (mode == "sync" && argc >= 6) {
    const std::string url = argv[4], token = argv[5];
    auto client = std::get<SyncClient>(SyncClient::build(token, SyncConfig{}));
    auto reg = client.post_json(url + "/api/sync/devices", Json{{"name", "bench"},
                                                                {"platform", "linux"},
                                                                {"replaceDeviceId", nullptr},
                                                                {"fingerprint", "bench"}});
    Json answer = Json::parse(std::get<HttpResponse>(reg).body);
    SyncShared shared;
    configure(shared, root, data, answer["device"]["id"].get<int64_t>());
    shared.inner.cfg.device_key = answer["deviceKey"].get<std::string>();
    shared.inner.api = url;
    shared.inner.token = token;
    auto start = std::chrono::steady_clock::now();
    auto error = scan_and_commit(app, shared, std::nullopt);
    std::cout << "seconds=" << since(start) << " result=" << (error ? *error : "ok") << "\n";
    return error ? 1 : 0;
  }
  return 2;
}
