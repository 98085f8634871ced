#include "sync/root_identity.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "core/text.h"
#include "sync/paths.h"

namespace orvane::sync {

namespace fs = std::filesystem;

namespace {

// What the folder's marker file says: its id, none (no such file), or unreadable.
struct Found {
  enum { Id, None, Unreadable } kind = Unreadable;
  std::string id;
};

Found read_marker(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  const fs::path file = folder / kRootMarker;
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Found{Found::None, {}} : Found{};
  char buffer[128];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n < 0) return {};
  std::string id(buffer, static_cast<size_t>(n));
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
  if (id.empty()) return {};
  return {Found::Id, id};
}

std::optional<std::string> write_marker(const fs::path& folder) {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) return std::nullopt;
  const std::string id = to_hex(random, sizeof random);
  const fs::path file = folder / kRootMarker;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  const std::string text = id + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(file.c_str());
    return std::nullopt;
  }
  return id;
}

// Every file indexed below the folder is there.
bool holds_every_indexed_file(Index& index, int64_t ns, const RootCfg& root,
                              const std::vector<RootCfg>& roots_of_ns) {
  for (const auto& [rel, row] : index.list_prefix(ns, root.rel_path)) {
    auto back = root_for_rel(roots_of_ns, rel);
    if (!back || !is_within(back->local, root.local_path)) continue;
    struct stat st {};
    if (::stat(back->local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

RootPresence prove_root(Index& index, int64_t ns, const RootCfg& root,
                        const std::vector<RootCfg>& roots_of_ns) {
  const Found found = read_marker(root.local_path);
  if (found.kind == Found::Unreadable) return RootPresence::Away;
  if (auto recorded = index.root_marker(root.local_path))
    return found.kind == Found::Id && found.id == *recorded ? RootPresence::Present
                                                            : RootPresence::Away;
  if (!holds_every_indexed_file(index, ns, root, roots_of_ns)) return RootPresence::Away;
  std::optional<std::string> id =
      found.kind == Found::Id ? std::optional(found.id) : write_marker(root.local_path);
  if (!id) return RootPresence::Away;
  index.set_root_marker(root.local_path, *id);
  return RootPresence::Present;
}

bool root_known(Index& index, const RootCfg& root) {
  return index.root_marker(root.local_path).has_value();
}

void forget_removed_roots(Index& index, int64_t ns, const std::vector<RootCfg>& before,
                          const std::vector<RootCfg>& after) {
  for (const auto& old : before) {
    bool folder_kept = false, mapping_kept = false;
    for (const auto& now : after) {
      if (now.local_path != old.local_path) continue;
      folder_kept = true;
      mapping_kept = mapping_kept || now.rel_path == old.rel_path;
    }
    if (!folder_kept) index.forget_root_marker(old.local_path);
    if (!mapping_kept) index.forget_live(ns, old.rel_path);
  }
}

std::string away_message(const std::vector<std::string>& folders) {
  std::string names;
  for (const auto& f : folders) names += (names.empty() ? "" : ", ") + to_valid_utf8(f);
  return names + (folders.size() == 1 ? " klasörü" : " klasörleri") +
         " değişmiş ya da ulaşılamıyor; eşitleme bekletildi";
}

}  // namespace orvane::sync
