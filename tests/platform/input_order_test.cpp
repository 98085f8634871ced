#include "platform/input_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

// The web view as the page would receive it: what passes at once and what is delivered later,
// in the order it arrives. Key presses are "k…", button presses "P…", anything else "r…".
struct View {
  std::vector<std::string> received;
  InputOrder<std::string> order{[this](std::string&& event) { received.push_back(event); }};

  void user(std::initializer_list<const char*> events) {
    for (const std::string event : events) {
      const InputKind kind = event[0] == 'k'   ? InputKind::key_press
                             : event[0] == 'P' ? InputKind::button_press
                                               : InputKind::other;
      if (order.offer(kind, [&] { return event; })) received.push_back(event);
    }
  }
  void page_saw(std::uint64_t keys, std::uint64_t presses, FrameReach frames = {}) {
    order.page_saw(PageSeen{.keys = keys, .presses = presses}, frames);
  }
};

using Events = std::vector<std::string>;

TEST(InputOrderTest, AClickWaitsUntilThePageHasSeenEveryKeyTypedBeforeIt) {
  View view;
  view.user({"k1", "k2", "k3", "P", "r"});
  EXPECT_EQ(view.received, (Events{"k1", "k2", "k3"}));
  EXPECT_TRUE(view.order.waiting());

  view.page_saw(2, 0);
  EXPECT_EQ(view.received, (Events{"k1", "k2", "k3"}));

  view.page_saw(3, 0);
  EXPECT_EQ(view.received, (Events{"k1", "k2", "k3", "P", "r"}));
  EXPECT_FALSE(view.order.waiting());
}

TEST(InputOrderTest, AHostAClickAndAPortTypedFastEachReachTheirField) {
  // Type a host, click the port field, type the port, click "send": keys wait for the click
  // before them as clicks wait for the keys before them.
  View view;
  view.user({"k1", "k2", "P1", "r1", "k3", "k4", "P2", "r2"});
  EXPECT_EQ(view.received, (Events{"k1", "k2"}));

  view.page_saw(2, 0);
  EXPECT_EQ(view.received, (Events{"k1", "k2", "P1", "r1"}));

  view.page_saw(2, 1);
  EXPECT_EQ(view.received, (Events{"k1", "k2", "P1", "r1", "k3", "k4"}));

  view.page_saw(4, 1);
  EXPECT_EQ(view.received, (Events{"k1", "k2", "P1", "r1", "k3", "k4", "P2", "r2"}));

  // A key right after a click the page has not seen yet waits for it, even with nothing held.
  view.user({"k5"});
  EXPECT_TRUE(view.order.waiting());
  view.page_saw(4, 2);
  EXPECT_EQ(view.received.back(), "k5");
}

TEST(InputOrderTest, EachEventThatStartsWaitingIsNamedAnewForItsBound) {
  View view;
  view.user({"k1", "P1", "k2"});
  const auto first = view.order.waiting_event();
  EXPECT_NE(first, 0u);
  view.page_saw(1, 0);
  EXPECT_NE(view.order.waiting_event(), first);
  view.page_saw(1, 1);
  EXPECT_EQ(view.order.waiting_event(), 0u);
}

TEST(InputOrderTest, AtTheBoundUnseenEventsAreWrittenOffUntilThePageShowsThemAfterAll) {
  View view;
  view.user({"k1", "k2", "P1"});
  view.page_saw(1, 0);
  view.order.give_up();
  EXPECT_EQ(view.received.back(), "P1");
  EXPECT_FALSE(view.order.waiting());

  // k2 was taken as lost: a click after it does not wait for it.
  view.page_saw(1, 1);
  view.user({"P2"});
  EXPECT_EQ(view.received.back(), "P2");

  // It arrives late after all; the count follows the page, so k3 is still waited for.
  view.page_saw(2, 2);
  view.user({"k3", "P3"});
  EXPECT_TRUE(view.order.waiting());
  view.page_saw(3, 2);
  EXPECT_EQ(view.received.back(), "P3");
}

TEST(InputOrderTest, EventsTheViewKeptOrMadeItselfMoveTheCountsTheWayThePageSeesThem) {
  View view;
  view.user({"k1", "k2"});
  view.order.key_not_sent();                       // k2 went to the window, not to the page
  view.order.sent_aside(InputKind::key_press);     // a key from automation
  view.order.sent_aside(InputKind::button_press);  // a click from automation
  view.page_saw(2, 1);
  view.user({"P", "k3"});
  EXPECT_EQ(view.received, (Events{"k1", "k2", "P"}));
  view.page_saw(2, 2);
  EXPECT_EQ(view.received.back(), "k3");
}

TEST(InputOrderTest, EventsThatWentIntoAFrameAreWrittenOffAtTheSecondAnswerSayingSo) {
  const FrameReach press_in_frame{.last_press_in_frame = true};
  const FrameReach focus_in_frame{.focus_in_frame = true};

  // A click into a mail body, then a key: the page never counts the click.
  View view;
  view.user({"P1", "k1"});
  view.page_saw(0, 0, press_in_frame);  // the view may still hold the click behind a move
  EXPECT_TRUE(view.order.waiting());
  view.page_saw(0, 0, press_in_frame);
  EXPECT_EQ(view.received, (Events{"P1", "k1"}));

  // Keys typed into the frame, then a click back in the page.
  view.user({"k2", "P2"});
  view.page_saw(0, 0, focus_in_frame);
  view.page_saw(0, 0, focus_in_frame);
  EXPECT_EQ(view.received.back(), "P2");

  // Answers in a row only: one in between that says otherwise starts them again.
  view.user({"P3", "k3"});
  view.page_saw(0, 1, press_in_frame);
  view.page_saw(0, 1);
  view.page_saw(0, 1, press_in_frame);
  EXPECT_TRUE(view.order.waiting());
  view.page_saw(0, 1, press_in_frame);
  EXPECT_EQ(view.received.back(), "k3");

  // Where everything is seen there is nothing to write off: a later click still waits for the
  // page to see the key before it.
  view.page_saw(1, 1, press_in_frame);
  view.page_saw(1, 1, press_in_frame);
  view.user({"k4", "P4"});
  EXPECT_TRUE(view.order.waiting());
  view.page_saw(2, 1);
  EXPECT_EQ(view.received.back(), "P4");
}

TEST(InputOrderTest, APressThePageCountedAfterOnesIntoFramesWritesThoseOff) {
  // A click in a mail body, a click in the reply box, a key: the page counts the second click only.
  View view;
  view.user({"P1", "P2", "k1"});
  // The reply box's click still on its way (the last press the page saw lies elsewhere).
  view.page_saw(0, 0, {.earlier_presses_in_frames = 1});
  EXPECT_TRUE(view.order.waiting());
  view.page_saw(0, 1, {.last_press_seen = true, .earlier_presses_in_frames = 1});
  EXPECT_EQ(view.received, (Events{"P1", "P2", "k1"}));

  // A double click in the page, the first press counted, the second at the same point still on
  // its way: nothing lies over a frame, so nothing is written off.
  view.page_saw(1, 1);
  view.user({"P3", "P4", "k2"});
  view.page_saw(1, 2, {.last_press_seen = true});
  EXPECT_TRUE(view.order.waiting());
  view.page_saw(1, 3, {.last_press_seen = true});
  EXPECT_EQ(view.received.back(), "k2");

  // A click in a frame, then a double click in the page whose first press alone is counted: the
  // frame's press does not account for the second, which the key still waits for.
  view.page_saw(2, 3);
  view.user({"P5", "P6", "P7", "k3"});
  view.page_saw(2, 4, {.last_press_seen = true, .earlier_presses_in_frames = 1});
  EXPECT_TRUE(view.order.waiting());
  view.page_saw(2, 5, {.last_press_seen = true, .earlier_presses_in_frames = 1});
  EXPECT_EQ(view.received.back(), "k3");
}

TEST(InputOrderTest, ANewDocumentGetsWhatWasHeldInOrderAndCountsFromZero) {
  View view;
  view.user({"k1", "k2", "P1", "k3"});
  view.order.restart();
  EXPECT_EQ(view.received, (Events{"k1", "k2", "P1", "k3"}));
  EXPECT_FALSE(view.order.waiting());

  view.user({"k4", "P2"});
  EXPECT_TRUE(view.order.waiting());
  view.page_saw(1, 0);
  EXPECT_EQ(view.received.back(), "P2");
}

}  // namespace
}  // namespace orvane
