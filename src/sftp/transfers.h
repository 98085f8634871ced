#pragma once
// File transfers over one SFTP session, streamed in chunks with several requests in flight, so
// memory stays bounded whatever the file's size. Blocking; failures throw CommandError with the
// page's texts.
#include <string>

#include "sftp/sftp_client.h"

namespace orvane {

// Reads the remote file into a temporary file beside `local_path` and renames it over the target
// only when the whole file has arrived: a failed read never leaves a half file behind.
void download_file(SftpClient& client, const std::string& remote_path, const std::string& local_path);

void upload_file(SftpClient& client, const std::string& local_path, const std::string& remote_path);

}  // namespace orvane
