#pragma once
// Content addressing: files travel as 4 MiB blocks named by their SHA-256; the whole file is
// named by the SHA-256 of all its bytes. Also the device fingerprint and the time texts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace orvane::sync {

inline constexpr uint64_t kBlockSize = 4 * 1024 * 1024;
inline constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// An incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, size_t size);
  std::string hex();  // finishes; call once

 private:
  void* ctx_;
};

std::string sha256_hex(std::string_view bytes);

struct FileHash {
  std::string hash;
  uint64_t size = 0;
  std::vector<std::string> blocks;
};

// Reads the file once (a regular file only, as read_regular): every 4 MiB block feeds both its own
// hash and the whole-file hash.
std::variant<FileHash, std::error_code> hash_file(const std::filesystem::path& path);
std::variant<std::string, std::error_code> read_block(const std::filesystem::path& path,
                                                      uint64_t index);
// Up to `limit` bytes from `offset` on. Only a regular file is read: a pipe or device in its place
// is refused at once instead of stalling the reader.
std::variant<std::string, std::error_code> read_regular(const std::filesystem::path& path,
                                                        uint64_t offset, uint64_t limit);

// SHA-256 of the machine id followed by the user name.
std::string fingerprint();
std::string fingerprint_of(const std::string& machine_id, const std::string& user);

// "2024-01-31T12:00:00Z" for whole seconds since the epoch; earlier times give the epoch.
std::string iso_from_seconds(int64_t seconds);
std::string now_iso();
std::string mtime_iso(const std::filesystem::path& path);
int64_t mtime_ms(const std::filesystem::path& path);

}  // namespace orvane::sync
