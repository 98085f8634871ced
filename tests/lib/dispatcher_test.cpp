/*
 * Exercises the Dispatcher against a small table of test commands. Synchronous bodies run on the
 * calling thread, while asynchronous and text-writing bodies run as tasks on the Runtime. Each
 * PendingCall records the single answer it is given. The globals capture which thread ran a body,
 * so the tests can compare it with the test thread.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/args.h"
#include "lib/managed_states.h"
#include "support/call_recorder.h"
#include "support/fake_app.h"

namespace orvane {
namespace {

using testing::FakeApp;
using testing::PendingCall;

// Written and read only on the test thread, because sync bodies run on the calling thread, so a
// plain value is enough.
std::thread::id g_sync_thread;
// Atomic: concurrent calls run the command on several workers at once.
std::atomic<std::thread::id> g_async_thread;

Json record_sync(const Call&, CommandContext&) {
  g_sync_thread = std::this_thread::get_id();
  return "sync";
}

Task<Json> record_async(Call call, CommandContext&) {
  g_async_thread = std::this_thread::get_id();
  // Args reports a missing key by throwing, and the task turns that into a failed answer naming
  // the command and the key.
  Args args(call.name, call.args);
  co_return args.required<std::string>("sessionId");
}

Json fail_with_text(const Call&, CommandContext&) {
  throw CommandError("Veritabanı oturumu bulunamadı");
}

Task<Json> fail_async(Call, CommandContext&) {
  // The co_return makes this a coroutine, so the throw lands in the task's promise rather than
  // escaping the call that creates the task.
  throw CommandError("Kanal açılamadı: timeout");
  co_return nullptr;
}

// Writes its answer as JSON text itself, as a command with a large answer does.
Task<JsonText> write_text(Call, CommandContext&) {
  std::string text;
  JsonWriter writer(text);
  // raw appends text as it is, while string writes an escaped JSON string; the test compares the
  // result with to_wire of the same value, so the quote and newline must be escaped exactly as
  // to_wire escapes them.
  writer.raw("{\"rows\":[");
  writer.string("çay \"1\"\n");
  writer.raw("]}");
  co_return JsonText{std::move(text)};
}

// Answers on its own and then returns a value as well: the page must still see one answer.
Json answers_twice(const Call& call, CommandContext&) {
  call.responder.resolve("first");
  return "second";
}

// Each entry pairs a name with a body kind, and the dispatcher chooses how to run it from which
// alternative the body holds.
constexpr Command kTable[] = {
    {"sync_cmd", SyncBody{record_sync}},
    {"async_cmd", AsyncBody{record_async}},
    {"sync_fail", SyncBody{fail_with_text}},
    {"async_fail", AsyncBody{fail_async}},
    {"twice", SyncBody{answers_twice}},
    {"text_cmd", AsyncTextBody{write_text}},
};

class DispatcherTest : public ::testing::Test {
 protected:
  FakeApp app;
  ManagedStates states;
  Runtime runtime{2, 1};
  Dispatcher dispatcher{kTable, CommandContext{app, states, runtime}};
};

TEST_F(DispatcherTest, SyncCommandAnswersOnTheCallingThreadBeforeReturning) {
  PendingCall call("sync_cmd");
  ASSERT_TRUE(dispatcher.dispatch(call.call()));
  EXPECT_TRUE(call.answered_yet());
  EXPECT_EQ(g_sync_thread, std::this_thread::get_id());
  EXPECT_EQ(call.answer().value, "sync");
}

TEST_F(DispatcherTest, AsyncCommandRunsOnTheRuntimeAndDecodesItsOwnArguments) {
  PendingCall ok("async_cmd", {{"sessionId", "s-1"}});
  ASSERT_TRUE(dispatcher.dispatch(ok.call()));
  const Answer answer = ok.answer();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "s-1");
  EXPECT_NE(g_async_thread.load(), std::this_thread::get_id());

  PendingCall missing("async_cmd", Json::object());
  ASSERT_TRUE(dispatcher.dispatch(missing.call()));  // handled: the task reports the failure
  const Answer failure = missing.answer();
  EXPECT_FALSE(failure.ok);
  EXPECT_EQ(failure.value, "command async_cmd missing required key sessionId");
}

TEST_F(DispatcherTest, AnAnswerWrittenAsJsonTextGoesOutUnchanged) {
  PendingCall call("text_cmd");
  ASSERT_TRUE(dispatcher.dispatch(call.call()));
  const Answer answer = call.answer();
  EXPECT_TRUE(answer.ok);
  ASSERT_TRUE(answer.json_text);
  EXPECT_EQ(*answer.json_text, to_wire(Json{{"rows", {"çay \"1\"\n"}}}));
}

TEST_F(DispatcherTest, NamesMatchExactlyOrAreDeclinedUnanswered) {
  // Leading or trailing spaces, case, prefixes, extensions and the empty name all miss: lookup is
  // exact, and a miss leaves the call unanswered for the caller to report.
  for (const char* name : {"sync_cmd ", "Sync_cmd", "sync_cm", "sync_cmdx", " sync_cmd", ""}) {
    PendingCall call(name);
    EXPECT_FALSE(dispatcher.dispatch(call.call())) << '"' << name << '"';
    EXPECT_FALSE(call.answered_yet()) << '"' << name << '"';
  }
  // The name is inserted verbatim, trailing space included, hence the double space.
  EXPECT_EQ(command_not_found_text("sync_cmd "), "Command sync_cmd  not found");
}

TEST_F(DispatcherTest, BodyFailuresReachThePageUnchanged) {
  PendingCall sync("sync_fail"), async("async_fail");
  dispatcher.dispatch(sync.call());
  dispatcher.dispatch(async.call());
  EXPECT_EQ(sync.answer().value, "Veritabanı oturumu bulunamadı");
  const Answer answer = async.answer();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Kanal açılamadı: timeout");
}

TEST_F(DispatcherTest, EachCallIsAnsweredOnce) {
  PendingCall call("twice");
  dispatcher.dispatch(call.call());
  EXPECT_EQ(call.answer().value, "first");
  // A count of one shows that the returned value was dropped after resolve instead of being sent
  // as well.
  EXPECT_EQ(call.answer_count(), 1);
}

TEST_F(DispatcherTest, ConcurrentAsyncCallsEachGetTheirOwnAnswer) {
  std::vector<std::unique_ptr<PendingCall>> calls;
  // Fifty overlapping calls with distinct ids would catch any answer routed to the wrong call.
  for (int i = 0; i < 50; ++i) {
    calls.push_back(std::make_unique<PendingCall>(
        "async_cmd", Json{{"sessionId", "s" + std::to_string(i)}}));
    dispatcher.dispatch(calls.back()->call());
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(calls[i]->answer().value, "s" + std::to_string(i));
}

}  // namespace
}  // namespace orvane
