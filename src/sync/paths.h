#pragma once
// Local paths and server paths: a file's server path is its path inside the tree of the device
// that owns it ("/" between components, no leading "/"). Own roots map by their relPath; other
// devices' trees and other users' shares are placed below the mirror base.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sync/config.h"

namespace orvane::sync {

std::filesystem::path dirs_home();
// mirrorRoot when set, else the home folder joined with "TrevixSync".
std::filesystem::path mirror_base(const SyncConfig& cfg);

// A server path that could leave its folder: a leading "/", or a ".." component.
bool unsafe_server_path(const std::string& rel);
// A byte below 0x20 or 0x7f: no name placed on disk from the service may hold one (a NUL would
// cut the name short).
bool has_control_byte(const std::string& text);
// A local name that has no server path of its own: one that is not valid UTF-8 (replacing its
// bytes could give two files one name), one holding "\" (the service reads it as "/", so
// "x\y" and the file y in folder x would become one file), or one holding a control character
// (no receiver could place it). Such names stay out of synchronisation.
bool unsyncable_name(const std::string& name);
// A server path with a component that unsyncable_name refuses: the scan would never follow a
// file placed under it, so nothing is placed there either.
bool unsyncable_server_path(const std::string& rel);
// A local path as text a user can tell apart from any other: bytes that are not UTF-8 and
// control bytes as \xHH, and "\" as "\\".
std::string escaped_path(const std::string& bytes);

// A folder name that could leave its parent: contains "/" or is "." or ".." (or empty).
bool unsafe_name(const std::string& name);

// Nothing for a path outside the root, or below it with a name that is not valid UTF-8.
std::optional<std::string> to_rel(const RootCfg& root, const std::filesystem::path& local);

struct RootMatch {
  RootCfg root;
  std::filesystem::path local;
};
std::optional<RootMatch> root_for_rel(const std::vector<RootCfg>& roots, const std::string& rel);

// The local folder (or file) of a share mirror; nothing when its names could leave the base.
std::optional<std::filesystem::path> share_mirror_path(const SyncConfig& cfg,
                                                       const ShareMirrorCfg& share);

// Where a file of the tree of `device_id` at server path `rel` belongs on this computer, and the
// folder that must already exist before anything may be created for it (the root's folder for
// own files, the mirror base for mirrors). Nothing for a path that could leave its folder, nor for
// one whose names the scan would not follow (unsyncable_server_path); `unfollowed`, when given,
// tells the latter: a place exists, but not for that name.
struct Placement {
  std::filesystem::path target;
  std::filesystem::path anchor;
};
std::optional<Placement> place(const SyncConfig& cfg, const std::map<int64_t, std::string>& slugs,
                               int64_t device_id, const std::string& rel,
                               bool* unfollowed = nullptr);
// The folders of the enabled receive-only mirrors (other devices' trees, shares that only
// receive): the pull places copies there and no scan sends from them.
std::vector<std::filesystem::path> receive_only_folders(
    const SyncConfig& cfg, const std::map<int64_t, std::string>& slugs);
// Which file a local path in a receive-only mirror is a copy of; nothing for a path placed by
// no receive-only mirror (one in a two-way share folder or an own root included).
struct MirrorCopy {
  int64_t device_id = 0;
  std::string rel;
};
std::optional<MirrorCopy> receive_only_copy(const SyncConfig& cfg,
                                            const std::map<int64_t, std::string>& slugs,
                                            const std::filesystem::path& local);
std::optional<std::filesystem::path> local_target(const SyncConfig& cfg,
                                                  const std::map<int64_t, std::string>& slugs,
                                                  int64_t device_id, const std::string& rel);

// Component-wise: `path` equals `base` or lies below it.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& base);
// Whether the server path `rel` is `base` or below it.
bool covers(const std::string& base, const std::string& rel);

}  // namespace orvane::sync
