/*
 * Runs a UDP voice server on a kernel-chosen loopback port, with one background thread that
 * receives each datagram, logs it, makes its sender the peer and answers it, all under one mutex.
 * Tests script the HELLO, JOIN and PONG answers through the public fields, push extra datagrams
 * with send, and read or wait on the logged traffic. The static builders lay out server datagrams
 * in the wire format. The destructor runs close, which stops and joins the thread before the
 * socket is closed.
 */
#pragma once
// An in-process voice server on 127.0.0.1: records every datagram, answers HELLO, JOIN and PING
// as scripted, and sends whatever a test asks it to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "voice/protocol.h"

namespace orvane::voice::testing {

class FakeVoiceServer {
 public:
  // Replies to the n-th HELLO, in order; an empty entry leaves that HELLO unanswered. Once the
  // list is used up, HELLO gets the session "session-1".
  std::deque<Bytes> hello_replies;
  // Answer to each JOIN: a ROOM_STATE for the requested room unless this says otherwise.
  std::function<std::optional<Bytes>(const Bytes& join)> on_join = [](const Bytes& join) {
    // Copies bytes 1–64 of the JOIN as the room id, zero padding included, and reads bytes 66–67
    // big-endian as the max, so a JOIN asking for 300 gets a ROOM_STATE with 1 user and max 300.
    return std::optional<Bytes>(room_state(std::string(join.begin() + 1, join.begin() + 65), 1,
                                           static_cast<std::uint16_t>((join[66] << 8) | join[67])));
  };
  // Added to the echoed PING timestamp in the PONG.
  double pong_offset = 0;

  FakeVoiceServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The address is zeroed, so sin_port is 0 and bind lets the kernel pick a free port, which
    // getsockname then reads back into port_.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The 20 ms receive timeout makes recvfrom return regularly, so serve sees stopping_ and close
    // can join the thread even when no client is sending.
    timeval timeout{0, 20000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeVoiceServer() { close(); }

  std::uint16_t port() const { return port_; }

  // Status goes in byte 1 and the session id from byte 2, cut to fit length; a smaller length
  // makes the short replies the protocol tests feed to judge_hello_reply.
  static Bytes hello_reply(std::uint8_t status, std::string_view session_id = "",
                           std::size_t length = 34) {
    Bytes d(length, 0);
    d[0] = kHelloReply;
    d[1] = status;
    for (std::size_t i = 0; i < session_id.size() && 2 + i < length; ++i) d[2 + i] = session_id[i];
    return d;
  }
  // Users and max are written big-endian at bytes 66–69 of 72 bytes, one more than the 71 the
  // parser needs.
  static Bytes room_state(std::string_view room, std::uint16_t users, std::uint16_t max) {
    Bytes d(72, 0);
    d[0] = kRoomState;
    Bytes padded = pad(room, 64);
    std::copy(padded.begin(), padded.end(), d.begin() + 1);
    d[66] = static_cast<std::uint8_t>(users >> 8);
    d[67] = static_cast<std::uint8_t>(users);
    d[68] = static_cast<std::uint8_t>(max >> 8);
    d[69] = static_cast<std::uint8_t>(max);
    return d;
  }
  // Bytes 1–2 stay zero and byte 3 holds the user id length, then the id and the raw μ-law samples
  // follow.
  static Bytes audio_from(std::string_view user, const Bytes& samples) {
    Bytes d{kAudio, 0, 0, static_cast<std::uint8_t>(user.size())};
    d.insert(d.end(), user.begin(), user.end());
    d.insert(d.end(), samples.begin(), samples.end());
    return d;
  }

  // Sends to the client that spoke last.
  void send(const Bytes& datagram) {
    // Takes mutex_ because the server thread writes peer_ and sends on the same socket under it.
    std::lock_guard lock(mutex_);
    send_locked(datagram);
  }

  // Returns a copy taken under the lock, so callers can scan it while the thread keeps appending.
  std::vector<Bytes> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<Bytes> received_of(std::uint8_t type) {
    std::vector<Bytes> out;
    // Elements are moved out of the temporary copy, leaving received_ untouched.
    for (Bytes& d : received()) {
      if (!d.empty() && d[0] == type) out.push_back(std::move(d));
    }
    return out;
  }
  // Waits until `count` datagrams of `type` have arrived.
  bool wait_for(std::uint8_t type, std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    // The predicate recounts the whole log on each notify from serve; wait_for returns false if
    // the count is still short at the timeout.
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const Bytes& d : received_) n += !d.empty() && d[0] == type;
      return n >= count;
    });
  }

  // The port stops listening: the client's next datagram is refused.
  void close() {
    // joinable turns false after the first join, so the destructor's later call does nothing.
    if (thread_.joinable()) {
      stopping_ = true;
      thread_.join();
      ::close(fd_);
    }
  }

 private:
  void send_locked(const Bytes& datagram) {
    // Until some client has sent a datagram there is no peer, and the datagram is dropped.
    if (!peer_) return;
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&*peer_),
             sizeof *peer_);
  }

  void serve() {
    std::vector<std::uint8_t> buffer(65536);
    while (!stopping_) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      // Negative on the 20 ms timeout as well as on errors; the loop just rechecks stopping_.
      if (n < 0) continue;
      Bytes d(buffer.begin(), buffer.begin() + n);
      std::lock_guard lock(mutex_);
      // Each datagram makes its sender the peer, so send and all replies go to whichever client
      // spoke last.
      peer_ = from;
      received_.push_back(d);
      // An empty datagram is logged but not answered, since respond reads d[0].
      if (!d.empty()) respond(d);
      // Notified after respond, so a waiter that wakes already has any reply sent.
      changed_.notify_all();
    }
  }

  void respond(const Bytes& d) {
    if (d[0] == kHello) {
      Bytes reply = hello_reply(0, "session-1");
      // An empty scripted entry fails the check below and leaves that HELLO unanswered.
      if (!hello_replies.empty()) {
        reply = hello_replies.front();
        hello_replies.pop_front();
      }
      if (!reply.empty()) send_locked(reply);
    } else if (d[0] == kJoin && d.size() == 102) {
      // JOIN is answered only at exactly 102 bytes, and not at all when on_join returns nullopt.
      if (auto reply = on_join(d)) send_locked(*reply);
    } else if (d[0] == kPing && d.size() == 9) {
      Bytes pong = d;
      pong[0] = kPong;
      // The stamp is a big-endian double: a PING of 1000.0 with pong_offset 5 comes back as
      // 1005.0; at offset 0 only the type byte changes.
      if (pong_offset != 0) {
        std::uint64_t bits = 0;
        for (int i = 1; i <= 8; ++i) bits = (bits << 8) | pong[i];
        bits = std::bit_cast<std::uint64_t>(std::bit_cast<double>(bits) + pong_offset);
        for (int i = 8; i >= 1; --i, bits >>= 8) pong[i] = static_cast<std::uint8_t>(bits);
      }
      send_locked(pong);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> received_;
  std::optional<sockaddr_in> peer_;
};

}  // namespace orvane::voice::testing
