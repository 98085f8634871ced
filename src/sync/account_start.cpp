/*
 * Prepares the sync engine to act for the chosen account and keeps the device's ignore rules
 * current. ready_account copies the choice under `shared.mutex` and asks the service, without the
 * lock, whose the earlier folder's device is. It then locks again and, if the same account is
 * still chosen, moves the folder, records or clears the waiting status, and loads the folder in
 * use. refresh_ignore follows the same pattern: copy under the lock, request without it, and apply
 * the answer only if the account is unchanged. A result that arrives after the account has changed
 * is dropped.
 */
#include "sync/account_start.h"

#include <filesystem>
#include <variant>

#include "sync/client.h"
#include "sync/config.h"
#include "sync/ignore.h"

namespace orvane::sync {

namespace fs = std::filesystem;

namespace {

// The device of the earlier folder, while its data are still to move under `to`.
std::optional<int64_t> earlier_device(const fs::path& from, const fs::path& to) {
  // The error_code overloads never throw, and an error reads as "absent". So there is a device to
  // settle only when `to` has no config.json yet and `from` still has one; once the move has
  // finished, this answers nullopt.
  std::error_code ec;
  if (fs::exists(to / "config.json", ec) || !fs::exists(from / "config.json", ec))
    return std::nullopt;
  return load_cfg(from).device_id;
}

enum class Owner { Account, Other };

// Whether the service lists `device` among the devices of the token's account; the failure text
// when it cannot say.
std::variant<Owner, std::string> owner_of(const std::string& token, const std::string& api,
                                          int64_t device) {
  // An empty SyncConfig builds a client that sends only the token's Authorization header, because
  // the device being asked about need not be this account's.
  auto built = SyncClient::build(token, SyncConfig{});
  if (auto* e = std::get_if<std::string>(&built)) return *e;
  auto listed = get_list(std::get<SyncClient>(built), api + "/api/sync/devices",
                         "error decoding response body: not a list of devices");
  if (auto* e = std::get_if<std::string>(&listed)) return *e;
  // Entries that are not objects, or whose "id" is not an integer, are skipped. If no entry
  // matches, the answer is Other, never a failure.
  for (const auto& d : std::get<Json>(listed))
    if (d.is_object() && d.contains("id") && d["id"].is_number_integer() &&
        d["id"].get<int64_t>() == device)
      return Owner::Account;
  return Owner::Other;
}

// Moves the earlier data under `to`, config.json last, so a move cut short is made again at the
// next try. Answers why it could not. Called under the state lock, so two starts never move at
// once.
std::optional<std::string> move_earlier(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(to / "config.json", ec)) return std::nullopt;  // another start moved them
  fs::create_directories(to, ec);
  if (ec) return to.string() + ": " + ec.message();
  // Each file is renamed on its own, with config.json last. Because earlier_device looks only at
  // `to`/config.json, a move cut off halfway still shows `from`/config.json and no
  // `to`/config.json, so it is found and tried again.
  for (const char* name : {"index.db", "index.db-wal", "index.db-shm", "config.json"}) {
    fs::rename(from / name, to / name, ec);
    // A file that was never there, such as an index without WAL files, does not stop the move.
    if (ec && ec != std::errc::no_such_file_or_directory)
      return (from / name).string() + ": " + ec.message();
  }
  return std::nullopt;
}

std::string waiting_text(const std::string& why) {
  return "Senkron bekliyor: önceki sürümün bu bilgisayardaki senkron verileri hesabına "
         "taşınamadı (" +
         why + "); yeniden denenecek";
}

// An unset account compares equal only to another unset one. Signing out counts as a change even
// when the account value is the same.
bool still_chosen(const Inner& inner, const std::optional<std::string>& account) {
  return !inner.signed_out && inner.account == account;
}

}  // namespace

AccountReadiness ready_account(App& app, SyncShared& shared) {
  std::optional<std::string> account;
  // Copies of the choice are taken so that the request in owner_of can run without holding the
  // lock.
  std::string token, api;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.inner.signed_out) return AccountReadiness::Superseded;
    account = shared.inner.account;
    token = shared.inner.token;
    api = shared.inner.api;
  }

  std::optional<std::string> waiting;
  const fs::path from = shared_sync_dir(app);
  const fs::path to = account ? account_dir(app, *account) : fs::path();
  const std::optional<int64_t> device = account ? earlier_device(from, to) : std::nullopt;
  std::optional<Owner> owner;
  if (device) {
    auto answer = owner_of(token, api, *device);
    if (auto* why = std::get_if<std::string>(&answer))
      waiting = waiting_text(*why);
    else
      owner = std::get<Owner>(answer);
  }

  Status shown;
  bool status_changed = false;
  {
    std::lock_guard lock(shared.mutex);
    Inner& inner = shared.inner;
    // The service was asked without the lock, so another choice may have been made meanwhile. Then
    // nothing is changed, not even the status.
    if (!still_chosen(inner, account)) return AccountReadiness::Superseded;
    // Owner::Other leaves the earlier folder where it is, and `inner.dir` is left unchanged.
    if (owner == Owner::Account) {
      if (auto failed = move_earlier(from, to)) {
        waiting = waiting_text(*failed);
      } else {
        inner.dir = to;
        inner.cfg = load_cfg(to);
      }
    }
    if (waiting) {
      inner.move_waiting = waiting;
      inner.status.state = "error";
      inner.status.error = waiting;
      status_changed = true;
    } else if (inner.move_waiting) {
      // The status goes back to idle only if it still shows this waiting text. An error that
      // replaced it meanwhile stays.
      if (inner.status.error == inner.move_waiting) {
        inner.status.state = "idle";
        inner.status.error.reset();
      }
      inner.move_waiting.reset();
      status_changed = true;
    }
    compose_holds(inner);
    shown = inner.status;
  }
  // The event is sent after the lock is released, from the copy taken under it.
  if (status_changed) emit_status(app, shown);
  // While the move waits, the account's own folder is in use, so its commands answer for it.
  init_dir(app, shared);
  std::lock_guard lock(shared.mutex);
  if (!still_chosen(shared.inner, account)) return AccountReadiness::Superseded;
  if (waiting) return AccountReadiness::Waiting;
  // Ready or Unregistered depends on the configuration in use after init_dir, whether it was moved
  // or was already there.
  return shared.inner.cfg.device_id ? AccountReadiness::Ready : AccountReadiness::Unregistered;
}

std::optional<std::string> refresh_ignore(SyncShared& shared) {
  std::optional<SyncClient> client;
  std::string url;
  std::optional<std::string> account;
  {
    std::lock_guard lock(shared.mutex);
    const auto device = shared.inner.cfg.device_id;
    // Without a registered device there are no rules to fetch, and this is not treated as a
    // failure.
    if (!device) return std::nullopt;
    auto built = SyncClient::build(shared.inner);
    if (auto* e = std::get_if<std::string>(&built)) return *e;
    client = std::get<SyncClient>(std::move(built));
    url = shared.inner.api + "/api/sync/ignore?deviceId=" + std::to_string(*device);
    account = shared.inner.account;
  }
  HttpResult result = client->get(url);
  std::optional<std::vector<std::string>> rules;
  // A status outside 2xx, a transport failure, or a body that ignore_from_answer rejects all leave
  // `rules` empty.
  if (auto* response = std::get_if<HttpResponse>(&result); response && is_success(response->status))
    rules = ignore_from_answer(response->body);
  std::lock_guard lock(shared.mutex);
  // If the account changed during the request, its rules would belong to another device, so they
  // are dropped.
  if (!still_chosen(shared.inner, account)) return std::nullopt;
  if (rules)
    shared.inner.ignore = std::move(*rules);
  else if (shared.inner.ignore.empty())
    shared.inner.ignore = builtin_ignore();
  return std::nullopt;
}

}  // namespace orvane::sync
