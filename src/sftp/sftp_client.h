#pragma once
// A client of SFTP version 3 over any byte stream (an SSH channel in the program, pipes in the
// tests). Requests carry ids and replies are matched to them, so several threads may use one
// session at once: a listing runs while a transfer keeps its requests in flight.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// A failure of the SFTP session, with the text the user reads after the command's own prefix.
class SftpError : public std::runtime_error {
 public:
  explicit SftpError(const std::string& text, uint32_t status = ~0u)
      : std::runtime_error(text), status_(status) {}
  // The server's status code when the server answered with one.
  uint32_t status() const { return status_; }

 private:
  uint32_t status_;
};

// The byte stream under the session. send() takes a whole packet and is never called from two
// threads at once; receive() waits at most `timeout_ms` and answers 0 when nothing came.
// Both throw SftpError("I/O: ...") when the stream has failed or ended.
class SftpTransport {
 public:
  virtual ~SftpTransport() = default;
  virtual void send(std::string_view bytes) = 0;
  // Sends `head` and then `data` as one packet. A transport that queues the bytes puts each
  // where it goes, so a write's data is copied once; this one joins them first.
  virtual void send_parts(std::string_view head, std::string_view data);
  virtual size_t receive(char* buffer, size_t capacity, int timeout_ms) = 0;
};

namespace sftp {
enum : uint8_t {
  kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kRead = 5, kWrite = 6, kOpenDir = 11,
  kReadDir = 12, kRemove = 13, kMkdir = 14, kRmdir = 15, kRealPath = 16, kRename = 18,
  kStatus = 101, kHandle = 102, kData = 103, kName = 104, kAttrs = 105, kExtended = 200,
  kExtendedReply = 201,
};
enum : uint32_t { kOk = 0, kEof = 1 };
enum : uint32_t { kOpenRead = 0x01, kOpenWrite = 0x02, kOpenCreate = 0x08, kOpenTruncate = 0x10 };
enum : uint32_t { kAttrSize = 0x1, kAttrUidGid = 0x2, kAttrPermissions = 0x4, kAttrTimes = 0x8,
                  kAttrExtended = 0x80000000u };
}  // namespace sftp

struct SftpAttrs {
  std::optional<uint64_t> size;
  std::optional<uint32_t> permissions;
  std::optional<uint32_t> mtime;
};

struct SftpName {
  std::string name;  // raw bytes as the server sent them
  SftpAttrs attrs;
};

// What the server announced with OpenSSH's limits extension; 0 means "no limit".
struct SftpLimits {
  uint64_t max_packet = 0;
  uint64_t max_read = 0;
  uint64_t max_write = 0;
  uint64_t max_handles = 0;
};

// One reply packet, read field by field.
class SftpPacket {
 public:
  SftpPacket() = default;
  SftpPacket(uint8_t type, std::string body) : type_(type), body_(std::move(body)) {}
  uint8_t type() const { return type_; }
  uint32_t u32();
  // The next u32 without moving past it.
  uint32_t peek_u32() const;
  uint64_t u64();
  std::string string();
  // The next string field without a copy; valid while the packet lives.
  std::string_view view_string();
  SftpAttrs attrs();
  bool at_end() const { return pos_ == body_.size(); }

 private:
  void need(size_t n) const;
  uint8_t type_ = 0;
  std::string body_;
  size_t pos_ = 0;
};

// Cuts the byte stream into packets, whatever pieces it arrives in. Each body is copied once,
// from the bytes as they come into a string of the body's own size.
class SftpFramer {
 public:
  // The largest body (id included, type excluded) that a reply of `type` to request `id` may
  // have. It is asked as soon as a packet's id has come, before its body is gathered.
  using BodyLimit = std::function<size_t(uint8_t type, uint32_t id)>;

  // Without a limit of its own, any packet up to the largest the client accepts.
  SftpFramer() = default;
  explicit SftpFramer(BodyLimit limit) : limit_(std::move(limit)) {}

  // Adds the next received bytes; every packet they complete is appended to `out`. Throws
  // SftpError on a length no SFTP packet has, or more than its request allows: the stream is
  // then out of step or hostile.
  void feed(const char* data, size_t size, std::vector<SftpPacket>& out);

  // The largest packet taken from any server: the largest request (a write) with its header.
  static constexpr size_t kMaxPacket = 256 * 1024 + 1024;

 private:
  BodyLimit limit_;
  char header_[5] = {};  // length and type of the packet being received
  size_t header_filled_ = 0;
  bool checked_ = false;  // the body's size has been held against its request
  std::string body_;
  size_t body_size_ = 0;
};

class SftpClient {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kRequestTimeout{60000};

  // `quitting`, when given, is asked while any request waits: once it says so, the wait gives up
  // as after end().
  explicit SftpClient(std::unique_ptr<SftpTransport> transport,
                      std::chrono::milliseconds request_timeout = kRequestTimeout,
                      std::function<bool()> quitting = {});

  // The init and version exchange, then the limits request when the server offers it.
  void start();

  // The user's session was ended: every request waiting for its answer, now or later, gives up
  // at once with kSessionEndedText (a CommandError, never an SftpError). Sending stays possible,
  // so a transfer can still tidy up after itself.
  void end() { ended_ = true; }
  bool ended() const { return ended_.load(); }

  const std::map<std::string, std::string>& extensions() const { return extensions_; }
  const std::optional<SftpLimits>& limits() const { return limits_; }
  // Sizes of one read or write request, within the server's limits.
  uint32_t read_size() const;
  uint32_t write_size() const;

  std::string open(std::string_view path, uint32_t flags);
  std::string open_dir(std::string_view path);
  void close(const std::string& handle);
  // Sends the close and does not wait for the answer.
  void close_soon(const std::string& handle);
  // The next batch of entries, or nothing at the end of the directory.
  std::optional<std::vector<SftpName>> read_dir(const std::string& handle);
  std::string real_path(std::string_view path);
  void mkdir(std::string_view path);
  void remove(std::string_view path);
  void rmdir(std::string_view path);
  void rename(std::string_view from, std::string_view to);

  // Pipelined transfers: send now, collect the reply later with wait().
  uint32_t send_read(const std::string& handle, uint64_t offset, uint32_t length);
  uint32_t send_write(const std::string& handle, uint64_t offset, std::string_view data);
  uint32_t send_remove(std::string_view path);
  // Waits for the answer to request `id`; gives up as end() and `quitting` say.
  SftpPacket wait(uint32_t id);
  // As wait, but answers nothing once `stopped` says so; it is asked before every short wait,
  // so neither a stalled server nor one that answers at once keeps the caller from giving up.
  std::optional<SftpPacket> wait_unless(uint32_t id, const std::function<bool()>& stopped);
  // Gives up on a request: its answer is dropped when it comes.
  void abandon(uint32_t id);
  // Throws the error of a reply that is not an OK status.
  static void expect_ok(SftpPacket& reply);
  static SftpError status_error(SftpPacket& reply);

 private:
  // Sends `payload` and then `data` as one request. Only the head (length, type, id, payload) is
  // built here; the data goes to the transport as it is.
  uint32_t send_request(uint8_t type, std::string_view payload, std::string_view data = {},
                        std::optional<uint32_t> read_length = std::nullopt);
  SftpPacket call(uint8_t type, const std::string& payload);
  std::string open_handle(uint8_t type, const std::string& payload);
  // Hands a whole packet, `head` then `data`, to the transport; the caller holds send_mutex_.
  void transmit(std::string_view head, std::string_view data = {});
  // Reads from the transport once and hands out whatever replies are complete.
  void pump(std::unique_lock<std::mutex>& lock);
  void release_handle();
  size_t reply_limit(uint8_t type, uint32_t id);
  bool giving_up() const { return ended_.load() || (quitting_ && quitting_()); }

  std::unique_ptr<SftpTransport> transport_;
  std::chrono::milliseconds timeout_;
  std::function<bool()> quitting_;
  std::atomic<bool> ended_{false};
  std::mutex send_mutex_;
  std::string head_;  // guarded by send_mutex_

  std::mutex mutex_;
  std::condition_variable replies_;
  struct Pending {
    // For a read, the bytes asked for: its DATA reply carries no more.
    std::optional<uint32_t> read_length;
    std::optional<SftpPacket> reply;
  };
  std::map<uint32_t, Pending> pending_;
  uint32_t next_id_ = 1;
  bool pumping_ = false;
  Clock::time_point last_arrival_;  // when bytes last came from the stream
  std::string broken_;  // the transport's failure; every later request fails with it
  // The pumping thread's alone: the stream's framing and the buffer it receives into.
  SftpFramer framer_{[this](uint8_t type, uint32_t id) { return reply_limit(type, id); }};
  std::vector<char> receive_buffer_ = std::vector<char>(2 << 20);

  std::map<std::string, std::string> extensions_;
  std::optional<SftpLimits> limits_;
  std::atomic<uint64_t> open_handles_{0};
};

// The texts of replies the client refuses.
std::string oversized_packet_text(uint64_t length);
std::string more_data_than_asked_text();
std::string short_packet_text();

// Writers of the protocol's fields.
void put_u32(std::string& out, uint32_t v);
void put_u64(std::string& out, uint64_t v);
void put_string(std::string& out, std::string_view s);

}  // namespace orvane
