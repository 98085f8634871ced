/*
 * Names an archive's format from its path alone. The lower-cased path is first tested against the
 * two-part tar suffixes, and otherwise the extension of its last component is taken. Also builds
 * the text callers show when they refuse a format.
 */
#include "archive/archive_format.h"

#include "core/text.h"

namespace orvane::archive {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string format_of(std::string_view path) {
  const std::string lower = to_lower_utf8(path);
  // These suffixes are checked before the extension rule, which would answer "gz" for "x.tar.gz"
  // and "tgz" for "x.tgz".
  if (ends_with(lower, ".tar.gz") || (lower.size() >= 4 && ends_with(lower, ".tgz"))) {
    return "tar.gz";
  }
  if (ends_with(lower, ".tar")) return "tar";

  const size_t slash = lower.find_last_of('/');
  // Only the part after the last slash is searched, so in "dir.v2/Report" the folder's dot is
  // ignored and the answer is "".
  const std::string_view name =
      std::string_view(lower).substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.find_last_of('.');
  // No dot, a name whose only dot leads it (".zip") and ".." have no extension.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return "";
  return std::string(name.substr(dot + 1));
}

std::string unsupported_format_text(std::string_view format) {
  return "Desteklenmeyen format: " + std::string(format);
}

}  // namespace orvane::archive
