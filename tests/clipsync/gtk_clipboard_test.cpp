// The desktop's clipboard through GTK on a real X display (scripts/servers/xdisplay, given in
// ORVANE_TEST_DISPLAY), with xclip as the other program that puts and takes content.
#include "platform/gtk_clipboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "clipsync/clip_sync.h"
#include "clipsync/pasted_image.h"
#include "clipsync/png_codec.h"
#include "core/command_error.h"
#include "png_fixtures.h"
#include "support/fake_app.h"
#include "support/shell_output.h"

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

// xclip holding `bytes` as the clipboard (as `target`), or as another selection, until it is
// stopped or loses it.
class XclipOwner {
 public:
  XclipOwner(const std::string& bytes, const std::string& target,
             const char* selection = "clipboard") {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execlp("xclip", "xclip", "-quiet", "-selection", selection, "-t", target.c_str(), "-i",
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
  return off_ui([&] { return testing::shell_output("xclip -selection clipboard -t " + target + " -o"); });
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
    if (!gtk_init_check(nullptr, nullptr))
      problem = std::string("GTK could not open display ") + display;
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
      image.pixels.insert(image.pixels.end(), {uint8_t(40 * x), uint8_t(30 * y),
                                               uint8_t(200 - x * y), uint8_t(x % 2 ? 128 : 255)});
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
    auto read = read_until<OfferedImage>([&] { return clipboard.read_image(kPngType, 1 << 20); },
                                       [&](const auto& got) { return got && got->bytes == png; });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size, png.size());
    // Beyond the reader's limit only its size comes back.
    auto capped = off_ui([&] { return clipboard.read_image(kPngType, png.size() - 1); });
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->size, png.size());
    EXPECT_EQ(capped->bytes, "");
  }
  {
    XclipOwner owner("only text", "UTF8_STRING");
    read_until<std::string>([&] { return clipboard.read_text(); },
                            [](const auto& text) { return text == "only text"; });
    EXPECT_FALSE(off_ui([&] { return clipboard.read_image(kPngType, 1 << 20); }));
  }
  // Ours is offered as the PNG it came as, and in the other formats GTK converts to.
  const RgbaImage ours = half_transparent(9, 3);
  const std::string ours_png = clip::testing::other_encoder_png(ours);
  EXPECT_EQ(off_ui([&] { return clipboard.write_image(ours, ours_png); }), std::nullopt);
  EXPECT_EQ(xclip_out("image/png"), ours_png);
  auto mine = off_ui([&] { return clipboard.read_image(kPngType, 1 << 20); });
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->bytes, ours_png);
  EXPECT_EQ(xclip_out("image/bmp").substr(0, 2), "BM");
}

// X11 tells no length beforehand: an image over the limit is answered by its length alone, and
// its owner, whose transfer has no way to be called off, is left able to serve the next request.
TEST_F(GtkClipboardTest, AnImageOverTheLimitIsAnsweredByItsLengthAndTheOwnerServesOn) {
  std::string large = clip::testing::png_claiming(4, 4);
  large.resize(24 << 20, 'x');
  XclipOwner owner(large, "image/png");
  const uint64_t limit = 1 << 20;
  auto capped = read_until<OfferedImage>([&] { return clipboard.read_image(kPngType, limit); },
                                         [](const auto& got) { return got.has_value(); });
  ASSERT_TRUE(capped);
  EXPECT_GT(capped->size, limit);
  EXPECT_EQ(capped->bytes, "");
  auto whole = off_ui([&] { return clipboard.read_image(kPngType, large.size()); });
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size, large.size());
  EXPECT_TRUE(whole->bytes == large);
}

TEST_F(GtkClipboardTest, TheSelectedTextIsThePrimarySelection) {
  XclipOwner clipboard_text("panodaki", "UTF8_STRING");
  XclipOwner selected("seçili satır", "UTF8_STRING", "primary");
  auto read = read_until<std::string>([&] { return clipboard.read_selected_text(); },
                                      [](const auto& text) { return text == "seçili satır"; });
  EXPECT_EQ(read, "seçili satır");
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

// Another program owning the clipboard with each of `offered` (bytes by target), logging each
// request it serves (tests/clipsync/clipboard_owner.cpp).
class LoggingOwner {
 public:
  LoggingOwner(const std::vector<std::pair<std::string, std::string>>& offered,
               const std::string& name)
      : dir_(std::filesystem::temp_directory_path() /
             ("orvane-owner-" + std::to_string(::getpid()) + "-" + name)) {
    std::filesystem::create_directories(dir_);
    std::filesystem::remove(log());
    std::vector<std::string> args{CLIPBOARD_OWNER, log()};
    for (size_t i = 0; i < offered.size(); ++i) {
      const auto file = dir_ / ("content" + std::to_string(i));
      std::ofstream(file, std::ios::binary) << offered[i].second;
      args.push_back(offered[i].first);
      args.push_back(file);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(CLIPBOARD_OWNER, argv.data());
      ::_exit(127);
    }
  }
  LoggingOwner(const std::string& bytes, const std::string& target, const std::string& name)
      : LoggingOwner({{target, bytes}}, name) {}
  ~LoggingOwner() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  // Lines of the log equal to `line`.
  int count(const std::string& line) const {
    std::ifstream in(log());
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
  }
  std::filesystem::path log() const { return dir_ / "log"; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// What another program offers together decides a paste: text wins over an image, and an image
// beside HTML (a browser's "Copy image") or in another format is read as it is offered.
TEST_F(GtkClipboardTest, APasteTakesAnImageOnlyWhereNoTextIsOffered) {
  const std::string png = clip::testing::other_encoder_png(half_transparent(5, 4));
  const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + "JFIF";
  const auto pasted = [&](const LoggingOwner& owner) {
    read_until<ClipboardOffer>([&] { return clipboard.offer(); },
                               [&](const auto&) { return owner.count("owned") > 0; });
    for (int i = 0; i < 50; ++i) {
      if (auto offer = off_ui([&] { return clipboard.offer(); }); offer && !offer->images.empty())
        break;
      std::this_thread::sleep_for(50ms);
    }
    return off_ui([&] { return clip::pasted_image(clipboard); });
  };
  {
    LoggingOwner both({{"UTF8_STRING", "metin"}, {"image/png", png}}, "both");
    EXPECT_EQ(pasted(both), "");
    EXPECT_EQ(both.count("served image/png"), 0);
  }
  {
    LoggingOwner browser({{"text/html", "<img src=\"x.png\">"}, {"image/png", png}}, "browser");
    EXPECT_EQ(pasted(browser), png);
  }
  {
    LoggingOwner camera({{"image/jpeg", jpeg}}, "camera");
    EXPECT_EQ(pasted(camera), jpeg);
  }
}

class GtkApp : public testing::FakeApp {
 public:
  explicit GtkApp(Clipboard& board) : board_(board) {}
  Clipboard& clipboard() override { return board_; }
  std::filesystem::path data_dir() const override {
    return std::filesystem::temp_directory_path() /
           ("orvane-gtk-clip-" + std::to_string(::getpid()));
  }

 private:
  Clipboard& board_;
};

// The watcher on the real clipboard, with another program as the owner that counts its reads.
TEST_F(GtkClipboardTest, TheWatcherReadsEachOwnerOnceAndARefusedOfferNever) {
  // Listening to owner changes begins on the UI thread.
  // Serves the UI thread until `done` holds (or a generous deadline passes).
  const auto serve_until = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
  };
  clipboard.owner_changes();
  serve_until([&] { return clipboard.owner_changes().has_value(); });
  ASSERT_TRUE(clipboard.owner_changes()) << "the X server tells of no owner changes";

  GtkApp app(clipboard);
  Runtime runtime{1, 2};
  auto clip = std::make_shared<ClipShared>();
  clip->inner.running = true;
  auto sync = std::make_shared<sync::SyncShared>();
  sync->inner.token = "t";
  sync->inner.cfg.clip_auto_send = true;
  auto watcher = std::make_shared<clip::Watcher>(app, runtime, clip, sync);
  const auto tick = [&] {
    return off_ui([&] {
      return boost::asio::co_spawn(runtime.io(), clip::watcher_tick(watcher),
                                   boost::asio::use_future)
          .get();
    });
  };
  const auto errors = [&] {
    int n = 0;
    for (const auto& [name, payload] : app.events) n += name == clip::kEventError;
    return n;
  };
  // Waits until the owner has taken the clipboard and this process has been told.
  const auto owned = [&](const LoggingOwner& owner, uint64_t before) {
    serve_until([&] { return owner.count("owned") && clipboard.owner_changes() != before; });
    ASSERT_EQ(owner.count("owned"), 1);
    ASSERT_NE(clipboard.owner_changes(), before);
  };

  const std::string refused = clip::testing::png_claiming(12000, 12000);
  {
    LoggingOwner first(refused, "image/png", "first");
    owned(first, *clipboard.owner_changes());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(tick());
    EXPECT_EQ(first.count("served image/png"), 1);
    EXPECT_EQ(errors(), 1);
    // Asked for on request, the refusal is answered without asking the owner again.
    const std::string answer = off_ui([&] {
      try {
        boost::asio::co_spawn(runtime.io(), clip::send_now(app, runtime, sync, clip),
                              boost::asio::use_future)
            .get();
      } catch (const CommandError& e) {
        return std::string(e.what());
      }
      return std::string();
    });
    EXPECT_EQ(answer, clip::kImageTooManyPixels);
    EXPECT_EQ(first.count("served image/png"), 1);

    // A new owner is read once, even offering the same bytes.
    const uint64_t before = *clipboard.owner_changes();
    LoggingOwner second(refused, "image/png", "second");
    owned(second, before);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(tick());
    EXPECT_EQ(second.count("served image/png"), 1);
    EXPECT_EQ(first.count("served image/png"), 1);
  }
  std::filesystem::remove_all(app.data_dir());
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
