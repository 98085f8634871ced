// The SFTP client over pipes: OpenSSH's sftp-server for what a real server does, a scripted fake
// for what OpenSSH never sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "../ssh/ssh_harness.h"
#include "core/command_error.h"
#include "pipe_server.h"
#include "sftp/file_entry.h"
#include "sftp/transfers.h"

namespace orvane {
namespace {

using testing::FakeSftpServer;
using testing::FdTransport;
using testing::ScratchDir;
using testing::SftpServerProcess;

std::string command_error(const std::function<void()>& fn) {
  try {
    fn();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string version_with(std::initializer_list<std::pair<std::string, std::string>> extensions) {
  std::string body;
  put_u32(body, 3);
  for (const auto& [name, version] : extensions) {
    put_string(body, name);
    put_string(body, version);
  }
  return body;
}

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

  testing::write_file(dir.path() / "remote.bin", content);
  auto target = dir.path() / "copy.bin";
  download_file(client, (dir.path() / "remote.bin").string(), target.string());
  EXPECT_EQ(testing::read_file(target), content);
  // An empty file arrives empty.
  testing::write_file(dir.path() / "empty", "");
  download_file(client, (dir.path() / "empty").string(), (dir.path() / "empty-copy").string());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "empty-copy"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty-copy"), 0u);
}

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
    while (client.read_dir(handle)) {
    }
    client.close(handle);
    EXPECT_EQ(client.real_path(dir.path().string()), dir.path().string());
  }
  download.get();
  EXPECT_EQ(testing::read_file(dir.path() / "big-copy"), content);
}

TEST(FakeSftpTest, MissingAttributesNonUtf8NamesAndLinks) {
  auto reply = [](uint8_t type, uint32_t id, SftpPacket&) -> std::vector<std::string> {
    static int reads = 0;
    if (type == sftp::kOpenDir) return {FakeSftpServer::handle(id, "d")};
    if (type == sftp::kClose) return {FakeSftpServer::status(id, 0, "")};
    if (type != sftp::kReadDir) return {FakeSftpServer::status(id, 8, "unsupported")};
    if (reads++ % 2 == 1) return {FakeSftpServer::status(id, sftp::kEof, "")};
    std::string b;
    put_u32(b, id);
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
      put_u32(b, 0xA1FF);
      put_u32(b, 1);
      put_u32(b, 4000000000u);
    });
    entry("dir", sftp::kAttrPermissions | sftp::kAttrUidGid | sftp::kAttrExtended, [&] {
      put_u32(b, 1000);
      put_u32(b, 1000);
      put_u32(b, 040755);
      put_u32(b, 1);
      put_string(b, "x@example");
      put_string(b, "y");
    });
    return {FakeSftpServer::packet(sftp::kName, b)};
  };
  FakeSftpServer server(version_with({}), reply);
  SftpClient client(std::make_unique<FdTransport>(server.take_fd()));
  client.start();
  EXPECT_FALSE(client.limits().has_value());
  EXPECT_EQ(client.read_size(), 32768u);

  std::string handle = client.open_dir("/");
  auto names = client.read_dir(handle);
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 4u);
  Json rows = Json::array();
  for (const auto& n : *names) rows.push_back(file_entry_json(n));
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

TEST(FakeSftpTest, LimitsReplyAndHandleLimit) {
  auto limits_reply = [](uint8_t type, uint32_t id, SftpPacket&) -> std::vector<std::string> {
    if (type == sftp::kExtended) {
      std::string b;
      put_u32(b, id);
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
  EXPECT_EQ(command_error([&] { client.open_dir("d"); }), "Limit exceeded: Handle limit reached");
  client.close(h);
  EXPECT_NO_THROW(client.close(client.open_dir("d")));

  // A limits request answered with anything but the extended reply fails the start, even "Ok".
  FakeSftpServer ok_server(version_with({{"limits@openssh.com", "1"}}),
                           [](uint8_t, uint32_t id, SftpPacket&) -> std::vector<std::string> {
                             return {FakeSftpServer::status(id, 0, "fine")};
                           });
  SftpClient refused(std::make_unique<FdTransport>(ok_server.take_fd()));
  EXPECT_EQ(command_error([&] { refused.start(); }), "Ok: fine");
}

TEST(FakeSftpTest, FailedReadLeavesNoFileAndSilentServerTimesOut) {
  // The first read answers, the second fails: nothing may be left at the target or beside it.
  auto reply = [](uint8_t type, uint32_t id, SftpPacket& body) -> std::vector<std::string> {
    if (type == sftp::kOpen) return {FakeSftpServer::handle(id, "h")};
    if (type == sftp::kRead) {
      body.string();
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
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  EXPECT_EQ(command_error([&] { client.real_path("."); }), "Timeout");
  // The session stays usable after a failed request.
  EXPECT_NO_THROW(client.mkdir("m"));
}

}  // namespace
}  // namespace orvane
