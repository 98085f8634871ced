#include "sftp/channel_transport.h"

#include <poll.h>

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
  socket_t fd;
  {
    std::lock_guard lock(mutex_);
    int n = ssh_channel_read_nonblocking(channel_, buffer, static_cast<uint32_t>(capacity), 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == SSH_ERROR) throw SftpError("I/O: " + ssh_error_text(connection_->get()));
    if (n == SSH_EOF || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_))
      throw SftpError("I/O: channel closed by the server");
    fd = ssh_get_fd(connection_->get());
  }
  // Without the lock, so requests can go out meanwhile. A send may also take in what arrives,
  // which is why the wait is short.
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, std::min(timeout_ms, 10));
  return 0;
}

}  // namespace orvane
