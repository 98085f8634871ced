#pragma once
// HTTP(S) GETs for the updater on libcurl: the manifest into memory, the package into a file.
// TLS certificates and host names are always verified, and an https address is never followed
// by a redirect to plain http. Runs blocking; call it off the UI thread.
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvane::updater {

struct DownloadCallbacks {
  // Once the response headers are in: the announced length of the body, if any.
  std::function<void(std::optional<uint64_t> content_length)> started;
  // For every piece of the body written.
  std::function<void(uint64_t chunk_length)> progress;
  // Polled while the transfer runs; true aborts it.
  std::function<bool()> cancelled;
};

// What a server can make a download do: at most `max_bytes` of body, no stretch of
// `stall_timeout` without a single byte arriving (zero: no such limit), and no more time in all
// than the body's announced size (`max_bytes` when none is announced) takes at `min_rate` bytes
// a second, or `deadline_floor` when that is longer (zero floor: no deadline). A server that
// sends a byte now and then cannot keep a download open for ever.
struct DownloadLimits {
  uint64_t max_bytes = UINT64_MAX;
  std::chrono::seconds stall_timeout{0};
  std::chrono::seconds deadline_floor{0};
  uint64_t min_rate = 32 * 1024;
};

// The body of `url` as text (at most 1 MiB). `timeout` bounds the whole request (zero: only the
// connect time is bounded). Throws std::runtime_error naming the URL on any failure or a
// non-2xx status.
std::string fetch_text(const std::string& url, std::chrono::milliseconds timeout,
                       const std::function<bool()>& cancelled,
                       std::chrono::seconds stall_timeout = std::chrono::seconds(0));

// Appends the body of `url` to the open file `fd`. Throws std::runtime_error on failure, when
// the body is larger than allowed or when it stalls.
void download_to_fd(const std::string& url, int fd, const DownloadCallbacks& callbacks,
                    const DownloadLimits& limits);
}  // namespace orvane::updater
