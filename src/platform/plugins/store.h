#pragma once
// "plugin:store|…": the page's small key-value JSON files (sign-in tokens, cached module list,
// notifications, downloads, settings) in the application data directory.
//
// Only the fixed store files of config/plugin_config.h may be named, so the page can never reach
// another file. A store is read once by `load` and then kept in memory; `get`, `set` and
// `delete` work on that copy (on the UI thread, in the page's order) and `save` writes it back.
// The files hold tokens: each is written as a whole (temporary file, flushed, renamed) with mode
// 0600 inside a 0700 folder.
//
// Commands: load {path} → null; get {path, key} → [value, exists];
// set {path, key, value} → null; delete {path, key} → whether the key existed; save {path} → null.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime.h"
#include "platform/plugin.h"

namespace orvane {

class StorePlugin final : public Plugin {
 public:
  StorePlugin(Runtime& runtime, std::filesystem::path folder)
      : runtime_(runtime), folder_(std::move(folder)) {}

  std::string_view name() const override { return "store"; }
  bool handle(std::string_view command, Call call) override;

 private:
  struct Store {
    std::mutex mutex;       // guards `data` and `loaded`
    std::mutex save_mutex;  // one write at a time; the last write carries the latest data
    Json data = Json::object();
    bool loaded = false;
  };

  std::shared_ptr<Store> store_named(const std::string& file);
  std::shared_ptr<Store> loaded_store(const std::string& file);
  void load(Store& store, const std::string& file) const;
  void save(Store& store, const std::string& file) const;

  Runtime& runtime_;
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>> stores_;
};

}  // namespace orvane
