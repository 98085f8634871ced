/*
 * Tests that check() turns a probe of installed GStreamer elements and a parsed OS release into a
 * SysDeps answer. The answer holds the packages that supply the missing elements, the distro name,
 * an install command for the distro family and whether installing can run here. Each probe is
 * built from the set of elements it reports absent, so a case spells out exactly what is missing.
 * A last test pins the JSON text of an answer, key order included.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sysdeps/sysdeps.h"

namespace orvane::sysdeps {
namespace {

// A registry that has every element except the named ones.
Probe all_but(std::set<std::string, std::less<>> absent) {
  // The set uses std::less<>, a transparent comparator, so contains() can look up a string_view
  // directly without building a std::string for every probe call.
  return [absent = std::move(absent)](std::string_view element) { return !absent.contains(element); };
}

// A probe that reports every element absent, so check() lists every package the distro family's
// table names.
const Probe kNothingInstalled = [](std::string_view) { return false; };

// The expected JSON is compared as exact text, so key order, spacing and null against false all
// count.
struct NothingMissingCase {
  const char* name;
  OsRelease os;
  const char* json;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const NothingMissingCase& c, std::ostream* out) { *out << c.name; }

class NothingMissingTest : public testing::TestWithParam<NothingMissingCase> {};

// Nothing is missing and pkexec is available, yet every expected answer has can_install false:
// with nothing to install there is nothing to allow.
TEST_P(NothingMissingTest, AnswersOkWithoutInstallHints) {
  SysDeps deps = check(all_but({}), GetParam().os, /*pkexec_available=*/true);
  EXPECT_EQ(to_json(deps).dump(), GetParam().json);
}

// The distro name is ID when set, else the first ID_LIKE entry ("ubuntu" before "debian"), else
// "linux" for an empty OsRelease.
INSTANTIATE_TEST_SUITE_P(
    Distros, NothingMissingTest,
    testing::Values(
        NothingMissingCase{"Id", {"debian", {"ubuntu"}},
                           R"({"ok":true,"missing":[],"distro":"debian","install_cmd":null,"can_install":false})"},
        NothingMissingCase{"FirstIdLikeWithoutId", {"", {"ubuntu", "debian"}},
                           R"({"ok":true,"missing":[],"distro":"ubuntu","install_cmd":null,"can_install":false})"},
        NothingMissingCase{"LinuxWithoutEither", {},
                           R"({"ok":true,"missing":[],"distro":"linux","install_cmd":null,"can_install":false})"}),
    [](const testing::TestParamInfo<NothingMissingCase>& info) { return info.param.name; });

// The expected fields are, in order: ok, missing packages, distro, install command (nullopt when
// the family has none) and can_install.
struct MissingCase {
  const char* name;
  Probe probe;
  OsRelease os;
  bool pkexec_available;
  SysDeps expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class MissingTest : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingTest, ListsPackagesWithFamilyCommand) {
  // The whole SysDeps is compared at once, so the order of the missing list and the exact command
  // text both count.
  EXPECT_EQ(check(GetParam().probe, GetParam().os, GetParam().pkexec_available), GetParam().expected);
}

// Two missing elements from one package give that package once, and packages follow the table's
// order rather than the probe's. Families are found through ID or ID_LIKE: apt for Debian
// relatives, dnf for Fedora relatives, pacman for Arch relatives. In these cases can_install is
// true only for the apt family with pkexec available. Fedora's list has no GL package, and a
// missing GL element there yields plugins-base. An unknown family still lists Debian-style names
// but has no command.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingTest,
    testing::Values(
        MissingCase{"TwoElementsOfOnePackageListedOnce", all_but({"avdec_h264", "avdec_aac"}),
                    {"debian", {}}, true,
                    {false, {"gstreamer1.0-libav"}, "debian", "sudo apt install gstreamer1.0-libav", true}},
        MissingCase{"PackagesInTableOrderNotProbeOrder", all_but({"glupload", "vp9dec", "playbin"}),
                    {"linuxmint", {"ubuntu", "debian"}}, true,
                    {false,
                     {"gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "gstreamer1.0-gl"},
                     "linuxmint",
                     "sudo apt install gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-gl",
                     true}},
        MissingCase{"UbuntuIdWithoutPkexecCannotInstall", all_but({"pulsesink"}), {"ubuntu", {"debian"}},
                    false,
                    {false, {"gstreamer1.0-plugins-good"}, "ubuntu",
                     "sudo apt install gstreamer1.0-plugins-good", false}},
        MissingCase{"FedoraNamesWithGlInBase", kNothingInstalled, {"fedora", {}}, true,
                    {false,
                     {"gstreamer1-plugins-base", "gstreamer1-plugins-good", "gstreamer1-plugin-libav"},
                     "fedora",
                     "sudo dnf install gstreamer1-plugins-base gstreamer1-plugins-good gstreamer1-plugin-libav",
                     false}},
        MissingCase{"FedoraRelativeViaIdLike", all_but({"glcolorconvert"}), {"rocky", {"rhel", "centos", "fedora"}},
                    true,
                    {false, {"gstreamer1-plugins-base"}, "rocky", "sudo dnf install gstreamer1-plugins-base", false}},
        MissingCase{"ArchRelativeViaIdLike", kNothingInstalled, {"manjaro", {"arch"}}, true,
                    {false, {"gst-plugins-base", "gst-plugins-good", "gst-libav"}, "manjaro",
                     "sudo pacman -S gst-plugins-base gst-plugins-good gst-libav", false}},
        MissingCase{"UnknownFamilyHasNoCommand", kNothingInstalled, {"opensuse-tumbleweed", {"opensuse", "suse"}},
                    true,
                    {false,
                     {"gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "gstreamer1.0-libav",
                      "gstreamer1.0-gl"},
                     "opensuse-tumbleweed", std::nullopt, false}}),
    [](const testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

TEST(SysDepsJson, MissingAnswerKeepsKeyOrder) {
  // With one element missing, ok turns false and install_cmd becomes a string instead of null,
  // while the keys keep the same order.
  SysDeps deps = check(all_but({"opusdec"}), {"debian", {}}, true);
  EXPECT_EQ(to_json(deps).dump(),
            R"({"ok":false,"missing":["gstreamer1.0-plugins-base"],"distro":"debian",)"
            R"("install_cmd":"sudo apt install gstreamer1.0-plugins-base","can_install":true})");
}

}  // namespace
}  // namespace orvane::sysdeps
