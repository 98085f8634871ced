/*
 * Runs the updater plug-in end to end against a loopback server. Each test starts from an
 * installed program of version 0.1.0, publishes a tarball signed with a throwaway minisign key
 * together with a manifest pointing at it, and then drives the plug-in's check and
 * download_and_install commands. check answers an rid that download_and_install takes, so each
 * install begins with a check. Snapshots of the install folder show that a refused update changes
 * nothing and leaves no staging folder or downloaded package behind, and the recorded progress
 * events show what the download reported.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "platform/plugins/updater/minisign.h"
#include "platform/plugins/updater/package_installer.h"
#include "platform/plugins/updater/updater_plugin.h"
#include "support/call_recorder.h"
#include "support/fake_app.h"
#include "test_tools.h"

namespace orvane::updater {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::MinisignKey;
using testing::PendingCall;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

// The platform key used both in the settings and in the manifest; a manifest without it makes
// check fail.
constexpr const char* kPlatform = "linux-x86_64";

// The same padded base64 as in the signature tests; the resize drops the NUL counted in the
// encoded length.
std::string base64(const std::string& text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Writes a shell script that prints version and is executable by its owner only, plus the install
// marker holding marker. An empty marker still creates the file.
void write_program(const fs::path& dir, const std::string& version,
                   const std::string& marker = "") {
  fs::create_directories(dir);
  write_file(dir / "orvane-desk", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(dir / "orvane-desk", fs::perms::owner_all);
  write_file(dir / std::string(kInstallMarker), marker);
}

// Random bytes from libsodium barely compress, so a package built from them stays about as large
// as its content.
std::string random_bytes(size_t size) {
  std::string bytes(size, '\0');
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

// Every file under `dir` with its contents, to show that a refused update changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keys are paths relative to dir, so two snapshots of the same folder compare equal.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir)] = read_file(entry.path());
  }
  return files;
}

// What a published release holds.
struct Package {
  // When false, the install marker is removed from the tree after it has been written.
  bool with_marker = true;
  std::string carried_version = "0.2.0";  // the version line in the signed install marker
  // When true, signs with minisign's -l option, which gives a signature that is not prehashed.
  bool legacy_signature = false;
  std::string resources = "new resources";
};

// Member order matters: root exists before the key and install_dir are made in it, and plugin,
// declared last, is destroyed before the runtime and app it was given.
class UpdaterFlow : public ::testing::Test {
 protected:
  TempDir root;
  MinisignKey trusted{root.path(), "trusted"};
  fs::path install_dir = root / "orvane";
  LoopbackServer server;
  testing::FakeApp app;
  Runtime runtime;
  std::unique_ptr<UpdaterPlugin> plugin;

  void SetUp() override {
    // The marker carries the same version as current_version, which is what makes this copy a user
    // install.
    write_program(install_dir, "0.1.0", "version=0.1.0\n");
    write_file(install_dir / "resources.dat", "old resources");
    configure([](UpdaterSettings&) {});
  }

  // (Re)creates the plug-in with the test's settings changed by `change`.
  void configure(const std::function<void(UpdaterSettings&)>& change) {
    // The stall timeout is shortened to two seconds, and the public key is passed as base64 of the
    // .pub text.
    UpdaterSettings settings{.endpoint = server.url("/updates/latest.json"),
                             .public_key = base64(trusted.public_text()),
                             .current_version = "0.1.0",
                             .platform = kPlatform,
                             .install_dir = install_dir,
                             .download_dir = root / "cache" / "updates",
                             .stall_timeout = std::chrono::seconds(2)};
    // change runs last, so a test can override any of these defaults.
    change(settings);
    // Replacing plugin destroys the previous one; the third context member is a function that
    // returns nullptr.
    plugin = std::make_unique<UpdaterPlugin>(PluginContext{app, runtime, [] { return nullptr; }},
                                             std::move(settings));
  }

  // Builds the tarball, signs it with `signer` and serves it with a manifest offering 0.2.0.
  std::string publish(const MinisignKey& signer, const Package& spec = Package()) {
    const fs::path tree = root / "release";
    // The release tree is rebuilt from scratch so that files from an earlier publish cannot slip
    // in.
    fs::remove_all(tree);
    // An empty carried_version writes an empty marker, not no marker.
    write_program(tree, spec.carried_version,
                  spec.carried_version.empty() ? "" : "version=" + spec.carried_version + "\n");
    write_file(tree / "resources.dat", spec.resources);
    if (!spec.with_marker) fs::remove(tree / std::string(kInstallMarker));
    const fs::path package = root / "orvane-desk-0.2.0.tar.gz";
    // Archiving "." from inside the tree puts the files at the top level of the tarball.
    run_tool({"tar", "-czf", package, "-C", tree, "."});
    const std::string signature = signer.sign(package, spec.legacy_signature);
    const std::string bytes = read_file(package);
    // Both the package and the manifest are replaced, so a later publish changes what the server
    // hands out, even while a test is running.
    server.set("/orvane-desk-0.2.0.tar.gz", {200, bytes});
    serve_manifest("0.2.0", signature);
    return bytes;
  }
  std::string publish(const MinisignKey& signer, bool with_marker) {
    return publish(signer, Package{.with_marker = with_marker});
  }

  void serve_manifest(const std::string& version, const std::string& signature) {
    // The signature field holds base64 of the whole .minisig text, in the same way the public key
    // is passed.
    const Json manifest{
        {"version", version},
        {"notes", "Yenilikler"},
        {"pub_date", "2025-01-31T12:00:00Z"},
        {"platforms",
         {{kPlatform,
           {{"url", server.url("/orvane-desk-0.2.0.tar.gz")}, {"signature", base64(signature)}}}}}};
    server.set("/updates/latest.json", {200, manifest.dump()});
  }

  Answer call(const std::string& command, Json args) {
    // The call name joins the plug-in and the command, as in plugin:updater|check; handle must
    // claim every command used here.
    PendingCall pending("plugin:updater|" + command, std::move(args));
    EXPECT_TRUE(plugin->handle(command, pending.call()));
    return pending.answer();
  }

  int64_t check_rid() {
    // Asks with a five-second timeout; a missing rid becomes -1, so the later install fails
    // instead of the test crashing.
    const Answer answer = call("check", {{"timeout", 5000}});
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value.value("rid", int64_t(-1));
  }

  std::vector<Json> progress_events() {
    std::vector<Json> events;
    for (const auto& [name, payload] : app.emitted()) {
      if (name == kProgressEvent) events.push_back(payload);
    }
    return events;
  }

  // Staging folders would sit beside the install, in root, with .orvane.update- in their names;
  // the download folder may be missing but must not hold anything.
  void expect_nothing_left_beside_the_install() {
    for (const auto& entry : fs::directory_iterator(root.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".orvane.update-"), std::string::npos)
          << "staging folder left behind: " << entry.path();
    }
    if (fs::exists(root / "cache" / "updates")) {
      EXPECT_TRUE(fs::is_empty(root / "cache" / "updates")) << "downloaded package left behind";
    }
  }
};

TEST_F(UpdaterFlow, CheckComparesTheManifestWithTheRunningVersion) {
  // This signature could never verify, yet check succeeds with it, so check does not verify
  // signatures.
  const std::string signature = "untrusted comment: x\nRUQ\ntrusted comment: t\nAAAA\n";
  serve_manifest("0.2.0", signature);
  const Answer newer = call("check", {{"timeout", 5000}});
  ASSERT_TRUE(newer.ok) << newer.value;
  // check answers the rid, the running version, and the manifest's version, pub_date and notes
  // under the keys version, date and body.
  EXPECT_EQ(newer.value, (Json{{"rid", newer.value["rid"]},
                               {"currentVersion", "0.1.0"},
                               {"version", "0.2.0"},
                               {"date", "2025-01-31T12:00:00Z"},
                               {"body", "Yenilikler"}}));

  // A manifest version equal to or below 0.1.0, including a prerelease of it, answers null: no
  // update.
  for (const char* same_or_older : {"0.1.0", "0.1.0-rc.1", "0.0.9"}) {
    serve_manifest(same_or_older, signature);
    const Answer answer = call("check", Json::object());
    EXPECT_TRUE(answer.ok && answer.value.is_null()) << same_or_older << ": " << answer.value;
  }
}

TEST_F(UpdaterFlow, CheckFailsWithTheReason) {
  // A valid manifest whose platform table lacks linux-x86_64.
  server.set("/updates/latest.json", {200, R"({"version":"0.2.0","platforms":{"windows-x86_64":{}}})"});
  Answer answer = call("check", Json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Güncelleme bilgisinde linux-x86_64 için paket yok");

  // A non-200 answer fails with a text that names the status code.
  server.set("/updates/latest.json", {503, "busy"});
  answer = call("check", Json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("503"), std::string::npos) << answer.value;

  // A body that is not JSON gives the manifest-unreadable text.
  server.set("/updates/latest.json", {200, "<html>"});
  answer = call("check", Json::object());
  EXPECT_EQ(answer.value, "Güncelleme bilgisi (latest.json) okunamadı");
}

TEST_F(UpdaterFlow, InstallsAVerifiedPackageAndReportsTheDownload) {
  const std::string package = publish(trusted);
  const Answer answer = call("download_and_install", {{"rid", check_rid()}, {"channel", "c-1"}});
  ASSERT_TRUE(answer.ok) << answer.value;

  EXPECT_EQ(read_file(install_dir / "orvane-desk"), "#!/bin/sh\necho 0.2.0\n");
  EXPECT_EQ(read_file(install_dir / "resources.dat"), "new resources");
  EXPECT_TRUE(is_user_install(install_dir));
  expect_nothing_left_beside_the_install();

  // The events are Started with the content length, then one or more Progress chunks, then
  // Finished, all on the channel passed in; the chunk lengths must add up to the package size.
  const std::vector<Json> events = progress_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"channel", "c-1"},
                                  {"event", "Started"},
                                  {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), (Json{{"channel", "c-1"}, {"event", "Finished"}}));
  uint64_t received = 0;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(received, package.size());
}

TEST_F(UpdaterFlow, RefusesAnythingThatDoesNotVerifyAndChangesNothing) {
  MinisignKey stranger(root.path(), "stranger");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string reason;
  };
  // Each case changes what the server offers; then a fresh check and install must fail with the
  // given text while install_dir stays as it was snapshotted.
  const Case cases[] = {
      {"signed with another key", [&] { publish(stranger); }, "anahtarıyla imzalanmış"},
      {"tampered package",
       [&] {
         std::string bytes = publish(trusted);
         // Flips one bit in the middle of the package after signing, so the signature no longer
         // matches the bytes served.
         bytes[bytes.size() / 2] ^= 0x01;
         server.set("/orvane-desk-0.2.0.tar.gz", {200, bytes});
       },
       "Paketin imzası doğrulanamadı"},
      {"signed package without the install marker", [&] { publish(trusted, false); },
       "Güncelleme paketinin en üst düzeyinde"},
      {"package gone", [&] {
         publish(trusted);
         // The manifest still offers the package, but fetching it answers 404.
         server.set("/orvane-desk-0.2.0.tar.gz", {404, "gone"});
       },
       "404"},
  };
  const auto before = snapshot(install_dir);
  for (const Case& c : cases) {
    c.arrange();
    const Answer answer = call("download_and_install", {{"rid", check_rid()}, {"channel", "c"}});
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_NE(answer.value.get<std::string>().find(c.reason), std::string::npos)
        << c.what << ": " << answer.value;
    EXPECT_EQ(snapshot(install_dir), before) << c.what;
    expect_nothing_left_beside_the_install();
  }
}

TEST_F(UpdaterFlow, RefusesBeforeDownloadingWhenThisCopyIsNoUserInstall) {
  publish(trusted);
  // Without the marker this copy is no user install, and the refusal comes before any download
  // starts, so no progress event is emitted.
  fs::remove(install_dir / std::string(kInstallMarker));
  const Answer answer = call("download_and_install", {{"rid", check_rid()}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("kendini güncelleyemez"), std::string::npos);
  EXPECT_TRUE(progress_events().empty());

  // An rid that check never handed out is refused with a text naming it.
  const Answer unknown = call("download_and_install", {{"rid", 999}});
  EXPECT_EQ(unknown.value, "Güncelleme bulunamadı (rid 999)");
}

TEST_F(UpdaterFlow, StoppingTheRuntimeAbandonsADownloadInProgress) {
  const std::string package = publish(trusted);
  // The server announces the whole body, sends half of it, then holds the connection open.
  server.set("/orvane-desk-0.2.0.tar.gz", {200, package, /*stall=*/true});
  PendingCall pending("plugin:updater|download_and_install", {{"rid", check_rid()}});
  ASSERT_TRUE(plugin->handle("download_and_install", pending.call()));
  while (progress_events().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // What quitting the program does: the stop must not wait for the download to end.
  const auto start = std::chrono::steady_clock::now();
  // Stopping the runtime must return within five seconds although the download never ends, and the
  // old program must stay in place.
  runtime.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(read_file(install_dir / "orvane-desk"), "#!/bin/sh\necho 0.1.0\n");
}

// Two installs may not overlap: while the first downloads, a second is refused outright, so the
// server cannot slip other bytes into the file the first one verifies.
TEST_F(UpdaterFlow, ASecondInstallWhileOneRunsIsRefused) {
  const std::string signed_bytes = publish(trusted);
  auto hold = std::make_shared<std::atomic<bool>>(true);
  // Answers on this path send half of the body and then wait until hold turns false.
  server.hold("/orvane-desk-0.2.0.tar.gz", hold);
  const int64_t rid = check_rid();
  PendingCall first("plugin:updater|download_and_install", {{"rid", rid}});
  ASSERT_TRUE(plugin->handle("download_and_install", first.call()));
  while (progress_events().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Meanwhile the server swaps in bytes that no trusted key signed.
  MinisignKey stranger(root.path(), "stranger");
  publish(stranger, Package{.resources = "unsigned resources"});
  // The second request gets a new rid for the stranger's package, but it is refused while the
  // first install is still running.
  const Answer second = call("download_and_install", {{"rid", check_rid()}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "Bir güncelleme zaten indiriliyor veya kuruluyor; bitmesini bekle");

  *hold = false;
  // Releasing the hold lets the first download finish with the signed bytes it began with, so the
  // trusted resources get installed.
  const Answer answer = first.answer();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(read_file(install_dir / "resources.dat"), "new resources");
  expect_nothing_left_beside_the_install();

  // Once it is over, the next install runs (and refuses the stranger's package).
  const Answer after = call("download_and_install", {{"rid", check_rid()}});
  // With the first install over, the stranger's package is refused on its key and the installed
  // resources stay.
  EXPECT_FALSE(after.ok);
  EXPECT_NE(after.value.get<std::string>().find("anahtarıyla imzalanmış"), std::string::npos)
      << after.value;
  EXPECT_EQ(read_file(install_dir / "resources.dat"), "new resources");
}

// Each case starts from the default settings and then sets a limit that its download breaks.
TEST_F(UpdaterFlow, APackageTooLargeStalledTrickledOrLegacySignedWhenLargeIsRefused) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string reason;
  };
  const Case cases[] = {
      {"larger than the cap",
       [&] {
         const size_t size = publish(trusted).size();
         // A cap one byte below the package size.
         configure([&](UpdaterSettings& s) { s.max_package_bytes = size - 1; });
       },
       "izin verilen boyuttan"},
      {"stalls halfway",
       [&] {
         const std::string bytes = publish(trusted);
         server.set("/orvane-desk-0.2.0.tar.gz", {200, bytes, /*stall=*/true});
         // A one-second stall timeout against a server that stops halfway.
         configure([](UpdaterSettings& s) { s.stall_timeout = std::chrono::seconds(1); });
       },
       "İndirilemedi"},
      {"trickles a byte at a time, never stalling but never done",
       [&] {
         const std::string bytes = publish(trusted);
         server.set("/orvane-desk-0.2.0.tar.gz",
                    {.status = 200, .body = bytes, .stall = false, .trickle = true});
         configure([](UpdaterSettings& s) {
           // A one-second deadline floor and a minimum rate of 2^30 bytes a second leave the
           // trickle, which sends a byte every 100 ms after the first half, far too slow to finish
           // in time.
           s.deadline_floor = std::chrono::seconds(1);
           s.min_rate = uint64_t(1) << 30;
         });
       },
       "saniyede bitmedi"},
      {"legacy signature over a large package",
       [&] {
         // Random resources just over kMaxLegacySignedBytes keep even the compressed package above
         // the limit for legacy signatures.
         publish(trusted, Package{.legacy_signature = true,
                                  .resources = random_bytes(kMaxLegacySignedBytes + 4096)});
       },
       "Eski biçimli (Ed) imza"},
  };
  const auto before = snapshot(install_dir);
  for (const Case& c : cases) {
    configure([](UpdaterSettings&) {});
    c.arrange();
    const Answer answer = call("download_and_install", {{"rid", check_rid()}});
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_NE(answer.value.get<std::string>().find(c.reason), std::string::npos)
        << c.what << ": " << answer.value;
    EXPECT_EQ(snapshot(install_dir), before) << c.what;
    expect_nothing_left_beside_the_install();
  }
  // A small package signed in the legacy form still installs.
  configure([](UpdaterSettings&) {});
  // The default package is small enough to install with a legacy signature.
  publish(trusted, Package{.legacy_signature = true});
  const Answer small = call("download_and_install", {{"rid", check_rid()}});
  EXPECT_TRUE(small.ok) << small.value;
}

// The version that counts is the one signed inside the package, not the manifest's.
TEST_F(UpdaterFlow, ASignedPackageOfAnotherVersionIsNotInstalled) {
  // Each carried version is below the offered one, equal to the running one, or missing; in every
  // case it differs from the 0.2.0 the manifest offers.
  const struct {
    const char* carried;
    std::string reason;
  } cases[] = {
      {"0.0.9", "Güncelleme paketinin sürümü (0.0.9) sunulan sürümle (0.2.0) aynı değil"},
      {"0.1.0", "Güncelleme paketinin sürümü (0.1.0) sunulan sürümle (0.2.0) aynı değil"},
      {"", "Güncelleme paketi sürümünü taşımıyor"},
  };
  const auto before = snapshot(install_dir);
  for (const auto& c : cases) {
    // Signs a package whose marker carries c.carried while the manifest still offers 0.2.0.
    publish(trusted, Package{.carried_version = c.carried});
    const Answer answer = call("download_and_install", {{"rid", check_rid()}});
    EXPECT_FALSE(answer.ok) << c.carried;
    EXPECT_NE(answer.value.get<std::string>().find(c.reason), std::string::npos)
        << c.carried << ": " << answer.value;
    EXPECT_EQ(snapshot(install_dir), before) << c.carried;
    expect_nothing_left_beside_the_install();
  }
}

}  // namespace
}  // namespace orvane::updater
