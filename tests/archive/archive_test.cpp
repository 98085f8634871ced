// The archive tools on fixtures made at test time: by the independent tools (zip, bsdtar, 7zz),
// by libarchive's writer for hostile entries no honest tool makes, and a stored RAR written byte
// by byte.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <clocale>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "archive/archive_creation.h"
#include "archive/archive_extraction.h"
#include "archive/archive_format.h"
#include "archive/archive_listing.h"
#include "core/command_error.h"

namespace orvane::archive {
namespace {

namespace fs = std::filesystem;

// Each test gets its own new folder under the system temp folder, removed again at the end.
// Relative names go through at(), and shell commands run inside that folder through sh(), so
// fixtures and outputs never meet across tests.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs a writable buffer whose name ends in six X's. It replaces them in place, so
    // after the call `pattern` holds the name of the folder it created.
    std::string pattern = (fs::temp_directory_path() / "orvane-archive-XXXXXX").string();
    // ASSERT in SetUp stops the test before its body when no folder could be made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // Removes everything a test wrote or extracted, including what a failed test left behind.
  void TearDown() override { fs::remove_all(root_); }

  // std::filesystem's operator/ replaces the left side when the right side is absolute. Only
  // relative names therefore stay under root_.
  fs::path at(const std::string& name) const { return root_ / name; }
  void write(const std::string& name, const std::string& text) const {
    // Parent folders are created first, so nested names such as "src/dir/a.txt" work without any
    // setup.
    fs::create_directories(at(name).parent_path());
    // The temporary stream is flushed and closed at the end of this statement. Binary mode keeps
    // the bytes exactly as given.
    std::ofstream(at(name), std::ios::binary) << text;
  }
  // Returns the whole file as bytes. A file that cannot be opened reads as an empty string.
  std::string read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string sh(const std::string& command) const {
    // The command runs from root_, so relative names in it match at(). stderr is merged into the
    // returned text, so a tool whose output is kept as data must print nothing else.
    const std::string full = "cd '" + root_.string() + "' && " + command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose returns the wait status, which is 0 only for a normal exit with status 0. EXPECT lets
    // the test go on, with the command and its output in the report.
    EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << out;
    return out;
  }
  // Returns the message of a thrown CommandError, or the marker "(no failure)" when `work` returns
  // normally. Any other exception type passes through and fails the test.
  static std::string failure(const std::function<void()>& work) {
    try {
      work();
    } catch (const CommandError& e) {
      return e.what();
    }
    return "(no failure)";
  }

  // An archive written by libarchive itself, with entries exactly as given.
  struct Entry {
    std::string name;
    unsigned type = AE_IFREG;
    std::string data;
    // For a hard link the type stays as given, usually AE_IFREG; only `hard` decides that `link`
    // is read as a hard-link target.
    std::string link;  // symlink target, or hard-link target when `hard`
    bool hard = false;
  };
  // Writes `name` under root_ as ZIP or as a pax-restricted tar, one header and data block per
  // Entry, in the given order. Duplicate names and paths that no archiver would write are passed
  // through unchanged.
  void make_with_libarchive(const std::string& name, bool zip, const std::vector<Entry>& entries) {
    struct ::archive* a = archive_write_new();
    if (zip) {
      archive_write_set_format_zip(a);
    } else {
      // The restricted pax writer uses plain ustar headers and adds pax extensions only for an
      // entry that ustar cannot hold.
      archive_write_set_format_pax_restricted(a);
    }
    // ASSERT inside a void helper leaves only this helper, not the calling test.
    ASSERT_EQ(archive_write_open_filename(a, at(name).c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
      struct ::archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, e.name.c_str());
      archive_entry_set_filetype(entry, e.type);
      // Every entry gets mode 4755, setuid included. The set-id check in
      // NothingIsWrittenOutsideTheDestination depends on this.
      archive_entry_set_perm(entry, 04755);
      // Only symlink entries get a symlink target. A hard-link target is set on any entry with
      // `hard`, whatever its type.
      if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
      if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
      // The size is the data length. Links are given empty data here, except where a test passes
      // data on purpose.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
      // A name that is not UTF-8 goes into a pax archive as bytes, with a warning.
      ASSERT_GE(archive_write_header(a, entry), ARCHIVE_WARN);
      archive_write_data(a, e.data.data(), e.data.size());
      archive_entry_free(entry);
    }
    // Closing writes the trailer, that is, the ZIP central directory or the two empty tar end
    // blocks. The file is not complete before this.
    archive_write_close(a);
    archive_write_free(a);
  }

  // The names (as bytes, relative) and contents of every file below `folder`.
  static std::map<std::string, std::string> tree(const fs::path& folder) {
    // A map keyed by relative path, so comparisons ignore walk order. Folders themselves are not
    // listed, so an empty folder leaves no trace.
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      // directory_entry::is_regular_file follows symlinks, so a link to a file would be read as
      // that file. The recursive iterator does not descend into linked folders.
      if (!item.is_regular_file()) continue;
      std::ifstream in(item.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      // On POSIX, path::string() gives the native bytes with no locale conversion, so names that
      // are not UTF-8 compare exactly.
      files[fs::relative(item.path(), folder).string()] = s.str();
    }
    return files;
  }

  fs::path root_;
};

// Sets the process locale for one scope, as a user's environment would.
class ProcessLocale {
 public:
  // setlocale with nullptr only queries the current name. It is copied into a string because the
  // next setlocale call may overwrite the returned buffer. The EXPECT reports a locale that is not
  // installed.
  explicit ProcessLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    EXPECT_NE(std::setlocale(LC_ALL, name), nullptr) << name;
  }
  // Restores the saved locale even when the scope ends through a failed ASSERT.
  ~ProcessLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

 private:
  std::string previous_;
};

// The plain C locale and a UTF-8 one. Tests loop over both to show that results do not depend on
// the process locale.
const char* const kLocales[] = {"C", "C.UTF-8"};

// One tar block (a ustar header with its checksum) followed by `data` padded to whole blocks.
std::string tar_block(const std::string& name, char type, const std::string& link,
                      const std::string& data) {
  // A zero-filled 512-byte ustar header. Fields go at fixed offsets: name 0, mode 100, uid 108,
  // gid 116, size 124, mtime 136, checksum 148, type 156, link name 157, magic 257, version 263.
  std::string header(512, '\0');
  // Overwrites exactly value.size() bytes, so the header stays 512 bytes and the unused end of
  // each field stays NUL.
  auto put = [&](size_t at, const std::string& value) { header.replace(at, value.size(), value); };
  char size[13];
  // Eleven octal digits. For "alpha" (5 bytes) this gives "00000000005"; the terminating NUL stays
  // in the buffer and is not copied.
  std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(data.size()));
  put(0, name), put(100, "0000644"), put(108, "0000000"), put(116, "0000000"), put(124, size);
  put(136, "00000000000"), put(156, std::string(1, type)), put(157, link);
  // ustar sums the header as if the checksum field held eight spaces, so the field is filled with
  // spaces before summing.
  put(257, std::string("ustar\0", 6)), put(263, "00"), put(148, std::string(8, ' '));
  unsigned sum = 0;
  // Every one of the 512 bytes is added as unsigned, so high bytes in a name count as positive.
  for (unsigned char c : header) sum += c;
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  // Copies six octal digits plus the NUL. Byte 155 keeps its space, which gives the "digits, NUL,
  // space" layout.
  put(148, std::string(checksum, 7));
  // Pads the data to whole blocks. For 5 bytes, (512 - 5) % 512 = 507 NULs; for empty data, (512 -
  // 0) % 512 = 0, so nothing is added.
  return header + data + std::string((512 - data.size() % 512) % 512, '\0');
}

TEST(ArchiveFormat, TellsTheFormatFromTheName) {
  // The cases show that suffixes match without regard to case and "a.tgz" counts as "tar.gz". A
  // ".tar.xz" or ".tar.bz2" name maps to its outer compression only. A name that is only ".zip",
  // or ends in "..", gives an empty format, and a dot in a folder name is ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"/x/ARCHIVE.TAR.GZ", "tar.gz"}, {"a.tgz", "tar.gz"},   {"a.Tar", "tar"},
      {"a.tar.xz", "xz"},              {"x.tar.bz2", "bz2"},  {"notes.gz", "gz"},
      {"data.part1.rar", "rar"},       {"README", ""},        {"/d.ir/.zip", ""},
      {"/x/..", ""},                   {"B.ZIP", "zip"},      {"a.7Z", "7z"},
  };
  for (const auto& [path, format] : cases) EXPECT_EQ(format_of(path), format) << path;
}

TEST_F(ArchiveTest, ListsZipTarAndTarGzAndRefuses7zAndUnknownFormats) {
  write("src/dir/a.txt", std::string(5000, 'a'));
  write("src/b.txt", "bb");
  // The same files are packed by zip, bsdtar (plain and gzip) and 7zz, so listing reads output
  // from tools other than the code under test. 7zz's progress text is discarded.
  sh("cd src && zip -qr ../t.zip dir b.txt && bsdtar -cf ../t.tar dir b.txt && "
     "bsdtar -czf ../t.TGZ dir b.txt && 7zz a -bd ../t.7z dir >/dev/null");

  // The ZIP listing keeps the archive's own folder entry "dir/", with its trailing slash and size
  // 0, ahead of the files.
  const Json zip = list_archive(at("t.zip"));
  EXPECT_EQ(zip, Json::parse(R"([{"name":"dir/","size":0,"isDir":true},
                                {"name":"dir/a.txt","size":5000,"isDir":false},
                                {"name":"b.txt","size":2,"isDir":false}])"));
  // The upper-case ".TGZ" name also lists as tar.gz. Only the row count, the first row's folder
  // flag and the large file's size are pinned here.
  for (const char* name : {"t.tar", "t.TGZ"}) {
    const Json rows = list_archive(at(name));
    ASSERT_EQ(rows.size(), 3u) << name;
    EXPECT_EQ(rows[0]["isDir"], true);
    EXPECT_EQ(rows[1]["size"], 5000);
  }
  // 7z is refused for listing, although extraction of the same kind of archive succeeds in
  // ExtractsEachFormatWithItsCount.
  EXPECT_EQ(failure([&] { list_archive(at("t.7z")); }), "7z için önizleme yok — doğrudan çıkarın.");
  // Neither file exists. The format message still comes out, so the format is judged from the name
  // before anything is opened.
  EXPECT_EQ(failure([&] { list_archive(at("a.tar.xz")); }), "Desteklenmeyen format: xz");
  EXPECT_EQ(failure([&] { list_archive(at("README")); }), "Desteklenmeyen format: ");
}

// A ZIP whose single entry is compressed by an outside tool with the given ZIP method number.
std::string zip_with_method(uint16_t method, const std::string& packed, const std::string& plain,
                            const std::string& name) {
  // One entry built field by field: local header, packed data, central directory, end record. The
  // CRC and the unpacked size describe `plain`, and the compressed sizes describe `packed`.
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(plain.data()), plain.size());
  std::string out;
  // ZIP numbers are little-endian; u32 writes its low half first.
  auto u16 = [&](uint16_t v) { out.push_back(char(v & 0xff)), out.push_back(char(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xffff)), u16(uint16_t(v >> 16)); };
  u32(0x04034b50), u16(63), u16(0), u16(method), u16(0), u16(0x21), u32(crc);
  u32(uint32_t(packed.size())), u32(uint32_t(plain.size())), u16(uint16_t(name.size())), u16(0);
  out += name + packed;
  // The central directory starts right after the only local entry. Its offset is stored in the end
  // record.
  const auto central = uint32_t(out.size());
  u32(0x02014b50), u16(63), u16(63), u16(0), u16(method), u16(0), u16(0x21), u32(crc);
  u32(uint32_t(packed.size())), u32(uint32_t(plain.size())), u16(uint16_t(name.size()));
  // Comment length, disk number, internal and external attributes, and local header offset 0,
  // since the one local header opens the file.
  u16(0), u16(0), u16(0), u16(0), u32(0), u32(0);
  out += name;
  const auto central_size = uint32_t(out.size()) - central;
  // End record: disk numbers 0, one entry on this disk and one in total, the central directory's
  // size and offset, and no comment.
  u32(0x06054b50), u16(0), u16(0), u16(1), u16(1), u32(central_size), u32(central), u16(0);
  return out;
}

TEST_F(ArchiveTest, ReadsZipEntriesPackedWithBzip2XzAndZstd) {
  const std::string plain(20000, 'z');
  write("plain", plain);
  const std::pair<uint16_t, const char*> methods[] = {
      {12, "bzip2 -c plain"}, {95, "xz -c plain"}, {93, "zstd -q -c plain"}};
  for (const auto& [method, command] : methods) {
    const std::string name = "m" + std::to_string(method) + ".zip";
    write(name, zip_with_method(method, sh(command), plain, "inner.txt"));
    // The listed size is the unpacked 20000 bytes, taken from the headers, not from the packed
    // stream.
    EXPECT_EQ(list_archive(at(name))[0]["size"], 20000) << name;
    EXPECT_EQ(extract_archive(at(name), at("out" + name)), 1u) << name;
    EXPECT_EQ(read(at("out" + name) / "inner.txt"), plain) << name;
  }
}

TEST_F(ArchiveTest, ExtractsEachFormatWithItsCount) {
  write("src/d1/a", "A");
  write("src/d1/d2/b", "B");
  write("src/c", "C");
  sh("cd src && zip -qr ../t.zip d1 c && bsdtar -czf ../t.tar.gz d1 c && "
     "7zz a -bd ../t.7z d1 c >/dev/null");
  // The destination's parents do not exist yet, so extraction creates them. For ZIP the count
  // includes the folder entries zip wrote.
  EXPECT_EQ(extract_archive(at("t.zip"), at("z/new/deep")), 5u);  // 3 files, 2 folders
  EXPECT_EQ(read(at("z/new/deep/d1/d2/b")), "B");
  // The tar.gz and 7z extractions return 0 even though their files are written.
  EXPECT_EQ(extract_archive(at("t.tar.gz"), at("g")), 0u);
  EXPECT_EQ(read(at("g/c")), "C");
  EXPECT_EQ(extract_archive(at("t.7z"), at("s")), 0u);
  EXPECT_EQ(read(at("s/d1/a")), "A");
  // Names relative to the process's working folder, for the archive and the destination.
  const fs::path previous = fs::current_path();
  // The process working folder is changed for one call and restored right after. A non-fatal
  // EXPECT is used, so a failure still reaches the restore.
  fs::current_path(root_);
  EXPECT_EQ(extract_archive("t.zip", "rel"), 5u);
  fs::current_path(previous);
  EXPECT_EQ(read(at("rel/d1/d2/b")), "B");

  // The destination exists even when the archive cannot be read.
  EXPECT_EQ(failure([&] { extract_archive(at("x.xz"), at("made")); }), "Desteklenmeyen format: xz");
  // The destination folder is made before the format check fails, so it exists afterwards.
  EXPECT_TRUE(fs::is_directory(at("made")));
  // A missing archive fails too. Its message is not pinned, only that the call throws and the
  // folder is still made.
  EXPECT_NE(failure([&] { extract_archive(at("missing.zip"), at("made2")); }), "(no failure)");
  EXPECT_TRUE(fs::is_directory(at("made2")));
}

// A RAR 4 archive holding stored (uncompressed) entries: marker, main header, file headers,
// end of archive.
std::string stored_rar4(const std::vector<std::pair<std::string, std::string>>& files,
                        const std::string& folder) {
  // The 7-byte RAR 4 marker. It holds a NUL, so the length is given explicitly.
  std::string out("Rar!\x1a\x07\x00", 7);
  // A RAR 4 block is the CRC, then type, flags, header size and body, then any data. The CRC
  // stored is the low 16 bits of CRC-32 over the header from the type byte on.
  auto block = [&](uint8_t type, uint16_t flags, const std::string& body, const std::string& data) {
    std::string head;
    auto u16 = [&](uint16_t v) { head.push_back(char(v & 0xff)), head.push_back(char(v >> 8)); };
    head.push_back(char(type));
    u16(flags);
    // The header size counts the 2 CRC bytes, 1 type byte, 2 flag bytes, 2 size bytes and the
    // body: 7 plus body.size().
    u16(uint16_t(7 + body.size()));
    head += body;
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), head.size());
    out.push_back(char(crc & 0xff));
    out.push_back(char((crc >> 8) & 0xff));
    out += head + data;
  };
  // Main archive header with its six reserved zero bytes and no data.
  block(0x73, 0, std::string(6, '\0'), "");
  auto file_header = [&](const std::string& name, const std::string& data, bool dir) {
    std::string body;
    auto u8 = [&](uint8_t v) { body.push_back(char(v)); };
    auto u16 = [&](uint16_t v) { u8(uint8_t(v & 0xff)), u8(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xffff)), u16(uint16_t(v >> 16)); };
    // Packed and unpacked sizes are equal because nothing is compressed.
    u32(uint32_t(data.size())), u32(uint32_t(data.size())), u8(3);  // sizes, host OS Unix
    u32(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    u32(0x5a210000), u8(20), u8(0x30), u16(uint16_t(name.size()));  // time, version, stored
    u32(dir ? 040755 : 0100644);
    body += name;
    // 0xe0 is set only on the folder header. The data, whose length is the packed size given first
    // in the body, follows the header.
    block(0x74, uint16_t(0x8000 | (dir ? 0xe0 : 0)), body, data);
  };
  // The folder entry comes first, then one file header for each pair, then the end-of-archive
  // block.
  file_header(folder, "", true);
  for (const auto& [name, data] : files) file_header(name, data, false);
  block(0x7b, 0x4000, "", "");
  return out;
}

TEST_F(ArchiveTest, ListsAndExtractsStoredRar4CountingFilesOnly) {
  write("t.rar", stored_rar4({{"docs/a.txt", "alpha"}, {"docs/b.txt", "beta!"}}, "docs"));
  EXPECT_EQ(list_archive(at("t.rar")), Json::parse(R"([{"name":"docs","size":0,"isDir":true},
                                                       {"name":"docs/a.txt","size":5,"isDir":false},
                                                       {"name":"docs/b.txt","size":5,"isDir":false}])"));
  // Three entries are listed but only 2 are counted, because the folder entry does not count.
  EXPECT_EQ(extract_archive(at("t.rar"), at("out")), 2u);
  EXPECT_EQ(read(at("out/docs/b.txt")), "beta!");

  write("bad.rar", "this is no rar");
  // A ".rar" name with wrong content and a missing ".rar" file fail with different messages.
  EXPECT_EQ(failure([&] { list_archive(at("bad.rar")); }), "Not a RAR archive");
  EXPECT_EQ(failure([&] { list_archive(at("none.rar")); }), "Could not open archive");
}

TEST_F(ArchiveTest, NothingIsWrittenOutsideTheDestination) {
  struct Case {
    const char* what;
    bool zip;
    std::vector<Entry> entries;
  };
  // Each case tries to put something outside dest/inner. "a/../../escaped" resolves from
  // dest/inner to dest/escaped, and the ZIP "../escaped" lands there too, which is why
  // dest/escaped is checked. "l1/../.." goes through l1, which points at ".", and climbs out.
  const Case cases[] = {
      {"dot-dot", false, {{"a/../../escaped", AE_IFREG, "x"}}},
      {"absolute", false, {{(fs::temp_directory_path() / "orvane-escaped").string(), AE_IFREG, "x"}}},
      {"symlink out", false, {{"link", AE_IFLNK, "", "../.."}}},
      {"symlink absolute", false, {{"link", AE_IFLNK, "", "/etc"}}},
      {"symlink through a symlink", false,
       {{"l1", AE_IFLNK, "", "."}, {"l2", AE_IFLNK, "", "l1/../.."}}},
      {"hard link out", false, {{"h", AE_IFREG, "", "../outside.txt", true}}},
      {"zip dot-dot", true, {{"../escaped", AE_IFREG, "x"}}},
  };
  // outside.txt sits in root_, which the hard-link case reaches through "../outside.txt".
  write("outside.txt", "keep");
  for (const Case& c : cases) {
    const std::string name = std::string(c.zip ? "h.zip" : "h.tar");
    // The same archive name is reused; each round's writer replaces the previous file.
    make_with_libarchive(name, c.zip, c.entries);
    const std::string text = failure([&] { extract_archive(at(name), at("dest/inner")); });
    // Every case must be refused with a CommandError. Only the ZIP case pins its text.
    EXPECT_NE(text, "(no failure)") << c.what;
    if (c.zip) EXPECT_EQ(text, "invalid Zip archive: Invalid file path");
    EXPECT_FALSE(fs::exists(at("dest/escaped")) || fs::exists(at("escaped"))) << c.what;
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "orvane-escaped")) << c.what;
    EXPECT_EQ(read(at("outside.txt")), "keep") << c.what;
    // dest is removed so that each case starts from an empty destination.
    fs::remove_all(at("dest"));
  }

  // A link inside the folder is fine, but nothing is written through it: the later entry
  // replaces the link with a real folder.
  make_with_libarchive("w.tar", false,
                       {{"sub", AE_IFDIR}, {"in", AE_IFLNK, "", "sub"}, {"in/x", AE_IFREG, "x"}});
  // The result is not checked here; the test checks only where "x" was not written and that "in"
  // is no longer a link.
  extract_archive(at("w.tar"), at("w"));
  EXPECT_FALSE(fs::exists(at("w/sub/x")));
  EXPECT_FALSE(fs::is_symlink(at("w/in")));

  // Set-id bits are dropped and device nodes never made.
  make_with_libarchive("m.tar", false, {{"tool", AE_IFREG, "#!"}, {"fifo", AE_IFIFO}});
  // "tool" carries mode 4755 from make_with_libarchive, so the check below shows that the setuid
  // bit is removed.
  extract_archive(at("m.tar"), at("m"));
  EXPECT_EQ(fs::status(at("m/tool")).permissions() & fs::perms::set_uid, fs::perms::none);
  // The FIFO entry leaves no file of any kind.
  EXPECT_FALSE(fs::exists(at("m/fifo")));
}

TEST_F(ArchiveTest, CreatesZipAndTarGzThatOtherToolsRead) {
  write("a/b/file.txt", "file");
  write("c/dir/x.txt", "xx");
  write("c/dir/sub/y.txt", "yyy");
  // c/dir/sub/loop points back at c/dir, so a walk that follows links without limit would never
  // end.
  fs::create_directory_symlink(at("c/dir"), at("c/dir/sub/loop"));  // a cycle
  fs::create_symlink(at("a/b/file.txt"), at("c/dir/link.txt"));

  // Each item's last name becomes a top-level entry, so the file goes in as "file.txt" and the
  // folder as "dir/".
  create_archive("zip", at("out.zip"), {at("a/b/file.txt"), at("c/dir")});
  const std::string listing = sh("unzip -Z1 out.zip | sort");
  EXPECT_EQ(listing, "dir/\ndir/link.txt\ndir/sub/\ndir/sub/y.txt\ndir/x.txt\nfile.txt\n");
  EXPECT_EQ(sh("unzip -p out.zip dir/link.txt"), "file");  // links are followed

  // The output file lies inside the item being archived and already holds "old".
  write("c/dir/out.tar.gz", "old");  // the output inside an item is replaced and left out
  create_archive("tar.gz", at("c/dir/out.tar.gz"), {at("c/dir")});
  const std::string names = sh("bsdtar -tf c/dir/out.tar.gz | sort");
  EXPECT_EQ(names.find("out.tar.gz"), std::string::npos);
  EXPECT_NE(names.find("dir/sub/y.txt"), std::string::npos);
  // The five entries are dir, dir/x.txt, dir/sub, dir/sub/y.txt and dir/link.txt; the loop and the
  // archive itself are not among them.
  EXPECT_EQ(list_archive(at("c/dir/out.tar.gz")).size(), 5u);  // the loop is left out
  const std::string tar = sh("gzip -dc c/dir/out.tar.gz");
  ASSERT_GE(tar.size(), 1024u);
  EXPECT_EQ(tar.size() % 512, 0u);
  // The tar is in whole 512-byte blocks and ends with two all-zero blocks.
  EXPECT_EQ(tar.substr(tar.size() - 1024), std::string(1024, '\0'));

  create_archive("tar.gz", at("empty.tar.gz"), {});
  // With no items the tar is just the two end blocks: 1024 bytes.
  EXPECT_EQ(sh("gzip -dc empty.tar.gz | wc -c"), "1024\n");
  create_archive("zip", at("empty.zip"), {});
  EXPECT_EQ(list_archive(at("empty.zip")), Json::array());

  // Creation format names match exactly, so "ZIP" is refused, unlike format_of's case-blind names.
  // The refusal comes before the output file is created.
  EXPECT_EQ(failure([&] { create_archive("ZIP", at("never.zip"), {at("a")}); }),
            "Oluşturma için desteklenmeyen format: ZIP");
  EXPECT_FALSE(fs::exists(at("never.zip")));
}

TEST_F(ArchiveTest, CreatedNamesComeBackByteForByteFromBsdtarInAnyLocale) {
  const std::map<std::string, std::string> files = {
      {"caf\xE9.txt", "not UTF-8"},  // Latin-1, as older systems wrote it
      {"\xC3\xB6" "dev.txt", "odev"},
      {"a\xC4\x9F" "a\xC3\xA7/\xC5\x9Fi\xC5\x9Fli.txt", "sisli"},
      {"plain.txt", "plain"},
  };
  // All fixture names are written under src, which becomes the top-level "src" entry of each
  // archive.
  for (const auto& [name, text] : files) write("src/" + name, text);
  for (const char* locale : kLocales) {
    for (const char* format : {"zip", "tar.gz"}) {
      SCOPED_TRACE(std::string(locale) + " " + format);
      const std::string output = std::string("out.") + format;
      {
        // The locale is in force only while creating. The bsdtar run below sets its own locale in
        // the child's environment.
        ProcessLocale scope(locale);
        create_archive(format, at(output), {at("src")});
      }
      // A fresh x for each round, so an earlier round's files cannot satisfy the comparison.
      fs::remove_all(at("x"));
      fs::create_directory(at("x"));
      sh("LC_ALL=C.UTF-8 bsdtar -xf " + output + " -C x");
      // The extracted names must equal the written bytes exactly, the one that is not UTF-8
      // included.
      EXPECT_EQ(tree(at("x/src")), files);
    }
  }
}

TEST_F(ArchiveTest, ExtractionWritesEveryEntryUnderItsOwnNameInAnyLocale) {
  // Two tar names that are not UTF-8 and differ in one byte.
  make_with_libarchive("latin1.tar", false,
                       {{"caf\xE9.txt", AE_IFREG, "e-acute"}, {"caf\xE8.txt", AE_IFREG, "e-grave"}});
  // A ZIP from Windows in Turkish: CP857 names without the UTF-8 flag (ğ, Ğ, ş, ı).
  {
    ProcessLocale legacy("C");  // the ZIP writer sets no UTF-8 flag outside a UTF-8 locale
    make_with_libarchive("dos.zip", true,
                         {{"\xA7.txt", AE_IFREG, "g"}, {"\xA6.txt", AE_IFREG, "G"},
                          {"\x9Fi\x9Fl\x8D.txt", AE_IFREG, "sisli"}});
  }
  // A ZIP from Info-ZIP's zip on Linux: UTF-8 bytes, also without the flag.
  write("unix/\xC3\xB6" "dev.txt", "odev");
  // The shell glob packs every file in unix. LC_ALL is set for zip's process only.
  sh("cd unix && LC_ALL=C.UTF-8 zip -q ../unix.zip *");

  struct Case {
    const char* archive;
    uint32_t count;
    std::map<std::string, std::string> files;
  };
  // Expected results: the tar keeps its raw bytes and counts 0, the CP857 ZIP names come out
  // decoded, and the UTF-8 ZIP name is kept as is. The ZIP counts equal their number of files.
  const Case cases[] = {
      {"latin1.tar", 0, {{"caf\xE9.txt", "e-acute"}, {"caf\xE8.txt", "e-grave"}}},
      {"dos.zip", 3,
       {{"\xC4\x9F.txt", "g"}, {"\xC4\x9E.txt", "G"}, {"\xC5\x9Fi\xC5\x9Fl\xC4\xB1.txt", "sisli"}}},
      {"unix.zip", 1, {{"\xC3\xB6" "dev.txt", "odev"}}},
  };
  for (const char* locale : kLocales) {
    // The locale covers both extraction and listing for all cases in this round.
    ProcessLocale scope(locale);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.archive);
      fs::remove_all(at("out"));
      EXPECT_EQ(extract_archive(at(c.archive), at("out")), c.count);
      EXPECT_EQ(tree(at("out")), c.files);
    }
    // Listing decodes the CP857 name the same way extraction does.
    EXPECT_EQ(list_archive(at("dos.zip"))[0]["name"], "\xC4\x9F.txt");
    // For the tar, the listing shows the byte that is not UTF-8 as U+FFFD, while extraction keeps
    // the raw bytes.
    EXPECT_EQ(list_archive(at("latin1.tar"))[0]["name"], "caf\xEF\xBF\xBD.txt");
  }
}

TEST_F(ArchiveTest, ADecodedNameNeverTakesTheFileOfAnotherEntry) {
  // CP857 9F is "ş": a Turkish Windows name and a UTF-8 one that read alike, in either order.
  const Entry dos{"\x9F.txt", AE_IFREG, "cp857"};
  const Entry utf8{"\xC5\x9F.txt", AE_IFREG, "utf-8"};
  const Entry folder_dos{"\x9F" "d/a.txt", AE_IFREG, "in dos"};
  // Both orders are tried, so the outcome cannot depend on which of the two alike names comes
  // first.
  for (bool dos_first : {true, false}) {
    SCOPED_TRACE(dos_first ? "CP857 first" : "UTF-8 first");
    {
      ProcessLocale legacy("C");
      make_with_libarchive("mixed.zip", true,
                           dos_first ? std::vector<Entry>{dos, utf8, folder_dos}
                                     : std::vector<Entry>{utf8, dos, folder_dos});
    }
    fs::remove_all(at("out"));
    // All three entries are written; none replaces another.
    EXPECT_EQ(extract_archive(at("mixed.zip"), at("out")), 3u);
    // The UTF-8 entry keeps its name, the other its own bytes; a name that meets no other is
    // still decoded.
    EXPECT_EQ(tree(at("out")), (std::map<std::string, std::string>{
                                   {"\x9F.txt", "cp857"},
                                   {"\xC5\x9F.txt", "utf-8"},
                                   {"\xC5\x9F" "d/a.txt", "in dos"}}));
    const Json names = list_archive(at("mixed.zip"));
    std::set<std::string> listed;
    // The listing is compared as a set because the order of the rows follows dos_first.
    for (const Json& row : names) listed.insert(row["name"].get<std::string>());
    // In the listing the clashing CP857 name shows U+FFFD instead of its decoded form, while the
    // folder entry, which meets no other name, is listed decoded.
    EXPECT_EQ(listed, (std::set<std::string>{"\xEF\xBF\xBD.txt", "\xC5\x9F.txt", "\xC5\x9F" "d/a.txt"}));
  }
}

TEST_F(ArchiveTest, NamesThatLandOnOnePlaceStayTwoFiles) {
  // The UTF-8 name is written where it lands, "." and empty parts dropped; the CP857 name that
  // decodes to the same place keeps its own bytes.
  struct Case {
    const char* utf8;
    const char* dos;
    std::map<std::string, std::string> files;
  };
  // Each UTF-8 name reduces to the CP857 one's decoded place once "." and empty parts are dropped.
  // For example, "d//" plus the name lands at "d/" plus the name.
  const Case cases[] = {
      {"./\xC5\x9F.txt", "\x9F.txt", {{"\xC5\x9F.txt", "utf-8"}, {"\x9F.txt", "cp857"}}},
      {"d//\xC5\x9F.txt", "d/\x9F.txt", {{"d/\xC5\x9F.txt", "utf-8"}, {"d/\x9F.txt", "cp857"}}},
      {"d/./\xC5\x9F.txt", "./d/\x9F.txt", {{"d/\xC5\x9F.txt", "utf-8"}, {"d/\x9F.txt", "cp857"}}},
  };
  for (const Case& c : cases) {
    for (bool dos_first : {true, false}) {
      SCOPED_TRACE(std::string(c.utf8) + (dos_first ? ", CP857 first" : ", UTF-8 first"));
      const Entry dos{c.dos, AE_IFREG, "cp857"};
      const Entry utf8{c.utf8, AE_IFREG, "utf-8"};
      {
        ProcessLocale legacy("C");
        make_with_libarchive("mixed.zip", true,
                             dos_first ? std::vector<Entry>{dos, utf8} : std::vector<Entry>{utf8, dos});
      }
      fs::remove_all(at("out"));
      // Both entries are written, so the count is 2 in both orders.
      EXPECT_EQ(extract_archive(at("mixed.zip"), at("out")), 2u);
      EXPECT_EQ(tree(at("out")), c.files);
    }
  }
}

TEST_F(ArchiveTest, ADamagedTarSaysWhereItBreaks) {
  // a is one header plus "alpha" padded to 512 bytes, 1024 bytes in all. The second record
  // therefore starts at byte 1024, as every message here says.
  const std::string a = tar_block("a.txt", '0', "", "alpha");
  const std::string b = tar_block("b.txt", '0', "", "beta");
  const std::string end(1024, '\0');
  std::string garbage(512, '\0');
  // 512 printable bytes cycling from '!' to 'z'. They make a header that does not add up.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>('!' + i % 90);
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // Records are numbered from 1. The message names the last entry read whole, or says that there
  // is none.
  const Case cases[] = {
      {"a header without a name", a + tar_block("", '0', "", "x") + b + end,
       "Arşiv bozuk: 2. kayıt (bayt 1024) adsız; son sağlam kayıt \"a.txt\""},
      {"a header that does not add up", a + garbage + b + end,
       "Arşiv bozuk: 2. kayıt (bayt 1024) okunamadı (Damaged tar archive); son sağlam kayıt \"a.txt\""},
      {"cut off inside a header", a + b.substr(0, 300),
       "Arşiv bozuk: 2. kayıt (bayt 1024) okunamadı (Truncated tar archive); son sağlam kayıt \"a.txt\""},
      {"a first header without a name", tar_block("", '0', "", "x") + end,
       "Arşiv bozuk: 1. kayıt (bayt 0) adsız; öncesinde sağlam kayıt yok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("d.tar", c.bytes);
    // Extraction and listing must report the same damage in the same words.
    EXPECT_EQ(failure([&] { extract_archive(at("d.tar"), at("out")); }), c.text);
    EXPECT_EQ(failure([&] { list_archive(at("d.tar")); }), c.text);
  }
}

TEST_F(ArchiveTest, ExtractionKeepsWhatTheDestinationAlreadyHolds) {
  // Hard links carrying data, as pax allows: an honest one repeats its target's content, a
  // hostile one would overwrite a file already there and every other name of it.
  const std::string pax_header = tar_block("PaxHeader/b", 'x', "", "11 mtime=0\n");
  write("links.tar", tar_block("a.txt", '0', "", "hello") + pax_header +
                         tar_block("b.txt", '1', "a.txt", "hello") + std::string(1024, '\0'));
  // b.txt is a hard link to a.txt that carries the same data, and both names must read "hello".
  extract_archive(at("links.tar"), at("out"));
  EXPECT_EQ(read(at("out/a.txt")), "hello");
  EXPECT_EQ(read(at("out/b.txt")), "hello");

  write("mine/existing.txt", "keep");
  // elsewhere.txt is a second name of existing.txt, outside the destination. Writing through any
  // link to it would show up there.
  fs::create_hard_link(at("mine/existing.txt"), at("elsewhere.txt"));
  write("hostile.tar", pax_header + tar_block("x.txt", '1', "existing.txt", "EVIL!") +
                           std::string(1024, '\0'));
  // The hostile entry links to a file the destination already held and carries "EVIL!" as data.
  // Both names of that file must keep "keep".
  extract_archive(at("hostile.tar"), at("mine"));
  EXPECT_EQ(read(at("mine/existing.txt")), "keep");
  EXPECT_EQ(read(at("elsewhere.txt")), "keep");
  // Nothing the destination held is replaced: an entry that would land on it takes the first
  // free numbered name beside it, and what lies below such an entry follows it there. A folder
  // merges into a folder; an entry the archive holds twice is its own to replace.
  fs::remove_all(at("mine"));
  write("mine/existing.txt", "keep");
  write("mine/existing (1).txt", "keep 1");
  write("mine/plain", "a file");
  write("mine/docs/old.txt", "old");
  write("mine/docs/a.txt", "theirs");
  write("mine/box/in.txt", "boxed");
  make_with_libarchive("over.tar", false,
                       {{"existing.txt", AE_IFREG, "new"},
                        {"plain", AE_IFDIR},
                        {"plain/in.txt", AE_IFREG, "in"},
                        {"box", AE_IFREG, "a file where a folder is"},
                        {"docs/a.txt", AE_IFREG, "A"},
                        {"twice.txt", AE_IFREG, "first"},
                        {"twice.txt", AE_IFREG, "second"}});
  extract_archive(at("over.tar"), at("mine"));
  // existing.txt and existing (1).txt are taken, so the new file gets "existing (2).txt". The
  // number goes before the extension, as in "a (1).txt". A file blocking a folder sends the folder
  // and its contents to "plain (1)". The second "twice.txt" replaces the first.
  EXPECT_EQ(tree(at("mine")), (std::map<std::string, std::string>{
                                  {"existing.txt", "keep"},
                                  {"existing (1).txt", "keep 1"},
                                  {"existing (2).txt", "new"},
                                  {"plain", "a file"},
                                  {"plain (1)/in.txt", "in"},
                                  {"docs/old.txt", "old"},
                                  {"docs/a.txt", "theirs"},
                                  {"box/in.txt", "boxed"},
                                  {"box (1)", "a file where a folder is"},
                                  {"docs/a (1).txt", "A"},
                                  {"twice.txt", "second"}}));
  // The hard-linked copy outside the destination is still unchanged after the replaced tree.
  EXPECT_EQ(read(at("elsewhere.txt")), "keep");

  // The user's own links in the destination are neither replaced nor written through.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  };
  // In each case dest/docs is the user's symlink to target, and the entries would put a folder, a
  // file or a link through it or in its place. All four are refused with the same message.
  const Case cases[] = {
      {"folder over the link", {{"docs", AE_IFDIR}, {"docs/a.txt", AE_IFREG, "A"}}},
      {"file below the link", {{"docs/a.txt", AE_IFREG, "A"}}},
      {"file in its place", {{"docs", AE_IFREG, "A"}}},
      {"hard link through it", {{"h", AE_IFREG, "", "docs/theirs.txt", true}}},
  };
  write("target/theirs.txt", "theirs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("dest"));
    fs::create_directory(at("dest"));
    // The link is made to an absolute path, so read_symlink must give back exactly at("target").
    fs::create_directory_symlink(at("target"), at("dest/docs"));
    make_with_libarchive("u.tar", false, c.entries);
    EXPECT_EQ(failure([&] { extract_archive(at("u.tar"), at("dest")); }),
              "Çıkarılmadı: hedef klasördeki \"docs\" sembolik bir bağlantı; bağlantı olduğu gibi "
              "bırakıldı");
    EXPECT_EQ(fs::read_symlink(at("dest/docs")), at("target"));
    EXPECT_EQ(tree(at("target")), (std::map<std::string, std::string>{{"theirs.txt", "theirs"}}));
    // The hard-link entry "h" is not created either.
    EXPECT_FALSE(fs::exists(at("dest/h")));
  }
}

}  // namespace
}  // namespace orvane::archive
