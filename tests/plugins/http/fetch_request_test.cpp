// The page-facing state of one fetch, driven directly: the bounded body buffer and the order in
// which the page's calls are answered.
#include "platform/plugins/http/fetch_request.h"

#include <gtest/gtest.h>

#include "support/call_recorder.h"

namespace orvane::http {
namespace {

using orvane::testing::PendingCall;
using Offer = FetchRequest::Offer;

ResponseHead head(long status) {
  ResponseHead head;
  head.status = status;
  return head;
}

struct Fixture {
  BodyFlowStats stats;
  int closed = 0;
  FetchRequest request{7, 10, stats, [this] { ++closed; }};

  Answer read() {
    PendingCall call("plugin:http|fetch_read_body");
    request.read_body(call.call().responder);
    return call.answer();
  }
};

TEST(FetchRequest, BodyBufferRefusesWritesPastItsLimitUntilThePageReads) {
  Fixture f;
  f.request.set_head(head(200));
  EXPECT_EQ(f.request.offer_body("123456"), Offer::taken);
  EXPECT_EQ(f.request.offer_body("abcdef"), Offer::full);
  EXPECT_EQ(f.request.offer_body("abcdef"), Offer::full);  // offered again while still full
  EXPECT_EQ(f.stats.pauses, 1u);

  PendingCall read("plugin:http|fetch_read_body");
  EXPECT_TRUE(f.request.read_body(read.call().responder));  // the transfer may continue
  EXPECT_EQ(read.answer().bytes, "123456");

  EXPECT_EQ(f.request.offer_body("abcdef"), Offer::taken);
  EXPECT_EQ(f.request.offer_body("ghij"), Offer::taken);  // exactly at the limit
  EXPECT_EQ(f.stats.high_water, 10u);
  EXPECT_EQ(f.read().bytes, "abcdefghij");
  // An empty buffer takes a write of any size, so one large write never stalls the transfer.
  EXPECT_EQ(f.request.offer_body(std::string(25, 'x')), Offer::taken);
  EXPECT_EQ(f.stats.high_water, 25u);
}

TEST(FetchRequest, AnswersWaitingCallsAsDataArrivesAndClosesOnceAtTheEnd) {
  Fixture f;
  PendingCall send("plugin:http|fetch_send");
  f.request.send(send.call().responder);
  PendingCall early_read("plugin:http|fetch_read_body");
  f.request.read_body(early_read.call().responder);
  EXPECT_FALSE(send.answered_yet());

  f.request.set_head(head(201));
  const Answer answered = send.answer();
  EXPECT_EQ(answered.value["status"], 201);
  EXPECT_EQ(answered.value["statusText"], "");
  EXPECT_EQ(answered.value["rid"], 7);
  EXPECT_FALSE(early_read.answered_yet());

  f.request.offer_body("first");
  EXPECT_EQ(early_read.answer().bytes, "first");
  f.request.offer_body("second");
  f.request.end_body();
  EXPECT_EQ(f.read().bytes, "second");  // buffered data comes before the end
  EXPECT_EQ(f.closed, 0);
  const Answer end = f.read();
  EXPECT_TRUE(end.ok);
  EXPECT_FALSE(end.bytes);
  EXPECT_TRUE(end.value.is_null());
  EXPECT_EQ(f.closed, 1);
}

TEST(FetchRequest, FailureAndCancellationReachTheWaitingCall) {
  {
    Fixture f;
    f.request.fail("request to https://x.test/ failed: Connection refused");
    PendingCall send("plugin:http|fetch_send");
    f.request.send(send.call().responder);
    EXPECT_EQ(send.answer().value, "request to https://x.test/ failed: Connection refused");
    EXPECT_EQ(f.closed, 1);
  }
  {
    Fixture f;
    f.request.set_head(head(200));
    f.request.offer_body("partial");
    f.request.fail("reading the response body from https://x.test/ failed: cut");
    EXPECT_EQ(f.read().bytes, "partial");
    const Answer failure = f.read();
    EXPECT_FALSE(failure.ok);
    EXPECT_EQ(failure.value, "reading the response body from https://x.test/ failed: cut");
  }
  {
    Fixture f;
    PendingCall send("plugin:http|fetch_send");
    f.request.send(send.call().responder);
    f.request.cancel();
    EXPECT_EQ(send.answer().value, "request 7 was cancelled");
    EXPECT_EQ(f.request.offer_body("late"), Offer::closed);
    f.request.cancel();
    EXPECT_EQ(f.closed, 1);
  }
}

// Every call is answered: a second send while one waits is refused at once, and the first still
// gets the head.
TEST(FetchRequest, ASecondSendWhileOneWaitsIsRefused) {
  Fixture f;
  PendingCall first("plugin:http|fetch_send");
  f.request.send(first.call().responder);
  PendingCall second("plugin:http|fetch_send");
  f.request.send(second.call().responder);
  const Answer refused = second.answer();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "a send of request 7 is already waiting");

  f.request.set_head(head(204));
  const Answer answered = first.answer();
  ASSERT_TRUE(answered.ok) << answered.value;
  EXPECT_EQ(answered.value["status"], 204);
}

}  // namespace
}  // namespace orvane::http
