/*
 * Reads a remote folder batch by batch into a JSON array, capping its length and closing its
 * handle on success or failure.
 */
#include "sftp/listing.h"

#include "sftp/file_entry.h"

namespace orvane {

std::string too_many_entries_text(size_t most) {
  std::string digits = std::to_string(most);
  // Puts a dot every three digits from the right: 100000 becomes 100.000.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ".");
  return "klasörde " + digits + "'den fazla girdi var";
}

Json list_directory(SftpClient& client, std::string_view path, size_t most) {
  std::string handle = client.open_dir(path);
  Json entries = Json::array();
  try {
    while (auto names = client.read_dir(handle)) {
      for (const SftpName& n : *names) {
        if (n.name == "." || n.name == "..") continue;
        // Checked before adding, so exactly `most` entries fit and the next one fails.
        if (entries.size() == most) throw SftpError(too_many_entries_text(most));
        entries.push_back(file_entry_json(n));
      }
    }
  } catch (...) {
    // Closed without waiting for its answer before the error goes on.
    client.close_soon(handle);
    throw;
  }
  client.close(handle);
  return entries;
}

}  // namespace orvane
