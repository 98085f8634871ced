#include "core/free_name.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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
  const size_t split = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  std::string_view base = name.substr(0, split);
  std::string_view extension = name.substr(split);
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
