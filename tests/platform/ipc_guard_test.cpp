/*
 * Tests refuse_ipc_request, which returns a reason when it refuses a request, so an empty optional
 * means the request is admitted. A request is admitted only as a POST from a page at the app's
 * origin carrying the exact run key. The file also tests decoding a command name from an /ipc/
 * path and the length and freshness of run keys.
 */
#include "platform/ipc_guard.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

constexpr std::string_view kOrigin = "orvane://localhost";
constexpr std::string_view kKey = "k3y";

TEST(IpcGuard, AdmitsOnlyTheAppsTopLevelPage) {
  struct Case {
    const char* name;
    IpcRequestFacts facts;
    bool admitted;
  };
  // Any one bad fact refuses the request. An Origin header, when present, must equal the app
  // origin. The page URL must lie at that origin, so localhost.evil fails. The key must match
  // whole, not by prefix.
  const Case cases[] = {
      {"same-origin call, no Origin header", {"POST", "orvane://localhost/home", {}, kKey}, true},
      {"Origin header of the app", {"POST", "orvane://localhost/", kOrigin, kKey}, true},
      {"sandboxed frame", {"POST", "orvane://localhost/", "null", kKey}, false},
      {"other origin", {"POST", "orvane://localhost/", "https://evil.example", kKey}, false},
      {"no key (a frame)", {"POST", "orvane://localhost/", {}, {}}, false},
      {"wrong key", {"POST", "orvane://localhost/", {}, "guess"}, false},
      {"key prefix", {"POST", "orvane://localhost/", {}, "k3"}, false},
      {"page navigated away", {"POST", "https://evil.example/", {}, kKey}, false},
      {"look-alike host", {"POST", "orvane://localhost.evil/", {}, kKey}, false},
      {"GET", {"GET", "orvane://localhost/", {}, kKey}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!refuse_ipc_request(c.facts, kOrigin, kKey).has_value(), c.admitted) << c.name;
  }
}

TEST(IpcGuard, EmptyRunKeyAdmitsNothing) {
  // When the expected key is empty, a request with an empty key is still refused.
  EXPECT_TRUE(refuse_ipc_request({"POST", "orvane://localhost/", {}, ""}, kOrigin, ""));
}

TEST(IpcGuard, CommandNameIsDecodedAsSent) {
  EXPECT_EQ(ipc_command_from_path("/ipc/app_platform"), "app_platform");
  EXPECT_EQ(ipc_command_from_path("/ipc/plugin%3Ahttp%7Cfetch"), "plugin:http|fetch");
  // Percent-decoding keeps a trailing space as sent rather than trimming it.
  EXPECT_EQ(ipc_command_from_path("/ipc/app_show%20"), "app_show ");
  EXPECT_EQ(ipc_command_from_path("/assets/x.js"), std::nullopt);
}

TEST(IpcGuard, RunKeysAreFreshAndLong) {
  const std::string a = make_run_key(), b = make_run_key();
  // Each key is 64 characters long, and two calls in a row give different keys.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvane
