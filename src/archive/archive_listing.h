#pragma once
#include <string>

#include "core/json.h"

namespace orvane::archive {

// Every entry of a ZIP, RAR, tar or tar.gz archive in stored order, as
// [{name, size, isDir}]. A 7z archive is refused (its entries are only extracted).
Json list_archive(const std::string& path);

}  // namespace orvane::archive
