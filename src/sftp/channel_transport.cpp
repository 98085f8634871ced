#include "sftp/channel_transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace orvane {
namespace {

// Read from the channel but not yet taken by the client. Beyond it the session thread stops
// reading, libssh stops opening the window, and the server waits: what a server sends without
// being asked never piles up here. Above what a download keeps in flight.
constexpr size_t kIncomingLimit = 8 << 20;
// One read from the channel, and the most handed to one channel write (libssh cuts it into
// packets of the server's size).
constexpr size_t kReadChunk = 256 * 1024;
constexpr size_t kWriteChunk = 256 * 1024;

}  // namespace

ChannelTransport::ChannelTransport(std::shared_ptr<SshConnection> connection, ssh_channel channel)
    : connection_(std::move(connection)), channel_(channel), thread_([this] { run(); }) {}

ChannelTransport::~ChannelTransport() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.wake();
  thread_.join();
  ssh_channel_free(channel_);
}

void ChannelTransport::send(std::string_view bytes) { send_parts(bytes, {}); }

void ChannelTransport::send_parts(std::string_view head, std::string_view data) {
  {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) throw SftpError(failure_);
    outgoing_.append(head).append(data);
  }
  wake_.wake();
}

size_t ChannelTransport::receive(char* buffer, size_t capacity, int timeout_ms) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return incoming_.size() > incoming_start_ || !failure_.empty();
  });
  const size_t available = incoming_.size() - incoming_start_;
  if (available == 0) {
    if (!failure_.empty()) throw SftpError(failure_);
    return 0;
  }
  const bool was_full = available >= kIncomingLimit;
  const size_t n = std::min(available, capacity);
  std::memcpy(buffer, incoming_.data() + incoming_start_, n);
  incoming_start_ += n;
  if (incoming_start_ == incoming_.size()) {
    incoming_.clear();
    incoming_start_ = 0;
  } else if (incoming_start_ >= kIncomingLimit / 2) {
    incoming_.erase(0, incoming_start_);
    incoming_start_ = 0;
  }
  lock.unlock();
  if (was_full) wake_.wake();  // the session thread waits for room to read again
  return n;
}

void ChannelTransport::run() {
  ssh_session session = connection_->get();
  ssh_set_blocking(session, 0);
  // Taken from outgoing_, not yet taken by the channel from sending_start on. The two trade
  // places only once this one is spent, so no byte is moved between them: an upload's data is
  // copied once on its way to libssh, into outgoing_.
  std::string sending;
  size_t sending_start = 0;
  std::vector<char> buffer(kReadChunk);
  std::string failure;
  for (;;) {
    bool room = false;
    wake_.clear();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      if (sending.empty()) sending.swap(outgoing_);  // both keep their memory for the next round
      room = incoming_.size() - incoming_start_ < kIncomingLimit;
    }
    bool progressed = false;
    if (!sending.empty()) {
      const int n = write_within_window(
          channel_, std::string_view(sending).substr(sending_start), kWriteChunk);
      if (n == SSH_ERROR) {
        failure = "I/O: " + ssh_error_text(session);
        break;
      }
      if (n > 0) {
        sending_start += static_cast<size_t>(n);
        if (sending_start == sending.size()) {
          sending.clear();
          sending_start = 0;
        }
        progressed = true;
      }
    }
    if (room) {
      // What sftp-server writes to its standard error takes the window too; it is dropped.
      while (ssh_channel_read_nonblocking(channel_, buffer.data(), kReadChunk, 1) > 0) {
      }
      const int n = ssh_channel_read_nonblocking(channel_, buffer.data(), kReadChunk, 0);
      if (n == SSH_ERROR) {
        failure = "I/O: " + ssh_error_text(session);
        break;
      }
      if (n > 0) {
        {
          std::lock_guard lock(mutex_);
          incoming_.append(buffer.data(), static_cast<size_t>(n));
        }
        arrived_.notify_all();
        progressed = true;
      } else if (n == SSH_EOF || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
        failure = "I/O: channel closed by the server";
        break;
      }
    }
    // The read may have taken the server's window adjustment alone: the bytes waiting for it go
    // out now, not after the next wait.
    if (progressed || (!sending.empty() && ssh_channel_window_size(channel_) > 0)) continue;
    // With bytes waiting for the window, look again soon: the window may have opened while
    // libssh was reading for another reason. Without room, only the client taking what was
    // read, new bytes to send or the end wake it.
    wait_for_session(session, wake_.fd(), sending.empty() ? 1000 : 20, room);
  }
  {
    std::lock_guard lock(mutex_);
    failure_ = failure.empty() ? "I/O: session closed" : failure;
  }
  arrived_.notify_all();
}

}  // namespace orvane
