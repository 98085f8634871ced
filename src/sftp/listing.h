#pragma once
// Reading a remote folder whole, as the page lists it.
#include <cstddef>
#include <string_view>

#include "core/json.h"
#include "sftp/sftp_client.h"

namespace orvane {

// The most entries a listing holds: a server whose folder never ends (or holds millions) is
// answered with an error instead of growing the answer without bound.
inline constexpr size_t kMostListedEntries = 100000;

// The text of a folder with more than `most` entries.
std::string too_many_entries_text(size_t most);

// The rows of `path` ("." and ".." left out), in the server's order. Failures throw SftpError;
// more than `most` entries fail with too_many_entries_text. The folder's handle is closed either
// way.
Json list_directory(SftpClient& client, std::string_view path, size_t most = kMostListedEntries);

}  // namespace orvane
