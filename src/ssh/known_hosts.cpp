/*
 * Keeps the trust-on-first-use store. read_store loads known_hosts.json as an object of
 * "host:port" members with fingerprint strings. check_host_key compares the server's fingerprint
 * with the recorded one, or records it when the member is new. write_store replaces the file
 * through a temporary file and a rename. One process-wide mutex covers each whole read, compare
 * and write, so two first connections in this process cannot overwrite each other's new member.
 */
#include "ssh/known_hosts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/json.h"
#include "core/text.h"

namespace orvane {
namespace {

std::mutex store_mutex;

std::string base64_unpadded(const unsigned char* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each three bytes become four characters. A 32-byte SHA-256 digest gives ten full groups (40
  // characters) and two bytes left over, which add three more: 43 in all, with no '=' padding.
  for (; i + 3 <= size; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

struct ReadStore {
  bool ok = true;
  std::string error;
  Json members = Json::object();
};

ReadStore read_store(const std::filesystem::path& store) {
  ReadStore result;
  int fd = ::open(store.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file reads as an empty store: the first host checked is recorded and the file is
    // created.
    if (errno == ENOENT) return result;  // no store yet: nothing is trusted
    result.ok = false;
    result.error = std::strerror(errno);
    return result;
  }
  std::string text;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.ok = false;
      result.error = std::strerror(errno);
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  // Text that UTF-8 repair would change is refused rather than reinterpreted.
  if (to_valid_utf8(text) != text) {
    result.ok = false;
    result.error = "UTF-8 değil";
    return result;
  }
  Json parsed = Json::parse(text, nullptr, false);
  bool valid = parsed.is_object();
  // Every value must be a string, since check_host_key reads a found member with get<std::string>.
  if (valid)
    for (const auto& [key, value] : parsed.items()) valid = valid && value.is_string();
  if (!valid) {
    result.ok = false;
    result.error = "geçerli bir JSON nesnesi değil";
    return result;
  }
  result.members = std::move(parsed);
  return result;
}

// Writes beside the store and renames over it, so readers see the old or the new file, whole.
void write_store(const std::filesystem::path& store, const Json& members) {
  std::error_code ec;
  std::filesystem::create_directories(store.parent_path(), ec);
  std::filesystem::path temp = store;
  // The pid in the temporary name keeps two processes from writing the same temporary file.
  temp += ".tmp-" + std::to_string(::getpid());
  std::string text = members.dump(2);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // fsync comes before the rename so that the renamed file holds the full text. On any failure the
  // temporary file is removed and the store stays as it was.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), store.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

std::string host_key_fingerprint(const std::vector<unsigned char>& sha256) {
  return base64_unpadded(sha256.data(), sha256.size());
}

TrustDecision check_host_key(const std::filesystem::path& store, std::string_view host,
                             unsigned port, const std::string& fingerprint) {
  std::lock_guard lock(store_mutex);
  ReadStore read = read_store(store);
  if (!read.ok)
    return {false, "known_hosts.json okunamadı (" + read.error + "); dosya olduğu gibi bırakıldı"};
  // For example, host "example.org" and port 2222 give the member "example.org:2222". The host is
  // used as typed, so differently spelled names of one server are separate members.
  std::string key = std::string(host) + ":" + std::to_string(port);
  auto it = read.members.find(key);
  if (it != read.members.end()) {
    if (it->get<std::string>() == fingerprint) return {true, {}};
    return {false, "sunucu anahtarı değişmiş (" + key + ")", true};
  }
  read.members[key] = fingerprint;
  write_store(store, read.members);
  return {true, {}};
}

}  // namespace orvane
