// The remote file commands against the loopback OpenSSH server.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <random>

#include "../ssh/ssh_harness.h"
#include "core/runtime.h"
#include "sftp/sftp_commands.h"
#include "sftp/sftp_session.h"
#include "support/held_relay.h"

namespace orvane {
namespace {

using testing::EventApp;
using testing::login_args;
using testing::Outcome;
using testing::ScratchDir;
using testing::server_env;

// Fixture giving each test a fresh folder in the server account's home and a local scratch folder.
// Every command in a test runs against the same app, runtime and SftpState, so sessions opened by
// connect stay usable until the test ends.
class SftpCommandsTest : public ::testing::Test {
 protected:
  // The random suffix keeps runs that share the server's home from colliding. The folder is
  // created by the test process, so it is handed to the server account; otherwise the commands,
  // which run as that account, could not write inside it.
  void SetUp() override {
    std::random_device random;
    remote = std::filesystem::path(server_env("ORVANE_SSH_HOME")) /
             ("sftp-test-" + std::to_string(random()));
    std::filesystem::create_directories(remote);
    passwd* user = ::getpwnam(server_env("ORVANE_SSH_USER").c_str());
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(::chown(remote.c_str(), user->pw_uid, user->pw_gid), 0);
  }
  // remove_all is given an error_code so a failed cleanup does not throw out of TearDown.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(remote, ignored);
  }

  // Passes the fixture's app, runtime and state to every command. That shared state is why a
  // session id opened by one call can be used by the next.
  Outcome run(Task<Json> (*body)(Call, FeatureContext<SftpState>), Json args) {
    return testing::run_command(body, std::move(args), app, runtime, state);
  }
  // A second connect under an id already in use replaces that session instead of adding one, as
  // the second test checks.
  Outcome connect(const std::string& id) {
    Json args = login_args();
    args["sessionId"] = id;
    return run(sftp_connect, args);
  }
  // The commands take absolute server paths. The server runs on loopback over this machine's
  // filesystem, so the test can also check these paths directly on disk.
  std::string at(const std::string& name) const { return (remote / name).string(); }
  // Turns a listing into an object keyed by entry name, so checks can look entries up without
  // depending on order.
  Json names(const std::string& id, const std::string& path) {
    Outcome listed = run(sftp_list, Json{{"sessionId", id}, {"path", path}});
    EXPECT_TRUE(listed.ok) << listed.error;
    Json by_name = Json::object();
    for (const auto& row : listed.value) by_name[row["name"].get<std::string>()] = row;
    return by_name;
  }

  // Members are built in declaration order, so local must stay above app, whose data folder is
  // inside local.
  ScratchDir local;
  EventApp app{local.path() / "data"};
  Runtime runtime{2, 4};
  SftpState state;
  std::filesystem::path remote;
};

// Runs each file command once with success and once with failure on a single session, checking
// both the server's disk and the listing rows.
TEST_F(SftpCommandsTest, FileOperationsRoundTrip) {
  ASSERT_TRUE(connect("s").ok);
  // "." resolves to the login account's home folder.
  EXPECT_EQ(run(sftp_realpath, Json{{"sessionId", "s"}, {"path", "."}}).value,
            server_env("ORVANE_SSH_HOME"));

  ASSERT_TRUE(run(sftp_mkdir, Json{{"sessionId", "s"}, {"path", at("dir")}}).ok);
  std::string content(1234567, '\0');
  // The pattern i*7 + i/3 gives each position a value that depends on its index (i = 3 gives 21 +
  // 1 = 22), so a chunk written at the wrong offset shows up. The length 1234567 is not a round
  // size.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 3);
  testing::write_file(local.path() / "up.bin", content);
  ASSERT_TRUE(run(sftp_upload, Json{{"sessionId", "s"}, {"localPath", (local.path() / "up.bin").string()},
                                    {"remotePath", at("dir/file.bin")}}).ok);
  // Made straight on disk, bypassing the commands, to see how listings report a link.
  std::filesystem::create_directory_symlink(remote / "dir", remote / "link");

  Json top = names("s", remote.string());
  // Only dir and link are listed; file.bin is inside dir.
  EXPECT_EQ(top.size(), 2u);  // no "." or ".."
  EXPECT_TRUE(top["dir"]["is_dir"].get<bool>());
  // The listing does not follow the link: is_dir is false and the POSIX type bits (mask 0xF000)
  // read 0xA000, a symbolic link. 0x8000 below is a regular file.
  EXPECT_FALSE(top["link"]["is_dir"].get<bool>());
  EXPECT_EQ(top["link"]["permissions"].get<uint32_t>() & 0xF000, 0xA000u);
  Json inner = names("s", at("dir"));
  EXPECT_EQ(inner["file.bin"]["size"], content.size());
  // Checks mtime is a real Unix time in seconds, not zero or a missing field.
  EXPECT_GT(inner["file.bin"]["mtime"].get<uint64_t>(), 1600000000u);
  EXPECT_EQ(inner["file.bin"]["permissions"].get<uint32_t>() & 0xF000, 0x8000u);

  auto copy = local.path() / "down.bin";
  Outcome first = run(sftp_download, Json{{"sessionId", "s"}, {"remotePath", at("dir/file.bin")},
                                          {"localPath", copy.string()}});
  ASSERT_TRUE(first.ok) << first.error;
  // The download answers with the local path it actually wrote. That path differs from the one
  // asked for when the name is taken.
  EXPECT_EQ(first.value, copy.string());
  EXPECT_EQ(testing::read_file(copy), content);
  // A file already under the name (a storage download's, say) stays; the new one goes beside it.
  testing::write_file(copy, "kept");
  Outcome again = run(sftp_download, Json{{"sessionId", "s"}, {"remotePath", at("dir/file.bin")},
                                          {"localPath", copy.string()}});
  ASSERT_TRUE(again.ok) << again.error;
  // The number goes between the stem and the extension: down.bin becomes down (1).bin.
  EXPECT_EQ(again.value, (local.path() / "down (1).bin").string());
  EXPECT_EQ(testing::read_file(copy), "kept");
  EXPECT_EQ(testing::read_file(local.path() / "down (1).bin"), content);

  ASSERT_TRUE(run(sftp_rename, Json{{"sessionId", "s"}, {"from", at("dir/file.bin")}, {"to", at("dir/moved")}}).ok);
  EXPECT_TRUE(names("s", at("dir")).contains("moved"));

  // Each failing call and the start its error must have. Only the prefix is compared because the
  // rest of the message varies with the server's reply.
  struct Case {
    const char* what;
    Task<Json> (*body)(Call, FeatureContext<SftpState>);
    Json args;
    std::string prefix;
  };
  // Every case is expected to fail, so none changes the folders; the checks after the loop rely on
  // that.
  const Case failures[] = {
      {"non-empty folder", sftp_remove, {{"path", at("dir")}, {"isDir", true}}, "Silinemedi: "},
      {"folder removed as a file", sftp_remove, {{"path", at("dir")}, {"isDir", false}}, "Silinemedi: "},
      {"file removed as a folder", sftp_remove, {{"path", at("dir/moved")}, {"isDir", true}}, "Silinemedi: "},
      {"list a missing folder", sftp_list, {{"path", at("nope")}}, "Listelenemedi: No such file: "},
      {"missing remote file", sftp_download, {{"remotePath", at("nope")}, {"localPath", (local.path() / "x").string()}},
       "Dosya açılamadı: No such file: "},
      {"local folder missing", sftp_download,
       {{"remotePath", at("dir/moved")}, {"localPath", (local.path() / "no/x").string()}}, "Diske yazılamadı: "},
      {"missing local file", sftp_upload, {{"localPath", (local.path() / "nope").string()}, {"remotePath", at("new")}},
       "Yerel dosya okunamadı: "},
      {"remote folder missing", sftp_upload,
       {{"localPath", (local.path() / "up.bin").string()}, {"remotePath", at("no/new")}}, "Dosya oluşturulamadı: "},
      {"existing folder", sftp_mkdir, {{"path", at("dir")}}, "Klasör oluşturulamadı: "},
      {"missing source", sftp_rename, {{"from", at("nope")}, {"to", at("x")}}, "Yeniden adlandırılamadı: No such file: "},
  };
  // The session id is added here so each case in the table stays short.
  for (const Case& c : failures) {
    Json args = c.args;
    args["sessionId"] = "s";
    Outcome outcome = run(c.body, args);
    EXPECT_FALSE(outcome.ok) << c.what;
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(outcome.error.rfind(c.prefix, 0), 0u) << c.what << ": " << outcome.error;
  }
  // The failed upload to a missing folder left no file at the top level, and the failed removals
  // left moved in place.
  EXPECT_FALSE(std::filesystem::exists(remote / "new"));
  EXPECT_TRUE(std::filesystem::exists(remote / "dir" / "moved"));

  // The file goes before its folder, since removing a non-empty folder fails, as the first case
  // showed.
  ASSERT_TRUE(run(sftp_remove, Json{{"sessionId", "s"}, {"path", at("dir/moved")}, {"isDir", false}}).ok);
  ASSERT_TRUE(run(sftp_remove, Json{{"sessionId", "s"}, {"path", at("dir")}, {"isDir", true}}).ok);
  EXPECT_FALSE(std::filesystem::exists(remote / "dir"));
}

TEST_F(SftpCommandsTest, SessionsByIdAndAListingWhileATransferRuns) {
  const std::string missing = "SFTP oturumu bulunamadı";
  // An unknown id gets the same fixed error from every command except close, which succeeds and
  // does nothing.
  EXPECT_EQ(run(sftp_list, Json{{"sessionId", "none"}, {"path", "."}}).error, missing);
  EXPECT_EQ(run(sftp_upload, Json{{"sessionId", "none"}, {"localPath", "/nope"}, {"remotePath", "x"}}).error,
            missing);
  EXPECT_TRUE(run(sftp_close, Json{{"sessionId", "none"}}).ok);

  ASSERT_TRUE(connect("a").ok);
  ASSERT_TRUE(connect("a").ok);  // replaces the first
  // Replacing under the same id leaves one entry in the sessions map.
  EXPECT_EQ(state.sessions.size(), 1u);

  // Many times the bytes of the requests in flight, in a size no request size divides, with
  // every byte telling its place.
  std::string big(24 * 1024 * 1024 + 12345, '\0');
  // (i >> 8) ^ (i * 31) mixes the high and low bits of the index, so misplaced or repeated chunks
  // change the bytes.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i >> 8) ^ (i * 31));
  testing::write_file(remote / "big", big);
  // Runs the download on its own thread so the listings below go to the same session while it is
  // in progress.
  auto download = std::async(std::launch::async, [&] {
    return run(sftp_download, Json{{"sessionId", "a"}, {"remotePath", at("big")},
                                   {"localPath", (local.path() / "big").string()}});
  });
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(names("a", remote.string()).contains("big"));
  // Closing the entry does not cut off the transfer that holds the session.
  EXPECT_TRUE(run(sftp_close, Json{{"sessionId", "a"}}).ok);
  EXPECT_TRUE(run(sftp_close, Json{{"sessionId", "a"}}).ok);
  Outcome done = download.get();
  EXPECT_TRUE(done.ok) << done.error;
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print megabytes of contents.
  EXPECT_TRUE(testing::read_file(local.path() / "big") == big);
  EXPECT_EQ(run(sftp_list, Json{{"sessionId", "a"}, {"path", "."}}).error, missing);
}

TEST_F(SftpCommandsTest, ADownloadAndAnUploadAtOnceOnOneSession) {
  // Each far beyond the windows and the requests in flight, every byte telling its place.
  const size_t size = 64u << 20;
  std::string down(size, '\0'), up(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    down[i] = static_cast<char>((i >> 8) ^ (i * 31));
    up[i] = static_cast<char>((i >> 12) ^ (i * 17) ^ 0x5a);
  }
  testing::write_file(remote / "down", down);
  testing::write_file(local.path() / "up", up);
  // Frees the memory; the local copy is checked against the file on the server instead.
  down.clear();  // compared again from the server's copy
  ASSERT_TRUE(connect("s").ok);
  auto download = std::async(std::launch::async, [&] {
    return run(sftp_download, Json{{"sessionId", "s"}, {"remotePath", at("down")},
                                   {"localPath", (local.path() / "down").string()}});
  });
  auto upload = std::async(std::launch::async, [&] {
    return run(sftp_upload, Json{{"sessionId", "s"}, {"localPath", (local.path() / "up").string()},
                                 {"remotePath", at("up")}});
  });
  Outcome downloaded = download.get();
  Outcome uploaded = upload.get();
  EXPECT_TRUE(downloaded.ok) << downloaded.error;
  EXPECT_TRUE(uploaded.ok) << uploaded.error;
  EXPECT_TRUE(testing::read_file(local.path() / "down") == testing::read_file(remote / "down"));
  EXPECT_TRUE(testing::read_file(remote / "up") == up);
  // The session goes on serving.
  EXPECT_TRUE(names("s", remote.string()).contains("up"));
}

// Bytes in the regular files right inside `dir`.
uintmax_t bytes_in(const std::filesystem::path& dir) {
  uintmax_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

// Stops this whole process for `pause`, as Ctrl+Z and fg (or a debugger) do: every thread halts
// while the server goes on answering. A child of its own sends both signals.
void pause_this_process(std::chrono::milliseconds pause) {
  // The child is a separate process and is not stopped with its parent, so it can send SIGCONT
  // after the wait.
  const pid_t self = ::getpid();
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::kill(self, SIGSTOP);
    // Milliseconds become seconds and nanoseconds: 2500 ms gives {2, 500000000}.
    const timespec wait{static_cast<time_t>(pause.count() / 1000), static_cast<long>(pause.count() % 1000) * 1000000};
    ::nanosleep(&wait, nullptr);
    ::kill(self, SIGCONT);
    ::_exit(0);
  }
  // Only the parent reaches this point; the child always leaves through _exit, which skips the
  // test framework's exit handlers.
  ASSERT_GT(helper, 0);
  int status = 0;
  // The stop and continue can interrupt waitpid with EINTR, so it is retried until the child has
  // been reaped.
  while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
}

// The pause (2.5 s) is longer than the 1 s request timeout. Requests that were in flight must not
// fail only because the local clock moved on while every thread was stopped.
TEST_F(SftpCommandsTest, TransfersGoOnAfterTheProgramWasPausedLongerThanTheRequestTimeout) {
  state.request_timeout = std::chrono::milliseconds(1000);
  const size_t size = 64u << 20;
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i >> 8) ^ (i * 31));
  testing::write_file(remote / "down", content);
  testing::write_file(local.path() / "up", content);
  const std::filesystem::path into = local.path() / "into";
  std::filesystem::create_directory(into);
  // Created by the test process and handed to the server account on the next line, so the upload
  // can create its file there.
  std::filesystem::create_directory(remote / "into");
  ::chown((remote / "into").c_str(), ::getpwnam(server_env("ORVANE_SSH_USER").c_str())->pw_uid, -1);
  ASSERT_TRUE(connect("s").ok);

  // written_into is the folder watched for the first written bytes; result is the finished file
  // compared with content.
  struct Transfer {
    const char* name;
    Task<Json> (*body)(Call, FeatureContext<SftpState>);
    Json args;
    std::filesystem::path written_into;
    std::filesystem::path result;
  };
  const Transfer transfers[] = {
      {"download", sftp_download, Json{{"sessionId", "s"}, {"remotePath", at("down")}, {"localPath", (into / "down").string()}},
       into, into / "down"},
      {"upload", sftp_upload, Json{{"sessionId", "s"}, {"localPath", (local.path() / "up").string()}, {"remotePath", at("into/up")}},
       remote / "into", remote / "into" / "up"},
  };
  for (const Transfer& transfer : transfers) {
    SCOPED_TRACE(transfer.name);
    auto running = std::async(std::launch::async, [&] { return run(transfer.body, transfer.args); });
    // Paused with requests in flight, for longer than a request may wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for 1 MiB (1 << 20) on disk, or at most 20 s, so the pause lands with requests in
    // flight. After the deadline the pause happens anyway.
    while (bytes_in(transfer.written_into) < (1u << 20) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    pause_this_process(std::chrono::milliseconds(2500));
    Outcome done = running.get();
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_TRUE(testing::read_file(transfer.result) == content);
  }
}

// The 254-byte name has no room for " (1)": 125 two-byte characters make 250 bytes, and ".txt"
// adds 4. The numbered copy must shorten the stem to stay within the usual 255-byte name limit.
TEST_F(SftpCommandsTest, ANameAsLongAsAFolderTakesDownloadsTwice) {
  std::string name;
  while (name.size() < 250) name += "ğ";  // two bytes each
  name += ".txt";                          // 254 bytes
  testing::write_file(remote / name, "content");
  ASSERT_TRUE(connect("s").ok);
  const Json args{{"sessionId", "s"}, {"remotePath", at(name)}, {"localPath", (local.path() / name).string()}};
  Outcome first = run(sftp_download, args);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(testing::read_file(local.path() / name), "content");

  Outcome second = run(sftp_download, args);
  ASSERT_TRUE(second.ok) << second.error;
  const std::string numbered = std::filesystem::path(second.value.get<std::string>()).filename().string();
  // 246 stem bytes + " (1).txt" (8) = 254. Because 246 is even, the cut falls between two-byte
  // characters.
  EXPECT_EQ(numbered, name.substr(0, 246) + " (1).txt");
  EXPECT_EQ(testing::read_file(local.path() / numbered), "content");
}

// How many part files of downloads still running are in `dir`.
size_t part_files(const std::filesystem::path& dir) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().find(".orvane-part-") != std::string::npos) ++count;
  return count;
}

// Through a relay limited to 256 KiB/s, each 8 MiB download would take 32 s (8 × 1024 / 256).
TEST_F(SftpCommandsTest, DownloadsFromASlowServerHoldNoSharedThreadAndQuittingStopsThem) {
  // Each session's connection at 256 KiB/s: these downloads would take half a minute.
  testing::HeldRelay slow(static_cast<uint16_t>(std::atoi(server_env("ORVANE_SSH_PORT").c_str())),
                          /*held=*/false, 256 * 1024);
  constexpr size_t kDownloads = 6;  // more than the fixture's shared pool has threads
  for (size_t i = 0; i < kDownloads; ++i) {
    Json args = login_args();
    args["port"] = slow.port();
    args["sessionId"] = std::to_string(i);
    ASSERT_TRUE(run(sftp_connect, args).ok);
  }
  testing::write_file(remote / "big", std::string(8 << 20, 'x'));
  const std::filesystem::path into = local.path() / "into";
  std::filesystem::create_directory(into);
  std::vector<std::future<Json>> downloads;
  for (size_t i = 0; i < kDownloads; ++i) {
    // The call is built by hand and spawned with use_future instead of going through run, so all
    // downloads start without waiting on each other. The responder drops the answers.
    Call call{"test",
              Json{{"sessionId", std::to_string(i)}, {"remotePath", at("big")}, {"localPath", (into / std::to_string(i)).string()}},
              {}, {}, Responder([](Answer) {})};
    downloads.push_back(boost::asio::co_spawn(
        runtime.io(), sftp_download(std::move(call), FeatureContext<SftpState>{app, runtime, state}),
        boost::asio::use_future));
  }
  // All part files present at once means every download is running at the same time, not queued
  // behind a busy thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (part_files(into) < kDownloads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(part_files(into), kDownloads) << "every download runs at once";

  // Short blocking work still finds a thread.
  auto quick = boost::asio::co_spawn(runtime.io(), runtime.offload([] { return 7; }), boost::asio::use_future);
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(quick.get(), 7);

  // Quitting waits for none of them, and they leave nothing behind.
  const auto stopping = std::chrono::steady_clock::now();
  // stop must return well before the slow downloads could finish. An empty folder afterwards means
  // their part files were removed and no finished file was left.
  runtime.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
  EXPECT_TRUE(std::filesystem::is_empty(into));
}

}  // namespace
}  // namespace orvane
