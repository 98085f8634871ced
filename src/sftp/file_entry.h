#pragma once
#include "core/json.h"
#include "sftp/sftp_client.h"

namespace orvane {

// One row of a listing: {name, is_dir, size, mtime, permissions}, missing attributes as 0 and
// the name decoded as UTF-8 with invalid bytes replaced.
Json file_entry_json(const SftpName& entry);

}  // namespace orvane
