#pragma once
// The persisted sync configuration (config.json in the sync data folder) and its strict JSON
// codec. One record holds the device credentials, the synchronised roots, the mirrors of other
// devices and of other users' shares, the change-feed position and the clipboard switches.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

namespace orvane::sync {

// One synchronised local folder or file.
struct RootCfg {
  std::string local_path;  // absolute path on this computer
  std::string rel_path;    // server path inside this device's tree
  std::string kind;        // "file" for a single-file root; anything else is a folder root
  std::string mode;        // "rw" or "ro"; sent to the service, not acted on locally
  bool enabled = true;
  bool operator==(const RootCfg&) const = default;
};

// A mirrored tree (or part of one) of another of the user's devices.
struct MirrorCfg {
  int64_t source_device_id = 0;
  std::string source_path;  // empty: the whole tree
  bool enabled = true;
  bool operator==(const MirrorCfg&) const = default;
};

// A mirrored file or folder that another user shares with this user.
struct ShareMirrorCfg {
  int64_t share_id = 0;
  std::string owner_username;  // first folder level below the mirror base
  int64_t device_id = 0;       // the owner's device whose tree holds `path`
  std::string device_slug;     // second folder level
  std::string path;            // server path inside that device's tree
  std::string kind;            // "file" or "dir"
  std::string mode;            // "rw": two-way; anything else only receives
  bool enabled = true;
  bool operator==(const ShareMirrorCfg&) const = default;
};

struct SyncConfig {
  std::optional<int64_t> device_id;
  std::optional<std::string> device_key;
  std::optional<std::string> slug;
  std::optional<std::string> name;
  std::vector<RootCfg> roots;
  std::vector<MirrorCfg> mirrors;
  std::optional<std::string> mirror_root;
  int64_t last_seq = 0;
  bool paused = false;
  bool clip_auto_send = false;
  bool clip_auto_receive = false;
  std::vector<ShareMirrorCfg> share_mirrors;
  bool operator==(const SyncConfig&) const = default;
};

// Decoding answers the record or the reader's error text ("missing field `roots`",
// "duplicate field `deviceId`", "invalid type: ...").
template <class T>
using Decoded = std::variant<T, std::string>;

Json to_json(const RootCfg& root);
Json to_json(const MirrorCfg& mirror);
Json to_json(const ShareMirrorCfg& share);
Json to_json(const SyncConfig& cfg);

Decoded<RootCfg> root_from_json(const Json& value);
Decoded<MirrorCfg> mirror_from_json(const Json& value);
Decoded<ShareMirrorCfg> share_mirror_from_json(const Json& value);
Decoded<SyncConfig> config_from_json(const Json& value);
// Reads config.json's text: a key given twice anywhere fails the whole record.
Decoded<SyncConfig> config_from_text(std::string_view text);

// The text written to config.json: two-space indentation, every key in order, no final newline.
std::string config_text(const SyncConfig& cfg);

// The configuration as the page sees it: a present device key (even empty) becomes "***".
SyncConfig masked(SyncConfig cfg);

// Reads config.json of `dir`; an absent, unreadable or invalid file gives the fresh configuration.
SyncConfig load_cfg(const std::filesystem::path& dir);

// Writes config.json of `dir` atomically: a temporary file in the same folder, fsync, rename,
// then fsync of the folder. The folder is created 0700 and the file is 0600, as the file holds
// the device key. Answers an error text on failure; the old file is then left as it was.
std::optional<std::string> save_cfg(const std::filesystem::path& dir, const SyncConfig& cfg);

}  // namespace orvane::sync
