// The relay as the dispatcher serves it: the four rows, and the build's service origin as the
// only target.
#include <gtest/gtest.h>

#include "lib/command_table.h"
#include "lib/managed_states.h"
#include "loopback_server.h"
#include "relay_harness.h"
#include "upload/upload_commands.h"

namespace orvane {
namespace {

using testing::LoopbackServer;
using testing::PendingCall;

TEST(UploadCommandsTest, ServedByTheDispatcherAndBoundToTheServiceOrigin) {
  testing::TempDir dir;
  testing::CacheApp app(dir.path() / "cache");
  ManagedStates states;
  Runtime runtime(2, 2);
  Dispatcher dispatcher(command_table(), CommandContext{app, states, runtime});
  auto answer = [&](PendingCall&& call) {
    EXPECT_TRUE(dispatcher.dispatch(call.call())) << call.call().name;
    return call.answer();
  };

  EXPECT_EQ(answer(PendingCall("upload_open", Json{{"id", "c-1"}})).value, nullptr);
  PendingCall chunk("upload_chunk");
  chunk.call().body = testing::bytes_of("data");
  chunk.call().headers["x-upload-id"] = "c-1";
  EXPECT_EQ(answer(std::move(chunk)).value, 4);
  EXPECT_EQ(answer(PendingCall("upload_open", Json::object())).value,
            "command upload_open missing required key id");

  // The page names the URL, but a loopback server is not the service this build talks to.
  LoopbackServer server;
  ASSERT_NE(TargetUrl::parse(std::string(upload_service_address())).origin(),
            TargetUrl::parse(server.origin()).origin());
  const Answer sent = answer(PendingCall(
      "upload_send",
      Json{{"args", {{"id", "c-1"}, {"url", server.origin() + "/api/x"}, {"fileName", "a"}}}}));
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.value, "Yükleme adresine izin verilmiyor: " + server.origin());
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cache" / "uploads" / "c-1"));

  EXPECT_EQ(answer(PendingCall("upload_cancel", Json{{"id", "c-1"}})).value, nullptr);
  EXPECT_EQ(states.upload.pending.size() + states.upload.tasks.size(), 0u);
}

}  // namespace
}  // namespace orvane
