#include "sync/scan_scope.h"

#include <sys/stat.h>

#include "core/text.h"
#include "sync/paths.h"

namespace orvane::sync {

namespace fs = std::filesystem;

namespace {

// The path made absolute, with every link resolved as far as the path exists.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  fs::path out = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : out;
}

bool strictly_within(const fs::path& path, const fs::path& base) {
  return is_within(path, base) && !is_within(base, path);
}

std::string shown(const fs::path& p) { return to_valid_utf8(p.string()); }

}  // namespace

KeptOut kept_out(const App& app, const SyncConfig& cfg, const fs::path& sync_dir) {
  KeptOut kept;
  kept.mirror_base = mirror_base(cfg);
  try {
    if (auto data = app.data_dir(); !data.empty()) kept.program_folders.push_back(data);
  } catch (...) {
  }
  if (!sync_dir.empty()) kept.program_folders.push_back(fs::absolute(sync_dir));
  for (const auto& share : cfg.share_mirrors) {
    if (!share.enabled || share.mode != "rw") continue;
    if (auto folder = share_mirror_path(cfg, share)) kept.share_folders.push_back(*folder);
  }
  return kept;
}

LeftOut left_out_of(const RootCfg& root, bool own, const std::vector<std::string>& other_roots,
                    const KeptOut& kept) {
  LeftOut left;
  const fs::path at = resolved(root.local_path);
  std::vector<fs::path> kept_folders = kept.program_folders;
  // A two-way share folder lies in the mirror base by design: only an own root stays out of it.
  if (own) kept_folders.push_back(kept.mirror_base);
  for (const auto& folder : kept_folders)
    if (is_within(at, resolved(folder))) {
      left.whole = true;
      return left;
    }
  if (root.kind == "file") return left;
  std::vector<fs::path> below = kept_folders;
  below.insert(below.end(), other_roots.begin(), other_roots.end());
  for (const auto& folder : below) {
    const fs::path place = resolved(folder);
    if (strictly_within(place, at))
      left.paths.insert((fs::path(root.local_path) / place.lexically_relative(at)).string());
  }
  return left;
}

std::string not_scanned_message(const std::vector<std::string>& roots) {
  std::string names;
  for (const auto& root : roots) names += (names.empty() ? "" : ", ") + to_valid_utf8(root);
  return names +
         " ayna klasörünün ya da programın veri klasörünün içinde; buradan bir şey "
         "gönderilmiyor";
}

bool in_left_out(const fs::path& path, const LeftOut& left) {
  for (const auto& folder : left.paths)
    if (is_within(path, folder)) return true;
  return false;
}

bool outside_every_scan(const fs::path& path, const KeptOut& kept) {
  for (const auto& folder : kept.program_folders)
    if (is_within(path, folder)) return true;
  if (!is_within(path, kept.mirror_base)) return false;
  for (const auto& share : kept.share_folders)
    if (is_within(path, share) || is_within(share, path)) return false;
  return true;
}

std::optional<std::string> overlap_refusal(const std::vector<RootCfg>& roots, const KeptOut& kept) {
  struct Spot {
    fs::path at;
    std::optional<std::pair<dev_t, ino_t>> id;  // the same folder reached by a bind mount
  };
  std::vector<Spot> spots;
  for (const auto& root : roots) {
    Spot spot{resolved(root.local_path), std::nullopt};
    if (struct stat st{}; ::stat(spot.at.c_str(), &st) == 0) spot.id = {st.st_dev, st.st_ino};
    spots.push_back(std::move(spot));
  }
  const fs::path base = resolved(kept.mirror_base);
  for (size_t i = 0; i < roots.size(); ++i) {
    const fs::path named = roots[i].local_path;
    if (is_within(spots[i].at, base))
      return shown(named) + ", ayna klasörünün (" + shown(kept.mirror_base) +
             ") içinde; başka cihazlardan gelen dosyalar buradan eşitlenemez";
    for (const auto& folder : kept.program_folders)
      if (is_within(spots[i].at, resolved(folder)))
        return shown(named) + ", programın veri klasörünün (" + shown(folder) +
               ") içinde; eşitlenemez";
    for (size_t j = 0; j < i; ++j) {
      const fs::path other = roots[j].local_path;
      const bool same =
          (is_within(spots[i].at, spots[j].at) && is_within(spots[j].at, spots[i].at)) ||
          (spots[i].id && spots[i].id == spots[j].id);
      if (same)
        return shown(other) + " ile " + shown(named) +
               " aynı yeri gösteriyor; bir klasör yalnızca bir kez eşitlenebilir";
      if (is_within(spots[i].at, spots[j].at))
        return shown(named) + ", eşitlenen " + shown(other) +
               " klasörünün içinde; iç içe klasörler eşitlenemez";
      if (is_within(spots[j].at, spots[i].at))
        return shown(other) + ", eşitlenen " + shown(named) +
               " klasörünün içinde; iç içe klasörler eşitlenemez";
    }
  }
  return std::nullopt;
}

}  // namespace orvane::sync
