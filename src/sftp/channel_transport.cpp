#include "sftp/channel_transport.h"

#include <algorithm>

namespace orvane {

ChannelTransport::ChannelTransport(std::shared_ptr<SshConnection> connection, ssh_channel channel)
    : connection_(std::move(connection)), channel_(channel) {}

ChannelTransport::~ChannelTransport() {
  std::lock_guard lock(mutex_);
  ssh_channel_free(channel_);
}

void ChannelTransport::send(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  while (!bytes.empty()) {
    // Blocks while the server's window is closed; libssh keeps reading incoming packets meanwhile.
    int n = ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (n == SSH_ERROR || n == 0) throw SftpError("I/O: " + ssh_error_text(connection_->get()));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

size_t ChannelTransport::receive(char* buffer, size_t capacity, int timeout_ms) {
  // libssh's own wait: it also serves what it has buffered already, which a poll on the socket
  // would not see. Short, since requests wait for the lock meanwhile.
  std::lock_guard lock(mutex_);
  int n = ssh_channel_read_timeout(channel_, buffer, static_cast<uint32_t>(capacity), 0,
                                   std::min(timeout_ms, 10));
  if (n > 0) return static_cast<size_t>(n);
  if (n == SSH_ERROR) throw SftpError("I/O: " + ssh_error_text(connection_->get()));
  if (n == SSH_EOF || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_))
    throw SftpError("I/O: channel closed by the server");
  return 0;
}

}  // namespace orvane
