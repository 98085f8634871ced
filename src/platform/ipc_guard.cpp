/*
 * Decides whether a request from the page may reach the back end, and supplies the pieces that
 * check needs. `refuse_ipc_request` tests the method, the page shown, the Origin header and the
 * key in that order and returns the first reason that fails. `ipc_command_from_path` takes the
 * command name from an "/ipc/" path, and `make_run_key` makes the key that the top frame carries.
 */
#include "platform/ipc_guard.h"

#include <sys/random.h>

#include <array>
#include <stdexcept>

#include "core/text.h"

namespace orvane {
namespace {

// Every byte pair is XORed and ORed into `diff` across the whole length, so the time taken does
// not depend on where the first difference lies; only a length mismatch returns early.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool on_origin(std::string_view uri, std::string_view origin) {
  return uri.substr(0, origin.size()) == origin &&
         (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::optional<std::string> refuse_ipc_request(const IpcRequestFacts& facts,
                                              std::string_view app_origin,
                                              std::string_view run_key) {
  if (facts.method != "POST") return "IPC requests must use POST";
  if (!on_origin(facts.page_uri, app_origin)) return "the page is not on the app's origin";
  if (facts.origin_header && *facts.origin_header != app_origin) {
    return "request from another origin: " + std::string(*facts.origin_header);
  }
  // An empty `run_key` refuses every request, so a key that was never set admits nothing.
  if (!facts.key_header || run_key.empty() || !constant_time_equal(*facts.key_header, run_key)) {
    return "request without the page's key";
  }
  return std::nullopt;
}

std::optional<std::string> ipc_command_from_path(std::string_view path) {
  constexpr std::string_view kPrefix = "/ipc/";
  if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  return percent_decode(path.substr(kPrefix.size()));
}

std::string make_run_key() {
  std::array<unsigned char, 32> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may fill fewer bytes than asked, so the loop keeps going until all 32 are filled.
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) throw std::runtime_error("no randomness for the IPC key");
    filled += static_cast<size_t>(n);
  }
  return to_hex(bytes.data(), bytes.size());
}

}  // namespace orvane
