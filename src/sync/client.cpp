/*
 * Talks HTTP(S) to the sync service through libcurl and turns its answers into records. A
 * SyncClient carries the header lines built from the token and device credentials. send sets fresh
 * options on a kept curl handle and runs the transfer, with on_write deciding for each chunk
 * whether to stream, keep or cut off the body. Transport failures come back as text whose prefix
 * tells the kind: "error sending request" (not reached), "error writing response body", or "error
 * decoding response body". The read_* functions turn answer bodies into records, refusing
 * duplicate keys and converting RecordError to text.
 */
#include "sync/client.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>

#include "core/http_status.h"
#include "sync/record_reader.h"
#include "sync/sync_state.h"

namespace orvane::sync {

namespace {

// These are process-wide and atomic, so set_timeout and set_stall_limit reach every client, on any
// thread, from its next request on. The defaults are 600000 ms (ten minutes) and a 60 s stall.
std::atomic<long long> g_timeout_ms{600'000};
std::atomic<long> g_stall_seconds{60};

bool has_forbidden_byte(const std::string& s) {
  // This rejects control bytes 0–8, 10–31 and 127 but allows tab (9). A line break in a token
  // could otherwise start a new header line.
  for (unsigned char c : s)
    if (c <= 8 || (c >= 10 && c <= 31) || c == 127) return true;
  return false;
}

struct HttpTransfer {
  const std::string* body = nullptr;
  size_t sent = 0;
  std::string received;
  long status = 0;
  bool head_seen = false;
  std::optional<uint64_t> content_length;
  CURL* handle = nullptr;
  const std::function<void(long, std::optional<uint64_t>)>* on_head = nullptr;
  const std::function<bool(const char*, size_t)>* sink = nullptr;
  bool sink_refused = false;
  bool too_large = false;
};

// A failure's body only feeds its error text, so a little of it is enough; an answer kept in
// memory may be as large as a peer's JSON may be.
constexpr size_t kErrorBodyLimit = 1 << 20;
constexpr size_t kAnswerLimit = kMaxPeerJsonBytes;

void see_head(HttpTransfer& t) {
  if (t.head_seen) return;
  t.head_seen = true;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &t.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0)
    t.content_length = static_cast<uint64_t>(length);
  if (t.on_head) (*t.on_head)(t.status, t.content_length);
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<HttpTransfer*>(user);
  size_t n = size * count;
  see_head(t);
  // Only successful bodies are streamed; failures are kept for their error text.
  if (t.sink && t.status >= 200 && t.status <= 299) {
    if (!(*t.sink)(data, n)) {
      t.sink_refused = true;
      return 0;
    }
    return n;
  }
  // Only the first kErrorBodyLimit (1 MiB) bytes of a failure body are kept. The rest is still
  // acknowledged with `n`, so the transfer finishes and the status stays available.
  if (t.status < 200 || t.status > 299) {
    if (t.received.size() < kErrorBodyLimit)
      t.received.append(data, std::min(n, kErrorBodyLimit - t.received.size()));
    return n;
  }
  // If a kept 2xx body would grow past kAnswerLimit, the transfer is cut off with 0 rather than
  // truncated, so a partial JSON document is never parsed.
  if (t.received.size() + n > kAnswerLimit) {
    t.too_large = true;
    return 0;
  }
  t.received.append(data, n);
  return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<HttpTransfer*>(user);
  // libcurl calls this until it receives 0. `sent` advances through the body, and once the whole
  // body is sent the remaining size is 0.
  size_t n = std::min(size * count, t.body->size() - t.sent);
  std::memcpy(buffer, t.body->data() + t.sent, n);
  t.sent += n;
  return n;
}

// The first `limit` UTF-8 characters of `s` (invalid bytes count as one character each).
std::string first_chars(const std::string& s, size_t limit) {
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < limit) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The length is read from the lead byte: for example, 0xC3 >> 5 is 6, so "é" (C3 A9) counts as
    // one character of two bytes. A lead byte whose sequence runs past the end counts as one byte.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    i += len;
    ++chars;
  }
  return s.substr(0, i);
}

}  // namespace

void SyncClient::set_timeout(std::chrono::milliseconds timeout) { g_timeout_ms = timeout.count(); }
void SyncClient::set_stall_limit(std::chrono::seconds limit) { g_stall_seconds = limit.count(); }

std::variant<SyncClient, std::string> SyncClient::build(const std::string& token,
                                                        const SyncConfig& cfg) {
  SyncClient client;
  // The token, the device id and the key are each checked before any header line is built from
  // them. On failure the answer is a short name of the part that failed, never the value.
  std::string bearer = "Bearer " + token;
  if (has_forbidden_byte(bearer)) return std::string("token");
  client.headers_.push_back("Authorization: " + bearer);
  // Device headers are added only when both id and key are present; with just one of them, the
  // client authenticates by token alone.
  if (cfg.device_id && cfg.device_key) {
    std::string dev = std::to_string(*cfg.device_id);
    if (has_forbidden_byte(dev)) return std::string("dev");
    if (has_forbidden_byte(*cfg.device_key)) return std::string("key");
    client.headers_.push_back("X-Sync-Device: " + dev);
    client.headers_.push_back("X-Sync-Key: " + *cfg.device_key);
  }
  return client;
}

std::variant<SyncClient, std::string> SyncClient::build(const Inner& inner) {
  return build(inner.token, inner.cfg);
}

HttpResult SyncClient::post_json(const std::string& url, const Json& body) const {
  std::string text = body.dump();
  return send("POST", url, &text, "application/json");
}
HttpResult SyncClient::put_json(const std::string& url, const Json& body) const {
  std::string text = body.dump();
  return send("PUT", url, &text, "application/json");
}
HttpResult SyncClient::put_bytes(const std::string& url, const std::string& bytes) const {
  return send("PUT", url, &bytes, "application/octet-stream");
}
HttpResult SyncClient::get_streamed(
    const std::string& url, const std::function<void(long, std::optional<uint64_t>)>& on_head,
    const std::function<bool(const char*, size_t)>& sink) const {
  return send("GET", url, nullptr, {}, &on_head, &sink);
}

HttpResult SyncClient::send(const char* method, const std::string& url, const std::string* body,
                            const std::string& type,
                            const std::function<void(long, std::optional<uint64_t>)>* on_head,
                            const std::function<bool(const char*, size_t)>* sink) const {
  // The handle is created on the first request and freed by the deleter of the last shared_ptr
  // holding it, so later requests can reuse its connections.
  if (!handle_) {
    CURL* fresh = curl_easy_init();
    if (!fresh)
      return std::string("error sending request for url (" + url + "): curl could not start");
    handle_ =
        std::shared_ptr<void>(fresh, [](void* h) { curl_easy_cleanup(static_cast<CURL*>(h)); });
  }
  CURL* h = static_cast<CURL*>(handle_.get());
  // Options start afresh for every request; the connection to the service is kept.
  curl_easy_reset(h);
  curl_slist* list = nullptr;
  for (const auto& header : headers_) list = curl_slist_append(list, header.c_str());
  if (!type.empty()) list = curl_slist_append(list, ("Content-Type: " + type).c_str());
  // No "Expect: 100-continue" round trip before block uploads.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
  char error_text[CURL_ERROR_SIZE] = {0};
  HttpTransfer t;
  t.handle = h;
  t.body = body;
  t.on_head = on_head;
  t.sink = sink;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only http and https URLs are accepted. NOSIGNAL keeps libcurl from using signals for timeouts,
  // which matters when requests run on several threads.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  if (sink) {
    // A streamed body may take as long as it needs while bytes keep arriving; one that stalls
    // ends the request.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, g_stall_seconds.load());
  } else {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(g_timeout_ms.load()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  // CURLOPT_POST together with the custom method sends the body through on_read even for PUT. The
  // size is given in advance, so the body goes out with a Content-Length header.
  if (body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
  } else if (std::string(method) == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  } else if (std::string(method) == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // libcurl's own message in the error buffer is preferred, and the generic text for the code is
    // the fallback. The checks below are ordered so that a cut made on purpose is named as such,
    // before it is classed as a failure to reach the service.
    std::string why = error_text[0] ? error_text : curl_easy_strerror(rc);
    if (t.sink_refused) return std::string("error writing response body: " + why);
    if (t.too_large)
      return "error decoding response body: answer larger than " + std::to_string(kAnswerLimit) +
             " bytes";
    // No answer at all, or none in time: the service was not reached.
    if (!t.head_seen || rc == CURLE_OPERATION_TIMEDOUT)
      return "error sending request for url (" + url + "): " + why;
    return "error decoding response body: " + why;
  }
  // A success with an empty body never calls on_write, so the status and length are read here.
  // `head_seen` makes on_head fire at most once.
  see_head(t);
  HttpResponse response;
  response.status = t.status;
  response.body = std::move(t.received);
  response.content_length = t.content_length;
  return response;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

bool unreachable(const std::string& failure) {
  // This depends on the prefix send gives to failures where the service was not reached, so the
  // two texts must be kept in step.
  return failure.find("error sending request") != std::string::npos;
}

std::string reason_phrase(long status) {
  const std::string_view phrase = http_reason_phrase(status);
  return phrase.empty() ? "<unknown status code>" : std::string(phrase);
}

std::variant<Json, std::string> get_list(const SyncClient& client, const std::string& url,
                                         const std::string& not_a_list) {
  HttpResult result = client.get(url);
  if (auto* e = std::get_if<std::string>(&result)) return *e;
  const auto& response = std::get<HttpResponse>(result);
  // A non-2xx answer gives the service's own "error" text when it has one.
  if (!is_success(response.status)) return api_err(response.status, response.body);
  Json list;
  try {
    list = parse_peer_json(response.body);
  } catch (const std::exception& e) {
    return std::string("error decoding response body: ") + e.what();
  }
  if (!list.is_array()) return not_a_list;
  return list;
}

std::string api_err(long status, const std::string& body) {
  try {
    Json v = parse_peer_json(body);
    if (v.is_object()) {
      auto it = v.find("error");
      if (it != v.end() && it->is_string()) return it->get<std::string>();
    }
  } catch (...) {
  }
  // The status is padded to three digits, so 5 becomes "005". Only the first 200 characters of the
  // body are quoted.
  char code[8];
  std::snprintf(code, sizeof code, "%03ld", status);
  return "HTTP " + std::string(code) + " " + reason_phrase(status) + ": " + first_chars(body, 200);
}

// Each optional field is written only when it is set, so an unset one is left out rather than sent
// as null.
Json to_json(const Change& c) {
  Json out = Json::object();
  out["path"] = c.path;
  out["kind"] = c.kind;
  if (c.moved_from) out["movedFrom"] = *c.moved_from;
  if (c.size) out["size"] = *c.size;
  if (c.hash) out["hash"] = *c.hash;
  if (c.blocks) out["blocks"] = *c.blocks;
  if (c.mtime) out["mtime"] = *c.mtime;
  if (c.base_version_id) out["baseVersionId"] = *c.base_version_id;
  if (c.del) out["delete"] = *c.del;
  return out;
}

namespace {

std::variant<Json, std::string> read_json(const std::string& body) {
  ParsedJson parsed = parse_json_noting_repeats(body);
  // Invalid JSON gives the fixed text "expected value". A key given twice is refused by name
  // rather than one of its values being kept.
  if (!parsed.valid) return std::string("expected value");
  if (!parsed.repeated_key.empty()) return "duplicate field `" + parsed.repeated_key + "`";
  return std::move(parsed.value);
}

CommitResult read_result(const Json& v) {
  ObjectReader r(v, "struct CommitResult");
  CommitResult out;
  out.path = as_string(r.required("path"));
  out.status = as_string(r.required("status"));
  out.node_id = r.opt("nodeId", as_i64);
  out.version_id = r.opt("versionId", as_i64);
  out.head_version_id = r.opt("headVersionId", as_i64);
  out.missing_blocks = r.opt("missingBlocks", as_strings);
  out.message = r.opt("message", as_string);
  return out;
}

NodeChange read_node(const Json& v) {
  ObjectReader r(v, "struct NodeChange");
  NodeChange n;
  n.id = as_i64(r.required("id"));
  n.device_id = as_i64(r.required("deviceId"));
  n.path = as_string(r.required("path"));
  n.kind = as_string(r.required("kind"));
  n.version_id = r.opt("versionId", as_i64);
  n.size = r.opt("size", as_i64);
  n.hash = r.opt("hash", as_string);
  n.is_deleted = r.opt("isDeleted", as_bool).value_or(false);
  n.has_conflict = r.opt("hasConflict", as_bool).value_or(false);
  n.author_device_id = r.opt("authorDeviceId", as_i64);
  n.seq = as_i64(r.required("seq"));
  return n;
}

}  // namespace

std::variant<CommitResp, std::string> read_commit_resp(const std::string& body) {
  auto json = read_json(body);
  if (auto* e = std::get_if<std::string>(&json)) return *e;
  // The ObjectReader and as_* helpers throw RecordError on missing or mistyped fields, and that is
  // answered here as text. A non-array "results" is treated the same way through type_error.
  try {
    const Json& v = std::get<Json>(json);
    ObjectReader r(v, "struct CommitResp");
    CommitResp out;
    out.seq = as_i64(r.required("seq"));
    const Json& results = r.required("results");
    if (!results.is_array()) type_error(results, "a sequence");
    for (const auto& e : results) out.results.push_back(read_result(e));
    return out;
  } catch (const RecordError& e) {
    return std::string(e.what());
  }
}

std::variant<ChangesResp, std::string> read_changes_resp(const std::string& body) {
  auto json = read_json(body);
  if (auto* e = std::get_if<std::string>(&json)) return *e;
  try {
    const Json& v = std::get<Json>(json);
    ObjectReader r(v, "struct ChangesResp");
    ChangesResp out;
    const Json& changes = r.required("changes");
    if (!changes.is_array()) type_error(changes, "a sequence");
    for (const auto& e : changes) out.changes.push_back(read_node(e));
    out.more = as_bool(r.required("more"));
    out.seq = as_i64(r.required("seq"));
    return out;
  } catch (const RecordError& e) {
    return std::string(e.what());
  }
}

std::optional<std::string> put_roots(SyncShared& shared) {
  std::optional<SyncClient> client;
  std::string base;
  int64_t device = 0;
  Json roots = Json::array();
  {
    std::lock_guard lock(shared.mutex);
    auto built = SyncClient::build(shared.inner);
    if (auto* e = std::get_if<std::string>(&built)) return *e;
    client = std::get<SyncClient>(std::move(built));
    base = shared.inner.api;
    // The client is built first, so a token failure is reported before the check for a missing
    // device.
    if (!shared.inner.cfg.device_id) return std::string("kayıtlı değil");
    device = *shared.inner.cfg.device_id;
    for (const auto& root : shared.inner.cfg.roots) roots.push_back(to_json(root));
  }
  auto result =
      client->put_json(base + "/api/sync/devices/" + std::to_string(device) + "/roots", roots);
  if (auto* e = std::get_if<std::string>(&result)) return *e;
  const auto& response = std::get<HttpResponse>(result);
  if (!is_success(response.status)) return api_err(response.status, response.body);
  return std::nullopt;
}

}  // namespace orvane::sync
