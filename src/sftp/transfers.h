#pragma once
// File transfers over one SFTP session, streamed in chunks with several requests in flight, so
// memory stays bounded whatever the file's size. Blocking; failures throw CommandError with the
// page's texts.
#include <string>

#include "sftp/sftp_client.h"

namespace orvane {

// Reads the remote file into a temporary file beside `local_path` and, only when the whole file
// has arrived, gives it that name or, when a file holds it, the first free numbered form of it:
// a failed read never leaves a half file behind, and nothing already there is replaced. Answers
// the path the file took.
std::string download_file(SftpClient& client, const std::string& remote_path,
                          const std::string& local_path);

void upload_file(SftpClient& client, const std::string& local_path, const std::string& remote_path);

}  // namespace orvane
