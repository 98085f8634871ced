#include "sftp/sftp_client.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/session_generation.h"

namespace orvane {
namespace {

// Room for any reply but DATA to a read (a status, whatever its message): each read in flight
// may hold this much or its data, so a transfer's replies stay within reads in flight × size.
constexpr size_t kReadOtherReply = 64 * 1024;
constexpr uint32_t kDefaultTransferSize = 32768;
constexpr uint32_t kLargestTransferSize = 256 * 1024;
// Each read's answer becomes a string of its own; below the size from which the allocator maps
// fresh memory for every block, those strings reuse the same memory instead of faulting it in.
constexpr uint32_t kLargestReadSize = 64 * 1024;
// Header room beside the data of a write request: length, type, id, handle, offset, data length.
constexpr uint64_t kWriteOverhead = 1024;

// A request times out once its deadline has passed and the stream has then stayed quiet this long.
// On the clock alone, a request whose reply waits unread in the stream would fail after the program
// was paused (Ctrl+Z and fg, a debugger): the clock ran on while the server answered.
constexpr auto kQuietBeforeTimeout = std::chrono::seconds(1);

class TimeoutJudge {
 public:
  using Clock = SftpClient::Clock;
  explicit TimeoutJudge(Clock::time_point deadline) : deadline_(deadline) {}

  // Whether the request has timed out, given when bytes last came from the stream.
  bool timed_out(Clock::time_point last_arrival) {
    const auto now = Clock::now();
    if (now < deadline_) return false;
    if (!overdue_since_) overdue_since_ = now;
    return now - std::max(*overdue_since_, last_arrival) >= kQuietBeforeTimeout;
  }
  // When the caller should look again, waking at `next` at the latest.
  Clock::time_point next_look(Clock::time_point next) const {
    return overdue_since_ ? next : std::min(deadline_, next);
  }

 private:
  Clock::time_point deadline_;
  std::optional<Clock::time_point> overdue_since_;
};

const char* const kStatusNames[] = {"Ok",           "Eof",        "No such file",
                                    "Permission denied", "Failure", "Bad message",
                                    "No connection",     "Connection lost",
                                    "Operation unsupported"};

}  // namespace

// A reply the client refuses is told in the user's words alone: the protocol's English status
// name belongs to what a server reports, not to what this side decided.
std::string oversized_packet_text(uint64_t length) {
  return "Sunucudan gelen " + std::to_string(length) + " baytlık paket kabul edilmedi";
}
std::string more_data_than_asked_text() { return "Sunucu istenenden fazla veri gönderdi"; }
std::string short_packet_text() { return "Sunucudan eksik paket geldi"; }

void put_u32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
}
void put_u64(std::string& out, uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
}
void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

void SftpPacket::need(size_t n) const {
  if (body_.size() - pos_ < n) throw SftpError(short_packet_text());
}
uint32_t SftpPacket::u32() {
  need(4);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(body_[pos_++]);
  return v;
}
uint32_t SftpPacket::peek_u32() const {
  need(4);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(body_[pos_ + i]);
  return v;
}
uint64_t SftpPacket::u64() {
  need(8);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(body_[pos_++]);
  return v;
}
std::string SftpPacket::string() {
  uint32_t n = u32();
  need(n);
  std::string s = body_.substr(pos_, n);
  pos_ += n;
  return s;
}
std::string_view SftpPacket::view_string() {
  uint32_t n = u32();
  need(n);
  std::string_view s(body_.data() + pos_, n);
  pos_ += n;
  return s;
}
SftpAttrs SftpPacket::attrs() {
  SftpAttrs a;
  uint32_t flags = u32();
  if (flags & sftp::kAttrSize) a.size = u64();
  if (flags & sftp::kAttrUidGid) {
    u32();
    u32();
  }
  if (flags & sftp::kAttrPermissions) a.permissions = u32();
  if (flags & sftp::kAttrTimes) {
    u32();  // access time
    a.mtime = u32();
  }
  if (flags & sftp::kAttrExtended) {
    uint32_t count = u32();
    for (uint32_t i = 0; i < count; ++i) {
      string();
      string();
    }
  }
  return a;
}

void SftpFramer::feed(const char* data, size_t size, std::vector<SftpPacket>& out) {
  while (size > 0) {
    if (header_filled_ < sizeof header_) {
      size_t take = std::min(size, sizeof header_ - header_filled_);
      std::memcpy(header_ + header_filled_, data, take);
      header_filled_ += take;
      data += take;
      size -= take;
      if (header_filled_ < sizeof header_) return;
      uint32_t length = 0;
      for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(header_[i]);
      if (length < 1 || length > kMaxPacket)
        throw SftpError(oversized_packet_text(length));
      body_size_ = length - 1;
      body_.clear();
      // A body too short for an id answers no request; only the overall limit holds for it.
      checked_ = !limit_ || body_size_ < 4;
      if (checked_) body_.reserve(body_size_);
    }
    if (!checked_) {
      // The id comes first; the body is held against its request before it is gathered.
      size_t take = std::min(size, 4 - body_.size());
      body_.append(data, take);
      data += take;
      size -= take;
      if (body_.size() < 4) return;
      uint32_t id = 0;
      for (int i = 0; i < 4; ++i) id = (id << 8) | static_cast<unsigned char>(body_[i]);
      const auto type = static_cast<uint8_t>(header_[4]);
      if (body_size_ > limit_(type, id)) {
        throw SftpError(type == sftp::kData ? more_data_than_asked_text()
                                            : oversized_packet_text(body_size_ + 1));
      }
      checked_ = true;
      body_.reserve(body_size_);
    }
    size_t take = std::min(size, body_size_ - body_.size());
    body_.append(data, take);
    data += take;
    size -= take;
    if (body_.size() < body_size_) return;
    out.emplace_back(static_cast<uint8_t>(header_[4]), std::exchange(body_, {}));
    header_filled_ = 0;
  }
}

SftpClient::SftpClient(std::unique_ptr<SftpTransport> transport, std::chrono::milliseconds timeout,
                       std::function<bool()> quitting)
    : transport_(std::move(transport)), timeout_(timeout), quitting_(std::move(quitting)) {}

void SftpTransport::send_parts(std::string_view head, std::string_view data) {
  std::string packet;
  packet.reserve(head.size() + data.size());
  packet.append(head).append(data);
  send(packet);
}

void SftpClient::transmit(std::string_view head, std::string_view data) {
  {
    std::lock_guard lock(mutex_);
    if (!broken_.empty()) throw SftpError(broken_);
  }
  try {
    if (data.empty())
      transport_->send(head);
    else
      transport_->send_parts(head, data);
  } catch (const SftpError& e) {
    std::lock_guard state(mutex_);
    if (broken_.empty()) broken_ = e.what();
    replies_.notify_all();
    throw;
  }
}

void SftpClient::pump(std::unique_lock<std::mutex>& lock) {
  pumping_ = true;
  lock.unlock();
  std::string error;
  std::vector<SftpPacket> arrived;
  size_t received = 0;
  try {
    // Large reads: libssh moves what stays in its channel buffer on every read.
    received = transport_->receive(receive_buffer_.data(), receive_buffer_.size(), 50);
    framer_.feed(receive_buffer_.data(), received, arrived);
  } catch (const SftpError& e) {
    error = e.what();
  }
  lock.lock();
  if (received > 0) last_arrival_ = Clock::now();
  for (SftpPacket& packet : arrived) {
    uint32_t id = 0;
    try {
      id = packet.peek_u32();  // read again by whoever takes the reply
    } catch (const SftpError&) {
      continue;  // a reply without an id answers nothing we asked
    }
    auto it = pending_.find(id);
    if (it != pending_.end()) it->second.reply = std::move(packet);  // late replies are dropped
  }
  if (!error.empty() && broken_.empty()) broken_ = error;
  pumping_ = false;
  replies_.notify_all();
}

size_t SftpClient::reply_limit(uint8_t type, uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  // A reply to no request in flight is dropped once it has come; it may be as large as any.
  if (it == pending_.end() || !it->second.read_length) return SftpFramer::kMaxPacket - 1;
  // id, data length, data
  if (type == sftp::kData) return 8 + size_t{*it->second.read_length};
  return kReadOtherReply;
}

uint32_t SftpClient::send_request(uint8_t type, std::string_view payload, std::string_view data,
                                  std::optional<uint32_t> read_length) {
  uint32_t id;
  {
    std::lock_guard lock(mutex_);
    if (!broken_.empty()) throw SftpError(broken_);
    id = next_id_++;
    pending_.emplace(id, Pending{read_length, std::nullopt});
  }
  try {
    std::lock_guard lock(send_mutex_);
    head_.clear();
    put_u32(head_, static_cast<uint32_t>(1 + 4 + payload.size() + data.size()));
    head_ += static_cast<char>(type);
    put_u32(head_, id);
    head_.append(payload);
    transmit(head_, data);
  } catch (...) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    throw;
  }
  return id;
}

SftpPacket SftpClient::wait(uint32_t id) {
  std::optional<SftpPacket> reply = wait_unless(id, [this] { return giving_up(); });
  if (!reply) throw_session_ended();
  return std::move(*reply);
}

std::optional<SftpPacket> SftpClient::wait_unless(uint32_t id, const std::function<bool()>& stopped) {
  TimeoutJudge deadline(Clock::now() + timeout_);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped) {
      lock.unlock();
      const bool stop = stopped();
      lock.lock();
      if (stop) {
        pending_.erase(id);
        return std::nullopt;
      }
    }
    auto it = pending_.find(id);
    if (it == pending_.end()) throw SftpError("Unexpected packet");
    if (it->second.reply) {
      SftpPacket reply = std::move(*it->second.reply);
      pending_.erase(it);
      reply.u32();  // skip the id
      return reply;
    }
    if (!broken_.empty()) {
      pending_.erase(it);
      throw SftpError(broken_);
    }
    if (deadline.timed_out(last_arrival_)) {
      pending_.erase(it);
      throw SftpError("Timeout");
    }
    if (!pumping_)
      pump(lock);
    else
      replies_.wait_until(lock, deadline.next_look(Clock::now() + std::chrono::milliseconds(100)));
  }
}

void SftpClient::abandon(uint32_t id) {
  std::lock_guard lock(mutex_);
  pending_.erase(id);
}

SftpError SftpClient::status_error(SftpPacket& reply) {
  if (reply.type() != sftp::kStatus) return SftpError("Unexpected packet");
  uint32_t code = reply.u32();
  std::string message;
  try {
    message = reply.string();
  } catch (const SftpError&) {
    // version 3 servers may leave the message out
  }
  std::string name = code < std::size(kStatusNames) ? kStatusNames[code]
                                                    : "Status " + std::to_string(code);
  return SftpError(name + ": " + message, code);
}

void SftpClient::expect_ok(SftpPacket& reply) {
  if (reply.type() == sftp::kStatus) {
    SftpPacket copy = reply;
    if (copy.u32() == sftp::kOk) return;
  }
  throw status_error(reply);
}

SftpPacket SftpClient::call(uint8_t type, const std::string& payload) {
  return wait(send_request(type, payload));
}

void SftpClient::start() {
  std::string init;
  put_u32(init, 5);
  init += static_cast<char>(sftp::kInit);
  put_u32(init, 3);
  {
    std::lock_guard lock(send_mutex_);
    transmit(init);
  }

  // The version packet has no id; it is the first to come, before any request is sent.
  TimeoutJudge deadline(Clock::now() + timeout_);
  Clock::time_point last_arrival;
  std::vector<SftpPacket> arrived;
  while (arrived.empty()) {
    if (giving_up()) throw_session_ended();
    size_t n = transport_->receive(receive_buffer_.data(), receive_buffer_.size(), 50);
    if (n > 0) last_arrival = Clock::now();
    framer_.feed(receive_buffer_.data(), n, arrived);
    if (arrived.empty() && deadline.timed_out(last_arrival)) throw SftpError("Timeout");
  }
  SftpPacket& version = arrived.front();
  if (version.type() != sftp::kVersion) throw SftpError("Unexpected packet");
  version.u32();  // the server's version; this client speaks 3 whatever it says
  while (!version.at_end()) {
    std::string name = version.string();
    extensions_[name] = version.string();
  }

  auto limits = extensions_.find("limits@openssh.com");
  if (limits != extensions_.end() && limits->second == "1") {
    std::string payload;
    put_string(payload, "limits@openssh.com");
    SftpPacket reply = call(sftp::kExtended, payload);
    if (reply.type() != sftp::kExtendedReply) {
      if (reply.type() == sftp::kStatus) throw status_error(reply);
      throw SftpError("Unexpected packet");
    }
    SftpLimits l;
    l.max_packet = reply.u64();
    l.max_read = reply.u64();
    l.max_write = reply.u64();
    l.max_handles = reply.u64();
    limits_ = l;
  }
}

uint32_t SftpClient::read_size() const {
  uint64_t size = kLargestReadSize;
  if (!limits_) return kDefaultTransferSize;
  if (limits_->max_read) size = std::min(size, limits_->max_read);
  if (limits_->max_packet > kWriteOverhead) size = std::min(size, limits_->max_packet - kWriteOverhead);
  return static_cast<uint32_t>(std::max<uint64_t>(size, 1));
}

uint32_t SftpClient::write_size() const {
  uint64_t size = kLargestTransferSize;
  if (!limits_) return kDefaultTransferSize;
  if (limits_->max_write) size = std::min(size, limits_->max_write);
  if (limits_->max_packet > kWriteOverhead) size = std::min(size, limits_->max_packet - kWriteOverhead);
  return static_cast<uint32_t>(std::max<uint64_t>(size, 1));
}

std::string SftpClient::open_handle(uint8_t type, const std::string& payload) {
  uint64_t limit = limits_ ? limits_->max_handles : 0;
  if (open_handles_.fetch_add(1) >= limit && limit != 0) {
    open_handles_.fetch_sub(1);
    throw SftpError("Limit exceeded: Handle limit reached");
  }
  try {
    SftpPacket reply = call(type, payload);
    if (reply.type() != sftp::kHandle) throw status_error(reply);
    return reply.string();
  } catch (...) {
    open_handles_.fetch_sub(1);
    throw;
  }
}

std::string SftpClient::open(std::string_view path, uint32_t flags) {
  std::string payload;
  put_string(payload, path);
  put_u32(payload, flags);
  put_u32(payload, 0);  // no attributes: the server's defaults
  return open_handle(sftp::kOpen, payload);
}

std::string SftpClient::open_dir(std::string_view path) {
  std::string payload;
  put_string(payload, path);
  return open_handle(sftp::kOpenDir, payload);
}

void SftpClient::release_handle() {
  uint64_t open = open_handles_.load();
  while (open > 0 && !open_handles_.compare_exchange_weak(open, open - 1)) {
  }
}

void SftpClient::close(const std::string& handle) {
  std::string payload;
  put_string(payload, handle);
  uint32_t id;
  try {
    id = send_request(sftp::kClose, payload);
  } catch (...) {
    release_handle();
    throw;
  }
  release_handle();
  SftpPacket reply = wait(id);
  expect_ok(reply);
}

void SftpClient::close_soon(const std::string& handle) {
  std::string payload;
  put_string(payload, handle);
  release_handle();
  try {
    abandon(send_request(sftp::kClose, payload));
  } catch (const SftpError&) {
    // the session is gone, and the handle with it
  }
}

std::optional<std::vector<SftpName>> SftpClient::read_dir(const std::string& handle) {
  std::string payload;
  put_string(payload, handle);
  SftpPacket reply = call(sftp::kReadDir, payload);
  if (reply.type() == sftp::kStatus) {
    SftpPacket copy = reply;
    if (copy.u32() == sftp::kEof) return std::nullopt;
    throw status_error(reply);
  }
  if (reply.type() != sftp::kName) throw SftpError("Unexpected packet");
  uint32_t count = reply.u32();
  std::vector<SftpName> names;
  for (uint32_t i = 0; i < count; ++i) {
    SftpName n;
    n.name = reply.string();
    reply.string();  // the long name
    n.attrs = reply.attrs();
    names.push_back(std::move(n));
  }
  return names;
}

std::string SftpClient::real_path(std::string_view path) {
  std::string payload;
  put_string(payload, path);
  SftpPacket reply = call(sftp::kRealPath, payload);
  if (reply.type() == sftp::kStatus) throw status_error(reply);
  if (reply.type() != sftp::kName) throw SftpError("Unexpected packet");
  if (reply.u32() == 0) throw SftpError("no file");
  return reply.string();
}

namespace {
std::string path_payload(std::string_view path) {
  std::string payload;
  put_string(payload, path);
  return payload;
}
}  // namespace

void SftpClient::mkdir(std::string_view path) {
  std::string payload = path_payload(path);
  put_u32(payload, 0);
  SftpPacket reply = call(sftp::kMkdir, payload);
  expect_ok(reply);
}

void SftpClient::remove(std::string_view path) {
  SftpPacket reply = wait(send_remove(path));
  expect_ok(reply);
}

uint32_t SftpClient::send_remove(std::string_view path) {
  return send_request(sftp::kRemove, path_payload(path));
}

void SftpClient::rmdir(std::string_view path) {
  SftpPacket reply = call(sftp::kRmdir, path_payload(path));
  expect_ok(reply);
}

void SftpClient::rename(std::string_view from, std::string_view to) {
  std::string payload = path_payload(from);
  put_string(payload, to);
  SftpPacket reply = call(sftp::kRename, payload);
  expect_ok(reply);
}

uint32_t SftpClient::send_read(const std::string& handle, uint64_t offset, uint32_t length) {
  std::string payload;
  put_string(payload, handle);
  put_u64(payload, offset);
  put_u32(payload, length);
  return send_request(sftp::kRead, payload, {}, length);
}

uint32_t SftpClient::send_write(const std::string& handle, uint64_t offset, std::string_view data) {
  std::string head;
  put_string(head, handle);
  put_u64(head, offset);
  put_u32(head, static_cast<uint32_t>(data.size()));
  return send_request(sftp::kWrite, head, data);
}

}  // namespace orvane
