/*
 * Maps between server paths and local paths, and screens names for synchronisation. Server paths
 * are checked as text: components split on "/", no leading "/", no ".." component. Local paths are
 * compared component by component, with empty and "." parts dropped. place is the main entry
 * point: it rejects unsafe paths, then sends this device's own files through the configured roots,
 * and other devices' files through share mirrors first and whole-device mirrors second, all below
 * the mirror base. receive_only_copy runs placement backwards: it accepts a local path only when
 * place would put that very file there.
 */
#include "sync/paths.h"

#include <algorithm>
#include <cstdlib>

#include "core/text.h"

namespace orvane::sync {

namespace fs = std::filesystem;

fs::path dirs_home() {
  // HOME is tried before USERPROFILE. With neither set, the mirror base falls back below the
  // current folder ".".
  if (const char* h = std::getenv("HOME")) return to_valid_utf8(h);
  if (const char* h = std::getenv("USERPROFILE")) return to_valid_utf8(h);
  return ".";
}

fs::path mirror_base(const SyncConfig& cfg) {
  if (cfg.mirror_root) return to_valid_utf8(*cfg.mirror_root);
  return dirs_home() / "TrevixSync";
}

bool unsafe_server_path(const std::string& rel) {
  if (!rel.empty() && rel[0] == '/') return true;
  // The loop runs while start <= size, so a trailing empty component is visited too. Only a
  // component of exactly two dots counts: "a/../b" is unsafe, while "a/..b" and "..." pass.
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

bool has_control_byte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // The cast to unsigned keeps bytes of multi-byte UTF-8 (0x80 and up) from reading as negative
    // and being taken for control bytes.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool unsyncable_name(const std::string& name) {
  return !is_valid_utf8(name) || name.find('\\') != std::string::npos || has_control_byte(name);
}

bool unsyncable_server_path(const std::string& rel) {
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    // Empty components from "a//b" or a trailing "/" are skipped, so only real names are judged.
    if (end > start && unsyncable_name(rel.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::string escaped_path(const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length: 110xxxxx starts two bytes, 1110xxxx three, 11110xxx
    // four. A continuation byte, or 0xF8 and above, gives 0 and is escaped alone.
    size_t length = byte < 0x80       ? 1
                    : byte >> 5 == 6  ? 2
                    : byte >> 4 == 14 ? 3
                    : byte >> 3 == 30 ? 4
                                      : 0;
    // A multi-byte sequence is copied whole only when it fits and is valid. Otherwise just its
    // first byte is escaped and the next byte is judged afresh: a lone 0xC3 at the end becomes
    // \xc3.
    if (length > 1 && i + length <= bytes.size() &&
        is_valid_utf8(std::string_view(bytes).substr(i, length))) {
      out.append(bytes, i, length);
      i += length;
      continue;
    }
    // Doubling "\" keeps a real backslash followed by "x41" apart from an escaped byte.
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += static_cast<char>(byte);
    }
    ++i;
  }
  return out;
}

bool unsafe_name(const std::string& name) {
  return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
}

namespace {

// Components without empty or "." parts, so "a//b/" and "a/b" compare equal.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  // Iterating a path yields the root "/" as a part, and an empty part for a trailing separator.
  // The root is kept, so an absolute path never matches a relative one.
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

std::string trim_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

fs::path join_rel(const fs::path& base, const std::string& rel) {
  fs::path out = base;
  size_t start = 0;
  // Empty components are dropped, so "a//b/" appends a then b, and an empty rel leaves base
  // unchanged.
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (end > start) out /= rel.substr(start, end - start);
    start = end + 1;
  }
  return out;
}

}  // namespace

bool covers(const std::string& base, const std::string& rel) {
  if (rel == base) return true;
  // A "/" must follow the trimmed base: base "docs/" covers "docs/a" but not "docsx".
  std::string prefix = trim_slashes(base) + "/";
  return rel.compare(0, prefix.size(), prefix) == 0;
}

bool is_within(const fs::path& path, const fs::path& base) {
  // A plain prefix test on components, with no resolving of ".." or links: "/a/b//c" is within
  // "/a/b/", and so is "/a/b/../c".
  auto p = components(path), b = components(base);
  if (b.size() > p.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (p[i] != b[i]) return false;
  return true;
}

std::optional<std::string> to_rel(const RootCfg& root, const fs::path& local) {
  auto p = components(local), b = components(root.local_path);
  // A file root maps only its own exact path, to its relPath.
  if (root.kind == "file") {
    if (p == b) return root.rel_path;
    return std::nullopt;
  }
  if (!is_within(local, root.local_path)) return std::nullopt;
  std::string rest;
  // The components past the root are joined with "/": root "/r/Docs" with relPath "docs/" and
  // local "/r/Docs/a/b.txt" give "docs/a/b.txt".
  for (size_t i = b.size(); i < p.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += p[i];
  }
  // Replacing invalid bytes would give two local names one server path.
  if (!is_valid_utf8(rest)) return std::nullopt;
  // Each "\" inside a name becomes "/", so such a name maps to a deeper server path.
  for (char& c : rest)
    if (c == '\\') c = '/';
  // The root folder itself maps to the root's relPath unchanged.
  if (rest.empty()) return root.rel_path;
  if (root.rel_path.empty()) return rest;
  return trim_slashes(root.rel_path) + "/" + rest;
}

std::optional<RootMatch> root_for_rel(const std::vector<RootCfg>& roots, const std::string& rel) {
  if (unsafe_server_path(rel)) return std::nullopt;
  // Roots are tried in order and the first enabled match wins. A folder root with an empty relPath
  // matches every path, so it hides every root after it.
  for (const auto& root : roots) {
    if (!root.enabled) continue;
    if (root.kind == "file") {
      if (rel == root.rel_path) return RootMatch{root, root.local_path};
      continue;
    }
    std::string prefix = trim_slashes(root.rel_path);
    if (prefix.empty()) return RootMatch{root, join_rel(root.local_path, rel)};
    if (rel == prefix) return RootMatch{root, root.local_path};
    // The prefix counts only when "/" follows it: relPath "docs" places "docs/a" but not
    // "docsx/a". Extra slashes are stripped, so "docs//a" maps to a inside the root.
    if (rel.size() > prefix.size() && rel.compare(0, prefix.size(), prefix) == 0 &&
        rel[prefix.size()] == '/') {
      std::string rest = rel.substr(prefix.size() + 1);
      while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
      return RootMatch{root, join_rel(root.local_path, rest)};
    }
  }
  return std::nullopt;
}

std::optional<fs::path> share_mirror_path(const SyncConfig& cfg, const ShareMirrorCfg& share) {
  if (unsafe_name(share.owner_username) || unsafe_name(share.device_slug) ||
      unsafe_server_path(share.path))
    return std::nullopt;
  // The share's whole server path is joined below owner and slug, matching where place puts the
  // files inside it.
  return join_rel(mirror_base(cfg) / share.owner_username / share.device_slug, share.path);
}

namespace {

// The folder below the mirror base that holds another device's tree.
std::string device_folder(const std::map<int64_t, std::string>& slugs, int64_t device_id) {
  auto it = slugs.find(device_id);
  // A device without a slug gets "device-" and its id, so id 7 gives "device-7".
  return it != slugs.end() ? it->second : "device-" + std::to_string(device_id);
}

std::optional<Placement> place_any_name(const SyncConfig& cfg,
                                        const std::map<int64_t, std::string>& slugs,
                                        int64_t device_id, const std::string& rel) {
  // This device's own files go only through its roots; mirrors are never consulted, even when no
  // root matches.
  if (cfg.device_id && *cfg.device_id == device_id) {
    auto match = root_for_rel(cfg.roots, rel);
    if (!match) return std::nullopt;
    // A file root's own path is the target, so its parent folder serves as anchor;
    // PlacedFile::open refuses a target equal to its anchor.
    fs::path anchor = match->root.kind == "file" ? fs::path(match->root.local_path).parent_path()
                                                 : fs::path(match->root.local_path);
    return Placement{match->local, anchor};
  }
  const fs::path base = mirror_base(cfg);
  // Shares are tried before whole-device mirrors, so a path a share covers lands in the share's
  // folder. The full server path, not the part below the share, is joined below owner and slug.
  for (const auto& share : cfg.share_mirrors) {
    if (!share.enabled || share.device_id != device_id || !covers(share.path, rel)) continue;
    // Unsafe names on the first covering share end the search; placement does not fall through to
    // a device mirror.
    if (unsafe_name(share.owner_username) || unsafe_name(share.device_slug)) return std::nullopt;
    return Placement{join_rel(base / share.owner_username / share.device_slug, rel), base};
  }
  for (const auto& mirror : cfg.mirrors) {
    if (!mirror.enabled || mirror.source_device_id != device_id) continue;
    // An empty sourcePath mirrors the device's whole tree.
    if (!mirror.source_path.empty() && !covers(mirror.source_path, rel)) continue;
    std::string folder = device_folder(slugs, device_id);
    if (unsafe_name(folder)) return std::nullopt;
    return Placement{join_rel(base / folder, rel), base};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Placement> place(const SyncConfig& cfg, const std::map<int64_t, std::string>& slugs,
                               int64_t device_id, const std::string& rel, bool* unfollowed) {
  if (unsafe_server_path(rel)) return std::nullopt;
  // Unsafe paths fail before any lookup. The unsyncable test runs only on a found place, so
  // unfollowed is set only when a place existed; it is never reset to false, so callers start it
  // false.
  auto found = place_any_name(cfg, slugs, device_id, rel);
  if (!found || !unsyncable_server_path(rel)) return found;
  if (unfollowed) *unfollowed = true;
  return std::nullopt;
}

std::vector<fs::path> receive_only_folders(const SyncConfig& cfg,
                                           const std::map<int64_t, std::string>& slugs) {
  std::vector<fs::path> out;
  // A share in any mode other than "rw" counts as receive-only.
  for (const auto& share : cfg.share_mirrors)
    if (share.enabled && share.mode != "rw")
      if (auto folder = share_mirror_path(cfg, share)) out.push_back(*folder);
  for (const auto& mirror : cfg.mirrors) {
    const std::string folder = device_folder(slugs, mirror.source_device_id);
    if (mirror.enabled && !unsafe_name(folder) && !unsafe_server_path(mirror.source_path))
      out.push_back(join_rel(mirror_base(cfg) / folder, mirror.source_path));
  }
  return out;
}

std::optional<MirrorCopy> receive_only_copy(const SyncConfig& cfg,
                                            const std::map<int64_t, std::string>& slugs,
                                            const fs::path& local) {
  const fs::path base = mirror_base(cfg);
  // Each mirror that could hold the path names a candidate; the placement rules (a share of a
  // device wins over the device's whole mirror) decide whose copy it is.
  std::vector<std::pair<int64_t, fs::path>> trees;  // device → the folder of its server paths
  for (const auto& share : cfg.share_mirrors)
    if (share.enabled && !unsafe_name(share.owner_username) && !unsafe_name(share.device_slug))
      trees.emplace_back(share.device_id, base / share.owner_username / share.device_slug);
  for (const auto& mirror : cfg.mirrors)
    if (mirror.enabled)
      trees.emplace_back(mirror.source_device_id,
                         base / device_folder(slugs, mirror.source_device_id));
  for (const auto& [tree_device, tree] : trees) {
    const int64_t device = tree_device;
    // The tree folder itself is a copy of no file; only paths strictly below it are.
    if (!is_within(local, tree) || local == tree) continue;
    const std::string rel = local.lexically_relative(tree).generic_string();
    // Placing the derived server path again and demanding the same target rejects paths the rules
    // send elsewhere. For example, a file under a device's whole mirror that a share of that
    // device covers belongs in the share's folder instead.
    auto placement = place(cfg, slugs, device, rel);
    if (!placement || placement->target != local) continue;
    // A two-way share folder is scanned: its edits are sent, not kept apart.
    const bool two_way = std::any_of(
        cfg.share_mirrors.begin(), cfg.share_mirrors.end(), [&](const ShareMirrorCfg& s) {
          return s.enabled && s.mode == "rw" && s.device_id == device && covers(s.path, rel);
        });
    if (two_way) return std::nullopt;
    return MirrorCopy{device, rel};
  }
  return std::nullopt;
}

std::optional<fs::path> local_target(const SyncConfig& cfg,
                                     const std::map<int64_t, std::string>& slugs, int64_t device_id,
                                     const std::string& rel) {
  auto p = place(cfg, slugs, device_id, rel);
  if (!p) return std::nullopt;
  return p->target;
}

}  // namespace orvane::sync
