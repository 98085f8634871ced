/*
 * Tests that a Responder calls its answer callback at most once, even when copies of it race on
 * eight threads to resolve or reject. Also checks that reject sends the text as a JSON string with
 * ok false, and that withhold suppresses the answer yet still counts as answered. A last test
 * checks that SessionMap::insert returns the session it replaced.
 */
#include "core/responder.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/session_map.h"

namespace orvane {
namespace {

TEST(Responder, AnswersExactlyOnceWhateverAnswersRace) {
  std::atomic<int> answers{0};
  Responder responder([&](Answer) { ++answers; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread takes a copy of the responder, and all copies share a single answer.
    threads.emplace_back([responder, i] {
      if (i % 2) responder.resolve(i);
      else responder.reject("failed");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers.load(), 1);
}

TEST(Responder, RejectCarriesTheTextAsAJsonString) {
  Answer seen;
  Responder responder([&](Answer a) { seen = std::move(a); });
  responder.reject("Oturum bulunamadı");
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.value, Json("Oturum bulunamadı"));
}

TEST(Responder, WithheldCallIsNeverAnswered) {
  int answers = 0;
  Responder responder([&](Answer) { ++answers; });
  responder.withhold();
  responder.resolve(nullptr);
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(responder.answered());
}

TEST(SessionMap, InsertHandsBackTheReplacedSession) {
  SessionMap<int> map;
  EXPECT_EQ(map.insert("a", std::make_shared<int>(1)), nullptr);
  auto old = map.insert("a", std::make_shared<int>(2));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(*old, 1);
  EXPECT_EQ(*map.find("a"), 2);
  EXPECT_EQ(*map.remove("a"), 2);
  EXPECT_EQ(map.remove("a"), nullptr);
  EXPECT_EQ(map.size(), 0u);
}

}  // namespace
}  // namespace orvane
