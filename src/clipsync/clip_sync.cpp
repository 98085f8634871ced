#include "clipsync/clip_sync.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <set>

#include "clipsync/clip_secrets.h"
#include "core/command_error.h"
#include "sync/client.h"
#include "sync/hashing.h"

namespace orvane::clip {

using sync::HttpResponse;
using sync::HttpResult;
using sync::SyncClient;
using sync::SyncShared;

namespace {

struct Prepared {
  SyncClient client;
  std::string api;
};

// Builds the service client from the sync state under its lock; the client's text on failure.
std::variant<Prepared, std::string> prepare(SyncShared& sync) {
  std::lock_guard lock(sync.mutex);
  auto built = SyncClient::build(sync.inner);
  if (auto* e = std::get_if<std::string>(&built)) return *e;
  return Prepared{std::get<SyncClient>(std::move(built)), sync.inner.api};
}

bool blank(const std::string& text) {
  for (unsigned char c : text)
    if (!std::isspace(c)) return false;
  return true;
}

// The status of an answer, or the failure text of a request that got none.
std::variant<HttpResponse, std::string> answered(HttpResult result) {
  if (auto* e = std::get_if<std::string>(&result)) return *e;
  return std::get<HttpResponse>(std::move(result));
}

std::string failure_of(const std::variant<HttpResponse, std::string>& result) {
  if (auto* e = std::get_if<std::string>(&result)) return *e;
  const auto& r = std::get<HttpResponse>(result);
  return sync::api_err(r.status, r.body);
}

// The blocks the service lacks, after a check of all of them: every block when the check was not
// answered with a success, none when the answer has no list of texts `missing`.
std::set<std::string> missing_blocks(const HttpResponse& answer,
                                     const std::vector<std::string>& blocks) {
  if (!sync::is_success(answer.status)) return {blocks.begin(), blocks.end()};
  std::set<std::string> missing;
  try {
    Json body = parse_peer_json(answer.body);
    if (!body.is_object()) return {};
    auto it = body.find("missing");
    if (it == body.end() || !it->is_array()) return {};
    for (const auto& hash : *it) {
      if (!hash.is_string()) return {};
      missing.insert(hash.get<std::string>());
    }
  } catch (const std::exception&) {
    return {};
  }
  return missing;
}

// A GET whose successful body is taken into memory only up to `limit` bytes: a longer one fails
// with kItemTooLarge as soon as its length is known. Other answers fail with their `api_err` text.
std::variant<HttpResponse, std::string> get_capped(const SyncClient& client, const std::string& url,
                                                   uint64_t limit) {
  std::string body;
  bool too_large = false;
  auto on_head = [&](long status, std::optional<uint64_t> length) {
    if (sync::is_success(status) && length && *length > limit) too_large = true;
  };
  auto sink = [&](const char* data, size_t n) {
    if (too_large || n > limit - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data, n);
    return true;
  };
  auto result = client.get_streamed(url, on_head, sink);
  if (too_large) return std::string(kItemTooLarge);
  if (auto* e = std::get_if<std::string>(&result)) return *e;
  auto& r = std::get<HttpResponse>(result);
  if (!sync::is_success(r.status)) return sync::api_err(r.status, r.body);
  r.body = std::move(body);
  return std::move(r);
}

std::variant<ClipItem, std::string> post_item(const SyncClient& client, const std::string& api,
                                              const Json& body) {
  auto result = answered(client.post_json(api + "/api/sync/clipboard", body));
  if (auto* e = std::get_if<std::string>(&result)) return *e;
  const auto& r = std::get<HttpResponse>(result);
  if (!sync::is_success(r.status)) return sync::api_err(r.status, r.body);
  return read_clip_item_text(r.body);
}

// A clipboard read that fails, or whose blocking job fails, counts as no content.
template <class T, class Fn>
Task<std::optional<T>> read_offloaded(Runtime& runtime, Fn fn) {
  try {
    co_return co_await runtime.offload(std::move(fn));
  } catch (...) {
    co_return std::nullopt;
  }
}

// The owner's formats, and its text where it offers text: an owner offering none is not asked.
struct Offered {
  ClipboardOffer offer;
  std::optional<std::string> text;
};
Task<std::optional<Offered>> read_offered(Runtime& runtime, Clipboard& clipboard) {
  auto offer =
      co_await read_offloaded<ClipboardOffer>(runtime, [&clipboard] { return clipboard.offer(); });
  if (!offer) co_return std::nullopt;
  Offered offered{*offer, std::nullopt};
  if (offer->text)
    offered.text = co_await read_offloaded<std::string>(
        runtime, [&clipboard] { return read_text(clipboard); });
  co_return offered;
}

// What the watcher or a send found on the clipboard.
struct Found {
  std::optional<std::string> text;
  std::optional<std::string> png;
  std::string hash;
  std::string pixels;  // pixel hash of an image
  std::string source;  // hash of an image as its owner offered it
};

// What came of looking at the clipboard's image: a new image, one refused, or (neither) one
// already known.
struct Looked {
  std::string source;
  std::optional<Found> found;
  std::optional<std::string> refusal;
};

// An image refused by its length alone, known before or after its bytes were asked for.
Looked too_large(uint64_t size, const std::function<bool(const std::string&)>& seen) {
  Looked looked;
  looked.source = "bytes:" + std::to_string(size);
  if (!(seen && seen(looked.source))) looked.refusal = kImageTooLarge;
  return looked;
}

// Reads the clipboard's PNG, refuses it by its length (the one its owner told beforehand, when it
// did, so its bytes are never asked for) and then its header before decoding, recognises pixels
// already known (`known` answers true for them) and encodes the rest as this program does, so the
// same pixels always give the same item. An offered image already looked at (`seen`) is not
// decoded again. Blocking: runs on the blocking pool, never on the UI thread.
std::optional<Looked> look_at_image(Clipboard& clipboard, std::optional<uint64_t> told_size,
                                    const std::function<bool(const std::string&)>& seen,
                                    const std::function<bool(const std::string&)>& known) {
  if (told_size && *told_size > kMaxImageBytes) return too_large(*told_size, seen);
  std::optional<OfferedImage> offered = clipboard.read_image(kPngType, kMaxImageBytes);
  if (!offered) return std::nullopt;
  if (offered->size > kMaxImageBytes) return too_large(offered->size, seen);
  Looked looked;
  looked.source = sha_hex(offered->bytes);
  if (seen && seen(looked.source)) return looked;
  auto size = read_png_size(offered->bytes);
  // Bytes that are no PNG at all are no image.
  if (std::holds_alternative<std::string>(size) && !looks_like_png(offered->bytes))
    return std::nullopt;
  if (auto* e = std::get_if<std::string>(&size)) {
    looked.refusal = *e;
    return looked;
  }
  if (auto refusal = image_refusal(std::get<PngSize>(size))) {
    looked.refusal = *refusal;
    return looked;
  }
  auto decoded = decode_png(offered->bytes, kImageLimits);
  offered.reset();
  if (auto* e = std::get_if<std::string>(&decoded)) {
    looked.refusal = *e;
    return looked;
  }
  const RgbaImage& image = std::get<RgbaImage>(decoded);
  Found found;
  found.source = looked.source;
  found.pixels = pixels_hash(image);
  if (known && known(found.pixels)) return looked;
  found.png = encode_png(image);
  if (!found.png) return std::nullopt;
  if (found.png->size() > kMaxImageBytes) {
    looked.refusal = kImageTooLarge;
    return looked;
  }
  found.hash = sha_hex(*found.png);
  looked.found = std::move(found);
  return looked;
}

// Records a refused image as the last local content, so it is refused once, not at every look,
// and its owner's offer, which is not read again.
void set_refused(ClipShared& clip, const std::string& source, std::optional<uint64_t> owner,
                 const std::string& reason) {
  std::lock_guard lock(clip.mutex);
  clip.inner.last_local = source;
  clip.inner.last_local_pixels.clear();
  clip.inner.last_local_source = source;
  clip.inner.refused_owner = owner;
  clip.inner.refused_reason = reason;
}

bool refused_before(ClipShared& clip, std::optional<uint64_t> owner) {
  std::lock_guard lock(clip.mutex);
  return owner && clip.inner.refused_owner == owner;
}

void set_written(ClipShared& clip, const std::string& hash) {
  std::lock_guard lock(clip.mutex);
  clip.inner.last_remote = hash;
  clip.inner.last_local = hash;
  clip.inner.last_remote_pixels.clear();
  clip.inner.last_local_pixels.clear();
  clip.inner.last_local_source.clear();
}

// The secrets of earlier runs, read once before anything is compared with them.
Task<void> secrets_loaded(App& app, Runtime& runtime, const std::shared_ptr<ClipShared>& clip) {
  {
    std::lock_guard lock(clip->mutex);
    if (clip->inner.secrets_loaded) co_return;
  }
  co_await runtime.offload([&app, clip] { load_secrets(app, *clip); });
}

}  // namespace

std::shared_ptr<spdlog::logger> logger() {
  static std::shared_ptr<spdlog::logger> log = [] {
    auto existing = spdlog::get("clipsync");
    if (existing) return existing;
    auto made = std::make_shared<spdlog::logger>("clipsync");
    try {
      spdlog::register_logger(made);
    } catch (const std::exception&) {
      if (auto other = spdlog::get("clipsync")) return other;
    }
    return made;
  }();
  return log;
}

Json to_json(const ClipSettings& settings) {
  return Json{{"autoSend", settings.auto_send}, {"autoReceive", settings.auto_receive}};
}

ClipSettings read_settings(SyncShared& sync) {
  std::lock_guard lock(sync.mutex);
  return ClipSettings{sync.inner.cfg.clip_auto_send, sync.inner.cfg.clip_auto_receive};
}

std::string sha_hex(std::string_view bytes) { return sync::sha256_hex(bytes); }

std::string pixels_hash(const RgbaImage& image) {
  sync::Sha256 sha;
  const uint32_t size[2] = {image.width, image.height};
  sha.update(size, sizeof size);
  sha.update(image.pixels.data(), image.pixels.size());
  return sha.hex();
}

std::optional<std::string> image_refusal(const PngSize& size) {
  if (size.width > kImageLimits.max_side || size.height > kImageLimits.max_side)
    return std::string(kImageTooWide);
  if (static_cast<uint64_t>(size.width) * size.height > kImageLimits.max_pixels)
    return std::string(kImageTooManyPixels);
  return std::nullopt;
}

std::optional<std::string> read_text(Clipboard& clipboard) {
  std::optional<std::string> text = clipboard.read_text();
  if (!text || blank(*text)) return std::nullopt;
  return text;
}

std::variant<ClipItem, std::string> send_item(App& app, SyncShared& sync,
                                              const std::optional<std::string>& text,
                                              const std::optional<std::string>& png) {
  std::optional<Prepared> prepared;
  {
    std::lock_guard lock(sync.mutex);
    if (!sync.inner.cfg.device_id) return std::string(kNotRegistered);
    auto built = SyncClient::build(sync.inner);
    if (auto* e = std::get_if<std::string>(&built)) return *e;
    prepared.emplace(Prepared{std::get<SyncClient>(std::move(built)), sync.inner.api});
  }
  const SyncClient& client = prepared->client;
  const std::string& api = prepared->api;

  Json body;
  if (text) {
    if (text->size() > kMaxTextBytes) return std::string(kTextTooLarge);
    body = Json{{"kind", "text"}, {"text", *text}};
  } else if (!png) {
    return std::string(kEmpty);
  } else if (png->size() > kMaxImageBytes) {
    // Every receiver refuses it: nothing is uploaded.
    return std::string(kImageTooLarge);
  } else {
    std::vector<std::string> blocks;
    for (size_t at = 0; at < png->size(); at += sync::kBlockSize)
      blocks.push_back(sha_hex(std::string_view(*png).substr(at, sync::kBlockSize)));
    auto checked =
        answered(client.post_json(api + "/api/sync/blocks/check", Json{{"hashes", blocks}}));
    if (auto* e = std::get_if<std::string>(&checked)) return *e;
    const std::set<std::string> missing = missing_blocks(std::get<HttpResponse>(checked), blocks);
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (!missing.count(blocks[i])) continue;
      const std::string block = png->substr(i * sync::kBlockSize, sync::kBlockSize);
      auto put = answered(client.put_bytes(api + "/api/sync/blocks/" + blocks[i], block));
      if (std::holds_alternative<std::string>(put) ||
          !sync::is_success(std::get<HttpResponse>(put).status))
        return failure_of(put);
    }
    body = Json{{"kind", "image"},        {"mime", "image/png"},
                {"fileName", "pano.png"}, {"size", static_cast<uint64_t>(png->size())},
                {"hash", sha_hex(*png)},  {"blocks", blocks}};
  }
  auto item = post_item(client, api, body);
  if (auto* created = std::get_if<ClipItem>(&item)) {
    try {
      app.emit(kEventSent, to_json(*created));
    } catch (...) {
    }
  }
  return item;
}

Task<void> clip_copy(App& app, Runtime& runtime, std::shared_ptr<SyncShared> sync,
                     std::shared_ptr<ClipShared> clip, ClipItem item) {
  // Only texts and images go on the clipboard; anything else is refused before any request.
  if (item.kind != "text" && item.kind != "image") throw CommandError(kFileNotCopyable);
  auto prepared = prepare(*sync);
  if (auto* e = std::get_if<std::string>(&prepared)) throw CommandError(*e);
  Prepared p = std::get<Prepared>(std::move(prepared));
  Clipboard& clipboard = app.clipboard();

  if (item.kind == "text") {
    std::string text;
    if (item.text_truncated.value_or(false) || !item.text) {
      const std::string url = p.api + "/api/sync/clipboard/" + std::to_string(item.id);
      auto fetched = co_await runtime.offload(
          [client = std::move(p.client), url]() -> std::variant<ClipItem, std::string> {
            auto result = get_capped(client, url, kMaxItemBytes);
            if (auto* e = std::get_if<std::string>(&result)) return *e;
            return read_clip_item_text(std::get<HttpResponse>(result).body);
          });
      if (auto* e = std::get_if<std::string>(&fetched)) throw CommandError(*e);
      text = std::get<ClipItem>(fetched).text.value_or("");
    } else {
      text = *item.text;
    }
    set_written(*clip, sha_hex(text));
    auto written = co_await runtime.offload(
        [&clipboard, text = std::move(text)] { return clipboard.write_text(text); });
    if (written) throw CommandError(*written);
    co_return;
  }

  const std::string url =
      p.api + "/api/sync/clipboard/" + std::to_string(item.id) + "/download?inline=true";
  auto downloaded = co_await runtime.offload(
      [client = std::move(p.client), url] { return get_capped(client, url, kMaxImageBytes); });
  if (auto* e = std::get_if<std::string>(&downloaded)) throw CommandError(*e);
  std::string png = std::move(std::get<HttpResponse>(downloaded).body);
  set_written(*clip, sha_hex(png));
  // Decoded, recognised by its pixels too (another device's encoder may make other bytes of the
  // same image), then written.
  auto written = co_await runtime.offload(
      [&clipboard, clip, png = std::move(png)]() -> std::optional<std::string> {
        auto decoded = decode_png(png);
        if (auto* e = std::get_if<std::string>(&decoded)) return *e;
        const RgbaImage& image = std::get<RgbaImage>(decoded);
        const std::string pixels = pixels_hash(image);
        {
          std::lock_guard lock(clip->mutex);
          clip->inner.last_remote_pixels = pixels;
          clip->inner.last_local_pixels = pixels;
        }
        return clipboard.write_image(image, png);
      });
  if (written) throw CommandError(*written);
}

Task<ClipItem> send_now(App& app, Runtime& runtime, std::shared_ptr<SyncShared> sync,
                        std::shared_ptr<ClipShared> clip) {
  co_await secrets_loaded(app, runtime, clip);
  Clipboard& clipboard = app.clipboard();
  const std::optional<uint64_t> owner = clipboard.owner_changes();
  if (refused_before(*clip, owner)) {
    std::lock_guard lock(clip->mutex);
    throw CommandError(clip->inner.refused_reason);
  }
  auto offered = co_await read_offered(runtime, clipboard);
  if (!offered) throw CommandError(kNothingOnClipboard);
  const ClipboardOffer* offer = &offered->offer;
  Found found;
  found.text = std::move(offered->text);
  if (found.text) {
    found.hash = sha_hex(*found.text);
  } else {
    if (!offer->offers_image(kPngType)) throw CommandError(kNothingOnClipboard);
    auto looked = co_await read_offloaded<Looked>(runtime, [&clipboard, size = offer->png_size] {
      return look_at_image(clipboard, size, nullptr, nullptr);
    });
    if (!looked) throw CommandError(kNothingOnClipboard);
    if (looked->refusal) {
      set_refused(*clip, looked->source, owner, *looked->refusal);
      throw CommandError(*looked->refusal);
    }
    found = std::move(*looked->found);
  }
  {
    std::lock_guard lock(clip->mutex);
    if (is_secret(clip->inner, found.hash, clip->now())) throw CommandError(kSensitiveNotSent);
    clip->inner.last_local = found.hash;
    clip->inner.last_local_pixels = found.pixels;
    clip->inner.last_local_source = found.source;
  }
  auto sent = co_await runtime.offload(
      [&app, sync, text = std::move(found.text), png = std::move(found.png)] {
        return send_item(app, *sync, text, png);
      });
  if (auto* e = std::get_if<std::string>(&sent)) throw CommandError(*e);
  co_return std::get<ClipItem>(std::move(sent));
}

Task<void> write_text(App& app, Runtime& runtime, std::shared_ptr<ClipShared> clip,
                      std::string text, bool sensitive) {
  Clipboard& clipboard = app.clipboard();
  if (sensitive) {
    // Marked before the write (and apart from the last local hash, which a watcher tick already
    // reading the clipboard may replace with what it found there before this write), and kept
    // in the state file before the clipboard holds it.
    co_await runtime.offload([&app, clip, hash = sha_hex(text)] { mark_secret(app, *clip, hash); });
  }
  auto written = co_await runtime.offload([&clipboard, sensitive, text = std::move(text)] {
    return sensitive ? clipboard.write_secret_text(text) : clipboard.write_text(text);
  });
  if (written) throw CommandError(*written);
}

namespace {

// A send that did not reach the service is tried again after this many ticks, then after twice as
// many each time, at most kLongestRetry apart.
constexpr uint32_t kFirstRetry = 2;
constexpr uint32_t kLongestRetry = 64;

// The hash of this device's newest item in the pool; nothing when it has none; why when the pool
// cannot be read. Blocking.
std::variant<std::optional<std::string>, std::string> newest_own_item(SyncShared& sync) {
  std::optional<Prepared> prepared;
  int64_t own = 0;
  {
    std::lock_guard lock(sync.mutex);
    if (!sync.inner.cfg.device_id) return std::string(kNotRegistered);
    auto built = SyncClient::build(sync.inner);
    if (auto* e = std::get_if<std::string>(&built)) return *e;
    prepared.emplace(Prepared{std::get<SyncClient>(std::move(built)), sync.inner.api});
    own = *sync.inner.cfg.device_id;
  }
  auto result = answered(prepared->client.get(
      prepared->api + "/api/sync/clipboard?deviceId=" + std::to_string(own) + "&limit=1"));
  if (std::holds_alternative<std::string>(result) ||
      !sync::is_success(std::get<HttpResponse>(result).status))
    return failure_of(result);
  try {
    const Json list = parse_peer_json(std::get<HttpResponse>(result).body);
    if (!list.is_array()) return std::string("pano listesi okunamadı");
    if (list.empty() || !list[0].is_object()) return std::optional<std::string>();
    auto hash = list[0].find("hash");
    if (hash == list[0].end() || !hash->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(hash->get<std::string>());
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// The account and device that content copied now is sent for.
std::pair<std::optional<std::string>, std::optional<int64_t>> owner_of(SyncShared& sync) {
  std::lock_guard lock(sync.mutex);
  return {sync.inner.account, sync.inner.cfg.device_id};
}

// Sends again, once it is due, the content whose send did not reach the service. A send whose
// answer was lost on the way may have reached the pool all the same: when this device's newest
// item there holds the content, it is not sent again.
Task<void> retry_pending(std::shared_ptr<Watcher> w, uint32_t tick) {
  std::optional<ClipInner::PendingSend> pending;
  {
    std::lock_guard lock(w->clip->mutex);
    if (!w->clip->inner.pending || w->clip->inner.pending->due_tick > tick) co_return;
    pending = w->clip->inner.pending;
  }
  // Content copied for another account (signed out since) never reaches this one's pool.
  if (owner_of(*w->sync) != std::pair{pending->account, pending->device}) {
    std::lock_guard lock(w->clip->mutex);
    if (w->clip->inner.pending && w->clip->inner.pending->hash == pending->hash)
      w->clip->inner.pending.reset();
    co_return;
  }
  App& app = w->app;
  std::shared_ptr<SyncShared> sync = w->sync;
  auto failure =
      co_await w->runtime.offload([&app, sync, &pending]() -> std::optional<std::string> {
        auto newest = newest_own_item(*sync);
        if (auto* e = std::get_if<std::string>(&newest)) return *e;
        if (std::get<std::optional<std::string>>(newest) == pending->hash) return std::nullopt;
        auto sent = send_item(app, *sync, pending->text, pending->png);
        if (auto* e = std::get_if<std::string>(&sent)) return *e;
        return std::nullopt;
      });
  {
    std::lock_guard lock(w->clip->mutex);
    auto& slot = w->clip->inner.pending;
    // Other content was taken meanwhile: that one is sent instead.
    if (!slot || slot->hash != pending->hash) co_return;
    if (failure && sync::unreachable(*failure)) {
      slot->due_tick = tick + slot->wait;
      slot->wait = std::min(slot->wait * 2, kLongestRetry);
      co_return;
    }
    slot.reset();
  }
  if (failure) logger()->warn("pano gönderilemedi: {}", *failure);
}

}  // namespace

Task<bool> watcher_tick(std::shared_ptr<Watcher> w) {
  {
    std::lock_guard lock(w->clip->mutex);
    if (!w->clip->inner.running) co_return false;
  }
  const uint32_t tick = ++w->ticks;
  {
    // Signed out (no token) counts as sending off: nobody's pool is to receive this content.
    std::lock_guard lock(w->sync->mutex);
    if (!w->sync->inner.cfg.clip_auto_send || w->sync->inner.token.empty()) co_return true;
  }
  co_await retry_pending(w, tick);
  co_await secrets_loaded(w->app, w->runtime, w->clip);
  Clipboard& clipboard = w->app.clipboard();
  // The owner's count is taken before anything is read: a copy made during the read moves it
  // again and is looked at next time.
  const std::optional<uint64_t> owner = clipboard.owner_changes();
  if (owner && (owner == w->looked_at || refused_before(*w->clip, owner))) co_return true;
  auto offered = co_await read_offered(w->runtime, clipboard);
  if (!offered) co_return true;
  w->looked_at = owner;
  const ClipboardOffer* offer = &offered->offer;
  Found found;
  found.text = std::move(offered->text);
  if (found.text) {
    found.hash = sha_hex(*found.text);
  } else if (offer->offers_image(kPngType) && (owner || tick % 2 == 0)) {
    // Read once per owner where owners are told; else, as it costs a whole transfer, at every
    // second tick. An image already looked at is not decoded again, and pixels already known (the
    // last ones taken, or an image just written from the pool) are not encoded again.
    std::shared_ptr<ClipShared> clip = w->clip;
    auto looked =
        co_await read_offloaded<Looked>(w->runtime, [&clipboard, clip, size = offer->png_size] {
          return look_at_image(
              clipboard, size,
              [clip](const std::string& source) {
                std::lock_guard lock(clip->mutex);
                // The pool's own bytes, offered back by this program's clipboard, are known too.
                return source == clip->inner.last_local_source || source == clip->inner.last_remote;
              },
              [clip](const std::string& pixels) {
                std::lock_guard lock(clip->mutex);
                return pixels == clip->inner.last_remote_pixels ||
                       pixels == clip->inner.last_local_pixels;
              });
        });
    if (!looked) co_return true;
    if (looked->refusal) {
      bool told = false;
      {
        std::lock_guard lock(w->clip->mutex);
        told = looked->source == w->clip->inner.last_local_source;
      }
      set_refused(*w->clip, looked->source, owner, *looked->refusal);
      if (told) co_return true;
      const std::string message = "pano gönderilemedi: " + *looked->refusal;
      logger()->warn("{}", message);
      try {
        w->app.emit(kEventError, Json{{"message", message}});
      } catch (...) {
      }
      co_return true;
    }
    if (!looked->found) {
      std::lock_guard lock(w->clip->mutex);
      w->clip->inner.last_local_source = looked->source;
      co_return true;
    }
    found = std::move(*looked->found);
  } else {
    co_return true;
  }
  {
    std::lock_guard lock(w->clip->mutex);
    ClipInner& inner = w->clip->inner;
    inner.last_local_source = found.source;
    if (found.hash == inner.last_local) co_return true;
    inner.last_local = found.hash;
    inner.last_local_pixels = found.pixels;
    inner.pending.reset();
    if (found.hash == inner.last_remote || is_secret(inner, found.hash, w->clip->now()))
      co_return true;
  }
  App& app = w->app;
  std::shared_ptr<SyncShared> sync = w->sync;
  auto sent = co_await w->runtime.offload(
      [&app, sync, &found] { return send_item(app, *sync, found.text, found.png); });
  if (auto* e = std::get_if<std::string>(&sent)) {
    logger()->warn("pano gönderilemedi: {}", *e);
    // Offline: tried again while it stays the last local content.
    if (sync::unreachable(*e)) {
      auto [account, device] = owner_of(*sync);
      std::lock_guard lock(w->clip->mutex);
      if (w->clip->inner.last_local == found.hash)
        w->clip->inner.pending = ClipInner::PendingSend{
            std::move(found.text), std::move(found.png), found.hash, std::move(account), device,
            tick + kFirstRetry,    kFirstRetry * 2};
    }
  }
  co_return true;
}

Task<void> run_watcher(std::shared_ptr<Watcher> watcher, std::chrono::milliseconds delay) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor);
  for (;;) {
    timer.expires_after(delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
    bool go_on = true;
    try {
      go_on = co_await watcher_tick(watcher);
    } catch (const std::exception& e) {
      logger()->warn("pano gönderilemedi: {}", e.what());
    }
    if (!go_on) co_return;
  }
}

void start_watcher(App& app, Runtime& runtime, ClipState& clip, std::shared_ptr<SyncShared> sync) {
  if (clip.watcher_started.exchange(true)) return;
  {
    std::lock_guard lock(clip.shared->mutex);
    clip.shared->inner.running = true;
  }
  auto watcher = std::make_shared<Watcher>(app, runtime, clip.shared, std::move(sync));
  runtime.spawn(run_watcher(std::move(watcher), clip.tick_delay));
}

}  // namespace orvane::clip
