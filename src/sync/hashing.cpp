/*
 * Hashes and reads the synced files, and makes the device fingerprint and time texts. Each read
 * opens the path through open_regular, which refuses anything but a regular file, then reads
 * through fill, which loops until the buffer is full or the file ends. hash_file makes one pass in
 * kBlockSize pieces and feeds each piece to two digests: a fresh one for the block and the running
 * whole-file Sha256. read_block and read_regular read only a bounded slice, so a block can be sent
 * without loading the whole file.
 */
#include "sync/hashing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <utility>

#include "core/text.h"

namespace orvane::sync {

namespace {

// Owns one descriptor and closes it when destroyed. The move leaves -1 behind, so a descriptor
// returned inside a variant is closed only once.
struct Fd {
  int fd = -1;
  explicit Fd(int fd) : fd(fd) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Fills `buffer` up to `want` bytes or the end of the file; answers the count or -errno.
ssize_t fill(int fd, char* buffer, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, buffer + got, want - got);
    if (n < 0) {
      // A read cut short by a signal is retried; any other failure is returned as a negative
      // errno, which callers turn back with -n.
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Opens a regular file for reading. O_NONBLOCK keeps a pipe or device that took the file's place
// from stalling the open; anything but a regular file is refused before a byte is read.
std::variant<Fd, std::error_code> open_regular(const std::filesystem::path& path, struct stat& st) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return std::error_code(errno, std::generic_category());
  // fstat checks the descriptor already opened, not the path again, so a file swapped in after the
  // open is not what gets checked.
  if (::fstat(file.fd, &st) != 0) return std::error_code(errno, std::generic_category());
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  return file;
}

}  // namespace

// Sha256 keeps the EVP context behind a void pointer, so callers of the header need no OpenSSL
// types; the context is freed in the destructor even when hex was never called.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(const void* data, size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}
std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len);
  return to_hex(digest, len);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.hex();
}

std::variant<FileHash, std::error_code> hash_file(const std::filesystem::path& path) {
  struct stat st {};
  auto opened = open_regular(path, st);
  if (auto* e = std::get_if<std::error_code>(&opened)) return *e;
  Fd& file = std::get<Fd>(opened);
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The 4 MiB buffer goes on the heap; it would be far too large for the stack.
  std::unique_ptr<char[]> buffer(new char[kBlockSize]);
  Sha256 whole;
  FileHash out;
  for (;;) {
    ssize_t n = fill(file.fd, buffer.get(), kBlockSize);
    if (n < 0) return std::error_code(static_cast<int>(-n), std::generic_category());
    if (n == 0) break;
    whole.update(buffer.get(), static_cast<size_t>(n));
    out.blocks.push_back(sha256_hex(std::string_view(buffer.get(), static_cast<size_t>(n))));
    out.size += static_cast<uint64_t>(n);
    // fill stops short only at the end of the file, so a short block is the last one and saves
    // another read. A 9 MiB file gives blocks of 4, 4 and 1 MiB; an 8 MiB file gives two blocks,
    // and the third fill returns 0.
    if (static_cast<uint64_t>(n) < kBlockSize) break;
  }
  // A file with no bytes has no blocks, and its hash is the kEmptyHash constant; the whole-file
  // digest is then never finished.
  out.hash = out.size > 0 ? whole.hex() : kEmptyHash;
  return out;
}

std::variant<std::string, std::error_code> read_regular(const std::filesystem::path& path,
                                                        uint64_t offset, uint64_t limit) {
  struct stat st {};
  auto opened = open_regular(path, st);
  if (auto* e = std::get_if<std::error_code>(&opened)) return *e;
  Fd& file = std::get<Fd>(opened);
  if (::lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::error_code(errno, std::generic_category());
  // Sized by what the file holds now; bytes added meanwhile are left for a later read.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Offset at or past the size gives an empty result: with 10 bytes, offset 4 and limit 100, six
  // bytes are read. If the file shrinks first, fill returns fewer bytes and resize trims the
  // string.
  std::string out(std::min(limit, size > offset ? size - offset : 0), '\0');
  ssize_t n = fill(file.fd, out.data(), out.size());
  if (n < 0) return std::error_code(static_cast<int>(-n), std::generic_category());
  out.resize(static_cast<size_t>(n));
  return out;
}

std::variant<std::string, std::error_code> read_block(const std::filesystem::path& path,
                                                      uint64_t index) {
  // Block 2 starts at 8 MiB; the last block of a file may be shorter than kBlockSize.
  return read_regular(path, index * kBlockSize, kBlockSize);
}

std::string fingerprint_of(const std::string& machine_id, const std::string& user) {
  return sha256_hex(machine_id + user);
}

std::string fingerprint() {
  std::string machine;
  // The first file whose first line is not empty wins; a file that fails is cleared so a partial
  // read is not carried into the next try.
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    if (in && std::getline(in, machine) && !machine.empty()) break;
    machine.clear();
  }
  if (machine.empty()) machine = "unknown-machine";
  std::string user;
  if (const char* u = std::getenv("USER"))
    user = u;
  else if (const char* u2 = std::getenv("USERNAME"))
    user = u2;
  return fingerprint_of(machine, user);
}

std::string iso_from_seconds(int64_t seconds) {
  // Times before the epoch clamp to zero: -5 gives "1970-01-01T00:00:00Z", and 86400 gives
  // "1970-01-02T00:00:00Z".
  if (seconds < 0) seconds = 0;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string now_iso() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return iso_from_seconds(ts.tv_sec);
}

namespace {
bool read_mtime(const std::filesystem::path& path, struct timespec& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out = st.st_mtim;
  // A modification time before the epoch counts as unreadable, so callers fall back to the epoch
  // or 0.
  return out.tv_sec >= 0;
}
}  // namespace

std::string mtime_iso(const std::filesystem::path& path) {
  struct timespec ts {};
  if (!read_mtime(path, ts)) return iso_from_seconds(0);
  return iso_from_seconds(ts.tv_sec);
}

int64_t mtime_ms(const std::filesystem::path& path) {
  struct timespec ts {};
  if (!read_mtime(path, ts)) return 0;
  // Seconds and nanoseconds combine into milliseconds: 2 s and 345678901 ns give 2345.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace orvane::sync
