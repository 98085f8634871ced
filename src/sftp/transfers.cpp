#include "sftp/transfers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/command_error.h"
#include "core/free_name.h"
#include "core/session_generation.h"

namespace orvane {
namespace {

// Requests kept in flight at once; with the largest request sizes this bounds a transfer's
// buffers to a few MiB. Reads are smaller than writes (see SftpClient::read_size), so more of
// them are kept going.
constexpr size_t kWritesInFlight = 16;
constexpr size_t kReadsInFlight = 64;
constexpr const char* kPartFilePattern = ".orvane-part-XXXXXX";
// How long a stopped upload waits for the server to remove the part it wrote.
constexpr std::chrono::milliseconds kTidyUpWait{1000};

std::string os_error(int error) { return std::strerror(error); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct RemoteHandle {
  SftpClient& client;
  std::string handle;
  bool open = true;
  ~RemoteHandle() {
    if (open) client.close_soon(handle);
  }
};

// Requests still in flight when a transfer fails are given up, their answers dropped.
template <class Container, class IdOf>
struct Abandon {
  SftpClient& client;
  Container& in_flight;
  IdOf id_of;
  ~Abandon() {
    for (const auto& request : in_flight) client.abandon(id_of(request));
  }
};

struct TempFile {
  std::string path;
  bool keep = false;
  ~TempFile() {
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

void write_all_at(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CommandError("Diske yazılamadı: " + os_error(errno));
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

}  // namespace

std::string download_file(SftpClient& client, const std::string& remote_path,
                          const std::string& local_path, const TransferStops& stops) {
  std::string handle;
  try {
    handle = client.open(remote_path, sftp::kOpenRead);
  } catch (const SftpError& e) {
    throw CommandError(std::string("Dosya açılamadı: ") + e.what());
  }
  RemoteHandle remote{client, handle};

  // The part file's name is short whatever the file's own: a name near the longest a folder
  // takes leaves no room for anything added to it.
  std::filesystem::path target(local_path);
  std::string pattern = (target.parent_path() / kPartFilePattern).string();
  TempFile temp;
  Fd out{::mkstemp(pattern.data())};
  if (out.fd < 0) throw CommandError("Diske yazılamadı: " + os_error(errno));
  temp.path = pattern;

  struct Request {
    uint32_t id;
    uint64_t offset;
    uint32_t length;
  };
  const uint32_t chunk = client.read_size();
  std::deque<Request> in_flight;
  auto request_id = [](const Request& r) { return r.id; };
  Abandon<std::deque<Request>, decltype(request_id)> abandon{client, in_flight, request_id};
  std::deque<std::pair<uint64_t, uint32_t>> gaps;  // parts a short read left to ask again
  uint64_t next = 0;
  uint64_t end = std::numeric_limits<uint64_t>::max();  // where the server said the file ends
  try {
    for (;;) {
      while (in_flight.size() < kReadsInFlight) {
        while (!gaps.empty() && gaps.front().first >= end) gaps.pop_front();
        if (!gaps.empty()) {
          auto [offset, length] = gaps.front();
          gaps.pop_front();
          in_flight.push_back({client.send_read(handle, offset, length), offset, length});
        } else if (next < end) {
          in_flight.push_back({client.send_read(handle, next, chunk), next, chunk});
          next += chunk;
        } else {
          break;
        }
      }
      if (in_flight.empty()) break;
      Request request = in_flight.front();
      in_flight.pop_front();
      std::optional<SftpPacket> answer = client.wait_unless(request.id, [&] { return stops.any(); });
      if (!answer) throw_session_ended();  // the part file goes with `temp`
      SftpPacket& reply = *answer;
      if (reply.type() == sftp::kData) {
        std::string_view data = reply.view_string();
        if (data.size() > request.length) throw SftpError(more_data_than_asked_text());
        if (data.empty()) {
          end = std::min(end, request.offset);
          continue;
        }
        write_all_at(out.fd, data.data(), data.size(), request.offset);
        if (data.size() < request.length)
          gaps.emplace_back(request.offset + data.size(), request.length - data.size());
        continue;
      }
      if (reply.type() == sftp::kStatus) {
        SftpPacket peek = reply;
        if (peek.u32() == sftp::kEof) {
          end = std::min(end, request.offset);
          continue;
        }
      }
      throw SftpClient::status_error(reply);
    }
  } catch (const SftpError& e) {
    // Answers still in flight are dropped with the handle's close.
    throw CommandError(std::string("Okuma hatası: ") + e.what());
  }
  // Whatever was written past the end by a file that shrank while it was read is cut off.
  struct stat written {};
  ::fstat(out.fd, &written);
  if (end != std::numeric_limits<uint64_t>::max() && static_cast<uint64_t>(written.st_size) > end &&
      ::ftruncate(out.fd, static_cast<off_t>(end)) != 0)
    throw CommandError("Diske yazılamadı: " + os_error(errno));

  // The file arrives as a new one, with the usual permissions, and takes the first free name
  // beside what the folder holds: a download never replaces a file already there.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(out.fd, 0666 & ~mask);
  const std::filesystem::path folder = target.parent_path();
  try {
    const std::string name =
        claim_free_name(target.filename().string(), [&](const std::string& candidate) {
          return rename_without_replacing(AT_FDCWD, temp.path, AT_FDCWD,
                                          (folder / candidate).string());
        });
    temp.keep = true;
    return (folder / name).string();
  } catch (const std::system_error& e) {
    throw CommandError("Diske yazılamadı: " + os_error(e.code().value()));
  }
}

void upload_file(SftpClient& client, const std::string& local_path, const std::string& remote_path,
                 const TransferStops& stops) {
  Fd in{::open(local_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw CommandError("Yerel dosya okunamadı: " + os_error(errno));
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) throw CommandError("Yerel dosya okunamadı: " + os_error(errno));
  if (S_ISDIR(info.st_mode)) throw CommandError("Yerel dosya okunamadı: " + os_error(EISDIR));

  std::string handle;
  try {
    handle = client.open(remote_path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  } catch (const SftpError& e) {
    throw CommandError(std::string("Dosya oluşturulamadı: ") + e.what());
  }
  RemoteHandle remote{client, handle};

  const uint32_t chunk = client.write_size();
  std::deque<uint32_t> in_flight;
  auto same = [](uint32_t id) { return id; };
  Abandon<std::deque<uint32_t>, decltype(same)> abandon{client, in_flight, same};
  std::string buffer(chunk, '\0');
  uint64_t offset = 0;
  // The part already written is removed before the session goes. Its answer is awaited for a
  // moment only, so a frozen path holds no ending; a quit does not wait for it at all.
  auto give_up = [&] {
    remote.open = false;
    client.close_soon(handle);
    const auto deadline = SftpClient::Clock::now() + kTidyUpWait;
    try {
      client.wait_unless(client.send_remove(remote_path), [&] {
        return (stops.quitting && stops.quitting()) || SftpClient::Clock::now() >= deadline;
      });
    } catch (const SftpError&) {
      // the session failed meanwhile; nothing more can be done on it
    }
    throw_session_ended();
  };
  auto collect = [&](const char* prefix) {
    uint32_t id = in_flight.front();
    in_flight.pop_front();
    try {
      std::optional<SftpPacket> reply = client.wait_unless(id, [&] { return stops.any(); });
      if (!reply) give_up();
      SftpClient::expect_ok(*reply);
    } catch (const SftpError& e) {
      throw CommandError(std::string(prefix) + e.what());
    }
  };
  for (;;) {
    ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CommandError("Yerel dosya okunamadı: " + os_error(errno));
    if (n == 0) break;
    if (in_flight.size() >= kWritesInFlight) collect("Yazma hatası: ");
    try {
      in_flight.push_back(
          client.send_write(handle, offset, std::string_view(buffer.data(), static_cast<size_t>(n))));
    } catch (const SftpError& e) {
      throw CommandError(std::string("Yazma hatası: ") + e.what());
    }
    offset += static_cast<uint64_t>(n);
  }
  while (!in_flight.empty()) collect("Flush hatası: ");
  remote.open = false;
  try {
    client.close(handle);
  } catch (const SftpError&) {
    // the data is written; a failed close changes nothing for the user
  }
}

}  // namespace orvane
