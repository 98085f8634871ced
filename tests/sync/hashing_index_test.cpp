/*
 * Checks the hashing helpers against the system's sha256sum, and the SQLite-backed Index against
 * its contract. Hash tests write random files around the block boundary and compare whole-file and
 * per-block digests; time tests pin a file's mtime with utimensat. Index tests open a fresh
 * database through the IndexTest fixture and probe versions kept across writes, separate
 * namespaces, deletion rows and exact prefix listing. They also check that several connections can
 * create one new index at once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "sync/hashing.h"
#include "sync/index.h"
#include "temp_dir.h"

namespace orvane::sync {
namespace {

using testing::TempDir;

std::string sha256sum(const std::filesystem::path& p) {
  // sha256sum prints the digest before the file name, so the first 64 characters are the hex
  // digest.
  return testing::run("sha256sum '" + p.string() + "'").substr(0, 64);
}

std::string random_bytes(size_t n, unsigned seed) {
  // Seeding by size makes each file's bytes reproducible when a case fails.
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

TEST(Hashing, WholeFileAndBlocksMatchSha256sum) {
  TempDir tmp;
  // Sizes straddle the block boundary: empty, one byte, one short of a block, exactly one, one
  // over, and two blocks plus a tail.
  const size_t sizes[] = {0, 1, kBlockSize - 1, kBlockSize, kBlockSize + 1, 2 * kBlockSize + 12345};
  for (size_t size : sizes) {
    auto file = tmp / ("f" + std::to_string(size));
    const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
    testing::write_file(file, bytes);
    auto result = std::get<FileHash>(hash_file(file));
    EXPECT_EQ(result.hash, sha256sum(file)) << size;
    EXPECT_EQ(result.size, size);
    // The block count is the ceiling of size over kBlockSize: 2*kBlockSize+12345 gives 3, and 0
    // gives 0.
    ASSERT_EQ(result.blocks.size(), (size + kBlockSize - 1) / kBlockSize) << size;
    for (size_t i = 0; i < result.blocks.size(); ++i) {
      // Each block hash is that of the 4 MiB split, and read_block gives those bytes back.
      auto part = tmp / "part";
      testing::write_file(part, bytes.substr(i * kBlockSize, kBlockSize));
      EXPECT_EQ(result.blocks[i], sha256sum(part)) << size << " block " << i;
      EXPECT_EQ(std::get<std::string>(read_block(file, i)),
                bytes.substr(i * kBlockSize, kBlockSize));
    }
    // Reading one block past the end answers an empty string, not an error.
    EXPECT_EQ(std::get<std::string>(read_block(file, result.blocks.size())), "");
    // A file of at most one block has a single block that is the whole file, so both digests
    // match; the empty file has no block to compare.
    if (size > 0 && size <= kBlockSize) EXPECT_EQ(result.blocks[0], result.hash);
  }
  EXPECT_EQ(std::get<FileHash>(hash_file(tmp / "f0")).hash, kEmptyHash);
}

TEST(Hashing, MissingFilesAndTimes) {
  TempDir tmp;
  EXPECT_TRUE(std::holds_alternative<std::error_code>(hash_file(tmp / "none")));
  EXPECT_TRUE(std::holds_alternative<std::error_code>(read_block(tmp / "none", 0)));
  EXPECT_EQ(mtime_ms(tmp / "none"), 0);
  EXPECT_EQ(mtime_iso(tmp / "none"), "1970-01-01T00:00:00Z");

  auto file = tmp / "t";
  testing::write_file(file, "x");
  // Each timespec is {seconds, nanoseconds}. The expectations below require truncation: 1.9996 s
  // gives 1999 ms and the whole second 1, not 2000 or 2.
  struct timespec times[2] = {{1, 999'600'000}, {1, 999'600'000}};  // 1.9996 s after the epoch
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(mtime_ms(file), 1999);
  EXPECT_EQ(mtime_iso(file), "1970-01-01T00:00:01Z");

  EXPECT_EQ(iso_from_seconds(1706702400), "2024-01-31T12:00:00Z");
  // Negative seconds clamp to the epoch.
  EXPECT_EQ(iso_from_seconds(-5), "1970-01-01T00:00:00Z");
  // The form YYYY-MM-DDTHH:MM:SSZ is 20 characters.
  EXPECT_EQ(now_iso().size(), 20u);
}

TEST(Hashing, FingerprintIsMachineIdThenUser) {
  // The machine id and user are concatenated with no separator, so an empty user hashes the id
  // alone.
  EXPECT_EQ(fingerprint_of("abc", "alice"), sha256_hex("abcalice"));
  EXPECT_EQ(fingerprint_of("abc", ""), sha256_hex("abc"));
  EXPECT_EQ(fingerprint(), fingerprint());
  EXPECT_EQ(fingerprint().size(), 64u);
}

class IndexTest : public ::testing::Test {
 protected:
  // db answers a variant; std::get throws if opening failed, failing the test at setup.
  void SetUp() override { index = std::move(std::get<std::unique_ptr<Index>>(db(tmp / "sync"))); }
  // Only the paths are kept, sorted so the comparison does not depend on list_prefix's order.
  std::vector<std::string> listed(int64_t ns, const std::string& rel) {
    std::vector<std::string> out;
    for (auto& [path, row] : index->list_prefix(ns, rel)) out.push_back(path);
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir tmp;
  std::unique_ptr<Index> index;
};

TEST_F(IndexTest, WritesKeepAKnownVersionAndNamespacesAreApart) {
  index->put(1, "a.txt", IndexRow{3, 100, "h1", 7}, 70);
  // This put gives no version id, and the expectation below shows the earlier 7 survives.
  index->put(1, "a.txt", IndexRow{4, 200, "h2", std::nullopt});
  EXPECT_EQ(index->get(1, "a.txt"), (IndexRow{4, 200, "h2", 7}));
  EXPECT_EQ(index->get(2, "a.txt"), std::nullopt);
  index->put(2, "a.txt", IndexRow{1, 1, "h3", 9});
  index->remove(1, "a.txt");
  EXPECT_EQ(index->get(1, "a.txt"), std::nullopt);
  EXPECT_EQ(index->get(2, "a.txt")->version_id, 9);

  // The database is in WAL mode.
  sqlite3* raw = nullptr;
  // A second, raw connection checks the journal mode on disk and inserts a row the Index API would
  // not write.
  sqlite3_open((tmp / "sync/index.db").c_str(), &raw);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &st, nullptr);
  sqlite3_step(st);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  // A row with a NULL hash is invisible.
  sqlite3_exec(raw,
               "INSERT INTO files (ns, rel, size, mtime, hash) VALUES (1, 'Docs/null', 1, 1, NULL)",
               nullptr, nullptr, nullptr);
  sqlite3_finalize(st);
  sqlite3_close(raw);
  // The row is in the table, but get and list_prefix skip it because its hash is NULL.
  EXPECT_EQ(index->get(1, "Docs/null"), std::nullopt);
  EXPECT_EQ(listed(1, "Docs"), std::vector<std::string>{});
}

TEST_F(IndexTest, ADeletionRowKeepsItsPositionAndIsOtherwiseInvisible) {
  index->put(1, "Docs/a.txt", IndexRow{3, 100, "h1", 7, 40});
  // bury turns the row into a deletion row with sequence 55; on a path with no row it adds
  // nothing.
  index->bury(1, "Docs/a.txt", 55);
  index->bury(1, "Docs/never.txt", 56);  // no row: nothing to bury
  EXPECT_EQ(index->get(1, "Docs/a.txt"), std::nullopt);
  EXPECT_EQ(listed(1, "Docs"), std::vector<std::string>{});
  // entry still sees the deletion row that get and list_prefix hide, with its deleted flag and
  // sequence.
  auto entry = index->entry(1, "Docs/a.txt");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->deleted);
  EXPECT_EQ(entry->seq, 55);
  EXPECT_EQ(index->entry(1, "Docs/never.txt"), std::nullopt);
  // The file made again is a new row: nothing of the deletion row is kept.
  index->put(1, "Docs/a.txt", IndexRow{5, 200, "h2", std::nullopt});
  EXPECT_EQ(index->get(1, "Docs/a.txt"), (IndexRow{5, 200, "h2", std::nullopt}));
}

TEST_F(IndexTest, PrefixListingIsExact) {
  // The neighbours catch loose prefix matching: other letter case, a longer name sharing the
  // prefix, and names holding the SQL LIKE wildcards _ and %.
  for (const char* rel : {"Docs", "Docs/a.txt", "Docs/sub/b.txt", "docs/c.txt", "Docs2/d.txt",
                          "D_cs/e.txt", "Do%s/f.txt", "Docs_x/g.txt", "/abs"})
    index->put(1, rel, IndexRow{1, 1, "h", 1});
  index->put(2, "Docs/other-ns.txt", IndexRow{1, 1, "h", 1});
  const std::vector<std::string> docs{"Docs", "Docs/a.txt", "Docs/sub/b.txt"};
  EXPECT_EQ(listed(1, "Docs"), docs);
  // Trailing slashes: the same rows below, and no exact row for "Docs/".
  EXPECT_EQ(listed(1, "Docs/"), (std::vector<std::string>{"Docs/a.txt", "Docs/sub/b.txt"}));
  EXPECT_EQ(listed(1, "Docs//"), (std::vector<std::string>{"Docs/a.txt", "Docs/sub/b.txt"}));
  // Wildcards and letter case in a path never widen the listing.
  EXPECT_EQ(listed(1, "D_cs"), (std::vector<std::string>{"D_cs/e.txt"}));
  EXPECT_EQ(listed(1, "Do%s"), (std::vector<std::string>{"Do%s/f.txt"}));
  EXPECT_EQ(listed(1, "docs"), (std::vector<std::string>{"docs/c.txt"}));
  // With an empty prefix only a path starting with a slash lies below it, so an empty prefix does
  // not list everything.
  EXPECT_EQ(listed(1, ""), (std::vector<std::string>{"/abs"}));
}

// Commands (a download, the engine's scan or pull) open the index at once, often while it is new.
TEST(IndexOpen, ConnectionsOpeningANewIndexAtOnceAllWrite) {
  TempDir tmp;
  // Each round uses a new folder, so every round races on creating the index afresh.
  constexpr int kRounds = 30, kWriters = 4;
  for (int round = 0; round < kRounds; ++round) {
    const auto dir = tmp / std::to_string(round);
    std::mutex m;
    std::condition_variable go;
    int waiting = 0;
    std::vector<std::string> errors(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&, w] {
        {
          std::unique_lock lock(m);
          // A barrier: the last thread to arrive wakes the others, so all open the index at about
          // the same moment.
          if (++waiting == kWriters) go.notify_all();
          go.wait(lock, [&] { return waiting == kWriters; });
        }
        auto opened = db(dir);
        if (auto* e = std::get_if<std::string>(&opened)) {
          errors[w] = *e;
          return;
        }
        // Each writer uses its own namespace and version id w, so all four rows must exist
        // afterwards.
        std::get<std::unique_ptr<Index>>(opened)->put(w, "a.txt", IndexRow{1, 1, "h", w});
      });
    for (auto& t : writers) t.join();
    // A fresh connection, opened after every thread joined, reads back what each wrote.
    auto index = std::move(std::get<std::unique_ptr<Index>>(db(dir)));
    for (int w = 0; w < kWriters; ++w) {
      EXPECT_EQ(errors[w], "") << "round " << round;
      EXPECT_EQ(index->get(w, "a.txt"), (IndexRow{1, 1, "h", w})) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace orvane::sync
