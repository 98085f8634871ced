#pragma once
// Which archive format a file is, told by its name alone.
#include <string>
#include <string_view>

namespace orvane::archive {

// "zip", "rar", "7z", "tar", "tar.gz", or the lower-cased extension of the last path component
// ("xz", "gz", ""), for the callers to refuse. ".tgz" counts as "tar.gz".
std::string format_of(std::string_view path);

// "Desteklenmeyen format: {format}"
std::string unsupported_format_text(std::string_view format);

}  // namespace orvane::archive
