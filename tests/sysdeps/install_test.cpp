/*
 * Tests that install() turns a SysDeps answer into a single privileged package-manager call
 * through an injected CommandRunner. It refuses with a CommandError before running anything when
 * nothing can be installed. Each failed run, whether a non-zero exit code or a runner that throws,
 * becomes a CommandError whose message the cases compare as text.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/command_error.h"
#include "sysdeps/sysdeps.h"

namespace orvane::sysdeps {
namespace {

// The install_cmd text is only what is shown to the user; the argv that install() actually runs is
// a different command, checked below.
const SysDeps kInstallable{false, {"gstreamer1.0-libav", "gstreamer1.0-gl"}, "debian",
                           "sudo apt install gstreamer1.0-libav gstreamer1.0-gl", true};

// Turns the outcome into a string so the cases can compare messages; "(no error)" marks a run that
// did not throw. Only CommandError is caught, so any other exception fails the test.
std::string install_error(const SysDeps& deps, const CommandRunner& run) {
  try {
    install(deps, run);
  } catch (const CommandError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(Install, RunsPkexecAptGetWithTheMissingPackagesOnly) {
  std::vector<std::vector<std::string>> calls;
  install(kInstallable, [&](const std::vector<std::string>& argv) {
    calls.push_back(argv);
    return 0;
  });
  ASSERT_EQ(calls.size(), 1u);
  // The runner gets pkexec with a non-interactive apt-get, not the sudo command from install_cmd,
  // and only the packages in missing, in their order.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"pkexec", "apt-get", "install", "-y", "gstreamer1.0-libav",
                                                 "gstreamer1.0-gl"}));
}

TEST(Install, RefusesWhenNothingCanBeInstalledHere) {
  SysDeps nothing_missing{true, {}, "debian", std::nullopt, false};
  SysDeps without_pkexec = kInstallable;
  without_pkexec.can_install = false;
  // Both an answer with nothing missing and one with can_install false must give the same refusal,
  // and the runner must never be called.
  for (const SysDeps& deps : {nothing_missing, without_pkexec}) {
    bool ran = false;
    auto run = [&](const std::vector<std::string>&) {
      ran = true;
      return 0;
    };
    EXPECT_EQ(install_error(deps, run), "Bu platformda gerekmiyor");
    EXPECT_FALSE(ran);
  }
}

struct FailureCase {
  const char* name;
  CommandRunner run;
  const char* error;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class InstallFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(InstallFailureTest, ReportsWhyInstallationFailed) {
  EXPECT_EQ(install_error(kInstallable, GetParam().run), GetParam().error);
}

// Exit code 100 is reported with its number, while 126 and 127 each get a fixed message of their
// own. When the runner throws, its what() text is appended after the common prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFailureTest,
    testing::Values(
        FailureCase{"AptGetError", [](const auto&) { return 100; }, "Kurulum başarısız: apt-get 100 koduyla çıktı"},
        FailureCase{"AuthenticationDismissed", [](const auto&) { return 126; },
                    "Kurulum başarısız: yetkilendirme iptal edildi"},
        FailureCase{"NotAuthorized", [](const auto&) { return 127; }, "Kurulum başarısız: yetki verilmedi"},
        FailureCase{"CannotStart",
                    [](const auto&) -> int { throw std::runtime_error("pkexec başlatılamadı: No such file"); },
                    "Kurulum başarısız: pkexec başlatılamadı: No such file"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::sysdeps
