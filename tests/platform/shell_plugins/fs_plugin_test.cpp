/*
 * Tests FsPlugin's file commands against a temporary home. Writes, reads, mkdir, exists and remove
 * are confined to the granted folders and to paths in the pick scope. A handle opened for writing
 * keeps pointing at the file it opened, and bad arguments get error messages. The fixture shares
 * one ResourceTable between FsPlugin, which stores open handles, and ResourcesPlugin, which closes
 * them by id. It also shares one RuntimeScope, which tests fill directly as a dialog pick would.
 */
#include "platform/plugins/fs.h"

#include <gtest/gtest.h>

#include "platform/plugins/resources.h"
#include "plugin_fixture.h"

namespace orvane {
namespace {

using testing::call_plugin;
using testing::TempHome;
namespace fs = std::filesystem;

class FsPluginTest : public ::testing::Test {
 protected:
  // write_file takes its bytes as the body and its path percent-encoded in the x-fs-path header,
  // so non-ASCII names can travel in a header.
  Answer write_file(const fs::path& path, const std::string& bytes) {
    return call_plugin(plugin, "write_file", Json::object(), bytes,
                       {{"x-fs-path", percent_encode(path.string())}});
  }
  // write addresses an open handle by its resource id, sent as JSON in the x-fs-rid header, so a
  // string id arrives quoted.
  Answer write(Json rid, const std::string& bytes) {
    return call_plugin(plugin, "write", Json::object(), bytes, {{"x-fs-rid", rid.dump()}});
  }
  // Path commands get the path as the "path" argument, and extra carries their flags.
  Answer on_path(std::string_view command, const fs::path& path, Json extra = Json::object()) {
    extra["path"] = path.string();
    return call_plugin(plugin, command, extra);
  }
  // Keeps letters, digits and "/.-_", and writes every other byte as %XX in uppercase hex. For
  // example, "ğ" (bytes C4 9F) becomes %C4%9F and a space becomes %20.
  static std::string percent_encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
        out += static_cast<char>(c);
      } else {
        // Holds '%', two hex digits and the terminating NUL.
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        out += escape;
      }
    }
    return out;
  }
  static Json forbidden(const fs::path& path) { return "forbidden path: " + path.string(); }

  TempHome home;
  Runtime runtime{2, 2};
  std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
  std::shared_ptr<RuntimeScope> picks = std::make_shared<RuntimeScope>();
  FsPlugin plugin{runtime, resources, picks, shell_access_authority(), home.folders()};
  ResourcesPlugin closer{resources};
};

TEST_F(FsPluginTest, WritesWholeFilesOnlyInsideTheScope) {
  const fs::path report = home.home() / "Documents/rapor ğüş.txt";
  // The Turkish letters survive the encoded header and land in the file name as typed.
  const Answer written = write_file(report, "içerik");
  EXPECT_TRUE(written.ok) << written.value;
  EXPECT_EQ(TempHome::read(report), "içerik");

  // A dot-folder inside home, a sibling folder of home, and a ".." path out of home are each
  // refused with the same message, and none of them is created.
  for (const fs::path& path : {home.home() / ".ssh/authorized_keys", home.outside() / "x.txt",
                               home.home() / "../outside/y.txt"}) {
    const Answer refused = write_file(path, "x");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, forbidden(path));
  }
  EXPECT_FALSE(fs::exists(home.home() / ".ssh/authorized_keys"));
  EXPECT_TRUE(fs::is_empty(home.outside()));

  // A missing parent folder is a write failure, not a scope refusal, so the message carries the
  // write-error prefix instead.
  const Answer no_folder = write_file(home.home() / "Documents/missing/a.txt", "x");
  EXPECT_FALSE(no_folder.ok);
  EXPECT_EQ(no_folder.value.get<std::string>().rfind("Dosya yazılamadı: ", 0), 0u)
      << no_folder.value;
}

TEST_F(FsPluginTest, AnOutsidePathIsAdmittedOnceTheUserPickedIt) {
  const fs::path target = home.outside() / "export.sql";
  EXPECT_FALSE(write_file(target, "a").ok);
  // Adding the path to the pick scope admits it for both write and read.
  picks->allow_file(target);
  EXPECT_TRUE(write_file(target, "a").ok);
  EXPECT_EQ(on_path("read_text_file", target).value, "a");
}

TEST_F(FsPluginTest, HandleLifecycle) {
  const fs::path file = home.home() / "Downloads/big.bin";
  TempHome::write(file, "previous contents");
  // Opens for writing with create and truncate, so the file's earlier contents are dropped.
  const Answer opened =
      on_path("open", file, {{"write", true}, {"create", true}, {"truncate", true}});
  ASSERT_TRUE(opened.ok) << opened.value;

  // Each write answers the number of bytes written, and successive writes append: 6 + 5 bytes give
  // "hello world".
  EXPECT_EQ(write(opened.value, "hello ").value, 6);
  EXPECT_EQ(write(opened.value, "world").value, 5);
  EXPECT_TRUE(call_plugin(closer, "close", {{"rid", opened.value}}).ok);
  EXPECT_EQ(TempHome::read(file), "hello world");

  // After close the id is unknown: a write and a second close both fail, and the file keeps what
  // was written.
  const Answer after_close = write(opened.value, "more");
  EXPECT_FALSE(after_close.ok);
  EXPECT_EQ(after_close.value, "Geçersiz dosya tanıtıcısı: " + opened.value.dump());
  EXPECT_FALSE(call_plugin(closer, "close", {{"rid", opened.value}}).ok);
  EXPECT_EQ(TempHome::read(file), "hello world");

  const Answer read_only = on_path("open", file);
  ASSERT_TRUE(read_only.ok);
  // A handle opened without write refuses writes with its own message, distinct from the
  // unknown-id one.
  EXPECT_EQ(write(read_only.value, "x").value, "Dosya yazmak için açılmadı");
  EXPECT_EQ(write("nonsense", "x").value, "Geçersiz dosya tanıtıcısı: \"nonsense\"");
  EXPECT_EQ(on_path("open", home.outside() / "a", {{"write", true}, {"create", true}}).value,
            forbidden(home.outside() / "a"));
}

// The handle stays on the file that was checked and opened, whatever happens at its path later.
TEST_F(FsPluginTest, AHandleKeepsWritingToTheFileItOpened) {
  const fs::path file = home.home() / "Downloads/part.bin";
  const Answer opened = on_path("open", file, {{"write", true}, {"create", true}});
  ASSERT_TRUE(opened.ok);
  // Renaming the file and putting a link to an outside path at the old name do not redirect the
  // handle. The four bytes reach the renamed file, and the link's target is never created.
  fs::rename(file, home.home() / "Downloads/renamed.bin");
  fs::create_symlink(home.outside() / "victim.txt", file);
  EXPECT_EQ(write(opened.value, "data").value, 4);
  EXPECT_EQ(TempHome::read(home.home() / "Downloads/renamed.bin"), "data");
  EXPECT_FALSE(fs::exists(home.outside() / "victim.txt"));
}

// The page's downloads reserve their name with these two: neither may take over a file or a
// folder that is there.
TEST_F(FsPluginTest, AReservingCreateNeverTakesOverWhatIsThere) {
  const fs::path folder = home.home() / "Downloads";
  TempHome::write(folder / "a.txt", "older");
  fs::create_directories(folder / "Proje");
  for (const char* name : {"a.txt", "Proje"}) {
    SCOPED_TRACE(name);
    // With createNew, open fails when a file or a folder is already at the path, and mkdir fails
    // there too. The existing file keeps its contents, while a free name opens.
    const Answer opened = on_path("open", folder / name, {{"write", true}, {"createNew", true}});
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.value.get<std::string>().rfind("Dosya açılamadı: ", 0), 0u) << opened.value;
    EXPECT_FALSE(on_path("mkdir", folder / name).ok);
  }
  EXPECT_EQ(TempHome::read(folder / "a.txt"), "older");
  EXPECT_TRUE(on_path("open", folder / "b.txt", {{"write", true}, {"createNew", true}}).ok);
}

TEST_F(FsPluginTest, ExistsMkdirReadAndRemove) {
  const fs::path folder = home.home() / "Downloads/orvanedesk/a/b";
  EXPECT_EQ(on_path("exists", folder).value, false);
  // Without recursive, mkdir needs the parents to exist; with it, a folder that is already there
  // is no error.
  EXPECT_FALSE(on_path("mkdir", folder).ok);  // the parents are missing
  EXPECT_TRUE(on_path("mkdir", folder, {{"recursive", true}}).ok);
  EXPECT_TRUE(on_path("mkdir", folder, {{"recursive", true}}).ok);  // already there: fine
  EXPECT_EQ(on_path("exists", folder).value, true);
  EXPECT_EQ(on_path("exists", home.outside()).value, forbidden(home.outside()));

  const fs::path text = folder / "import.sql";
  // The trailing 0xff is not valid UTF-8 and comes back as the replacement character U+FFFD, bytes
  // EF BF BD.
  TempHome::write(text, std::string("select 1;\xff", 10));
  EXPECT_EQ(on_path("read_text_file", text).value, "select 1;\xEF\xBF\xBD");
  EXPECT_EQ(on_path("read_text_file", home.home() / ".ssh/id").value,
            forbidden(home.home() / ".ssh/id"));

  // $APPDATA may be read but not written.
  const fs::path app_file = home.folders().app_data / "notes.txt";
  // read_text_file on this app-data file is admitted, while write_file to the same file is
  // refused.
  TempHome::write(app_file, "n");
  EXPECT_EQ(on_path("read_text_file", app_file).value, "n");
  EXPECT_EQ(write_file(app_file, "x").value, forbidden(app_file));

  EXPECT_TRUE(on_path("remove", text).ok);
  EXPECT_FALSE(fs::exists(text));
  // Removing a file that does not exist fails.
  EXPECT_FALSE(on_path("remove", folder / "gone.txt").ok);
  EXPECT_EQ(on_path("exists", home.home() / "Documents").value, true);
}

TEST_F(FsPluginTest, RemovingALinkRemovesTheLinkNotItsTarget) {
  const fs::path target = home.home() / "Documents/keep.txt";
  TempHome::write(target, "keep");
  const fs::path link = home.home() / "Desktop/shortcut";
  fs::create_symlink(target, link);
  // remove deletes the link itself and leaves the file it points to.
  EXPECT_TRUE(on_path("remove", link).ok);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(TempHome::read(target), "keep");

  // A link in the home folder that leads outside is judged by its target.
  fs::create_symlink(home.outside(), home.home() / "Desktop/out");
  // The link sits in Desktop but points outside home, so remove refuses it as it would the outside
  // path.
  EXPECT_EQ(on_path("remove", home.home() / "Desktop/out").value,
            forbidden(home.home() / "Desktop/out"));
}

TEST_F(FsPluginTest, ARecursiveRemoveTakesTheWholeFolderButNothingItsLinksLeadTo) {
  const fs::path folder = home.home() / "Downloads/orvanedesk/album";
  TempHome::write(folder / "a.txt", "a");
  TempHome::write(folder / "deep/er/b.txt", "b");
  TempHome::write(home.outside() / "victim/keep.txt", "keep");
  fs::create_directory_symlink(home.outside() / "victim", folder / "deep/linked-folder");
  fs::create_symlink(home.outside() / "victim/keep.txt", folder / "linked-file");

  // A plain remove of a non-empty folder fails and leaves the contents in place.
  EXPECT_FALSE(on_path("remove", folder).ok);  // not empty: a plain remove refuses
  EXPECT_TRUE(fs::exists(folder / "a.txt"));
  // A recursive remove deletes the folder and the links inside it without following them. The
  // outside files survive, and the parent folder stays.
  EXPECT_TRUE(on_path("remove", folder, {{"recursive", true}}).ok);
  // symlink_status does not follow links, so even a leftover dangling link at the path would count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(TempHome::read(home.outside() / "victim/keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(home.home() / "Downloads/orvanedesk"));

  // A single file goes the same way with or without the flag.
  TempHome::write(folder.parent_path() / "one.txt", "1");
  EXPECT_TRUE(on_path("remove", folder.parent_path() / "one.txt", {{"recursive", true}}).ok);
  EXPECT_FALSE(fs::exists(folder.parent_path() / "one.txt"));
}

TEST_F(FsPluginTest, ArgumentErrors) {
  // Missing arguments are named in the message: a key for args, a header for write_file's path.
  EXPECT_EQ(call_plugin(plugin, "exists").value, "command exists missing required key path");
  EXPECT_EQ(call_plugin(plugin, "write_file", Json::object(), "x").value,
            "command write_file missing required header x-fs-path");
  // Opening with truncate but without write fails.
  EXPECT_FALSE(on_path("open", home.home() / "a", {{"truncate", true}}).ok);
  testing::PendingCall unknown("plugin:fs|read_dir");
  // read_dir is not a command of this plugin, so handle returns false.
  EXPECT_FALSE(plugin.handle("read_dir", unknown.call()));
}

}  // namespace
}  // namespace orvane
