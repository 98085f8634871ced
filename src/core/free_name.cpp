#include "core/free_name.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane {

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const size_t dot = name.rfind('.');
  const size_t split = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, split)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(split));
}

std::string claim_free_name(std::string_view name,
                            const std::function<bool(const std::string&)>& take) {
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
  if (errno != EINVAL && errno != ENOSYS)
    throw std::system_error(errno, std::generic_category(), to);
  // A file system without the no-replace rename: a hard link is as exclusive, then the old
  // name goes.
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(), to);
  }
  ::unlinkat(from_dir, from.c_str(), 0);
  return true;
}

}  // namespace orvane
