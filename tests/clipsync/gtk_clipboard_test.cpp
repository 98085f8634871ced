// The desktop's clipboard through GTK on a real X display (scripts/servers/xdisplay, given in
// ORVANE_TEST_DISPLAY), with xclip as the other program that puts and takes content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "clipsync/png_codec.h"
#include "png_fixtures.h"
#include "platform/gtk_clipboard.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Runs `fn` on another thread while this (the UI) thread serves GTK's main loop. The result is
// ready before the main loop is woken: woken first, the loop could look, find nothing yet and
// block again with no wake-up left to come.
template <class Fn>
auto off_ui(Fn fn) -> decltype(fn()) {
  std::promise<decltype(fn())> done;
  auto future = done.get_future();
  std::thread worker([&] {
    try {
      done.set_value(fn());
    } catch (...) {
      done.set_exception(std::current_exception());
    }
    g_main_context_wakeup(nullptr);
  });
  while (future.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  return future.get();
}

// xclip holding `bytes` as the clipboard (as `target`) until it is stopped or loses it.
class XclipOwner {
 public:
  XclipOwner(const std::string& bytes, const std::string& target) {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-t", target.c_str(), "-i",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(in[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(in[1]);
  }
  ~XclipOwner() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// What xclip reads from the clipboard as `target`.
std::string xclip_out(const std::string& target) {
  return off_ui([&] {
    std::string out;
    FILE* pipe = ::popen(("xclip -selection clipboard -t " + target + " -o").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
  });
}

class GtkClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* display = std::getenv("ORVANE_TEST_DISPLAY");
    if (!display || !*display) {
      problem = "ORVANE_TEST_DISPLAY not set: start scripts/test-servers (server xdisplay)";
      return;
    }
    ::setenv("DISPLAY", display, 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check(nullptr, nullptr)) problem = std::string("GTK could not open display ") + display;
  }
  void SetUp() override { ASSERT_EQ(problem, "") << problem; }

  // Reads until `ready` accepts the answer (xclip takes a moment to own the clipboard).
  template <class T, class Read>
  std::optional<T> read_until(Read read, std::function<bool(const std::optional<T>&)> ready) {
    std::optional<T> value;
    for (int i = 0; i < 50; ++i) {
      value = off_ui([&] { return read(); });
      if (ready(value)) break;
      std::this_thread::sleep_for(50ms);
    }
    return value;
  }

  static inline std::string problem;
  GtkSystemClipboard clipboard;
};

RgbaImage half_transparent(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      image.pixels.insert(image.pixels.end(),
                          {uint8_t(40 * x), uint8_t(30 * y), uint8_t(200 - x * y), uint8_t(x % 2 ? 128 : 255)});
  return image;
}

TEST_F(GtkClipboardTest, TextBothWays) {
  const std::string theirs = "xclip'ten geldi: çğış\n";
  {
    XclipOwner owner(theirs, "UTF8_STRING");
    auto read = read_until<std::string>([&] { return clipboard.read_text(); },
                                        [&](const auto& text) { return text == theirs; });
    EXPECT_EQ(read, theirs);
  }
  const std::string ours = "bizden: ✓ ünlü";
  EXPECT_EQ(off_ui([&] { return clipboard.write_text(ours); }), std::nullopt);
  EXPECT_EQ(xclip_out("UTF8_STRING"), ours);
}

TEST_F(GtkClipboardTest, ImagesBothWays) {
  // Another program's PNG is taken as it is offered, bytes and all.
  const RgbaImage image = half_transparent(7, 5);
  const std::string png = clip::testing::other_encoder_png(image);
  {
    XclipOwner owner(png, "image/png");
    auto read = read_until<OfferedPng>([&] { return clipboard.read_png(1 << 20); },
                                       [&](const auto& got) { return got && got->bytes == png; });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size, png.size());
    // Beyond the reader's limit only its size comes back.
    auto capped = off_ui([&] { return clipboard.read_png(png.size() - 1); });
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->size, png.size());
    EXPECT_EQ(capped->bytes, "");
  }
  {
    XclipOwner owner("only text", "UTF8_STRING");
    read_until<std::string>([&] { return clipboard.read_text(); },
                            [](const auto& text) { return text == "only text"; });
    EXPECT_FALSE(off_ui([&] { return clipboard.read_png(1 << 20); }));
  }
  // Ours is offered as the PNG it came as, and in the other formats GTK converts to.
  const RgbaImage ours = half_transparent(9, 3);
  const std::string ours_png = clip::testing::other_encoder_png(ours);
  EXPECT_EQ(off_ui([&] { return clipboard.write_image(ours, ours_png); }), std::nullopt);
  EXPECT_EQ(xclip_out("image/png"), ours_png);
  auto mine = off_ui([&] { return clipboard.read_png(1 << 20); });
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->bytes, ours_png);
  EXPECT_EQ(xclip_out("image/bmp").substr(0, 2), "BM");
}

TEST_F(GtkClipboardTest, ASecretIsOfferedWithTheDesktopsSecretHint) {
  const std::string hint = "x-kde-passwordManagerHint";
  EXPECT_EQ(off_ui([&] { return clipboard.write_secret_text("gizli anahtar"); }), std::nullopt);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "gizli anahtar");
  EXPECT_EQ(xclip_out(hint), "secret");
  EXPECT_EQ(off_ui([&] { return clipboard.write_text("açık metin"); }), std::nullopt);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "açık metin");
  EXPECT_EQ(xclip_out(hint), "");
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
