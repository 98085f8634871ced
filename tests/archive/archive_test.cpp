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
#include <fstream>
#include <sstream>

#include "archive/archive_creation.h"
#include "archive/archive_extraction.h"
#include "archive/archive_format.h"
#include "archive/archive_listing.h"
#include "core/command_error.h"

namespace orvane::archive {
namespace {

namespace fs = std::filesystem;

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane-archive-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path at(const std::string& name) const { return root_ / name; }
  void write(const std::string& name, const std::string& text) const {
    fs::create_directories(at(name).parent_path());
    std::ofstream(at(name), std::ios::binary) << text;
  }
  std::string read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string sh(const std::string& command) const {
    const std::string full = "cd '" + root_.string() + "' && " + command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << out;
    return out;
  }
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
    std::string link;  // symlink target, or hard-link target when `hard`
    bool hard = false;
  };
  void make_with_libarchive(const std::string& name, bool zip, const std::vector<Entry>& entries) {
    struct ::archive* a = archive_write_new();
    if (zip) {
      archive_write_set_format_zip(a);
    } else {
      archive_write_set_format_pax_restricted(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, at(name).c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
      struct ::archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, e.name.c_str());
      archive_entry_set_filetype(entry, e.type);
      archive_entry_set_perm(entry, 04755);
      if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
      if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
      ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
      archive_write_data(a, e.data.data(), e.data.size());
      archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
  }

  fs::path root_;
};

TEST(ArchiveFormat, TellsTheFormatFromTheName) {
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
  sh("cd src && zip -qr ../t.zip dir b.txt && bsdtar -cf ../t.tar dir b.txt && "
     "bsdtar -czf ../t.TGZ dir b.txt && 7zz a -bd ../t.7z dir >/dev/null");

  const Json zip = list_archive(at("t.zip"));
  EXPECT_EQ(zip, Json::parse(R"([{"name":"dir/","size":0,"isDir":true},
                                {"name":"dir/a.txt","size":5000,"isDir":false},
                                {"name":"b.txt","size":2,"isDir":false}])"));
  for (const char* name : {"t.tar", "t.TGZ"}) {
    const Json rows = list_archive(at(name));
    ASSERT_EQ(rows.size(), 3u) << name;
    EXPECT_EQ(rows[0]["isDir"], true);
    EXPECT_EQ(rows[1]["size"], 5000);
  }
  EXPECT_EQ(failure([&] { list_archive(at("t.7z")); }), "7z için önizleme yok — doğrudan çıkarın.");
  EXPECT_EQ(failure([&] { list_archive(at("a.tar.xz")); }), "Desteklenmeyen format: xz");
  EXPECT_EQ(failure([&] { list_archive(at("README")); }), "Desteklenmeyen format: ");
}

// A ZIP whose single entry is compressed by an outside tool with the given ZIP method number.
std::string zip_with_method(uint16_t method, const std::string& packed, const std::string& plain,
                            const std::string& name) {
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(plain.data()), plain.size());
  std::string out;
  auto u16 = [&](uint16_t v) { out.push_back(char(v & 0xff)), out.push_back(char(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xffff)), u16(uint16_t(v >> 16)); };
  u32(0x04034b50), u16(63), u16(0), u16(method), u16(0), u16(0x21), u32(crc);
  u32(uint32_t(packed.size())), u32(uint32_t(plain.size())), u16(uint16_t(name.size())), u16(0);
  out += name + packed;
  const auto central = uint32_t(out.size());
  u32(0x02014b50), u16(63), u16(63), u16(0), u16(method), u16(0), u16(0x21), u32(crc);
  u32(uint32_t(packed.size())), u32(uint32_t(plain.size())), u16(uint16_t(name.size()));
  u16(0), u16(0), u16(0), u16(0), u32(0), u32(0);
  out += name;
  const auto central_size = uint32_t(out.size()) - central;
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
  EXPECT_EQ(extract_archive(at("t.zip"), at("z/new/deep")), 5u);  // 3 files, 2 folders
  EXPECT_EQ(read(at("z/new/deep/d1/d2/b")), "B");
  EXPECT_EQ(extract_archive(at("t.tar.gz"), at("g")), 0u);
  EXPECT_EQ(read(at("g/c")), "C");
  EXPECT_EQ(extract_archive(at("t.7z"), at("s")), 0u);
  EXPECT_EQ(read(at("s/d1/a")), "A");

  // The destination exists even when the archive cannot be read.
  EXPECT_EQ(failure([&] { extract_archive(at("x.xz"), at("made")); }), "Desteklenmeyen format: xz");
  EXPECT_TRUE(fs::is_directory(at("made")));
  EXPECT_NE(failure([&] { extract_archive(at("missing.zip"), at("made2")); }), "(no failure)");
  EXPECT_TRUE(fs::is_directory(at("made2")));
}

// A RAR 4 archive holding stored (uncompressed) entries: marker, main header, file headers,
// end of archive.
std::string stored_rar4(const std::vector<std::pair<std::string, std::string>>& files,
                        const std::string& folder) {
  std::string out("Rar!\x1a\x07\x00", 7);
  auto block = [&](uint8_t type, uint16_t flags, const std::string& body, const std::string& data) {
    std::string head;
    auto u16 = [&](uint16_t v) { head.push_back(char(v & 0xff)), head.push_back(char(v >> 8)); };
    head.push_back(char(type));
    u16(flags);
    u16(uint16_t(7 + body.size()));
    head += body;
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), head.size());
    out.push_back(char(crc & 0xff));
    out.push_back(char((crc >> 8) & 0xff));
    out += head + data;
  };
  block(0x73, 0, std::string(6, '\0'), "");
  auto file_header = [&](const std::string& name, const std::string& data, bool dir) {
    std::string body;
    auto u8 = [&](uint8_t v) { body.push_back(char(v)); };
    auto u16 = [&](uint16_t v) { u8(uint8_t(v & 0xff)), u8(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xffff)), u16(uint16_t(v >> 16)); };
    u32(uint32_t(data.size())), u32(uint32_t(data.size())), u8(3);  // sizes, host OS Unix
    u32(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    u32(0x5a210000), u8(20), u8(0x30), u16(uint16_t(name.size()));  // time, version, stored
    u32(dir ? 040755 : 0100644);
    body += name;
    block(0x74, uint16_t(0x8000 | (dir ? 0xe0 : 0)), body, data);
  };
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
  EXPECT_EQ(extract_archive(at("t.rar"), at("out")), 2u);
  EXPECT_EQ(read(at("out/docs/b.txt")), "beta!");

  write("bad.rar", "this is no rar");
  EXPECT_EQ(failure([&] { list_archive(at("bad.rar")); }), "Not a RAR archive");
  EXPECT_EQ(failure([&] { list_archive(at("none.rar")); }), "Could not open archive");
}

TEST_F(ArchiveTest, NothingIsWrittenOutsideTheDestination) {
  struct Case {
    const char* what;
    bool zip;
    std::vector<Entry> entries;
  };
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
  write("outside.txt", "keep");
  for (const Case& c : cases) {
    const std::string name = std::string(c.zip ? "h.zip" : "h.tar");
    make_with_libarchive(name, c.zip, c.entries);
    const std::string text = failure([&] { extract_archive(at(name), at("dest/inner")); });
    EXPECT_NE(text, "(no failure)") << c.what;
    if (c.zip) EXPECT_EQ(text, "invalid Zip archive: Invalid file path");
    EXPECT_FALSE(fs::exists(at("dest/escaped")) || fs::exists(at("escaped"))) << c.what;
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "orvane-escaped")) << c.what;
    EXPECT_EQ(read(at("outside.txt")), "keep") << c.what;
    fs::remove_all(at("dest"));
  }

  // A link inside the folder is fine, but nothing is written through it: the later entry
  // replaces the link with a real folder.
  make_with_libarchive("w.tar", false,
                       {{"sub", AE_IFDIR}, {"in", AE_IFLNK, "", "sub"}, {"in/x", AE_IFREG, "x"}});
  extract_archive(at("w.tar"), at("w"));
  EXPECT_FALSE(fs::exists(at("w/sub/x")));
  EXPECT_FALSE(fs::is_symlink(at("w/in")));

  // Set-id bits are dropped and device nodes never made.
  make_with_libarchive("m.tar", false, {{"tool", AE_IFREG, "#!"}, {"fifo", AE_IFIFO}});
  extract_archive(at("m.tar"), at("m"));
  EXPECT_EQ(fs::status(at("m/tool")).permissions() & fs::perms::set_uid, fs::perms::none);
  EXPECT_FALSE(fs::exists(at("m/fifo")));
}

TEST_F(ArchiveTest, CreatesZipAndTarGzThatOtherToolsRead) {
  write("a/b/file.txt", "file");
  write("c/dir/x.txt", "xx");
  write("c/dir/sub/y.txt", "yyy");
  fs::create_directory_symlink(at("c/dir"), at("c/dir/sub/loop"));  // a cycle
  fs::create_symlink(at("a/b/file.txt"), at("c/dir/link.txt"));

  create_archive("zip", at("out.zip"), {at("a/b/file.txt"), at("c/dir")});
  const std::string listing = sh("unzip -Z1 out.zip | sort");
  EXPECT_EQ(listing, "dir/\ndir/link.txt\ndir/sub/\ndir/sub/y.txt\ndir/x.txt\nfile.txt\n");
  EXPECT_EQ(sh("unzip -p out.zip dir/link.txt"), "file");  // links are followed

  write("c/dir/out.tar.gz", "old");  // the output inside an item is replaced and left out
  create_archive("tar.gz", at("c/dir/out.tar.gz"), {at("c/dir")});
  const std::string names = sh("bsdtar -tf c/dir/out.tar.gz | sort");
  EXPECT_EQ(names.find("out.tar.gz"), std::string::npos);
  EXPECT_NE(names.find("dir/sub/y.txt"), std::string::npos);
  EXPECT_EQ(list_archive(at("c/dir/out.tar.gz")).size(), 5u);  // the loop is left out
  const std::string tar = sh("gzip -dc c/dir/out.tar.gz");
  ASSERT_GE(tar.size(), 1024u);
  EXPECT_EQ(tar.size() % 512, 0u);
  EXPECT_EQ(tar.substr(tar.size() - 1024), std::string(1024, '\0'));

  create_archive("tar.gz", at("empty.tar.gz"), {});
  EXPECT_EQ(sh("gzip -dc empty.tar.gz | wc -c"), "1024\n");
  create_archive("zip", at("empty.zip"), {});
  EXPECT_EQ(list_archive(at("empty.zip")), Json::array());

  EXPECT_EQ(failure([&] { create_archive("ZIP", at("never.zip"), {at("a")}); }),
            "Oluşturma için desteklenmeyen format: ZIP");
  EXPECT_FALSE(fs::exists(at("never.zip")));
}

}  // namespace
}  // namespace orvane::archive
