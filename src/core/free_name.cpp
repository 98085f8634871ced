/*
 * Picks and claims names that clash with nothing. numbered_name builds the n-th candidate within
 * the byte limit on file names, and claim_free_name offers the candidates in turn to a claiming
 * step supplied by the caller. The two move functions can serve as that step: each answers false
 * when the target name exists, so the walk goes on to the next number.
 */
#include "core/free_name.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/safe_files.h"

namespace orvane {

namespace {

// The longest front of `text` of at most `most` bytes that ends between UTF-8 characters.
std::string_view utf8_front(std::string_view text, size_t most) {
  if (text.size() <= most) return text;
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string number = " (" + std::to_string(n) + ")";
  const size_t dot = name.rfind('.');
  // A dot at position 0 is part of the name, so ".bashrc" has an empty extension.
  const size_t split = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  std::string_view base = name.substr(0, split);
  std::string_view extension = name.substr(split);
  // For n 1, " (1)" takes 4 bytes, which leaves 251 for the base and the extension.
  const size_t room = kLongestFileName - number.size();
  if (base.size() + extension.size() > room) {
    if (extension.size() < room) {
      base = utf8_front(base, room - extension.size());
    } else {  // no base fits beside the extension: the whole name is cut at its end
      base = utf8_front(name, room);
      extension = {};
    }
  }
  return std::string(base) + number + std::string(extension);
}

std::string claim_free_name(std::string_view name,
                            const std::function<bool(const std::string&)>& take) {
  // Tries n from 0 to 999: the plain name, then 999 numbered ones.
  for (unsigned n = 0; n <= kLastNameNumber; ++n) {
    std::string candidate = numbered_name(name, n);
    if (take(candidate)) return candidate;
  }
  throw std::system_error(EEXIST, std::generic_category(), std::string(name));
}

bool rename_without_replacing(int from_dir, const std::string& from, int to_dir,
                              const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // EINVAL and ENOSYS mean the flag, or the call itself, is not supported here; any other errno is
  // a real failure.
  if (errno != EINVAL && errno != ENOSYS)
    throw std::system_error(errno, std::generic_category(), to);
  // A file system without the no-replace rename: a hard link is as exclusive, then the old
  // name goes.
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    // Some FUSE file systems have neither: an exclusive create of the name, then a copy.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK)
      return copy_without_replacing(from_dir, from, to_dir, to);
    throw std::system_error(errno, std::generic_category(), to);
  }
  ::unlinkat(from_dir, from.c_str(), 0);
  return true;
}

bool copy_without_replacing(int from_dir, const std::string& from, int to_dir,
                            const std::string& to) {
  using safe_files::UniqueFd;
  const auto fail = [](int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
  };
  const UniqueFd source(::openat(from_dir, from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (source.get() < 0 || ::fstat(source.get(), &info) != 0) fail(errno, from);
  // O_EXCL makes the create fail with EEXIST when any entry holds the name, which is what keeps
  // this from replacing; the mode copies the source's permission bits.
  UniqueFd target(::openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           info.st_mode & 07777));
  if (target.get() < 0) {
    if (errno == EEXIST) return false;
    fail(errno, to);
  }
  try {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(errno, from);
      if (n == 0) break;
      safe_files::write_all(target.get(), std::string_view(buffer, static_cast<size_t>(n)));
    }
    // release() hands the descriptor to close so the UniqueFd does not close it a second time;
    // both the fsync and the close must succeed before the source is removed.
    if (::fsync(target.get()) != 0 || ::close(target.release()) != 0) fail(errno, to);
  } catch (...) {
    // Closes the half-written file before its name is removed.
    target = UniqueFd();
    ::unlinkat(to_dir, to.c_str(), 0);
    throw;
  }
  ::unlinkat(from_dir, from.c_str(), 0);
  return true;
}

}  // namespace orvane
