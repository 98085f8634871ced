#pragma once
// Plug-in "updater": finds a newer release in the update manifest and installs it once its
// signature verifies against the trusted minisign key.
//
//   check {timeout?: ms} → null, or {rid, currentVersion, version, date, body}
//   download_and_install {rid, channel} → null once installed; refused while another runs. Progress
//   goes to the page as the
//     event "updater://download-progress" with {channel, event, data}: "Started" {contentLength?},
//     "Progress" {chunkLength} (bytes since the last one), "Finished" (the download is complete;
//     verifying and installing follow).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/plugin.h"
#include "platform/plugins/updater/manifest.h"

namespace orvane::updater {

inline constexpr std::string_view kProgressEvent = "updater://download-progress";

struct UpdaterSettings {
  std::string endpoint;             // URL of the manifest
  std::string public_key;           // base64 of the minisign public-key text
  std::string current_version;
  std::string platform;             // the manifest's key for this build, e.g. "linux-x86_64"
  std::filesystem::path install_dir;   // the per-user install that updates replace
  std::filesystem::path download_dir;  // where packages are kept while they are checked
  // What the update server can make a download do: a package larger than this is refused, so
  // is one that sends nothing for `stall_timeout`, and so is one that takes longer than its size
  // needs at `min_rate` bytes a second (and longer than `deadline_floor`).
  uint64_t max_package_bytes = uint64_t(512) * 1024 * 1024;
  std::chrono::seconds stall_timeout{60};
  std::chrono::seconds deadline_floor{600};
  uint64_t min_rate = 32 * 1024;
};

class UpdaterPlugin final : public Plugin {
 public:
  UpdaterPlugin(PluginContext context, UpdaterSettings settings);

  std::string_view name() const override { return "updater"; }
  bool handle(std::string_view command, Call call) override;

 private:
  Json check(const Json& args);
  void download_and_install(const Json& args);
  Release take_release(const Json& args);

  PluginContext context_;
  UpdaterSettings settings_;
  std::mutex mutex_;
  std::map<int64_t, Release> releases_;  // by rid
  int64_t next_rid_ = 1;
  // One install at a time: a second download_and_install is refused while one runs.
  std::atomic<bool> installing_{false};
};

}  // namespace orvane::updater
