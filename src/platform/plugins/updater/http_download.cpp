/*
 * Runs a blocking libcurl transfer for the updater, either collecting a small text or streaming a
 * body into a file descriptor. Each entry point fills a Transfer with its write callback, cancel
 * test and time limits, then builds an Easy whose callbacks receive that Transfer. perform runs
 * the exchange on the calling thread and turns each failure it detects into a runtime_error. A
 * text that an aborting callback set in Transfer::error wins over libcurl's own code, so the
 * thrown message names the real cause.
 */
#include "platform/plugins/updater/http_download.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "config/shell_config.h"

namespace orvane::updater {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 5;
constexpr size_t kMaxManifestBytes = 1 << 20;

using Clock = std::chrono::steady_clock;

struct Transfer {
  std::function<bool(const char* data, size_t size)> write;  // false aborts
  std::function<bool()> cancelled;
  std::string error;  // set by a callback that aborted
  // Zero: no limit. Otherwise the transfer ends once this long passes without a byte.
  std::chrono::seconds stall_timeout{0};
  // Starting at -1, which matches no byte count, makes the first progress call record a change and
  // reset the stall clock.
  curl_off_t last_received = -1;
  Clock::time_point last_change = Clock::now();
  // Zero: no limit. Otherwise the transfer ends once this many seconds have passed since it began.
  uint64_t deadline_s = 0;
  Clock::time_point began = Clock::now();
};

// The seconds a body of `length` bytes may take under `limits`.
uint64_t seconds_allowed(const DownloadLimits& limits, uint64_t length) {
  const uint64_t floor = static_cast<uint64_t>(limits.deadline_floor.count());
  // Example: a 60 s floor, a min_rate of 100000 and a length of 50,000,000 give max(60, 500) = 500
  // s. A length of 0 gives the floor, and a min_rate of 0 is treated as 1.
  return std::max(floor, length / std::max<uint64_t>(limits.min_rate, 1));
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Returning anything other than the full count makes libcurl stop the transfer with a write
  // error.
  return transfer->write(data, size * count) ? size * count : 0;
}

// libcurl calls this at least once a second while the transfer runs.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  // Cancellation returns 1 without setting error, so perform reports it as aborted by callback.
  if (transfer->cancelled && transfer->cancelled()) return 1;
  const auto now = Clock::now();
  // The stall clock restarts whenever the received count moves; otherwise the time since the last
  // change is compared with stall_timeout.
  if (received != transfer->last_received) {
    transfer->last_received = received;
    transfer->last_change = now;
  } else if (transfer->stall_timeout.count() > 0 &&
             now - transfer->last_change >= transfer->stall_timeout) {
    transfer->error = "İndirilemedi: sunucu " + std::to_string(transfer->stall_timeout.count()) +
                      " saniyedir veri göndermiyor";
    return 1;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - transfer->began);
  if (transfer->deadline_s > 0 && static_cast<uint64_t>(elapsed.count()) >= transfer->deadline_s) {
    transfer->error = "İndirilemedi: indirme " + std::to_string(transfer->deadline_s) +
                      " saniyede bitmedi";
    return 1;
  }
  return 0;
}

class Easy {
 public:
  Easy(const std::string& url, Transfer& transfer) : url_(url) {
    static std::once_flag global_init;
    // libcurl's global setup runs once per process, however many transfers are made, on whichever
    // thread gets here first.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
    if (!handle_) throw std::runtime_error("İndirme başlatılamadı: " + url);
    static const std::string user_agent =
        std::string(config::kDisplayName) + "/" + std::string(config::kVersion);
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on https, only https: a redirect to plain http would hand the rest of the exchange to
    // anyone on the path.
    const bool secure = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
    // An error status ends the transfer before any of its body is written as content.
    curl_easy_setopt(handle_, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  }

  ~Easy() { curl_easy_cleanup(handle_); }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  CURL* get() { return handle_; }

  // Runs the transfer; throws with the most precise reason available.
  void perform(const Transfer& transfer) {
    const CURLcode code = curl_easy_perform(handle_);
    // The callbacks' own texts are checked first because their aborts also surface from libcurl as
    // generic codes.
    if (!transfer.error.empty()) throw std::runtime_error(transfer.error);
    if (code == CURLE_ABORTED_BY_CALLBACK) throw std::runtime_error("İndirme iptal edildi");
    if (code != CURLE_OK) {
      const std::string detail = error_[0] ? error_ : curl_easy_strerror(code);
      throw std::runtime_error("İndirilemedi (" + url_ + "): " + detail);
    }
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    // A completed exchange whose final status is outside 200–299 still throws, naming the status.
    if (status < 200 || status > 299) {
      throw std::runtime_error("İndirilemedi (" + url_ + "): HTTP " + std::to_string(status));
    }
  }

 private:
  std::string url_;
  CURL* handle_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::string fetch_text(const std::string& url, std::chrono::milliseconds timeout,
                       const std::function<bool()>& cancelled, std::chrono::seconds stall_timeout) {
  std::string body;
  Transfer transfer;
  transfer.cancelled = cancelled;
  transfer.stall_timeout = stall_timeout;
  transfer.write = [&](const char* data, size_t size) {
    // Example: with 1,048,000 bytes held, a 1,000-byte chunk makes 1,049,000, which exceeds
    // 1,048,576, so the transfer aborts before the chunk is appended.
    if (body.size() + size > kMaxManifestBytes) {
      transfer.error = "Güncelleme bilgisi (" + url + ") beklenenden büyük";
      return false;
    }
    body.append(data, size);
    return true;
  };
  Easy easy(url, transfer);
  // A positive timeout caps the whole transfer in milliseconds; zero or less leaves no overall
  // limit.
  if (timeout.count() > 0) curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, long(timeout.count()));
  easy.perform(transfer);
  return body;
}

void download_to_fd(const std::string& url, int fd, const DownloadCallbacks& callbacks,
                    const DownloadLimits& limits) {
  const std::string too_large = "Güncelleme paketi izin verilen boyuttan (" +
                                std::to_string(limits.max_bytes) + " bayt) büyük: " + url;
  Transfer transfer;
  transfer.cancelled = callbacks.cancelled;
  transfer.stall_timeout = limits.stall_timeout;
  // Until the size is announced, the floor; after it, the time that size may take.
  if (limits.deadline_floor.count() > 0) transfer.deadline_s = seconds_allowed(limits, 0);
  bool announced = false;
  uint64_t received = 0;
  Easy easy(url, transfer);
  // The write callback is set after Easy is built because it reads the content length from easy's
  // handle; libcurl calls it only during perform.
  transfer.write = [&](const char* data, size_t size) {
    if (!announced) {
      announced = true;
      curl_off_t length = -1;
      curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // A body announced too large is refused before any of it is stored.
      if (length >= 0 && static_cast<uint64_t>(length) > limits.max_bytes) {
        transfer.error = too_large;
        return false;
      }
      if (limits.deadline_floor.count() > 0) {
        // An unknown length, -1, is budgeted as if the body were max_bytes long.
        transfer.deadline_s =
            seconds_allowed(limits, length >= 0 ? static_cast<uint64_t>(length) : limits.max_bytes);
      }
      if (callbacks.started) {
        callbacks.started(length >= 0 ? std::optional<uint64_t>(length) : std::nullopt);
      }
    }
    // Comparing with max_bytes - received cannot overflow, since received never exceeds max_bytes.
    // Example: max 100, received 90 and a 20-byte chunk give 20 > 10, so the transfer aborts.
    if (size > limits.max_bytes - received) {
      transfer.error = too_large;
      return false;
    }
    received += size;
    // write may store fewer bytes than asked, so the loop resumes at the offset. EINTR retries;
    // any other failure, or a zero return, aborts.
    for (size_t written = 0; written < size;) {
      const ssize_t n = ::write(fd, data + written, size - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        transfer.error = "İndirilen paket yazılamadı: " + std::string(std::strerror(errno));
        return false;
      }
      written += static_cast<size_t>(n);
    }
    if (callbacks.progress) callbacks.progress(size);
    return true;
  };
  easy.perform(transfer);
  // No chunk ever arrived, so started was never called; it is called here with length 0.
  if (!announced && callbacks.started) callbacks.started(0);  // an empty body
}

}  // namespace orvane::updater
