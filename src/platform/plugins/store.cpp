/*
 * Keeps one in-memory Store per allowed file name, created on first use in a map guarded by
 * mutex_. Each Store has one lock for its data and loaded flag and a second lock that orders
 * writes. load and save run on the runtime's blocking pool, while get, set and delete answer at
 * once and refuse a store not yet loaded.
 */
#include "platform/plugins/store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "config/plugin_config.h"
#include "core/args.h"
#include "platform/plugins/plugin_support.h"
#include "core/safe_files.h"
#include "platform/scopes/path_scope.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

fs::path resolved(const fs::path& path) {
  auto out = resolve_for_scope(path);
  if (!out) throw CommandError("Depo klasörüne ulaşılamadı: " + path.string());
  return *out;
}

}  // namespace

// The name must match an entry of config::kStoreFiles exactly before any map entry is made, so an
// unknown name never creates a Store.
std::shared_ptr<StorePlugin::Store> StorePlugin::store_named(const std::string& file) {
  if (std::find(config::kStoreFiles.begin(), config::kStoreFiles.end(), file) ==
      config::kStoreFiles.end()) {
    throw CommandError("Bu depo dosyası kullanılamaz: " + file);
  }
  std::lock_guard lock(mutex_);
  std::shared_ptr<Store>& store = stores_[file];
  if (!store) store = std::make_shared<Store>();
  return store;
}

std::shared_ptr<StorePlugin::Store> StorePlugin::loaded_store(const std::string& file) {
  std::shared_ptr<Store> store = store_named(file);
  std::lock_guard lock(store->mutex);
  if (!store->loaded) throw CommandError("Depo dosyası yüklenmedi: " + file);
  return store;
}

// Reads the file unless this store was read before (its copy may hold unsaved changes). A file
// that does not exist, or does not hold a JSON object, starts an empty store.
void StorePlugin::load(Store& store, const std::string& file) const {
  std::lock_guard lock(store.mutex);
  if (store.loaded) return;
  std::string text;
  try {
    text = safe_files::read_all(safe_files::open_file(resolved(folder_) / file, O_RDONLY).get());
  } catch (const std::system_error& e) {
    // A missing file is not an error: the text stays empty and the store starts as an empty
    // object. Any other read failure rejects.
    if (e.code() != std::errc::no_such_file_or_directory) {
      throw CommandError("Depo dosyası okunamadı: " + file + ": " + e.code().message());
    }
  }
  Json data = Json::parse(text, nullptr, false);
  // A parse result that is not an object, including the result for the empty text of a missing
  // file, is replaced by an empty object.
  store.data = data.is_object() ? std::move(data) : Json::object();
  store.loaded = true;
}

void StorePlugin::save(Store& store, const std::string& file) const {
  // The data lock is held only while the data is dumped to text, so get and set wait on that dump
  // and not on the disk write that follows.
  std::lock_guard saving(store.save_mutex);
  std::string text;
  {
    std::lock_guard lock(store.mutex);
    text = store.data.dump(2);
  }
  try {
    const fs::path folder = resolved(folder_);
    safe_files::make_folder(folder, true, kFolderMode);
    // The folder's mode is forced to 0700 even when the folder already existed.
    if (::chmod(folder.c_str(), kFolderMode) != 0) {
      throw std::system_error(errno, std::generic_category(), folder.string());
    }
    safe_files::replace_file(folder / file, text, kFileMode);
  } catch (const std::system_error& e) {
    throw CommandError("Depo dosyası kaydedilemedi: " + file + ": " + e.code().message());
  }
}

bool StorePlugin::handle(std::string_view command, Call call) {
  const Args args(command, call.args);
  const auto file = [&] { return args.required<std::string>("path"); };
  if (command == "load" || command == "save") {
    const bool loading = command == "load";
    std::string name;
    std::shared_ptr<Store> store;
    try {
      name = file();
      // load may create the store, but save needs it already loaded, so saving before loading
      // rejects here, before any work is queued.
      store = loading ? store_named(name) : loaded_store(name);
    } catch (const std::exception& e) {
      call.responder.reject(e.what());
      return true;
    }
    // The lambda holds a shared_ptr to the store, which keeps it alive while the work runs on the
    // pool.
    answer_offloaded(runtime_, call.responder, [this, store, name, loading]() -> Json {
      loading ? load(*store, name) : save(*store, name);
      return nullptr;
    });
  } else if (command == "get") {
    answer_now(call.responder, [&]() -> Json {
      std::shared_ptr<Store> store = loaded_store(file());
      const auto key = args.required<std::string>("key");
      std::lock_guard lock(store->mutex);
      auto it = store->data.find(key);
      // The answer is [value, true] when the key exists and [null, false] otherwise.
      return it == store->data.end() ? Json::array({nullptr, false}) : Json::array({*it, true});
    });
  } else if (command == "set") {
    answer_now(call.responder, [&]() -> Json {
      std::shared_ptr<Store> store = loaded_store(file());
      const auto key = args.required<std::string>("key");
      // The value moves out of the call's arguments rather than being copied.
      Json value = nullptr;
      // When the arguments are not an object or lack "value", null is stored under the key.
      if (auto given = call.args.find("value"); call.args.is_object() && given != call.args.end()) {
        value = std::move(*given);
      }
      std::lock_guard lock(store->mutex);
      store->data[key] = std::move(value);
      return nullptr;
    });
  } else if (command == "delete") {
    answer_now(call.responder, [&]() -> Json {
      std::shared_ptr<Store> store = loaded_store(file());
      const auto key = args.required<std::string>("key");
      std::lock_guard lock(store->mutex);
      return store->data.erase(key) > 0;
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace orvane
