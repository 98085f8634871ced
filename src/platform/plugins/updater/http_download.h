#pragma once
// HTTP(S) GETs for the updater on libcurl: the manifest into memory, the package into a file.
// TLS certificates and host names are always verified. Runs blocking; call it off the UI thread.
#include <chrono>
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

// The body of `url` as text. `timeout` bounds the whole request (zero: only the connect time is
// bounded). Throws std::runtime_error naming the URL on any failure or a non-2xx status.
std::string fetch_text(const std::string& url, std::chrono::milliseconds timeout,
                       const std::function<bool()>& cancelled);

// Writes the body of `url` to `destination` (replaced). Throws std::runtime_error on failure.
void download_to_file(const std::string& url, const std::filesystem::path& destination,
                      const DownloadCallbacks& callbacks);

}  // namespace orvane::updater
