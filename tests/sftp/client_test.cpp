// The SFTP client over pipes: OpenSSH's sftp-server for what a real server does, a scripted fake
// for what OpenSSH never sends.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <limits>

#include "../ssh/ssh_harness.h"
#include "core/command_error.h"
#include "core/session_generation.h"
#include "pipe_server.h"
#include "sftp/file_entry.h"
#include "sftp/listing.h"
#include "sftp/transfers.h"

namespace orvane {
namespace {

using testing::FakeSftpServer;
using testing::FdTransport;
using testing::ScratchDir;
using testing::SftpServerProcess;

// Runs fn and returns the what() text of any std::exception it throws, or "" when it returns
// normally, so error texts can be compared as strings.
std::string command_error(const std::function<void()>& fn) {
  try {
    fn();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Builds a version body: protocol version 3, then each extension as a name and version string
// pair. FakeSftpServer takes it as the handshake reply.
std::string version_with(std::initializer_list<std::pair<std::string, std::string>> extensions) {
  std::string body;
  put_u32(body, 3);
  for (const auto& [name, version] : extensions) {
    put_string(body, name);
    put_string(body, version);
  }
  return body;
}

// Runs OpenSSH's sftp-server with realpath forbidden (-P) and a start directory (-d). The client
// must read the limits, keep its read and write sizes within them, list the hardlink extension,
// report the denied request as "Permission denied: …", and move whole files both ways.
TEST(SftpServerTest, LimitsDeniedRealpathAndStreamedTransfers) {
  ScratchDir dir;
  SftpServerProcess server({"-P", "realpath", "-d", dir.path().string()});
  SftpClient client(std::make_unique<FdTransport>(server.take_fd()));
  client.start();
  ASSERT_TRUE(client.limits().has_value());
  EXPECT_GT(client.limits()->max_read, 0u);
  EXPECT_LE(client.read_size(), client.limits()->max_read);
  EXPECT_LE(client.write_size(), client.limits()->max_write);
  EXPECT_EQ(client.extensions().at("hardlink@openssh.com"), "1");

  // rfind(…, 0) == 0 checks only the prefix; the rest of the message comes from the server.
  EXPECT_EQ(command_error([&] { client.real_path("."); }).rfind("Permission denied: ", 0), 0u);

  // A file of many requests' worth, with a size no request size divides.
  std::string content = testing::read_file("/proc/self/exe").substr(0, 3 * 1024 * 1024 + 17);
  auto local = dir.path() / "local.bin";
  testing::write_file(local, content);
  upload_file(client, local, (dir.path() / "remote.bin").string());
  EXPECT_EQ(testing::read_file(dir.path() / "remote.bin"), content);
  // Uploading again over a longer file truncates it.
  testing::write_file(local, "short");
  upload_file(client, local, (dir.path() / "remote.bin").string());
  EXPECT_EQ(testing::read_file(dir.path() / "remote.bin"), "short");

  // The upload above left five bytes, so the long content is written back before the download.
  testing::write_file(dir.path() / "remote.bin", content);
  auto target = dir.path() / "copy.bin";
  download_file(client, (dir.path() / "remote.bin").string(), target.string());
  EXPECT_EQ(testing::read_file(target), content);
  // An empty file arrives empty.
  testing::write_file(dir.path() / "empty", "");
  download_file(client, (dir.path() / "empty").string(), (dir.path() / "empty-copy").string());
  // exists is checked first, so a missing copy fails plainly instead of file_size throwing.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "empty-copy"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty-copy"), 0u);
}

// An 8 MiB download runs on another thread while this one makes 20 rounds of directory reads and
// realpath calls on the same client. Replies to the interleaved requests must each reach the call
// that sent them.
TEST(SftpServerTest, ConcurrentRequestsOnOneSession) {
  ScratchDir dir;
  SftpServerProcess server({"-d", dir.path().string()});
  SftpClient client(std::make_unique<FdTransport>(server.take_fd()));
  client.start();
  std::string content(8 * 1024 * 1024, 'z');
  testing::write_file(dir.path() / "big", content);
  auto download = std::async(std::launch::async, [&] {
    download_file(client, (dir.path() / "big").string(), (dir.path() / "big-copy").string());
  });
  for (int i = 0; i < 20; ++i) {
    std::string handle = client.open_dir(dir.path().string());
    // read_dir returns an empty optional at the end, so this loop drains every batch.
    while (client.read_dir(handle)) {
    }
    client.close(handle);
    EXPECT_EQ(client.real_path(dir.path().string()), dir.path().string());
  }
  // get() also rethrows any failure from the download thread.
  download.get();
  EXPECT_EQ(testing::read_file(dir.path() / "big-copy"), content);
}

TEST(SftpFramerTest, PacketsComeOutWholeWhateverPiecesTheStreamArrivesIn) {
  // A stream of a small packet, a large one, one with no body and a last one cut short.
  auto framed = [](uint8_t type, const std::string& body) {
    std::string out;
    put_u32(out, static_cast<uint32_t>(body.size() + 1));
    return out + static_cast<char>(type) + body;
  };
  std::string large(250000, '\0');
  // The i >> 9 term shifts the byte pattern every 512 bytes, so the body does not repeat with a
  // 256-byte period.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13 + (i >> 9));
  std::string data;
  // The data body is request id 8, then the payload as a length-prefixed string.
  put_u32(data, 8);
  put_string(data, large);
  const std::string stream = framed(sftp::kStatus, std::string("\0\0\0\7ok", 6)) +
                             framed(sftp::kData, data) + framed(sftp::kHandle, "") +
                             framed(sftp::kName, "unfinished");
  // Slice sizes from 1 byte to the whole stream must give the same packets.
  for (size_t piece :
       {size_t{1}, size_t{3}, size_t{5}, size_t{4096}, size_t{249999}, stream.size()}) {
    SCOPED_TRACE(piece);
    SftpFramer framer;
    std::vector<SftpPacket> packets;
    // All but the last byte is fed, so the cut-short fourth packet must not come out yet.
    for (size_t at = 0; at < stream.size() - 1; at += piece)
      framer.feed(stream.data() + at, std::min(piece, stream.size() - 1 - at), packets);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].type(), sftp::kStatus);
    EXPECT_EQ(packets[0].u32(), 7u);
    EXPECT_EQ(packets[1].type(), sftp::kData);
    EXPECT_EQ(packets[1].u32(), 8u);
    // EXPECT_TRUE keeps a 250000-byte mismatch out of the failure output.
    EXPECT_TRUE(packets[1].view_string() == large) << "large body";
    EXPECT_EQ(packets[2].type(), sftp::kHandle);
    // The handle packet has no body, so it is at its end straight after the type.
    EXPECT_TRUE(packets[2].at_end());
    // The last byte completes the fourth.
    framer.feed(stream.data() + stream.size() - 1, 1, packets);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[3].type(), sftp::kName);
  }
  // A length no packet has stops the stream.
  SftpFramer framer;
  std::vector<SftpPacket> packets;
  // A length of 0 cannot hold even the type byte, so feed throws at once.
  const std::string zero("\0\0\0\0\x65", 5);
  EXPECT_THROW(framer.feed(zero.data(), zero.size(), packets), SftpError);
}

// A framer built with a limit function judges a packet from its length, type and id before any
// body arrives, and rejects one that exceeds the room its request allows.
TEST(SftpFramerTest, ABodyIsHeldToItsRequestBeforeItIsGathered) {
  // Request 7 is a read of 100 bytes; the others allow 1000 bytes of body.
  auto limit = [](uint8_t type, uint32_t id) -> size_t {
    if (id == 7) return type == sftp::kData ? 8 + 100 : 200;
    return 1000;
  };
  // Only a packet's header and id are fed: the verdict must not wait for the body.
  auto head = [](uint32_t length, uint8_t type, uint32_t id) {
    std::string out;
    put_u32(out, length);
    out += static_cast<char>(type);
    put_u32(out, id);
    return out;
  };
  struct Case {
    const char* what;
    uint32_t length;  // type, id and body
    uint8_t type;
    uint32_t id;
    const char* error;  // "" when accepted
  };
  // Worked: 1 + 8 + 100 = 109 leaves 108 after the type, exactly the limit, so it is accepted. 1 +
  // 201 = 202 leaves 201 against 200 and is refused, with 202 in the text. The two data cases show
  // that a small overrun and a 16 MiB one get different texts.
  const Case cases[] = {
      {"all the data asked for", 1 + 8 + 100, sftp::kData, 7, ""},
      {"one byte more than asked for", 1 + 8 + 101, sftp::kData, 7,
       "Sunucu istenenden fazla veri gönderdi"},
      {"16 MiB to a read", 16u << 20, sftp::kData, 7, "Sunucudan gelen 16777216 baytlık paket kabul edilmedi"},
      {"a status within its room", 1 + 200, sftp::kStatus, 7, ""},
      {"a status beyond its room", 1 + 201, sftp::kStatus, 7, "Sunucudan gelen 202 baytlık paket kabul edilmedi"},
      {"another request's reply", 1 + 1000, sftp::kName, 8, ""},
      {"beyond another request's", 1 + 1001, sftp::kName, 8, "Sunucudan gelen 1002 baytlık paket kabul edilmedi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SftpFramer framer(limit);
    std::vector<SftpPacket> packets;
    const std::string bytes = head(c.length, c.type, c.id);
    EXPECT_EQ(command_error([&] { framer.feed(bytes.data(), bytes.size(), packets); }), c.error);
    // No packet comes out in any case; an accepted one is still waiting for its body.
    EXPECT_TRUE(packets.empty());
  }
}

// A transport that counts what the client has taken from the stream.
class CountingTransport : public FdTransport {
 public:
  // taken_ refers to the caller's counter, which must outlive the transport.
  CountingTransport(int fd, std::atomic<size_t>& taken) : FdTransport(fd), taken_(taken) {}
  // Counts only what each receive actually returned, so the total is what the client pulled from
  // the pipe, not what the server wrote.
  size_t receive(char* buffer, size_t capacity, int timeout_ms) override {
    size_t n = FdTransport::receive(buffer, capacity, timeout_ms);
    taken_ += n;
    return n;
  }

 private:
  std::atomic<size_t>& taken_;
};

// Each case must end the download with its error text, read less than 8 MiB from the pipe, and
// leave the target directory empty.
TEST(FakeSftpTest, AHostileServerCannotMakeADownloadHoldMoreThanItAskedFor) {
  // The first read is never answered, so the client keeps every later reply while it waits for
  // it; each of them is far larger than the read it answers.
  struct Case {
    const char* what;
    uint8_t type;
    size_t body;  // bytes after the id
    const char* error;
  };
  // Sizes: (16 MiB) - 9 makes 1 + 4 + 4 + size exactly 16 MiB. 200 KiB of status gives 1 + 4 + 4 +
  // 204800 = 204809, the number in its text.
  const Case cases[] = {
      {"16 MiB of data per read", sftp::kData, (16u << 20) - 9,  // a packet of 16 MiB
       "Okuma hatası: Sunucudan gelen 16777216 baytlık paket kabul edilmedi"},
      {"one byte more than asked for", sftp::kData, 0,  // sized below from the request
       "Okuma hatası: Sunucu istenenden fazla veri gönderdi"},
      {"a large status per read", sftp::kStatus, 200 * 1024,
       "Okuma hatası: Sunucudan gelen 204809 baytlık paket kabul edilmedi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Four oversized replies are enough to tell: a client that gathers them takes 4 × their size.
    std::atomic<int> reads{0};
    // The raw handler sends bytes itself through write. A false return means the stream is gone,
    // so the handler stops.
    auto reply = [&](uint8_t type, uint32_t id, SftpPacket& body,
                     const FakeSftpServer::Write& write) {
      // OPEN gets handle "h", framed by hand: the length covers the type byte, the id and the
      // handle string.
      if (type == sftp::kOpen) {
        std::string h;
        put_u32(h, id);
        put_string(h, "h");
        std::string framed;
        put_u32(framed, static_cast<uint32_t>(h.size() + 1));
        write(framed + static_cast<char>(sftp::kHandle) + h);
        return;
      }
      if (type != sftp::kRead) return;
      // Read 0 is left unanswered, reads 1 to 4 get oversized replies, and later ones get nothing.
      const int read = reads++;
      if (read == 0 || read > 4) return;
      // Skips the handle and offset to reach the requested length. It is used when the case gives
      // no body size, so the reply carries one byte more than was asked for.
      body.string();
      body.u64();
      const size_t size = c.body ? c.body : body.u32() + 1;
      std::string head;
      // The header is the length, the type, the id and a u32 of the size. The body then follows in
      // pieces of up to 1 MiB.
      put_u32(head, static_cast<uint32_t>(1 + 4 + 4 + size));
      head += static_cast<char>(c.type);
      put_u32(head, id);
      put_u32(head, static_cast<uint32_t>(size));
      if (!write(head)) return;
      const std::string piece(1 << 20, 'x');
      for (size_t sent = 0; sent < size; sent += piece.size())
        if (!write(std::string_view(piece).substr(0, std::min(piece.size(), size - sent)))) return;
    };
    std::atomic<size_t> taken{0};
    // RawReply selects the handler form that writes through a callback instead of returning
    // packets.
    FakeSftpServer server(version_with({}), FakeSftpServer::RawReply(reply));
    // The second argument is the request timeout; 20 s keeps the unanswered first read pending
    // while the later replies arrive.
    SftpClient client(std::make_unique<CountingTransport>(server.take_fd(), taken),
                      std::chrono::milliseconds(20000));
    client.start();
    ScratchDir dir;
    EXPECT_EQ(command_error([&] { download_file(client, "r", (dir.path() / "out").string()); }),
              c.error);
    // The first oversized reply ends the session as soon as its header is read: what the client
    // took from the stream is a few receive buffers, not the replies it did not ask for.
    EXPECT_LT(taken.load(), size_t{8} << 20);
    // Nothing at all may remain in the scratch directory after the failed download.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
  }
}

// A fake READDIR reply lists four entries with different attribute flags. Absent attributes read
// as 0, the non-UTF-8 name gets U+FFFD, an mtime above 2^31 stays unsigned, and the extended pairs
// are skipped without breaking the next entry.
TEST(FakeSftpTest, MissingAttributesNonUtf8NamesAndLinks) {
  auto reply = [](uint8_t type, uint32_t id, SftpPacket&) -> std::vector<std::string> {
    // The static counter alternates: the 1st, 3rd and later odd READDIR calls get the four names,
    // and the others get EOF, so the second read_dir ends the listing.
    static int reads = 0;
    if (type == sftp::kOpenDir) return {FakeSftpServer::handle(id, "d")};
    if (type == sftp::kClose) return {FakeSftpServer::status(id, 0, "")};
    // Any other request gets status 8 with the message "unsupported", which mkdir reports below.
    if (type != sftp::kReadDir) return {FakeSftpServer::status(id, 8, "unsupported")};
    if (reads++ % 2 == 1) return {FakeSftpServer::status(id, sftp::kEof, "")};
    std::string b;
    put_u32(b, id);
    // Entry count 4. Each entry is a name, a long name and the flags, then only the flagged
    // attributes, in the protocol's order: size, uid and gid, permissions, times, extended.
    put_u32(b, 4);
    auto entry = [&](const std::string& name, uint32_t flags, auto&& attrs) {
      put_string(b, name);
      put_string(b, "long " + name);
      put_u32(b, flags);
      attrs();
    };
    entry("bare", 0, [] {});
    entry("caf\xe9", sftp::kAttrSize, [&] { put_u64(b, 5); });
    entry("link", sftp::kAttrPermissions | sftp::kAttrTimes, [&] {
      // 0xA1FF is 41471 and 040755 is 16877 in the expected rows; is_dir is false for the first
      // and true for the second. The times are atime 1 and mtime 4000000000.
      put_u32(b, 0xA1FF);
      put_u32(b, 1);
      put_u32(b, 4000000000u);
    });
    entry("dir", sftp::kAttrPermissions | sftp::kAttrUidGid | sftp::kAttrExtended, [&] {
      put_u32(b, 1000);
      put_u32(b, 1000);
      put_u32(b, 040755);
      // The extended count 1 is followed by one name and value pair.
      put_u32(b, 1);
      put_string(b, "x@example");
      put_string(b, "y");
    });
    return {FakeSftpServer::packet(sftp::kName, b)};
  };
  FakeSftpServer server(version_with({}), reply);
  SftpClient client(std::make_unique<FdTransport>(server.take_fd()));
  client.start();
  // The version carries no limits extension, so there are no limits and the read size is 32768.
  EXPECT_FALSE(client.limits().has_value());
  EXPECT_EQ(client.read_size(), 32768u);

  std::string handle = client.open_dir("/");
  auto names = client.read_dir(handle);
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 4u);
  Json rows = Json::array();
  for (const auto& n : *names) rows.push_back(file_entry_json(n));
  // Parsing and dumping the literal again strips its white space, so the two dumps can be
  // compared.
  EXPECT_EQ(rows.dump(), Json::parse(R"([
    {"name":"bare","is_dir":false,"size":0,"mtime":0,"permissions":0},
    {"name":"caf\ufffd","is_dir":false,"size":5,"mtime":0,"permissions":0},
    {"name":"link","is_dir":false,"size":0,"mtime":4000000000,"permissions":41471},
    {"name":"dir","is_dir":true,"size":0,"mtime":0,"permissions":16877}
  ])").dump());
  EXPECT_FALSE(client.read_dir(handle).has_value());
  client.close(handle);
  EXPECT_EQ(command_error([&] { client.mkdir("x"); }), "Operation unsupported: unsupported");
}

// A folder whose reads never reach the end, 100 names at a time; or, with `silent`, whose reads are
// never answered.
FakeSftpServer::Reply endless_folder(bool silent = false) {
  // OPENDIR gets handle "d", and any request other than READDIR gets status 0. Each READDIR gets
  // 100 new names tagged with its request id, each with an empty long name and no attributes; with
  // silent, it gets no reply at all.
  return [silent](uint8_t type, uint32_t id, SftpPacket&) -> std::vector<std::string> {
    if (type == sftp::kOpenDir) return {FakeSftpServer::handle(id, "d")};
    if (type != sftp::kReadDir) return {FakeSftpServer::status(id, 0, "")};
    if (silent) return {};
    std::string b;
    put_u32(b, id);
    put_u32(b, 100);
    for (int i = 0; i < 100; ++i) {
      put_string(b, "f" + std::to_string(id) + "-" + std::to_string(i));
      put_string(b, "");
      put_u32(b, 0);
    }
    return {FakeSftpServer::packet(sftp::kName, b)};
  };
}

TEST(FakeSftpTest, AFolderThatNeverEndsIsCutOffAndAnEndedSessionStopsWaiting) {
  {
    FakeSftpServer server(version_with({}), endless_folder());
    SftpClient client(std::make_unique<FdTransport>(server.take_fd()));
    client.start();
    // The listing stops with too_many_entries_text once kMostListedEntries is passed.
    EXPECT_EQ(command_error([&] { list_directory(client, "/"); }), too_many_entries_text(kMostListedEntries));
    // In the text, a '.' groups the thousands of the count.
    EXPECT_EQ(too_many_entries_text(100000), "klasörde 100.000'den fazla girdi var");
    EXPECT_NO_THROW(client.mkdir("m"));  // the session goes on
  }
  // Ending the session stops a listing that keeps getting answers and one that gets none.
  for (bool silent : {false, true}) {
    FakeSftpServer server(version_with({}), endless_folder(silent));
    SftpClient client(std::make_unique<FdTransport>(server.take_fd()));
    client.start();
    auto listing = std::async(std::launch::async, [&] {
      // The largest size_t lifts the entry cap, so only end() can stop this listing.
      return command_error([&] { list_directory(client, "/", std::numeric_limits<size_t>::max()); });
    });
    // The listing must still be running after 200 ms; end() must then release it within 2 s with
    // kSessionEndedText, whether the server keeps answering or stays silent.
    EXPECT_EQ(listing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << silent;
    client.end();
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(2)), std::future_status::ready) << silent;
    EXPECT_EQ(listing.get(), kSessionEndedText) << silent;
  }
}

TEST(FakeSftpTest, LimitsReplyAndHandleLimit) {
  auto limits_reply = [](uint8_t type, uint32_t id, SftpPacket&) -> std::vector<std::string> {
    if (type == sftp::kExtended) {
      std::string b;
      put_u32(b, id);
      // The four u64 values come out as a read size of 1000, a write size of 2000 and a handle
      // limit of 1; the first, 34000, is not checked here.
      for (uint64_t v : {uint64_t{34000}, uint64_t{1000}, uint64_t{2000}, uint64_t{1}}) put_u64(b, v);
      return {FakeSftpServer::packet(sftp::kExtendedReply, b)};
    }
    if (type == sftp::kOpen || type == sftp::kOpenDir) return {FakeSftpServer::handle(id, "h")};
    return {FakeSftpServer::status(id, 0, "")};
  };
  FakeSftpServer server(version_with({{"limits@openssh.com", "1"}}), limits_reply);
  SftpClient client(std::make_unique<FdTransport>(server.take_fd()));
  client.start();
  EXPECT_EQ(client.read_size(), 1000u);
  EXPECT_EQ(client.write_size(), 2000u);
  std::string h = client.open("f", sftp::kOpenRead);
  // With one handle already open, a second open fails until the first is closed.
  EXPECT_EQ(command_error([&] { client.open_dir("d"); }), "Limit exceeded: Handle limit reached");
  client.close(h);
  EXPECT_NO_THROW(client.close(client.open_dir("d")));

  // A limits request answered with anything but the extended reply fails the start, even "Ok".
  FakeSftpServer ok_server(version_with({{"limits@openssh.com", "1"}}),
                           [](uint8_t, uint32_t id, SftpPacket&) -> std::vector<std::string> {
                             return {FakeSftpServer::status(id, 0, "fine")};
                           });
  SftpClient refused(std::make_unique<FdTransport>(ok_server.take_fd()));
  // start() throws with the status text, so even a status of code 0 counts as a failed limits
  // request.
  EXPECT_EQ(command_error([&] { refused.start(); }), "Ok: fine");
}

TEST(FakeSftpTest, FailedReadLeavesNoFileAndSilentServerTimesOut) {
  // The first read answers, the second fails: nothing may be left at the target or beside it.
  auto reply = [](uint8_t type, uint32_t id, SftpPacket& body) -> std::vector<std::string> {
    if (type == sftp::kOpen) return {FakeSftpServer::handle(id, "h")};
    if (type == sftp::kRead) {
      body.string();
      // A read at offset 0 gets 32768 bytes, and a read at any later offset gets status 4 with
      // "disk on fire".
      if (body.u64() != 0) return {FakeSftpServer::status(id, 4, "disk on fire")};
      std::string b;
      put_u32(b, id);
      put_string(b, std::string(32768, 'd'));
      return {FakeSftpServer::packet(sftp::kData, b)};
    }
    if (type == sftp::kRealPath) return {};  // never answered
    return {FakeSftpServer::status(id, 0, "")};
  };
  FakeSftpServer server(version_with({}), reply);
  SftpClient client(std::make_unique<FdTransport>(server.take_fd()), std::chrono::milliseconds(1000));
  client.start();
  ScratchDir dir;
  testing::write_file(dir.path() / "keep", "old contents");
  EXPECT_EQ(command_error([&] { download_file(client, "r", (dir.path() / "keep").string()); }),
            "Okuma hatası: Failure: disk on fire");
  EXPECT_EQ(testing::read_file(dir.path() / "keep"), "old contents");
  // Exactly one entry, the old file, so no partial or temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // REALPATH is never answered, so the call waits out the 1000 ms timeout given at construction.
  EXPECT_EQ(command_error([&] { client.real_path("."); }), "Timeout");
  // The session stays usable after a failed request.
  EXPECT_NO_THROW(client.mkdir("m"));
}

}  // namespace
}  // namespace orvane
