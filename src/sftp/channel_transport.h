#pragma once
// The SFTP byte stream over an SSH session channel. One thread per session drives the connection
// (libssh sessions must not be used from two threads at once): it reads whatever the server
// sends and writes what the client queued, only as far as the server's window takes it. It never
// waits for the server while holding anything, so a download and an upload on one session keep
// each other going: the replies read meanwhile are what lets the server open its window again.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sftp/sftp_client.h"
#include "ssh/connection.h"
#include "ssh/session_loop.h"

namespace orvane {

class ChannelTransport : public SftpTransport {
 public:
  // The session thread starts here and alone uses the connection from now on.
  ChannelTransport(std::shared_ptr<SshConnection> connection, ssh_channel channel);
  ~ChannelTransport() override;
  // Queue the bytes for the session thread; never wait for the server.
  void send(std::string_view bytes) override;
  void send_parts(std::string_view head, std::string_view data) override;
  size_t receive(char* buffer, size_t capacity, int timeout_ms) override;

 private:
  void run();

  std::shared_ptr<SshConnection> connection_;
  ssh_channel channel_;
  LoopWake wake_;

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string outgoing_;  // queued by send, not yet taken by the session thread
  std::string incoming_;  // read from the channel; taken by receive from incoming_start_ on
  size_t incoming_start_ = 0;
  std::string failure_;   // why the stream ended; receive reports it once incoming_ is taken
  bool stopping_ = false;

  std::thread thread_;
};

}  // namespace orvane
