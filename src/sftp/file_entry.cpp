/*
 * Turns one directory entry into a JSON row, with absent attributes as 0.
 */
#include "sftp/file_entry.h"

#include "core/text.h"

namespace orvane {

Json file_entry_json(const SftpName& entry) {
  const SftpAttrs& a = entry.attrs;
  Json row = Json::object();
  row["name"] = to_valid_utf8(entry.name);
  // Mode type bits equal to the directory type; without permissions, is_dir is false.
  row["is_dir"] = a.permissions && (*a.permissions & 0xF000) == 0x4000;
  row["size"] = a.size.value_or(0);
  row["mtime"] = static_cast<uint64_t>(a.mtime.value_or(0));
  row["permissions"] = a.permissions.value_or(0);
  return row;
}

}  // namespace orvane
