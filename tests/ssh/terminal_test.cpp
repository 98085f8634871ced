// Terminal sessions through the page's commands against the loopback OpenSSH server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "core/runtime.h"
#include "ssh/ssh_commands.h"
#include "ssh/terminal.h"
#include "ssh_harness.h"

namespace orvane {
namespace {

using testing::EventApp;
using testing::login_args;
using testing::Outcome;
using testing::run_command;
using testing::ScratchDir;
using Events = std::vector<std::pair<std::string, Json>>;

class TerminalTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  EventApp app{dir.path()};
  Runtime runtime{2, 2};
  SshState state;

  Outcome run(Task<Json> (*body)(Call, FeatureContext<SshState>), Json args) {
    return run_command(body, std::move(args), app, runtime, state);
  }
  Outcome connect(const std::string& id, unsigned cols = 80, unsigned rows = 24) {
    Json args = login_args();
    args["sessionId"] = id;
    args["cols"] = cols;
    args["rows"] = rows;
    return run(ssh_connect, args);
  }
  Outcome write(const std::string& id, const std::string& data) {
    return run(ssh_write, Json{{"sessionId", id}, {"data", data}});
  }
  TerminalTest() {
    app.on_emit = [this](const std::string& name, const Json& payload) {
      if (name == "ssh://closed" && on_closed) on_closed();
      if (name != "ssh://output") return;
      std::lock_guard lock(printed_mutex);
      const auto id = payload["session_id"].get<std::string>();
      std::string& text = printed[id];
      for (const auto& b : payload["data"]) text += static_cast<char>(b.get<int>());
      // Straight to the session, as the command does: a command's round trip for every event
      // would slow the session down to the runtime's pace.
      if (draws)
        if (auto session = state.sessions.find(id)) session->queue->push(SeenCmd{text.size()});
    };
  }
  // The page's report that it has drawn the first `total` bytes, through its command.
  void report_drawn(const std::string& id, size_t total) {
    ASSERT_TRUE(run(ssh_output_seen, Json{{"sessionId", id}, {"bytes", total}}).ok);
  }
  // The page draws each output event at once and reports it; false: it draws nothing.
  std::atomic<bool> draws{true};
  // Everything the session has printed so far, as one text.
  std::string output(const std::string& id) {
    std::lock_guard lock(printed_mutex);
    return printed[id];
  }
  size_t count_in_output(const std::string& id, const std::string& needle) {
    std::lock_guard lock(printed_mutex);
    const std::string& text = printed[id];
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  std::function<void()> on_closed;
  std::mutex printed_mutex;
  std::map<std::string, std::string> printed;

  // The size of the session's output once it has stopped growing (the page drawing nothing).
  size_t held_output(const std::string& id) {
    size_t held = 0;
    for (int second = 0; second < 30 && output(id).size() != held; ++second) {
      held = output(id).size();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_EQ(output(id).size(), held) << "output went on while the page drew nothing";
    return held;
  }

  bool poll_output(const std::string& id, const std::string& needle, int seconds,
                   size_t times = 1) {
    return app.wait([&](const Events&) { return count_in_output(id, needle) >= times; },
                    std::chrono::seconds(seconds));
  }
  bool wait_closed(const std::string& id) {
    return app.wait([&](const Events& events) {
      for (const auto& [name, payload] : events)
        if (name == "ssh://closed" && payload == id) return true;
      return false;
    });
  }
  size_t closed_count(const std::string& id) {
    size_t n = 0;
    for (const auto& [name, payload] : app.log()) n += name == "ssh://closed" && payload == id;
    return n;
  }
};

TEST_F(TerminalTest, PtySizeResizeStderrAndOneClosedEventOnExit) {
  // The entry must be gone before the page hears that the session closed.
  bool entry_gone_at_close = false;
  on_closed = [&] { entry_gone_at_close = state.sessions.find("t1") == nullptr; };
  Outcome connected = connect("t1", 120, 40);
  ASSERT_TRUE(connected.ok) << connected.error;
  EXPECT_EQ(connected.value, nullptr);

  ASSERT_TRUE(write("t1", "stty size; echo $TERM\n").ok);
  EXPECT_TRUE(poll_output("t1", "40 120\r\nxterm-256color", 20)) << output("t1");

  ASSERT_TRUE(run(ssh_resize, Json{{"sessionId", "t1"}, {"cols", 90}, {"rows", 33}}).ok);
  ASSERT_TRUE(write("t1", "stty size; ls /no-such-dir-orvane\n").ok);
  EXPECT_TRUE(poll_output("t1", "33 90", 20)) << output("t1");
  EXPECT_TRUE(poll_output("t1", "no-such-dir-orvane", 20)) << output("t1");

  ASSERT_TRUE(write("t1", "exit\n").ok);
  ASSERT_TRUE(wait_closed("t1"));
  EXPECT_TRUE(entry_gone_at_close);
  EXPECT_EQ(write("t1", "x").error, "Oturum bulunamadı");
  // Nothing more is emitted for an ended session.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(closed_count("t1"), 1u);
}

TEST_F(TerminalTest, AServerThatRefusesATerminalStillGivesTheShell) {
  Json args = login_args();
  args["port"] = std::atoi(testing::server_env("ORVANE_SSH_NO_PTY_PORT").c_str());
  args["sessionId"] = "plain";
  args["cols"] = 80;
  args["rows"] = 24;
  const Outcome connected = run(ssh_connect, args);
  ASSERT_TRUE(connected.ok) << connected.error;
  // This port also refuses the locale variables: the shell opens all the same, without them.
  ASSERT_TRUE(write("plain", "tty; echo sum=$((20 + 22)) \"lang=[$LANG]\"\n").ok);
  EXPECT_TRUE(poll_output("plain", "sum=42 lang=[]", 20)) << output("plain");
  EXPECT_NE(output("plain").find("not a tty"), std::string::npos) << output("plain");
  ASSERT_TRUE(write("plain", "exit\n").ok);
  EXPECT_TRUE(wait_closed("plain"));
}

TEST_F(TerminalTest, TheShellRunsInTheProgramsLocale) {
  // CTest runs this binary with an LC_* variable of its own beside whatever LANG it has.
  std::string expected;
  auto variables = locale_variables(environ);
  std::sort(variables.begin(), variables.end());
  for (const auto& [name, value] : variables) expected += name + "=" + value + " ";
  ASSERT_TRUE(connect("locale").ok);
  ASSERT_TRUE(write("locale", "env | grep -E '^(LANG|LC_[A-Z_]+)=' | sort | tr '\\n' ' '; echo END\n").ok);
  EXPECT_TRUE(poll_output("locale", expected + "END", 20)) << output("locale");
  // A Turkish letter is text to the shell, not a history expansion.
  ASSERT_TRUE(write("locale", "echo \"x=çğüşİı\"\n").ok);
  EXPECT_TRUE(poll_output("locale", "x=çğüşİı\r\n", 20)) << output("locale");
  ASSERT_TRUE(write("locale", "exit\n").ok);
  EXPECT_TRUE(wait_closed("locale"));
}

TEST_F(TerminalTest, RawBytesReachTheProgramAsTheyAre) {
  ASSERT_TRUE(connect("raw").ok);
  ASSERT_TRUE(write("raw", "stty -echo -icanon; head -c 6 | od -An -tu1; stty sane\n").ok);
  // A mouse press at column 96, row 129 in the terminal's default encoding: bytes above 127,
  // which as text would arrive UTF-8 encoded, two bytes each.
  Outcome sent = run(ssh_write, Json{{"sessionId", "raw"}, {"bytes", {27, 91, 77, 32, 128, 161}}});
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_TRUE(poll_output("raw", "27  91  77  32 128 161", 20)) << output("raw");

  const std::string invalid = "invalid args `bytes` for command `ssh_write`: ";
  const std::pair<Json, std::string> refused[] = {
      {Json{{"sessionId", "raw"}, {"bytes", {65, 256}}}, invalid + "invalid value: 256, expected an integer 0 to 255"},
      {Json{{"sessionId", "raw"}, {"bytes", {-1}}}, invalid + "invalid value: -1, expected an integer 0 to 255"},
      {Json{{"sessionId", "raw"}, {"bytes", {1.5}}}, invalid + "invalid value: 1.5, expected an integer 0 to 255"},
      {Json{{"sessionId", "raw"}, {"bytes", "AB"}}, invalid + "invalid type: string, expected a sequence"},
      {Json{{"sessionId", "raw"}}, "command ssh_write missing required key data"},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(run(ssh_write, args).error, error) << args.dump();
  ASSERT_TRUE(write("raw", "exit\n").ok);
  EXPECT_TRUE(wait_closed("raw"));
}

TEST_F(TerminalTest, UnknownIdsAndRepeatedClose) {
  EXPECT_EQ(write("never", "ls\n").error, "Oturum bulunamadı");
  EXPECT_TRUE(run(ssh_resize, Json{{"sessionId", "never"}, {"cols", 1}, {"rows", 1}}).ok);
  EXPECT_TRUE(run(ssh_close, Json{{"sessionId", "never"}}).ok);
  EXPECT_EQ(run(ssh_write, Json{{"data", "x"}}).error,
            "command ssh_write missing required key sessionId");
  Json bad_port = login_args();
  bad_port["sessionId"] = "p";
  bad_port["port"] = 70000;
  bad_port["cols"] = 80;
  bad_port["rows"] = 24;
  EXPECT_EQ(run(ssh_connect, bad_port).error.rfind("invalid args `port` for command `ssh_connect`: ", 0), 0u);

  ASSERT_TRUE(connect("c1").ok);
  EXPECT_TRUE(run(ssh_close, Json{{"sessionId", "c1"}}).ok);
  EXPECT_TRUE(run(ssh_close, Json{{"sessionId", "c1"}}).ok);
  ASSERT_TRUE(wait_closed("c1"));
  EXPECT_EQ(closed_count("c1"), 1u);
  EXPECT_EQ(state.sessions.size(), 0u);
}

TEST_F(TerminalTest, EndingTheStateEndsItsSessionsFirst) {
  {
    SshState ending;
    Json args = login_args();
    args["sessionId"] = "left-open";
    args["cols"] = 80;
    args["rows"] = 24;
    ASSERT_TRUE(testing::run_command(ssh_connect, args, app, runtime, ending).ok);
  }
  EXPECT_EQ(closed_count("left-open"), 1u);
}

TEST_F(TerminalTest, LargeOutputAndALargePasteIntoAnEchoingProgram) {
  ASSERT_TRUE(connect("big").ok);
  // Several MiB of output arrive whole and in order.
  ASSERT_TRUE(write("big", "head -c 3000000 /dev/zero | tr '\\0' a; echo; echo END-$((6*7))\n").ok);
  ASSERT_TRUE(poll_output("big", "END-42", 60));
  std::string text = output("big");
  EXPECT_NE(text.find(std::string(3000000, 'a') + "\r\nEND-42"), std::string::npos);

  // Characters of two and three bytes arrive whole and in order, however reads and events cut
  // the stream.
  ASSERT_TRUE(write("big", "yes '\xC4\x9F\xC3\xBC\xC5\x9F\xE2\x82\xAC' | head -n 60000; echo UTF-$((4*2))\n").ok);
  ASSERT_TRUE(poll_output("big", "UTF-8", 60));
  std::string lines;
  for (int i = 0; i < 60000; ++i) lines += "\xC4\x9F\xC3\xBC\xC5\x9F\xE2\x82\xAC\r\n";
  EXPECT_NE(output("big").find(lines + "UTF-8"), std::string::npos);

  // A Ctrl-C reaches a program that floods the terminal with output.
  ASSERT_TRUE(write("big", "yes flood\n").ok);
  ASSERT_TRUE(poll_output("big", "flood\r\nflood\r\nflood", 20));
  ASSERT_TRUE(write("big", "\x03").ok);
  ASSERT_TRUE(write("big", "echo AFTER-$((1+1))\n").ok);
  EXPECT_TRUE(poll_output("big", "AFTER-2", 30));

  // A paste far larger than the channel's window into a program that echoes it back: the
  // session keeps reading while the paste goes out, and the paste comes back whole and in order.
  // The terminal's own echo is off: a terminal whose output is full when the last of the input
  // arrives holds that echo back until something more is typed or printed there.
  ASSERT_TRUE(write("big", "stty -icanon -echo; cat\n").ok);
  std::string paste;
  std::string printed;  // what cat prints, as the terminal passes it on
  for (int i = 0; i < 40000; ++i) {
    const std::string line = "line " + std::to_string(i) + " " + std::string(40, 'x');
    paste += line + "\n";
    printed += line + "\r\n";
  }
  paste += "PASTE-DONE\n";
  printed += "PASTE-DONE\r\n";
  ASSERT_TRUE(write("big", paste).ok);
  EXPECT_TRUE(poll_output("big", "PASTE-DONE\r\n", 60)) << output("big").size() << " bytes";
  EXPECT_NE(output("big").find(printed), std::string::npos) << "the paste did not come back whole";
  EXPECT_TRUE(run(ssh_close, Json{{"sessionId", "big"}}).ok);
}

TEST_F(TerminalTest, AFloodWaitsOnTheServerWhileThePageHasNotDrawnIt) {
  ASSERT_TRUE(connect("held").ok);
  ASSERT_TRUE(write("held", "echo READY-$((2+3))\n").ok);
  ASSERT_TRUE(poll_output("held", "READY-5", 20));

  // The page stops drawing: what it is sent stops growing, a little past the bound.
  draws = false;
  const size_t before = output("held").size();
  ASSERT_TRUE(write("held", "yes flood\n").ok);
  ASSERT_TRUE(poll_output("held", "flood\r\nflood\r\nflood", 20));
  const size_t held = held_output("held");
  EXPECT_LT(held - before, kUndrawnOutputMost + 128 * 1024);

  // Ctrl-C goes out while the page is behind; once it draws again, the prompt comes after only
  // what the server had sent before the interrupt (its window), not the rest of the flood.
  ASSERT_TRUE(write("held", "\x03").ok);
  ASSERT_TRUE(write("held", "echo AFTER-$((1+1))\n").ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  draws = true;
  report_drawn("held", held);
  ASSERT_TRUE(poll_output("held", "AFTER-2", 30));
  EXPECT_LT(output("held").size() - held, size_t{4} << 20);

  // Reports for an unknown session are no error; a count that is no byte count is refused.
  EXPECT_TRUE(run(ssh_output_seen, Json{{"sessionId", "nobody"}, {"bytes", 5}}).ok);
  EXPECT_FALSE(run(ssh_output_seen, Json{{"sessionId", "held"}, {"bytes", -1}}).ok);
  EXPECT_TRUE(run(ssh_close, Json{{"sessionId", "held"}}).ok);
}

TEST_F(TerminalTest, DrawnReportsCountInAnyOrderAndNeverBeyondWhatWasSent) {
  // The page reports without waiting for answers, and the commands run side by side, so reports
  // arrive in any order: the highest count holds, and a count beyond what was sent gives no room
  // for output not yet sent.
  ASSERT_TRUE(connect("order").ok);
  ASSERT_TRUE(write("order", "echo READY-$((2+3))\n").ok);
  ASSERT_TRUE(poll_output("order", "READY-5", 20));
  draws = false;
  ASSERT_TRUE(write("order", "yes flood\n").ok);
  ASSERT_TRUE(poll_output("order", "flood\r\nflood\r\nflood", 20));
  const size_t first = held_output("order");

  // One output event and one read may pass the bound before the session sees it.
  constexpr size_t kPast = 64 * 1024;
  report_drawn("order", first + (size_t{64} << 20));
  const size_t second = held_output("order");
  EXPECT_GE(second, first + kUndrawnOutputMost);
  EXPECT_LT(second, first + kUndrawnOutputMost + kPast) << "a count beyond the output sent made room";

  report_drawn("order", second);
  report_drawn("order", first);  // an earlier report that came late
  const size_t third = held_output("order");
  EXPECT_GE(third, second + kUndrawnOutputMost) << "a late report took back room";
  EXPECT_LT(third, second + kUndrawnOutputMost + kPast);

  draws = true;
  ASSERT_TRUE(write("order", "\x03").ok);
  report_drawn("order", third);
  ASSERT_TRUE(write("order", "echo AFTER-$((1+1))\n").ok);
  EXPECT_TRUE(poll_output("order", "AFTER-2", 30));
  EXPECT_TRUE(run(ssh_close, Json{{"sessionId", "order"}}).ok);
}

TEST(TerminalLocaleTest, LangAndLcVariablesOrCUtf8) {
  struct Case {
    std::vector<const char*> environment;
    EnvironmentVariables sent;
  };
  const Case cases[] = {
      {{"HOME=/root", "PATH=/bin"}, {{"LANG", "C.UTF-8"}}},
      {{"LANG=tr_TR.UTF-8"}, {{"LANG", "tr_TR.UTF-8"}}},
      {{"LC_TIME=de_DE.UTF-8", "HOME=/", "LANG=tr_TR.UTF-8", "LC_ALL=C.UTF-8"},
       {{"LC_TIME", "de_DE.UTF-8"}, {"LANG", "tr_TR.UTF-8"}, {"LC_ALL", "C.UTF-8"}}},
      {{"LC_CTYPE=tr_TR.UTF-8"}, {{"LC_CTYPE", "tr_TR.UTF-8"}}},
      // Empty values are as good as unset; names that only look alike are not the locale.
      {{"LANG=", "LANGUAGE=tr", "XLANG=x", "LC_=x", "LC_ALL", "lang=tr"}, {{"LANG", "C.UTF-8"}}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> environment = c.environment;
    environment.push_back(nullptr);
    EXPECT_EQ(locale_variables(environment.data()), c.sent) << c.environment.front();
  }
  EXPECT_EQ(locale_variables(nullptr), (EnvironmentVariables{{"LANG", "C.UTF-8"}}));
}

TEST(TerminalOutputTest, TheEventTextCarriesEveryByteInOrder) {
  std::string every_byte;
  for (int i = 255; i >= 0; --i) every_byte += static_cast<char>(i);
  struct Case {
    std::string session_id;
    std::string bytes;
  };
  for (const Case& c : {Case{"s1", every_byte}, Case{"s1", ""}, Case{"s1", std::string(1, '\0')},
                        Case{"quote\" and \xFF", "ls\r\n"}}) {
    const std::string text = output_event(c.session_id, c.bytes);
    const Json payload = Json::parse(text);
    ASSERT_EQ(payload.size(), 2u) << text;
    EXPECT_EQ(payload.begin().key(), "session_id");
    EXPECT_EQ(payload["session_id"], Json::parse(to_wire(Json(c.session_id))));
    std::string bytes;
    for (const Json& b : payload["data"]) bytes += static_cast<char>(b.get<int>());
    EXPECT_EQ(bytes, c.bytes) << text;
  }
  EXPECT_EQ(output_event("a", "ls\r\n"), R"({"session_id":"a","data":[108,115,13,10]})");
}

TEST(SshKeyFileTest, LimitsAndTexts) {
  ScratchDir dir;
  auto at = [&](const char* name) { return (dir.path() / name).string(); };
  std::string body = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  std::string exact = body + std::string(65536 - body.size(), 'A');
  testing::write_file(at("exact"), exact);
  testing::write_file(at("over"), exact + "A");
  testing::write_file(at("pub"), "ssh-ed25519 AAAAC3Nza user@host\n");
  testing::write_file(at("binary"), "PRIVATE KEY \xff\xfe");
  EXPECT_EQ(read_key_file(at("exact")), exact);

  struct Case {
    const char* name;
    std::string prefix;
  };
  for (const Case& c : {Case{"over", "Bu bir anahtar dosyasına benzemiyor (64 KB'dan büyük)"},
                        Case{"pub", "Dosyada özel anahtar bulunamadı (PEM/OpenSSH 'PRIVATE KEY' bloğu yok)."},
                        Case{"binary", "Dosya okunamadı: "},
                        Case{"missing", "Dosya okunamadı: "}, Case{"", "Dosya okunamadı: "}}) {
    try {
      read_key_file(at(c.name));
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace orvane
