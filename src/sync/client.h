#pragma once
// The sync service's HTTP client and wire records. A client is built from the state for each
// operation (bearer token and device headers) and sends one request at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "sync/config.h"

namespace orvane::sync {

struct Inner;

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when the body was streamed to a sink
  std::optional<uint64_t> content_length;
};

// A response, or the client's error text. Failing to send a request or to get its answer in
// time gives a text containing "error sending request".
using HttpResult = std::variant<HttpResponse, std::string>;

class SyncClient {
 public:
  // Builds the client from the state: fails with "token", "dev" or "key" when a header would hold
  // a control byte. Called under the state lock.
  static std::variant<SyncClient, std::string> build(const Inner& inner);
  static std::variant<SyncClient, std::string> build(const std::string& token,
                                                     const SyncConfig& cfg);

  HttpResult get(const std::string& url) const { return send("GET", url, nullptr, {}); }
  HttpResult post_json(const std::string& url, const Json& body) const;
  HttpResult put_json(const std::string& url, const Json& body) const;
  HttpResult post_empty(const std::string& url) const { return send("POST", url, nullptr, {}); }
  HttpResult put_bytes(const std::string& url, const std::string& bytes) const;
  // Streams the body of a GET to `sink`, which answers false to stop (the request then fails).
  // `on_head` sees the status and content length before the first piece.
  HttpResult get_streamed(const std::string& url,
                          const std::function<void(long, std::optional<uint64_t>)>& on_head,
                          const std::function<bool(const char*, size_t)>& sink) const;

  const std::vector<std::string>& headers() const { return headers_; }

  // Total time-out of every request, from its start until its answer is read; streamed
  // downloads have none and end instead when no byte arrives for the stall limit.
  static void set_timeout(std::chrono::milliseconds timeout);
  static void set_stall_limit(std::chrono::seconds limit);

 private:
  HttpResult send(const char* method, const std::string& url, const std::string* body,
                  const std::string& type,
                  const std::function<void(long, std::optional<uint64_t>)>* on_head = nullptr,
                  const std::function<bool(const char*, size_t)>* sink = nullptr) const;
  std::vector<std::string> headers_;
  // One connection cache for the client's requests, which run one at a time.
  mutable std::shared_ptr<void> handle_;
};

// The error text of an answer outside 200 to 299: the JSON body's string "error", else
// "HTTP 404 Not Found: " and the first 200 characters of the body.
std::string api_err(long status, const std::string& body);
// Whether a request's failure text says the service was not reached or did not answer in time.
bool unreachable(const std::string& failure);
std::string reason_phrase(long status);
bool is_success(long status);

// GETs `url` and reads its answer as a JSON array; otherwise why not: the client's or the
// service's error, "error decoding response body: " with the reason, or `not_a_list`.
std::variant<Json, std::string> get_list(const SyncClient& client, const std::string& url,
                                         const std::string& not_a_list);

// --- wire records ---

struct Change {
  std::string path;
  std::string kind = "file";
  std::optional<std::string> moved_from;
  std::optional<uint64_t> size;
  std::optional<std::string> hash;
  std::optional<std::vector<std::string>> blocks;
  std::optional<std::string> mtime;
  std::optional<int64_t> base_version_id;
  std::optional<bool> del;
};
Json to_json(const Change& c);

struct CommitResult {
  std::string path;
  std::string status;
  std::optional<int64_t> node_id;
  std::optional<int64_t> version_id;
  std::optional<int64_t> head_version_id;
  std::optional<std::vector<std::string>> missing_blocks;
  std::optional<std::string> message;
};

struct CommitResp {
  int64_t seq = 0;
  std::vector<CommitResult> results;
};

struct NodeChange {
  int64_t id = 0;
  int64_t device_id = 0;
  std::string path;
  std::string kind;
  std::optional<int64_t> version_id;
  std::optional<int64_t> size;
  std::optional<std::string> hash;
  bool is_deleted = false;
  bool has_conflict = false;
  std::optional<int64_t> author_device_id;
  int64_t seq = 0;
};

struct ChangesResp {
  std::vector<NodeChange> changes;
  bool more = false;
  int64_t seq = 0;
};

// Readers of whole bodies: the record, or the reader's text ("missing field `seq`",
// "duplicate field `path`", "invalid type: ...", "expected value" for a body that is not JSON).
std::variant<CommitResp, std::string> read_commit_resp(const std::string& body);
std::variant<ChangesResp, std::string> read_changes_resp(const std::string& body);

// PUT {base}/api/sync/devices/{id}/roots with the configured roots; "kayıtlı değil" without a
// device id.
std::optional<std::string> put_roots(struct SyncShared& shared);

}  // namespace orvane::sync
