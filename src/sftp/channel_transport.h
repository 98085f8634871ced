#pragma once
// The SFTP byte stream over an SSH session channel. Every libssh call on the connection goes
// through this transport's lock, since a libssh session must not be used from two threads at once.
#include <memory>
#include <mutex>

#include "sftp/sftp_client.h"
#include "ssh/connection.h"

namespace orvane {

class ChannelTransport : public SftpTransport {
 public:
  ChannelTransport(std::shared_ptr<SshConnection> connection, ssh_channel channel);
  ~ChannelTransport() override;
  void send(std::string_view bytes) override;
  size_t receive(char* buffer, size_t capacity, int timeout_ms) override;

 private:
  std::shared_ptr<SshConnection> connection_;
  ssh_channel channel_;
  std::mutex mutex_;
};

}  // namespace orvane
