#include "sync/sync_commands.h"

#include <set>

#include "core/args.h"
#include "core/command_error.h"
#include "core/text.h"
#include "sync/account_start.h"
#include "sync/client.h"
#include "sync/edited_copies.h"
#include "sync/engine.h"
#include "sync/hashing.h"
#include "sync/index.h"
#include "sync/paths.h"
#include "sync/placed_file.h"
#include "sync/root_identity.h"
#include "sync/scan_scope.h"
#include "sync/stages.h"

namespace orvane {

using namespace sync;
namespace fs = std::filesystem;

namespace {

// --- arguments ---

template <class T, class Decode>
std::vector<T> list_arg(const Args& args, const Call& call, const char* key, Decode decode) {
  Json value = args.required<Json>(key);
  if (!value.is_array())
    throw CommandError(invalid_args_text(
        call.name, key,
        std::string("invalid type: ") + value.type_name() + ", expected a sequence"));
  std::vector<T> out;
  for (const auto& element : value) {
    auto decoded = decode(element);
    if (auto* e = std::get_if<std::string>(&decoded))
      throw CommandError(invalid_args_text(call.name, key, *e));
    out.push_back(std::get<T>(std::move(decoded)));
  }
  return out;
}

// --- requests ---

struct Prepared {
  SyncClient client;
  std::string api;
};

// Builds the sync client from the state under the lock; fails with the client's text.
Prepared prepare(SyncShared& shared) {
  std::lock_guard lock(shared.mutex);
  auto built = SyncClient::build(shared.inner);
  if (auto* e = std::get_if<std::string>(&built)) throw CommandError(*e);
  return Prepared{std::get<SyncClient>(std::move(built)), shared.inner.api};
}

HttpResult send(const SyncClient& client, const std::string& method, const std::string& url,
                const Json& body) {
  if (method == "GET") return client.get(url);
  if (method == "PUT") return client.put_json(url, body);
  return client.post_json(url, body);
}

// Sends one request on the blocking pool and answers its JSON body. A request that cannot be
// sent, a status outside 200..299 and a body that is not JSON each fail the command.
Task<Json> request_json(Runtime& runtime, SyncClient client, std::string method, std::string url,
                        Json body) {
  HttpResult result = co_await runtime.offload(
      [client = std::move(client), method = std::move(method), url = std::move(url),
       body = std::move(body)] { return send(client, method, url, body); });
  if (auto* e = std::get_if<std::string>(&result)) throw CommandError(*e);
  const auto& response = std::get<HttpResponse>(result);
  if (!is_success(response.status)) throw CommandError(api_err(response.status, response.body));
  try {
    co_return parse_peer_json(response.body);
  } catch (const std::exception& e) {
    throw CommandError(std::string("error decoding response body: ") + e.what());
  }
}

std::optional<int64_t> int64_at(const Json& answer, const char* object, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  auto outer = answer.find(object);
  if (outer == answer.end() || !outer->is_object()) return std::nullopt;
  auto it = outer->find(key);
  if (it == outer->end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return std::nullopt;
  return it->get<int64_t>();
}

std::optional<std::string> text_at(const Json& answer, const char* object, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  const Json* scope = &answer;
  if (object) {
    auto outer = answer.find(object);
    if (outer == answer.end() || !outer->is_object()) return std::nullopt;
    scope = &*outer;
  }
  auto it = scope->find(key);
  if (it == scope->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Stores the credentials of a command that talks to the service.
void store_credentials(SyncShared& shared, const std::string& token, const std::string& api) {
  std::lock_guard lock(shared.mutex);
  shared.inner.token = token;
  shared.inner.api = trim_api(api);
}

Json masked_config(SyncShared& shared) {
  SyncConfig copy;
  {
    std::lock_guard lock(shared.mutex);
    copy = shared.inner.cfg;
  }
  return to_json(masked(std::move(copy)));
}

// A path entered with this stamp has already been quiet long enough to be scanned next turn.
SteadyTime rescan_stamp() { return std::chrono::steady_clock::now() - std::chrono::seconds(10); }

void mark_roots(Inner& inner) {
  const SteadyTime stamp = rescan_stamp();
  for (const auto& root : inner.cfg.roots) inner.dirty[root.local_path] = stamp;
}

Task<std::optional<std::string>> put_roots_offloaded(Runtime& runtime,
                                                     std::shared_ptr<SyncShared> shared) {
  co_return co_await runtime.offload([shared] { return put_roots(*shared); });
}

// The account a command that carries the token acts for, as the page names it (optional: without
// it, the single folder of earlier versions is used), made the one in use.
void choose_account(const Call& call, SyncShared& shared) {
  Args args(call.name, call.args);
  select_account(shared, args.optional<std::string>("account"));
}

// What asking the service for a device key needs: the client and this machine's fingerprint.
struct DeviceClaim {
  Prepared prepared;
  std::string fingerprint;
};

// Stores the credentials and drops the device's old id and key, so the request goes without
// them; the fingerprint is read on the blocking pool.
Task<DeviceClaim> start_device_claim(FeatureContext<SyncState> context, const Call& call,
                                     std::string token, std::string api) {
  auto shared = context.state.shared;
  choose_account(call, *shared);
  init_dir(context.app, *shared);
  store_credentials(*shared, token, api);
  {
    std::lock_guard lock(shared->mutex);
    shared->inner.cfg.device_id.reset();
    shared->inner.cfg.device_key.reset();
  }
  Prepared prepared = prepare(*shared);
  std::string print = co_await context.runtime.offload([] { return fingerprint(); });
  co_return DeviceClaim{std::move(prepared), std::move(print)};
}

// --- downloads ---

}  // namespace

namespace sync {

std::string trim_api(std::string api) {
  while (!api.empty() && api.back() == '/') api.pop_back();
  return api;
}

namespace {

// Refuses unless the service lists `path` of `device_id`'s tree as a live file.
void require_live_at_service(const SyncClient& client, const std::string& base, int64_t device_id,
                             const std::string& path, const fs::path& target) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  auto result = client.get(base + "/api/sync/nodes?deviceId=" + std::to_string(device_id) +
                           "&path=" + percent_encode(folder) + "&includeDeleted=false");
  auto unknown = [](const std::string& why) {
    return CommandError("Dosyanın sunucudaki durumu okunamadı, indirilmedi: " + why);
  };
  if (auto* e = std::get_if<std::string>(&result)) throw unknown(*e);
  const auto& r = std::get<HttpResponse>(result);
  if (!is_success(r.status)) throw unknown(api_err(r.status, r.body));
  Json list;
  try {
    list = parse_peer_json(r.body);
  } catch (const std::exception& e) {
    throw unknown(e.what());
  }
  if (!list.is_array()) throw unknown("beklenmeyen yanıt");
  for (const auto& node : list)
    if (node.is_object() && node.value("path", Json()) == path &&
        node.value("kind", Json()) != "dir" && !node.value("isDeleted", false))
      return;
  throw CommandError("Bu dosya sunucuda silinmiş, eski sürüm geri getirilmedi: " +
                     target.string());
}

}  // namespace

std::string download_version(App& app, SyncShared& shared, int64_t device_id,
                             const std::string& path, int64_t version_id, const std::string& hash) {
  std::optional<SyncClient> client;
  std::string base;
  SyncConfig cfg;
  std::map<int64_t, std::string> slugs;
  fs::path dir;
  std::set<std::string> receive_only;
  {
    std::lock_guard lock(shared.mutex);
    auto built = SyncClient::build(shared.inner);
    if (auto* e = std::get_if<std::string>(&built)) throw CommandError(*e);
    client = std::get<SyncClient>(std::move(built));
    base = shared.inner.api;
    cfg = shared.inner.cfg;
    slugs = shared.inner.device_slugs;
    dir = shared.inner.dir;
    receive_only = shared.inner.receive_only;
  }

  std::optional<Placement> placement = place(cfg, slugs, device_id, path);
  if (!placement) {
    // Below the mirror base, in the device's folder; nothing may leave that folder.
    auto slug = slugs.find(device_id);
    std::string folder = slug != slugs.end() ? slug->second : "device-" + std::to_string(device_id);
    if (path.empty() || unsafe_server_path(path) || unsyncable_server_path(path) ||
        unsafe_name(folder))
      throw CommandError("Geçersiz yol, dosya yerleştirilemiyor: " + to_valid_utf8(path));
    placement = Placement{mirror_base(cfg) / folder / fs::path(path), mirror_base(cfg)};
  }
  const fs::path& target = placement->target;
  if (is_marker_name(target.filename().string()))
    throw CommandError("Geçersiz yol, dosya yerleştirilemiyor: " + to_valid_utf8(path));
  fs::path tmp = target;
  tmp.replace_extension("trevix-tmp");
  const TempName temp_name(target, tmp.filename().string());

  auto opened = db(dir);
  if (auto* e = std::get_if<std::string>(&opened)) throw CommandError(*e);
  Index& index = *std::get<std::unique_ptr<Index>>(opened);
  // Nothing is placed into a root folder whose identity is not proved.
  {
    std::map<std::string, RootPresence> proved;
    if (auto away = stage::away_place(index, stage::scan_roots(cfg), cfg.device_id.value_or(0),
                                      device_id, *placement, proved, receive_only, true))
      throw CommandError(away_message({away->string()}));
  }

  // The folder the user chose (a root, the mirror base) may be created; below it, the file is
  // reached without following any link.
  std::error_code ec;
  fs::create_directories(placement->anchor, ec);
  if (ec) throw CommandError(ec.message());
  PlacedFile file = [&] {
    try {
      return PlacedFile::open(placement->anchor, target, true);
    } catch (const std::system_error& e) {
      throw CommandError(e.code().message());
    }
  }();

  // A listing read before a newer version arrived asks for an older one: the file here is never
  // rolled back, and its row never records a version older than its own (later pulls would
  // take the newer version as already in place).
  auto row = index.get(device_id, path);
  const bool older = row && row->version_id && *row->version_id > version_id;
  // Nor is a file deleted since brought back: its deletion would never be sent again.
  if (auto gone = index.entry(device_id, path);
      gone && gone->deleted && (!gone->version_id || *gone->version_id >= version_id))
    throw CommandError("Bu dosya bu sürümden sonra silinmiş, eski sürüm geri getirilmedi: " +
                       target.string());
  // A file placed where the scan sends from, and not here, may have been deleted long enough ago
  // that the index no longer remembers it: placed, the scan would send it back as new. The
  // service tells whether it is live now.
  const auto roots = stage::scan_roots(cfg);
  const bool sent_from_here = std::any_of(roots.begin(), roots.end(), [&](const auto& sr) {
    return sr.ns == device_id && is_within(target, sr.root.local_path);
  });
  if (!row && sent_from_here) require_live_at_service(*client, base, device_id, path, target);

  // A file already at the target is replaced only when it is still what the index says was
  // synchronised there; anything else holds local work, which is kept: the version then takes
  // the first free numbered name beside it.
  const FileStamp before = file.stamp();
  bool replaces_synced_copy = false;
  if (before.regular()) {
    auto hashed = hash_file(target);
    auto* fh = std::get_if<FileHash>(&hashed);
    if (older && fh && fh->hash == row->hash) return target.string();
    if (fh && fh->hash == hash && !older) {
      index.put(device_id, path, before.row(hash, version_id));
      try {
        app.emit(kEventChanged, Json::object());
      } catch (...) {
      }
      return target.string();
    }
    replaces_synced_copy = fh && row && row->hash == fh->hash;
  }
  if (older)
    throw CommandError("Bu dosyanın daha yeni bir sürümü eşitlenmiş, eski sürüm yerine konmadı: " +
                       target.string());

  const std::string& temp = temp_name.name();
  auto fetched =
      fetch_into(*client, base + "/api/sync/versions/" + std::to_string(version_id) + "/download",
                 file, temp, nullptr);
  if (auto* failure = std::get_if<FetchFailure>(&fetched)) throw CommandError(failure->text);
  const Fetched& got = std::get<Fetched>(fetched);
  auto fail = [&](const std::string& text) {
    try {
      file.remove(temp);
    } catch (const std::system_error&) {
    }
    throw CommandError(text);
  };
  if (got.hash != hash) fail("İndirilen içerik özetle uyuşmuyor: " + path);
  // The synchronised copy goes only while it is still what was checked above; an edit made
  // meanwhile, or a file that appeared, is kept as local work.
  std::string placed;
  try {
    if (replaces_synced_copy && file.stamp() == before) {
      file.replace_with(temp);
      placed = file.name();
    } else {
      placed = file.take_free_name(temp);
    }
  } catch (const std::system_error& e) {
    fail(e.code().message());
  }

  // The index row describes the file at the target; a version placed beside it is the user's.
  if (placed == file.name()) index.put(device_id, path, file.stamp().row(hash, version_id));
  try {
    app.emit(kEventChanged, Json::object());
  } catch (...) {
  }
  return (target.parent_path() / placed).string();
}

}  // namespace sync

// --- device registration ---

Task<Json> sync_register(Call call, FeatureContext<SyncState> context) {
  Args args(call.name, call.args);
  auto token = args.required<std::string>("token");
  auto api = args.required<std::string>("api");
  auto name = args.required<std::string>("name");
  auto platform = args.required<std::string>("platform");
  auto replace = args.optional<int64_t>("replaceDeviceId");
  auto roots = list_arg<RootCfg>(args, call, "roots", root_from_json);
  auto mirror_root = args.optional<std::string>("mirrorRoot");
  auto shared = context.state.shared;

  auto [prepared, print] = co_await start_device_claim(context, call, token, api);
  Json body = Json::object();
  body["name"] = name;
  body["platform"] = platform;
  body["replaceDeviceId"] = replace ? Json(*replace) : Json(nullptr);
  body["fingerprint"] = print;
  Json answer = co_await request_json(context.runtime, prepared.client, "POST",
                                      prepared.api + "/api/sync/devices", std::move(body));

  auto id = int64_at(answer, "device", "id");
  if (!id) throw CommandError("Cihaz id yok");
  auto key = text_at(answer, nullptr, "deviceKey");
  if (!key) throw CommandError("deviceKey yok");
  auto slug = text_at(answer, "device", "slug");
  {
    std::lock_guard lock(shared->mutex);
    SyncConfig& cfg = shared->inner.cfg;
    cfg.device_id = id;
    cfg.device_key = key;
    cfg.slug = slug;
    cfg.name = name;
    cfg.roots = std::move(roots);
    rewind_feed(shared->inner);
    if (mirror_root) cfg.mirror_root = mirror_root;
  }
  persist_config(*shared);
  if (auto failed = co_await put_roots_offloaded(context.runtime, shared))
    throw CommandError(*failed);
  co_return masked_config(*shared);
}

Task<Json> sync_rekey(Call call, FeatureContext<SyncState> context) {
  Args args(call.name, call.args);
  auto token = args.required<std::string>("token");
  auto api = args.required<std::string>("api");
  auto device_id = args.required<int64_t>("deviceId");
  auto shared = context.state.shared;

  auto [prepared, print] = co_await start_device_claim(context, call, token, api);
  Json body = Json::object();
  body["fingerprint"] = print;
  Json answer = co_await request_json(
      context.runtime, prepared.client, "POST",
      prepared.api + "/api/sync/devices/" + std::to_string(device_id) + "/rekey", std::move(body));

  auto key = text_at(answer, nullptr, "deviceKey");
  if (!key) throw CommandError("deviceKey yok");
  {
    std::lock_guard lock(shared->mutex);
    SyncConfig& cfg = shared->inner.cfg;
    cfg.device_id = device_id;
    cfg.device_key = key;
    cfg.slug = text_at(answer, "device", "slug");
    cfg.name = text_at(answer, "device", "name");
    rewind_feed(shared->inner);
  }
  persist_config(*shared);

  // The roots the service keeps for the device; any failure keeps the stored ones.
  Prepared with_key = prepare(*shared);
  std::string url = with_key.api + "/api/sync/devices/" + std::to_string(device_id) + "/roots";
  HttpResult result = co_await context.runtime.offload(
      [client = std::move(with_key.client), url] { return client.get(url); });
  if (auto* response = std::get_if<HttpResponse>(&result)) {
    std::optional<std::vector<RootCfg>> roots;
    try {
      Json list = parse_peer_json(response->body);
      if (list.is_array()) {
        roots.emplace();
        for (const auto& element : list) {
          auto decoded = root_from_json(element);
          if (std::holds_alternative<std::string>(decoded)) {
            roots.reset();
            break;
          }
          roots->push_back(std::get<RootCfg>(std::move(decoded)));
        }
      }
    } catch (...) {
    }
    if (roots) {
      {
        std::lock_guard lock(shared->mutex);
        shared->inner.cfg.roots = std::move(*roots);
      }
      persist_config(*shared);
    }
  }
  co_return masked_config(*shared);
}

Task<Json> sync_resume(Call call, FeatureContext<SyncState> context) {
  Args args(call.name, call.args);
  auto token = args.required<std::string>("token");
  auto api = args.required<std::string>("api");
  auto shared = context.state.shared;

  choose_account(call, *shared);
  init_dir(context.app, *shared);
  store_credentials(*shared, token, api);
  std::optional<SyncClient> client;
  std::string base;
  {
    // Without the device headers: the stored registration is neither sent nor changed.
    std::lock_guard lock(shared->mutex);
    auto built = SyncClient::build(shared->inner.token, SyncConfig{});
    if (auto* e = std::get_if<std::string>(&built)) throw CommandError(*e);
    client = std::get<SyncClient>(std::move(built));
    base = shared->inner.api;
  }
  std::string print = co_await context.runtime.offload([] { return fingerprint(); });
  Json body = Json::object();
  body["fingerprint"] = print;
  co_return co_await request_json(context.runtime, std::move(*client), "POST",
                                  base + "/api/sync/devices/resume", std::move(body));
}

Json sync_fingerprint(const Call&, FeatureContext<SyncState>) { return fingerprint(); }

Json sync_unlink(const Call&, FeatureContext<SyncState> context) {
  SyncShared& shared = *context.state.shared;
  init_dir(context.app, shared);
  {
    std::lock_guard lock(shared.mutex);
    shared.inner.running = false;
    // A scan or pull still in flight belongs to the old registration: it must store no feed
    // position, index row or file from now on.
    ++shared.inner.engine_generation;
    shared.inner.cfg = SyncConfig{};
    rewind_feed(shared.inner);
    // The whole index goes, its write-ahead log and shared memory included: a stale log would
    // be replayed into the next registration's fresh index.
    for (const char* name : {"index.db", "index.db-wal", "index.db-shm"}) {
      std::error_code ignored;
      if (!shared.inner.dir.empty()) fs::remove(shared.inner.dir / name, ignored);
    }
  }
  persist_config(shared);
  shared.notify.notify();
  return nullptr;
}

// --- roots and mirrors ---

Task<Json> sync_set_roots(Call call, FeatureContext<SyncState> context) {
  Args args(call.name, call.args);
  auto roots = list_arg<RootCfg>(args, call, "roots", root_from_json);
  auto shared = context.state.shared;
  init_dir(context.app, *shared);
  // Roots that are one folder or lie one inside another would send the same files twice, and a
  // root in the mirror base or a program folder would send back what is not this computer's.
  {
    SyncConfig cfg;
    fs::path data;
    {
      std::lock_guard lock(shared->mutex);
      cfg = shared->inner.cfg;
      data = shared->inner.dir;
    }
    App* app = &context.app;
    auto refused = co_await context.runtime.offload(
        [app, roots, cfg, data] { return overlap_refusal(roots, kept_out(*app, cfg, data)); });
    if (refused) throw CommandError(*refused);
  }
  std::vector<RootCfg> before;
  std::optional<int64_t> device;
  fs::path dir;
  {
    std::lock_guard lock(shared->mutex);
    before = std::move(shared->inner.cfg.roots);
    shared->inner.cfg.roots = roots;
    device = shared->inner.cfg.device_id;
    dir = shared->inner.dir;
  }
  persist_config(*shared);
  if (device)
    co_await context.runtime.offload([dir, before, roots, device] {
      auto opened = db(dir);
      if (auto* index = std::get_if<std::unique_ptr<Index>>(&opened))
        forget_removed_roots(**index, *device, before, roots);
    });
  if (auto failed = co_await put_roots_offloaded(context.runtime, shared))
    throw CommandError(*failed);
  {
    std::lock_guard lock(shared->mutex);
    mark_roots(shared->inner);
  }
  shared->notify.notify();
  co_return nullptr;
}

Task<Json> sync_set_mirrors(Call call, FeatureContext<SyncState> context) {
  Args args(call.name, call.args);
  auto mirrors = list_arg<MirrorCfg>(args, call, "mirrors", mirror_from_json);
  auto mirror_root = args.optional<std::string>("mirrorRoot");
  auto shared = context.state.shared;
  init_dir(context.app, *shared);
  Json list = Json::array();
  for (const auto& m : mirrors) {
    Json item = Json::object();
    item["sourceDeviceId"] = m.source_device_id;
    item["sourcePath"] = m.source_path;
    item["enabled"] = m.enabled;
    list.push_back(std::move(item));
  }
  {
    std::lock_guard lock(shared->mutex);
    SyncConfig& cfg = shared->inner.cfg;
    cfg.mirrors = std::move(mirrors);
    if (mirror_root) cfg.mirror_root = mirror_root;
    rewind_feed(shared->inner);
    shared->inner.device_slugs.clear();
  }
  persist_config(*shared);
  Prepared prepared = prepare(*shared);
  std::optional<int64_t> device;
  {
    std::lock_guard lock(shared->mutex);
    device = shared->inner.cfg.device_id;
  }
  if (!device) throw CommandError("kayıtlı değil");
  std::string url = prepared.api + "/api/sync/devices/" + std::to_string(*device) + "/mirrors";
  HttpResult result = co_await context.runtime.offload(
      [client = std::move(prepared.client), url, list = std::move(list)] {
        return client.put_json(url, list);
      });
  if (auto* e = std::get_if<std::string>(&result)) throw CommandError(*e);
  const auto& response = std::get<HttpResponse>(result);
  if (!is_success(response.status)) throw CommandError(api_err(response.status, response.body));
  shared->pull_now = true;
  shared->notify.notify();
  co_return nullptr;
}

Task<Json> sync_set_share_mirrors(Call call, FeatureContext<SyncState> context) {
  Args args(call.name, call.args);
  auto mirrors = list_arg<ShareMirrorCfg>(args, call, "mirrors", share_mirror_from_json);
  auto shared = context.state.shared;
  init_dir(context.app, *shared);
  {
    std::lock_guard lock(shared->mutex);
    shared->inner.cfg.share_mirrors = std::move(mirrors);
    rewind_feed(shared->inner);
  }
  persist_config(*shared);
  shared->pull_now = true;
  shared->notify.notify();
  co_return nullptr;
}

// --- engine control and queries ---

Task<Json> sync_start(Call call, FeatureContext<SyncState> context) {
  Args args(call.name, call.args);
  auto token = args.required<std::string>("token");
  auto api = args.required<std::string>("api");
  // Sync data are kept per account: a start naming none would put nobody's in use and stop sync
  // for the signed-in user without a word.
  auto account = args.required<std::string>("account");
  if (account.empty())
    throw CommandError(invalid_args_text(call.name, "account", "an empty text names no account"));
  auto shared = context.state.shared;

  select_account(*shared, account);
  store_credentials(*shared, token, api);
  App* app = &context.app;
  auto [readiness, failure] = co_await context.runtime.offload([app, shared] {
    const AccountReadiness readiness = ready_account(*app, *shared);
    return std::pair(readiness,
                     readiness == AccountReadiness::Ready ? refresh_ignore(*shared) : std::nullopt);
  });
  if (failure) throw CommandError(*failure);

  bool spawn = false;
  {
    std::lock_guard lock(shared->mutex);
    // Nothing more for a start that a sign-out or another account's start overtook, nor for an
    // account without a device here. A move that waits has the engine ask again.
    const bool current = !shared->inner.signed_out && shared->inner.account == account;
    if (!current || readiness == AccountReadiness::Unregistered ||
        readiness == AccountReadiness::Superseded)
      co_return to_json(shared->inner.status);
    spawn = !shared->inner.running;
  }
  if (spawn) {
    start_engine(context.app, context.runtime, shared);
  } else {
    shared->pull_now = true;
    shared->notify.notify();
  }
  std::lock_guard lock(shared->mutex);
  co_return to_json(shared->inner.status);
}

Json sync_stop(const Call&, FeatureContext<SyncState> context) {
  // Nothing may act for a signed-out user: the engine, the token and everything of the account
  // in memory go; the next account chosen loads its own.
  leave_account(*context.state.shared);
  return nullptr;
}

Json sync_pause(const Call& call, FeatureContext<SyncState> context) {
  Args args(call.name, call.args);
  bool paused = args.required<bool>("paused");
  SyncShared& shared = *context.state.shared;
  init_dir(context.app, shared);
  {
    std::lock_guard lock(shared.mutex);
    shared.inner.cfg.paused = paused;
    if (!paused) shared.inner.status.state = "idle";
  }
  persist_config(shared);
  shared.notify.notify();
  Status copy;
  {
    std::lock_guard lock(shared.mutex);
    copy = shared.inner.status;
  }
  emit_status(context.app, copy);
  return nullptr;
}

Json sync_rescan(const Call&, FeatureContext<SyncState> context) {
  SyncShared& shared = *context.state.shared;
  {
    std::lock_guard lock(shared.mutex);
    mark_roots(shared.inner);
  }
  shared.notify.notify();
  return nullptr;
}

Json sync_pull_now(const Call&, FeatureContext<SyncState> context) {
  SyncShared& shared = *context.state.shared;
  shared.pull_now = true;
  shared.notify.notify();
  return nullptr;
}

// The status, with the receive-only mirror copies edited here that still do not follow their
// source: told once as they were found, and listed here for a page that was not there then.
Json sync_status(const Call&, FeatureContext<SyncState> context) {
  SyncShared& shared = *context.state.shared;
  std::lock_guard lock(shared.mutex);
  Json answer = to_json(shared.inner.status);
  Json edited = Json::array();
  for (const auto& [copy, message] : shared.inner.edited_copies_warned)
    edited.push_back(edited_copy_json(copy.first, copy.second, message));
  answer["editedCopies"] = std::move(edited);
  return answer;
}

Json sync_config(const Call&, FeatureContext<SyncState> context) {
  SyncShared& shared = *context.state.shared;
  init_dir(context.app, shared);
  return masked_config(shared);
}

Json sync_conflicts(const Call&, FeatureContext<SyncState> context) {
  SyncShared& shared = *context.state.shared;
  Json list = Json::array();
  std::lock_guard lock(shared.mutex);
  for (const auto& c : shared.inner.conflicts) list.push_back(to_json(c));
  return list;
}

Json sync_conflict_done(const Call& call, FeatureContext<SyncState> context) {
  Args args(call.name, call.args);
  auto node_id = args.required<int64_t>("nodeId");
  SyncShared& shared = *context.state.shared;
  std::lock_guard lock(shared.mutex);
  std::erase_if(shared.inner.conflicts,
                [&](const ConflictInfo& c) { return c.node_id == node_id; });
  return nullptr;
}

// --- local paths and downloads ---

Json sync_local_path(const Call& call, FeatureContext<SyncState> context) {
  Args args(call.name, call.args);
  auto device_id = args.required<int64_t>("deviceId");
  auto path = args.required<std::string>("path");
  SyncShared& shared = *context.state.shared;
  std::lock_guard lock(shared.mutex);
  auto target = local_target(shared.inner.cfg, shared.inner.device_slugs, device_id, path);
  if (!target) return nullptr;
  std::error_code ec;
  if (!fs::exists(fs::status(*target, ec))) return nullptr;
  return target->string();
}

Task<Json> sync_download(Call call, FeatureContext<SyncState> context) {
  Args args(call.name, call.args);
  auto device_id = args.required<int64_t>("deviceId");
  auto path = args.required<std::string>("path");
  auto version_id = args.required<int64_t>("versionId");
  auto hash = args.required<std::string>("hash");
  auto shared = context.state.shared;
  init_dir(context.app, *shared);
  App* app = &context.app;
  std::string target =
      co_await context.runtime.offload([app, shared, device_id, path, version_id, hash] {
        return download_version(*app, *shared, device_id, path, version_id, hash);
      });
  co_return target;
}

}  // namespace orvane
