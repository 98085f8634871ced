#include <gtest/gtest.h>

#include "sysdeps/gstreamer_probe.h"
#include "sysdeps/sysdeps.h"

namespace orvane::sysdeps {
namespace {

// These run against this machine's GStreamer registry, which the project's setup script fills
// with every plug-in package the check asks for.
TEST(GStreamerProbe, TellsPresentFromAbsentElements) {
  EXPECT_TRUE(gstreamer_has_element("playbin"));
  EXPECT_FALSE(gstreamer_has_element("orvane-no-such-element"));
}

TEST(GStreamerProbe, NothingMissingOnThisMachine) {
  SysDeps deps = check(gstreamer_has_element, {"debian", {}}, false);
  EXPECT_TRUE(deps.ok) << to_json(deps).dump();
  EXPECT_TRUE(check_system().ok);
}

}  // namespace
}  // namespace orvane::sysdeps
