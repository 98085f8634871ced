#include "sync/stages.h"

#include <cerrno>
#include <iostream>
#include <mutex>

#include "core/text.h"
#include "sync/hashing.h"
#include "sync/paths.h"

namespace orvane::sync {

namespace {

class SystemClock : public Clock {
 public:
  SteadyTime steady() override { return std::chrono::steady_clock::now(); }
  std::string now_iso() override { return sync::now_iso(); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

namespace stage {

namespace fs = std::filesystem;

Clock& clock_of(const EngineOptions& o) { return o.clock ? *o.clock : system_clock(); }

void warn(const EngineOptions& o, const std::string& text) {
  if (o.warn)
    o.warn(text);
  else
    std::cerr << text << '\n';
}

Presence presence(const fs::path& p, struct stat* st) {
  struct stat local {};
  if (::stat(p.c_str(), st ? st : &local) == 0) return Presence::Exists;
  return errno == ENOENT || errno == ENOTDIR ? Presence::Missing : Presence::Unknown;
}

std::string printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return to_valid_utf8(text);
}

std::string last_component(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

int64_t stat_ctime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

int64_t stat_mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool still_current(SyncShared& shared, uint64_t generation) {
  std::lock_guard lock(shared.mutex);
  return shared.inner.engine_generation == generation;
}

std::vector<ScanRoot> scan_roots(const SyncConfig& cfg) {
  std::vector<ScanRoot> out;
  for (const auto& r : cfg.roots)
    if (r.enabled && cfg.device_id) out.push_back({*cfg.device_id, r});
  for (const auto& s : cfg.share_mirrors) {
    if (!s.enabled || s.mode != "rw") continue;
    auto local = share_mirror_path(cfg, s);
    if (!local) continue;
    out.push_back({s.device_id, RootCfg{local->string(), s.path, s.kind == "file" ? "file" : "dir",
                                        "rw", true}});
  }
  return out;
}

std::optional<fs::path> away_place(Index& index, const std::vector<ScanRoot>& roots, int64_t own,
                                   int64_t device, const Placement& placement,
                                   std::map<std::string, RootPresence>& proved,
                                   const std::set<std::string>& receive_only, bool on_demand) {
  for (const auto& sr : roots) {
    if (sr.ns != device || !is_within(placement.target, sr.root.local_path)) continue;
    if (sr.root.kind == "file") {
      if (presence(placement.anchor) != Presence::Exists) return placement.anchor;
      return std::nullopt;
    }
    const fs::path folder = sr.root.local_path;
    auto [it, fresh] = proved.try_emplace(sr.root.local_path, RootPresence::Away);
    if (fresh) {
      // A share folder never synchronised yet may be made below the mirror base, as any mirror
      // folder; once it was, only the same folder will do.
      const bool never_synced = device != own && !root_known(index, sr.root) &&
                                presence(folder) == Presence::Missing &&
                                index.list_prefix(sr.ns, sr.root.rel_path).empty();
      it->second = never_synced ? RootPresence::Present
                                : prove_root(index, sr.ns, sr.root, roots_of(roots, sr.ns));
      if (it->second == RootPresence::Present)
        for (const auto& mount : away_mounts(index, sr.root)) proved[mount] = RootPresence::Away;
    }
    // A disk mounted below the root that is away holds what belongs on it.
    for (const auto& [place, state] : proved)
      if (state == RootPresence::Away && place != sr.root.local_path &&
          is_within(place, sr.root.local_path) && is_within(placement.target, place))
        return fs::path(place);
    // A doubtful folder takes what the user asks for (the download's own checks keep local
    // work), and what the pull brings once it only receives; otherwise it waits for its re-join.
    if (it->second == RootPresence::Present ||
        (it->second == RootPresence::Doubtful &&
         (on_demand || receive_only.count(sr.root.local_path))))
      return std::nullopt;
    return folder;
  }
  if (device == own || on_demand) return std::nullopt;  // own files go only into roots
  const fs::path& base = placement.anchor;
  if (presence(base) == Presence::Exists || presence(base.parent_path()) == Presence::Exists)
    return std::nullopt;
  return base;
}

std::variant<ChangesResp, std::string> feed_page(const SyncClient& client, const std::string& base,
                                                 int64_t since) {
  auto result =
      client.get(base + "/api/sync/changes?since=" + std::to_string(since) + "&limit=500");
  if (auto* e = std::get_if<std::string>(&result)) return *e;
  const auto& r = std::get<HttpResponse>(result);
  if (!is_success(r.status)) return api_err(r.status, r.body);
  auto decoded = read_changes_resp(r.body);
  if (auto* e = std::get_if<std::string>(&decoded)) return *e;
  return std::get<ChangesResp>(std::move(decoded));
}

std::variant<Json, std::string> node_versions(const SyncClient& client, const std::string& base,
                                              int64_t node) {
  return get_list(client, base + "/api/sync/nodes/" + std::to_string(node) + "/versions",
                  "sürüm listesi okunamadı");
}

std::vector<RootCfg> roots_of(const std::vector<ScanRoot>& roots, int64_t ns) {
  std::vector<RootCfg> out;
  for (const auto& r : roots)
    if (r.ns == ns) out.push_back(r.root);
  return out;
}

}  // namespace stage
}  // namespace orvane::sync
