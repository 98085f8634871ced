// upload_open, upload_chunk and upload_cancel while an upload is being staged.
#include "upload/staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <initializer_list>
#include <thread>

#include "relay_harness.h"

namespace orvane {
namespace {

using testing::PendingCall;
using testing::RelayHarness;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Occupies the blocking thread until `gate` opens; `holding` is set once it does.
Task<void> hold_blocking_thread(Runtime& runtime, std::shared_future<void> gate,
                                std::promise<void>& holding) {
  co_await runtime.offload([&gate, &holding] {
    holding.set_value();
    gate.wait();
  });
}

// Chunks of upload "u" started while the relay's only blocking thread is held: each has claimed
// its place in the file once this is built, and their writes go ahead at release().
class HeldChunks {
 public:
  HeldChunks(RelayHarness& relay, std::initializer_list<PendingCall*> chunks) {
    relay.runtime.spawn(
        hold_blocking_thread(relay.runtime, release_.get_future().share(), holding_));
    holding_.get_future().wait();
    for (PendingCall* chunk : chunks) relay.start(&UploadRelay::chunk, *chunk);
    while (relay.writes_under_way("u") != chunks.size()) std::this_thread::yield();
  }
  void release() { release_.set_value(); }

 private:
  std::promise<void> release_, holding_;
};

TEST(UploadStagingTest, IdsThatCouldLeaveTheFolderAreRefused) {
  RelayHarness relay;
  for (const char* id : {"", ".", "..", "a/b", "../x", "a b", "a.b", "ğ", "a\\b", "a\n"}) {
    const Answer answer = relay.open(id);
    EXPECT_FALSE(answer.ok) << '"' << id << '"';
    EXPECT_EQ(answer.value, "geçersiz id") << '"' << id << '"';
  }
  // Longer than a file name can hold with the opening's suffix: refused the same way.
  for (size_t length : {kMaxUploadIdLength + 1, size_t{5000}}) {
    const Answer answer = relay.open(std::string(length, 'a'));
    EXPECT_EQ(answer.value, "geçersiz id") << length;
  }
  EXPECT_TRUE(relay.maps_empty());
  EXPECT_TRUE(relay.open("Ab-09_z").ok);
  EXPECT_TRUE(std::filesystem::exists(relay.staging_path("Ab-09_z")));
  const std::string longest(kMaxUploadIdLength, 'z');
  EXPECT_TRUE(relay.open(longest).ok);
  EXPECT_TRUE(std::filesystem::exists(relay.staging_path(longest)));
}

TEST(UploadStagingTest, FolderAndFileArePrivateWhateverTheUmask) {
  RelayHarness relay;
  // A folder an earlier run left open to everyone is tightened.
  std::filesystem::create_directories(relay.staging_path("x").parent_path());
  ::chmod(relay.staging_path("x").parent_path().c_str(), 0777);
  const mode_t old_mask = ::umask(0);
  const Answer answer = relay.open("u1");
  ::umask(old_mask);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(testing::mode_of(relay.staging_path("u1").parent_path()), 0700u);
  EXPECT_EQ(testing::mode_of(relay.staging_path("u1")), 0600u);
}

TEST(UploadStagingTest, SymbolicLinksAreNeverFollowed) {
  RelayHarness relay;
  const std::filesystem::path victim = relay.dir.path() / "victim";
  std::ofstream(victim) << "keep";

  // A link planted at the name the next staging file would take is neither truncated nor written
  // through: the file takes another name.
  ASSERT_TRUE(relay.open("probe").ok);
  const std::string probe = relay.staging_path("probe").filename().string();
  const uint64_t next = std::stoull(probe.substr(probe.find('.') + 1)) + 1;
  const std::filesystem::path planted =
      relay.staging_path("probe").parent_path() / ("planted." + std::to_string(next));
  std::filesystem::create_symlink(victim, planted);
  ASSERT_TRUE(relay.open("planted").ok);
  ASSERT_TRUE(relay.chunk("planted", "data").ok);
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
  ASSERT_TRUE(relay.cancel("probe").ok);
  ASSERT_TRUE(relay.cancel("planted").ok);

  // Nor is a link in place of the folder.
  std::filesystem::remove_all(relay.staging_path("x").parent_path());
  const std::filesystem::path elsewhere = relay.dir.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, relay.staging_path("x").parent_path());
  EXPECT_FALSE(relay.open("u2").ok);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(relay.maps_empty());
}

TEST(UploadStagingTest, WithoutACacheDirectoryAPerUserFolderInTheTemporaryFolderIsUsed) {
  const PendingUpload pending = create_staging_file("", "orvane-staging-test");
  const std::filesystem::path folder = pending.path.parent_path();
  EXPECT_EQ(folder, std::filesystem::temp_directory_path() /
                        ("orvane-desk-" + std::to_string(::geteuid())) / "uploads");
  EXPECT_EQ(testing::mode_of(folder), 0700u);
  EXPECT_EQ(testing::mode_of(folder.parent_path()), 0700u);
  EXPECT_EQ(testing::mode_of(pending.path), 0600u);
  remove_staged_file(pending.path);
}

TEST(UploadStagingTest, ChunksAppendAndAnswerTheCount) {
  RelayHarness relay;
  ASSERT_TRUE(relay.open("u").ok);
  EXPECT_EQ(relay.chunk("u", "abc").value, 3);
  EXPECT_EQ(relay.chunk("u", "").value, 3);  // an empty body writes nothing
  EXPECT_EQ(relay.chunk("u", "defgh").value, 8);
  EXPECT_EQ(read_file(relay.staging_path("u")), "abcdefgh");

  // Opening the same id again starts over, in a file of its own: the earlier one is gone.
  const std::filesystem::path first = relay.staging_path("u");
  ASSERT_TRUE(relay.open("u").ok);
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_EQ(relay.chunk("u", "xy").value, 2);
  EXPECT_EQ(read_file(relay.staging_path("u")), "xy");
  const auto files = std::filesystem::directory_iterator(first.parent_path());
  EXPECT_EQ(std::distance(begin(files), end(files)), 1);
}

TEST(UploadStagingTest, ChunkFailures) {
  RelayHarness relay;
  ASSERT_TRUE(relay.open("u").ok);

  PendingCall without_header("upload_chunk");
  without_header.call().body = testing::bytes_of("abc");
  EXPECT_EQ(relay.run(&UploadRelay::chunk, std::move(without_header)).value, "x-upload-id yok");
  for (const char* bad : {"u\n", "u\x01", "\xc3\xbc", "u\x7f"}) {
    EXPECT_EQ(relay.chunk(bad, "abc").value, "x-upload-id yok") << bad;
  }
  EXPECT_EQ(relay.chunk("u\t", "abc").value, "yükleme bulunamadı");  // a tab is a valid byte

  PendingCall json = relay.chunk_call("u", "");
  json.call().headers["content-type"] = "application/json";
  EXPECT_EQ(relay.run(&UploadRelay::chunk, std::move(json)).value, "ham gövde bekleniyor");
  PendingCall with_args = relay.chunk_call("u", "");
  with_args.call().args = Json{{"id", "u"}};
  EXPECT_EQ(relay.run(&UploadRelay::chunk, std::move(with_args)).value, "ham gövde bekleniyor");

  EXPECT_EQ(relay.chunk("never-opened", "abc").value, "yükleme bulunamadı");
  EXPECT_EQ(relay.chunk("u", "abc").value, 3);  // the upload itself is untouched
}

TEST(UploadStagingTest, ASecondChunkDuringAWriteIsRefused) {
  RelayHarness relay("http://127.0.0.1:9", /*blocking_threads=*/1);
  ASSERT_TRUE(relay.open("u").ok);

  // Hold the only blocking thread, so the first chunk waits with the entry taken out.
  std::promise<void> release, holding;
  relay.runtime.spawn(hold_blocking_thread(relay.runtime, release.get_future().share(), holding));
  holding.get_future().wait();  // else the chunk could take the thread first and never wait
  PendingCall first = relay.chunk_call("u", "first");
  relay.start(&UploadRelay::chunk, first);
  while (relay.state.pending.size() != 0) std::this_thread::yield();

  const Answer second = relay.chunk("u", "second");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "yükleme bulunamadı");

  release.set_value();
  EXPECT_EQ(first.answer().value, 5);
  EXPECT_EQ(read_file(relay.staging_path("u")), "first");
  EXPECT_EQ(relay.state.pending.size(), 1u);
}

TEST(UploadStagingTest, CancelWhileStagingDeletesTheFile) {
  RelayHarness relay;
  ASSERT_TRUE(relay.open("u").ok);
  ASSERT_TRUE(relay.chunk("u", "abc").ok);
  EXPECT_EQ(relay.cancel("u").value, nullptr);
  EXPECT_FALSE(std::filesystem::exists(relay.staging_path("u")));
  EXPECT_TRUE(relay.maps_empty());
  EXPECT_EQ(relay.chunk("u", "abc").value, "yükleme bulunamadı");

  const Answer unknown = relay.cancel("never-opened");
  EXPECT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.value, nullptr);
}

// Cancellation wins over a chunk in flight: the chunk, finding its upload cancelled when its
// write ends, removes the file instead of putting the upload back.
TEST(UploadStagingTest, CancelDuringAChunkLeavesNoFile) {
  RelayHarness relay("http://127.0.0.1:9", /*blocking_threads=*/1);
  ASSERT_TRUE(relay.open("u").ok);
  std::promise<void> release, holding;
  relay.runtime.spawn(hold_blocking_thread(relay.runtime, release.get_future().share(), holding));
  holding.get_future().wait();
  PendingCall chunk = relay.chunk_call("u", "bytes");
  relay.start(&UploadRelay::chunk, chunk);
  while (relay.state.pending.size() != 0) std::this_thread::yield();

  PendingCall cancel("upload_cancel", Json{{"id", "u"}});
  relay.start(&UploadRelay::cancel, cancel);
  EXPECT_EQ(cancel.answer().value, nullptr);
  release.set_value();

  const Answer chunked = chunk.answer();
  EXPECT_FALSE(chunked.ok);
  EXPECT_EQ(chunked.value, "Yükleme iptal edildi");
  EXPECT_FALSE(std::filesystem::exists(relay.staging_path("u")));
  EXPECT_TRUE(relay.maps_empty());
  EXPECT_EQ(relay.chunk("u", "more").value, "yükleme bulunamadı");
}

// The page keeps two chunks on their way, each with its offset: they land where they belong
// whatever order they are written in.
TEST(UploadStagingTest, ChunksWithOffsetsLandInPlaceInAnyOrder) {
  RelayHarness relay("http://127.0.0.1:9", /*blocking_threads=*/1);
  ASSERT_TRUE(relay.open("u").ok);
  EXPECT_EQ(relay.chunk_at("u", 6, "ghi").value, 3);  // the last piece first
  EXPECT_EQ(relay.chunk_at("u", 0, "").value, 3);

  // Two more at once: both claim their place before either is written.
  PendingCall middle = relay.chunk_call_at("u", "3", "def");
  PendingCall first = relay.chunk_call_at("u", "0", "abc");
  HeldChunks held(relay, {&middle, &first});
  // The file is not whole while they are written: a send finds nothing to send.
  EXPECT_EQ(relay.send(Json{{"id", "u"}, {"url", "http://127.0.0.1:9/"}, {"fileName", "f"}}).value,
            "yükleme bulunamadı");
  held.release();
  const Answer middle_answer = middle.answer();
  const Answer first_answer = first.answer();
  ASSERT_TRUE(middle_answer.ok && first_answer.ok) << middle_answer.value << first_answer.value;
  EXPECT_EQ(std::max(middle_answer.value.get<int>(), first_answer.value.get<int>()), 9);
  EXPECT_EQ(read_file(relay.staging_path("u")), "abcdefghi");
  EXPECT_EQ(relay.state.pending.size(), 1u);
  EXPECT_EQ(relay.state.writing.size(), 0u);
  // A chunk without an offset goes after everything so far.
  EXPECT_EQ(relay.chunk("u", "jk").value, 11);
  EXPECT_EQ(read_file(relay.staging_path("u")), "abcdefghijk");
}

TEST(UploadStagingTest, ChunksAtAWrongPlaceAreRefused) {
  RelayHarness relay;
  ASSERT_TRUE(relay.open("u").ok);
  ASSERT_EQ(relay.chunk_at("u", 4, "4567").value, 4);
  for (const char* offset : {"", "-1", "+4", "4x", " 4", "0x10", "99999999999999999999",
                             "9223372036854775807"}) {  // the last: the chunk would end past it
    EXPECT_EQ(relay.run(&UploadRelay::chunk, relay.chunk_call_at("u", offset, "ab")).value,
              "geçersiz x-upload-offset")
        << '"' << offset << '"';
  }
  // Over bytes already written, from before, inside or across them.
  EXPECT_EQ(relay.chunk_at("u", 2, "abc").value,
            "parça önceki parçalarla çakışıyor: 2. bayttan 3 bayt");
  EXPECT_EQ(relay.chunk_at("u", 5, "x").value,
            "parça önceki parçalarla çakışıyor: 5. bayttan 1 bayt");
  EXPECT_EQ(relay.chunk_at("u", 0, "abcdefghi").value,
            "parça önceki parçalarla çakışıyor: 0. bayttan 9 bayt");
  // Refusals write nothing and leave the upload as it was.
  EXPECT_EQ(relay.chunk_at("u", 8, "89").value, 6);
  EXPECT_EQ(relay.chunk_at("u", 0, "0123").value, 10);
  EXPECT_EQ(read_file(relay.staging_path("u")), "0123456789");
}

// A file with bytes missing between its chunks would reach the service with zeros in their
// place: it is not sent, and the upload ends as after any failed send.
TEST(UploadStagingTest, AFileWithAGapIsNotSent) {
  RelayHarness relay;
  ASSERT_TRUE(relay.open("u").ok);
  ASSERT_TRUE(relay.chunk_at("u", 4, "tail").ok);
  const Answer sent =
      relay.send(Json{{"id", "u"}, {"url", "http://127.0.0.1:9/"}, {"fileName", "f"}});
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.value, "yükleme eksik: dosyanın bazı parçaları gelmedi");
  EXPECT_FALSE(std::filesystem::exists(relay.staging_path("u")));
  EXPECT_TRUE(relay.maps_empty());
}

// A cancel while two chunks are being written: both chunks answer the cancel, the file is gone
// once they have, and nothing of the upload is left to send.
TEST(UploadStagingTest, CancelDuringTwoChunksLeavesNothingToSend) {
  RelayHarness relay("http://127.0.0.1:9", /*blocking_threads=*/1);
  ASSERT_TRUE(relay.open("u").ok);
  PendingCall first = relay.chunk_call_at("u", "0", "abcd");
  PendingCall second = relay.chunk_call_at("u", "4", "efgh");
  HeldChunks held(relay, {&first, &second});

  EXPECT_EQ(relay.cancel("u").value, nullptr);
  held.release();
  for (PendingCall* chunk : {&first, &second}) {
    const Answer answer = chunk->answer();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Yükleme iptal edildi");
  }
  EXPECT_TRUE(relay.maps_empty());
  EXPECT_FALSE(std::filesystem::exists(relay.staging_path("u")));
  EXPECT_EQ(relay.send(Json{{"id", "u"}, {"url", "http://127.0.0.1:9/"}, {"fileName", "f"}}).value,
            "yükleme bulunamadı");
}

// Start-up removes what earlier runs abandoned a day or more ago, and nothing else.
TEST(UploadStagingTest, StaleStagingFilesAreRemoved) {
  RelayHarness relay;
  ASSERT_TRUE(relay.open("old").ok);
  ASSERT_TRUE(relay.open("recent").ok);
  const std::filesystem::path old = relay.staging_path("old");
  const std::filesystem::path recent = relay.staging_path("recent");
  const std::filesystem::path folder = old.parent_path();
  std::filesystem::create_directory(folder / "old-folder");
  std::filesystem::create_symlink(old, folder / "old-link");

  const auto now = std::chrono::system_clock::now();
  const auto two_days_ago = now - std::chrono::hours(48);
  for (const std::string& name : {old.filename().string(), std::string("old-folder")}) {
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(two_days_ago), 0},
                               {std::chrono::system_clock::to_time_t(two_days_ago), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  const timespec link_times[2] = {{std::chrono::system_clock::to_time_t(two_days_ago), 0},
                                  {std::chrono::system_clock::to_time_t(two_days_ago), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "old-link").c_str(), link_times, AT_SYMLINK_NOFOLLOW),
            0);

  remove_stale_staging_files(relay.dir.path() / "cache", now - std::chrono::hours(24));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(recent));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "old-folder"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "old-link"));

  // No staging folder yet: nothing is created.
  RelayHarness fresh;
  remove_stale_staging_files(fresh.dir.path() / "cache", now);
  EXPECT_FALSE(std::filesystem::exists(fresh.dir.path() / "cache" / "uploads"));
}

}  // namespace
}  // namespace orvane
