#pragma once
// File transfers over one SFTP session, streamed in chunks with several requests in flight, so
// memory stays bounded whatever the file's size. Blocking; failures throw CommandError with the
// page's texts.
#include <functional>
#include <string>

#include "sftp/sftp_client.h"

namespace orvane {

// Why a running transfer gives up: the user's session was ended (the sign-out) or the program is
// quitting. Both are asked while the transfer waits for the server, so neither waits for it.
// A transfer stopped this way answers kSessionEndedText and leaves no partial file behind.
// Either may be left empty: never.
struct TransferStops {
  std::function<bool()> session_ended;
  std::function<bool()> quitting;
  bool any() const { return (session_ended && session_ended()) || (quitting && quitting()); }
};

// Reads the remote file into a temporary file beside `local_path` and, only when the whole file
// has arrived, gives it that name or, when a file holds it, the first free numbered form of it:
// a failed read never leaves a half file behind, and nothing already there is replaced. Answers
// the path the file took.
std::string download_file(SftpClient& client, const std::string& remote_path,
                          const std::string& local_path, const TransferStops& stops = {});

// An upload that is stopped removes the part it wrote on the server, unless the program quits.
void upload_file(SftpClient& client, const std::string& local_path, const std::string& remote_path,
                 const TransferStops& stops = {});

}  // namespace orvane
