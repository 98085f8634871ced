// The redis_ commands against the real Redis nodes of scripts/servers/redis.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "harness.h"
#include "own_server.h"
#include "redisdb/node_connection.h"
#include "redisdb/reply.h"

namespace orvane::testing {
namespace {

uint16_t port_of(const char* name) {
  const std::string value = server_env(name);
  return value.empty() ? 0 : static_cast<uint16_t>(std::stoi(value));
}

class RedisServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = port_of("ORVANE_REDIS_PORT");
    ASSERT_NE(port_, 0);
    redis_.ok("redis_connect", single_node("s", port_));
    prefix_ = unique_prefix(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  Json command(std::vector<std::string> args) { return redis_.command("s", std::move(args)); }
  std::string failed(std::vector<std::string> args) {
    return redis_.error("redis_command", Json{{"sessionId", "s"}, {"args", std::move(args)}});
  }
  Json get(const std::string& key) { return redis_.ok("redis_get", Json{{"sessionId", "s"}, {"key", key}}); }

  RedisHarness redis_;
  uint16_t port_ = 0;
  std::string prefix_;
};

TEST_F(RedisServerTest, CredentialsDatabaseAndSessions) {
  const uint16_t auth_port = port_of("ORVANE_REDIS_AUTH_PORT");
  const std::string password = server_env("ORVANE_REDIS_AUTH_PASSWORD");
  const std::string user = server_env("ORVANE_REDIS_ACL_USER");
  const std::string user_password = server_env("ORVANE_REDIS_ACL_PASSWORD");

  Json as_default = single_node("a", auth_port);
  as_default["username"] = "  ";
  as_default["password"] = password;
  redis_.ok("redis_connect", as_default);
  EXPECT_EQ(redis_.command("a", {"ACL", "WHOAMI"}), "default");

  Json as_user = single_node("a", auth_port);  // replaces the session
  as_user["username"] = user;
  as_user["password"] = user_password;
  redis_.ok("redis_connect", as_user);
  EXPECT_EQ(redis_.command("a", {"ACL", "WHOAMI"}), user);

  as_user["password"] = "wrong";
  EXPECT_EQ(redis_.error("redis_connect", as_user),
            "Bağlantı hatası: kimlik doğrulama başarısız: kullanıcı adı ya da parola yanlış "
            "(invalid username-password pair or user is disabled.)");
  EXPECT_EQ(redis_.command("a", {"ACL", "WHOAMI"}), user);  // the open session is kept

  redis_.ok("redis_connect", single_node("b", auth_port));  // no password: commands are refused
  EXPECT_EQ(redis_.error("redis_command", Json{{"sessionId", "b"}, {"args", {"GET", "k"}}}),
            "NOAUTH Authentication required.");

  Json db = single_node("d", port_);
  db["db"] = 3;
  redis_.ok("redis_connect", db);
  EXPECT_NE(redis_.command("d", {"CLIENT", "INFO"}).get<std::string>().find(" db=3 "), std::string::npos);

  // A port nobody listens on: the port of a server that has just been closed.
  EXPECT_EQ(redis_.error("redis_connect", single_node("x", 1)),
            "Bağlantı hatası: sunucu bağlantıyı reddetti (127.0.0.1:1): bu portta dinleyen bir Redis "
            "sunucusu yok");

  EXPECT_EQ(redis_.ok("redis_close", Json{{"sessionId", "d"}}), nullptr);
  EXPECT_EQ(redis_.ok("redis_close", Json{{"sessionId", "never"}}), nullptr);
  for (const char* name : {"redis_command", "redis_keys", "redis_get", "redis_del"}) {
    EXPECT_EQ(redis_.error(name, Json{{"sessionId", "d"}, {"args", {"PING"}}, {"pattern", ""}, {"key", "k"}}),
              "Redis oturumu bulunamadı")
        << name;
  }
  EXPECT_EQ(redis_.error("redis_command", Json{{"sessionId", "d"}, {"args", Json::array()}}), "Komut yok");
  EXPECT_EQ(redis_.error("redis_command", Json{{"sessionId", "s"}, {"args", "GET k"}}).substr(0, 44),
            "invalid args `args` for command `redis_comma");
}

TEST_F(RedisServerTest, CommandRepliesAsJson) {
  const std::string k = prefix_;
  EXPECT_EQ(command({"GET", k + "missing"}), nullptr);
  EXPECT_EQ(command({"incr", k + "n"}), 1);
  EXPECT_EQ(command({"RPUSH", k + "l", "a b", "\"q\"", ""}), 3);
  EXPECT_EQ(command({"LRANGE", k + "l", "0", "-1"}), Json::array({"a b", "\"q\"", ""}));
  EXPECT_EQ(command({"HSET", k + "h", "f1", "v1", "f2", "v2"}), 2);
  EXPECT_EQ(command({"HGETALL", k + "h"}), Json::array({"f1", "v1", "f2", "v2"}));
  EXPECT_EQ(command({"SET", k + "bin", "a\xff" "b"}), "OK");
  EXPECT_EQ(command({"GET", k + "bin"}), "a\xEF\xBF\xBD" "b");

  EXPECT_EQ(failed({"NOSUCHCOMMAND", "x"}),
            "ERR unknown command 'NOSUCHCOMMAND', "
            "with args beginning with: 'x' ");
  EXPECT_EQ(failed({"INCR", k + "l"}), "WRONGTYPE Operation against a key holding the wrong kind of value");

  // An error inside EXEC's reply fails the whole command with its text.
  RedisHarness& redis = redis_;
  redis.ok("redis_connect", single_node("tx", port_));
  redis.command("tx", {"MULTI"});
  redis.command("tx", {"SET", k + "t", "1"});
  redis.command("tx", {"LPUSH", k + "t", "x"});
  EXPECT_EQ(redis.error("redis_command", Json{{"sessionId", "tx"}, {"args", {"EXEC"}}}),
            "WRONGTYPE Operation against a key holding the wrong kind of value");

  // Commands that would take over the shared connection are refused before sending.
  EXPECT_EQ(failed({"SUBSCRIBE", "ch"}),
            "SUBSCRIBE çalıştırılamaz: bağlantıyı yalnızca yayın mesajları alan kipe geçirir");
  EXPECT_EQ(failed({"blpop", k + "q", "0"}),
            "blpop zaman aşımı 0 ile çalıştırılamaz: bağlantıyı süresiz bekletir");
  // Commands that change how the connection answers, or close it: the next caller would get
  // another caller's reply, or none.
  const struct {
    std::vector<std::string> args;
    std::string refusal;
  } protocol[] = {
      {{"CLIENT", "REPLY", "OFF"},
       "CLIENT REPLY çalıştırılamaz: bağlantının yanıtlarını kapatır, sonraki komutlar yanlış yanıt alır"},
      {{"client", "reply", "skip"},
       "client reply çalıştırılamaz: bağlantının yanıtlarını kapatır, sonraki komutlar yanlış yanıt alır"},
      {{"HELLO", "3"}, "HELLO çalıştırılamaz: bağlantının protokolünü değiştirir"},
      {{"reset"}, "reset çalıştırılamaz: paylaşılan bağlantının veritabanını ve oturumunu sıfırlar"},
      {{"QUIT"}, "QUIT çalıştırılamaz: paylaşılan bağlantıyı kapatır (\"Bağlantıyı kes\" ile çıkın)"},
  };
  command({"SET", k + "kept", "v"});
  for (const auto& p : protocol) {
    EXPECT_EQ(failed(p.args), p.refusal);
    EXPECT_EQ(command({"GET", k + "kept"}), "v");
  }
  EXPECT_EQ(command({"CLIENT", "ID"}).is_number(), true);  // other CLIENT subcommands still run
  EXPECT_EQ(command({"PING"}), "PONG");
}

TEST_F(RedisServerTest, AnAnswerTooBigToShowIsRefusedAndTheSessionGoesOn) {
  const std::string k = prefix_;
  command({"SETRANGE", k + "big", std::to_string(redis::ReplyParser::kMaxReplyBytes), "x"});
  EXPECT_EQ(failed({"GET", k + "big"}),
            "Redis yanıtı çok büyük: " + std::to_string(redis::ReplyParser::kMaxReplyBytes) +
                " bayttan uzun; parça parça okunabilir (SCAN, LRANGE, SSCAN, HSCAN, ZRANGE)");
  EXPECT_EQ(command({"STRLEN", k + "big"}), redis::ReplyParser::kMaxReplyBytes + 1);
  EXPECT_EQ(command({"GETRANGE", k + "big", "-1", "-1"}), "x");
  command({"DEL", k + "big"});
}

TEST_F(RedisServerTest, TextsThatAreNotUtf8AreMarkedAndNeverTakenForOthers) {
  const std::string k = prefix_;
  // Lua writes raw bytes that no page text can hold.
  command({"EVAL", "return redis.call('SET', KEYS[1], 'ab\\255')", "1", k + "bin"});
  command({"EVAL", "return redis.call('HSET', KEYS[1], 'f\\254', 'v', 'g', 'w')", "1", k + "hash"});
  command({"EVAL", "return redis.call('SET', KEYS[1] .. '\\255', 'v')", "1", k + "name"});
  command({"SET", k + "text", "çay \uFFFD"});

  const Json bin = get(k + "bin");
  EXPECT_EQ(bin["value"], "ab\uFFFD");
  EXPECT_EQ(bin["lossy"], true);
  EXPECT_EQ(get(k + "hash")["lossy"], true);
  EXPECT_EQ(get(k + "text")["lossy"], false);  // a real replacement character is text like any other

  // The listed name of a key whose name is not UTF-8 names no key: deleting it says so.
  const Json keys = redis_.ok("redis_keys", Json{{"sessionId", "s"}, {"pattern", k + "name*"}});
  ASSERT_EQ(keys, Json::array({k + "name\uFFFD"}));
  EXPECT_EQ(redis_.error("redis_del", Json{{"sessionId", "s"}, {"key", keys[0]}}),
            "Anahtar silinemedi: adı UTF-8 olmayan baytlar içeriyor ve tam okunamadı");
  EXPECT_EQ(command({"EXISTS", k + "text"}), 1);
  redis_.ok("redis_del", Json{{"sessionId", "s"}, {"key", k + "text"}});  // a real one is deleted
  EXPECT_EQ(command({"EXISTS", k + "text"}), 0);
}

TEST_F(RedisServerTest, ConcurrentCallsShareOnePipelinedConnection) {
  const Json id = command({"CLIENT", "ID"});
  std::vector<std::future<Json>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      Json last;
      for (int j = 0; j < 25; ++j) last = command({"INCR", prefix_ + "c"});
      return command({"CLIENT", "ID"});
    }));
  }
  for (auto& call : calls) EXPECT_EQ(call.get(), id);
  EXPECT_EQ(command({"GET", prefix_ + "c"}), "200");
}

TEST_F(RedisServerTest, TheConsolesTransactionAndDatabaseAreItsOwn) {
  const auto console = [&](std::vector<std::string> args) {
    return redis_.ok("redis_command", Json{{"sessionId", "s"}, {"args", std::move(args)}, {"console", true}});
  };
  const std::string key = prefix_ + "k";
  command({"SET", key, "before"});
  EXPECT_EQ(console({"MULTI"}), "OK");
  EXPECT_EQ(console({"SET", key, "from the console"}), "QUEUED");
  // The view's own reads and writes meanwhile are answered at once, not queued.
  EXPECT_EQ(redis_.ok("redis_set", Json{{"sessionId", "s"}, {"key", key}, {"value", "from the editor"}}), nullptr);
  EXPECT_EQ(get(key)["keyType"], "string");
  EXPECT_EQ(get(key)["value"], "from the editor");
  const Json keys = redis_.ok("redis_keys", Json{{"sessionId", "s"}, {"pattern", prefix_ + "*"}});
  EXPECT_EQ(keys, Json::array({key}));
  EXPECT_EQ(command({"LPUSH", prefix_ + "l", "x"}), 1);  // a change the view makes itself
  EXPECT_EQ(console({"DISCARD"}), "OK");
  EXPECT_EQ(command({"GET", key}), "from the editor");

  // A database chosen in the console is the console's alone.
  EXPECT_EQ(console({"SELECT", "2"}), "OK");
  EXPECT_EQ(console({"GET", key}), nullptr);
  EXPECT_EQ(get(key)["value"], "from the editor");
  EXPECT_NE(console({"CLIENT", "INFO"}).get<std::string>().find(" db=2 "), std::string::npos);
  EXPECT_NE(command({"CLIENT", "INFO"}).get<std::string>().find(" db=0 "), std::string::npos);
  EXPECT_NE(console({"CLIENT", "ID"}), command({"CLIENT", "ID"}));
}

TEST_F(RedisServerTest, ValuesByTypeAndEdits) {
  const std::string k = prefix_;
  command({"RPUSH", k + "list", "x", "y"});
  command({"SADD", k + "set", "m"});
  command({"HSET", k + "hash", "z", "1", "a", "2"});
  command({"ZADD", k + "zset", "1", "one", "2.5", "two", "inf", "top", "-inf", "bottom"});
  command({"XADD", k + "stream", "*", "f", "v"});

  EXPECT_EQ(get(k + "list"), (Json{{"keyType", "list"}, {"ttl", -1}, {"value", {"x", "y"}}, {"lossy", false}}));
  EXPECT_EQ(get(k + "set")["value"], Json::array({"m"}));
  EXPECT_EQ(get(k + "hash")["value"].dump(), R"({"z":"1","a":"2"})");
  EXPECT_EQ(get(k + "zset")["value"],
            Json::parse(R"([{"member":"bottom","score":null},{"member":"one","score":1.0},
                            {"member":"two","score":2.5},{"member":"top","score":null}])"));
  EXPECT_EQ(get(k + "stream"), (Json{{"keyType", "stream"}, {"ttl", -1}, {"value", nullptr}, {"lossy", false}}));
  EXPECT_EQ(get(k + "missing"), (Json{{"keyType", "none"}, {"ttl", -2}, {"value", nullptr}, {"lossy", false}}));

  // redis_set: EX only for a ttl of at least 1; a plain SET drops an earlier lifetime.
  const struct {
    Json ttl;
    bool lives;
  } sets[] = {{60, true}, {nullptr, false}, {60, true}, {0, false}, {60, true}, {-5, false}};
  for (const auto& s : sets) {
    Json args{{"sessionId", "s"}, {"key", k + "str"}, {"value", "v"}};
    if (!s.ttl.is_null()) args["ttl"] = s.ttl;
    redis_.ok("redis_set", args);
    const Json value = get(k + "str");
    EXPECT_EQ(value["value"], "v");
    EXPECT_EQ(value["ttl"].get<int64_t>() > 0, s.lives) << s.ttl;
  }
  redis_.ok("redis_expire", Json{{"sessionId", "s"}, {"key", k + "str"}, {"ttl", 100}});
  EXPECT_GT(get(k + "str")["ttl"], 90);
  redis_.ok("redis_expire", Json{{"sessionId", "s"}, {"key", k + "str"}, {"ttl", -1}});
  EXPECT_EQ(get(k + "str")["ttl"], -1);
  redis_.ok("redis_expire", Json{{"sessionId", "s"}, {"key", k + "nothing"}, {"ttl", 1}});
  redis_.ok("redis_del", Json{{"sessionId", "s"}, {"key", k + "str"}});
  redis_.ok("redis_del", Json{{"sessionId", "s"}, {"key", k + "str"}});
  EXPECT_EQ(get(k + "str")["keyType"], "none");

  EXPECT_EQ(redis_.ok("redis_types", Json{{"sessionId", "s"}, {"keys", {k + "list", k + "zset", k + "nope"}}}),
            (Json{{k + "list", "list"}, {k + "zset", "zset"}, {k + "nope", "none"}}));
}

TEST_F(RedisServerTest, KeyScanStopsNearItsBoundAndSorts) {
  std::vector<std::string> mset{"MSET"};
  for (int i = 0; i < 10000; ++i) {
    mset.push_back(prefix_ + std::to_string(i));
    mset.push_back("v");
  }
  command(mset);
  command({"SET", prefix_ + "\xff" "bad", "v"});
  const Json keys = redis_.ok("redis_keys", Json{{"sessionId", "s"}, {"pattern", prefix_ + "*"}});
  EXPECT_GE(keys.size(), 3000u);
  EXPECT_LT(keys.size(), 3000u + 1000u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());

  // A key that is not valid UTF-8 is listed with U+FFFD and cannot be read back by that name.
  const Json bad = redis_.ok("redis_keys", Json{{"sessionId", "s"}, {"pattern", prefix_ + "\xff*"}});
  ASSERT_EQ(bad, Json::array({prefix_ + "\xEF\xBF\xBD" "bad"}));
  EXPECT_EQ(get(bad[0])["keyType"], "none");
  // A pattern that starts with a space is sent as it is; a blank one scans everything.
  EXPECT_EQ(redis_.ok("redis_keys", Json{{"sessionId", "s"}, {"pattern", " " + prefix_ + "*"}}), Json::array());
  EXPECT_GE(redis_.ok("redis_keys", Json{{"sessionId", "s"}, {"pattern", "  "}}).size(), 3000u);
}

// The console's connection is lost the ways a user meets it, twice in a row: the server closes it
// (CLIENT KILL, a restart), an idle time-out closes it, or a command waits out its time-out. The
// next command lands in the database chosen with SELECT, and a transaction open on the lost
// connection is refused once, with what was lost, never run outside it.
TEST_F(RedisServerTest, AConsoleRenewedKeepsItsDatabaseAndRefusesALostTransactionOnce) {
  enum class Loss { killed, idle, timed_out };
  // An idle time-out closes every idle client of its server, and a pause holds them all: this runs
  // on the server the tests beside it use least.
  const uint16_t port = port_of("ORVANE_REDIS_AUTH_PORT");
  const auto form = [&](const std::string& session) {
    Json args = single_node(session, port);
    args["password"] = server_env("ORVANE_REDIS_AUTH_PASSWORD");
    return args;
  };
  redis_.ok("redis_connect", form("admin"));
  const auto command = [&](std::vector<std::string> args) { return redis_.command("admin", std::move(args)); };
  const auto console = [&](const std::string& session, std::vector<std::string> args) {
    return redis_.call("redis_command", Json{{"sessionId", session}, {"args", std::move(args)}, {"console", true}});
  };
  // A command sent as the server's close reaches us fails with it, as it would for the user; the
  // one after it is the first on the new connection.
  const auto after_loss = [&](const std::string& session, std::vector<std::string> args) {
    Answer answer = console(session, args);
    if (!answer.ok && answer.value == "Connection closed by the server") answer = console(session, args);
    return answer;
  };
  const auto listed = [&](const std::vector<Json>& ids) {
    std::vector<std::string> list{"CLIENT", "LIST", "ID"};
    for (const Json& id : ids) list.push_back(id.dump());
    return command(list).get<std::string>();
  };
  const auto wait_until_gone = [&](const std::vector<Json>& ids) {
    for (int i = 0; i < 100 && !listed(ids).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listed(ids), "");
  };
  // Holds every client's commands for `ms` milliseconds, as a server busy with a long script or
  // a slow command does; in force once answered.
  const auto hold_server = [&](int ms) { command({"CLIENT", "PAUSE", std::to_string(ms), "ALL"}); };
  const auto in_db5 = [&](const std::vector<std::string>& keys) {
    Json at_db5 = form("check");
    at_db5["db"] = 5;
    redis_.ok("redis_connect", at_db5);
    std::vector<std::string> exists{"EXISTS"};
    exists.insert(exists.end(), keys.begin(), keys.end());
    return redis_.command("check", exists);
  };
  const std::string lost_transaction =
      "Bağlantı yenilendi, veritabanı 5: MULTI ile açılan işlem düştü (kuyruktaki komutlar "
      "çalıştırılmadı). Bu komut gönderilmedi.";

  const struct {
    const char* name;
    Loss loss;
  } losses[] = {{"killed", Loss::killed}, {"idle", Loss::idle}, {"timed-out", Loss::timed_out}};
  for (const auto& row : losses) {
    SCOPED_TRACE(row.name);
    const std::string chosen = std::string("chosen-") + row.name;
    const std::string open_tx = std::string("transaction-") + row.name;
    if (row.loss == Loss::timed_out) redis_.states().redis.command_timeout = std::chrono::milliseconds(1500);
    redis_.ok("redis_connect", form(chosen));
    redis_.ok("redis_connect", form(open_tx));
    redis_.states().redis.command_timeout = std::chrono::milliseconds(60000);
    ASSERT_EQ(console(chosen, {"SELECT", "5"}).value, "OK");
    ASSERT_EQ(console(open_tx, {"SELECT", "5"}).value, "OK");

    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      const std::string key = prefix_ + row.name + ":" + std::to_string(round);
      const std::vector<Json> ids{console(chosen, {"CLIENT", "ID"}).value, console(open_tx, {"CLIENT", "ID"}).value};
      ASSERT_EQ(console(open_tx, {"MULTI"}).value, "OK");
      ASSERT_EQ(console(open_tx, {"SET", key + ":queued", "x"}).value, "QUEUED");

      if (row.loss == Loss::killed) {
        for (const Json& id : ids) command({"CLIENT", "KILL", "ID", id.dump()});
        wait_until_gone(ids);
      } else if (row.loss == Loss::idle) {
        command({"CONFIG", "SET", "timeout", "1"});
        wait_until_gone(ids);  // asking every 100 ms keeps the admin session from idling out
        command({"CONFIG", "SET", "timeout", "0"});
      } else {
        hold_server(4000);  // both time-outs run out within it
        for (const std::string& session : {chosen, open_tx}) {
          EXPECT_EQ(console(session, {"PING"}).value, "Timed out waiting for the server's reply");
        }
      }

      EXPECT_EQ(after_loss(chosen, {"SET", key + ":chosen", "x", "EX", "60"}).value, "OK");
      EXPECT_EQ(command({"EXISTS", key + ":chosen"}), 0);  // not in the form's database
      if (row.loss == Loss::timed_out) {
        // Two commands sent at once across the renewal, both while the new connection still
        // selects the database: neither runs outside the transaction.
        hold_server(1000);
        auto first = std::async(std::launch::async, [&] { return console(open_tx, {"SET", key + ":1", "x"}); });
        const Answer second = console(open_tx, {"SET", key + ":2", "x"});
        EXPECT_EQ(first.get().value, lost_transaction);
        EXPECT_EQ(second.value, lost_transaction);
      } else {
        EXPECT_EQ(after_loss(open_tx, {"SET", key + ":1", "x"}).value, lost_transaction);
      }
      // Told once: the next command runs, in the chosen database.
      EXPECT_EQ(console(open_tx, {"SET", key + ":3", "x", "EX", "60"}).value, "OK");
      EXPECT_EQ(in_db5({key + ":chosen", key + ":3"}), 2);
      EXPECT_EQ(in_db5({key + ":queued", key + ":1", key + ":2"}), 0);
    }
  }
}

// What each console command leaves open on its connection decides what the renewal says: only a
// transaction, a watch or a user signed in by hand is lost; a database chosen inside a transaction
// counts once EXEC ran it.
TEST_F(RedisServerTest, WhatARenewalOfTheConsoleLosesIsSaid) {
  const uint16_t auth_port = port_of("ORVANE_REDIS_AUTH_PORT");
  const std::string password = server_env("ORVANE_REDIS_AUTH_PASSWORD");
  const std::string user = server_env("ORVANE_REDIS_ACL_USER");
  const std::string user_password = server_env("ORVANE_REDIS_ACL_PASSWORD");
  const struct {
    std::vector<std::vector<std::string>> typed;
    const char* lost;  // what the first command after the renewal is refused with, or nothing
    const char* db;
  } cases[] = {
      {{{"WATCH", "k"}}, "Bağlantı yenilendi, veritabanı 0: WATCH ile izlenen anahtarlar bırakıldı. Bu komut gönderilmedi.", "0"},
      {{{"WATCH", "k"}, {"UNWATCH"}}, nullptr, "0"},
      {{{"WATCH", "k"}, {"MULTI"}, {"EXEC"}}, nullptr, "0"},
      {{{"MULTI"}, {"SELECT", "5"}, {"EXEC"}}, nullptr, "5"},
      {{{"MULTI"}, {"SELECT", "5"}, {"DISCARD"}}, nullptr, "0"},
      {{{"SELECT", "99999"}}, nullptr, "0"},  // refused by the server
      {{{"AUTH", user, user_password}, {"SELECT", "3"}},
       "Bağlantı yenilendi, veritabanı 3: AUTH ile girilen kullanıcı düştü, bağlantı formdaki "
       "kullanıcıyla açıldı. Bu komut gönderilmedi.",
       "3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string session = "r" + std::to_string(n++);
    SCOPED_TRACE(session);
    Json form = single_node(session, auth_port);
    form["password"] = password;
    redis_.ok("redis_connect", form);
    const auto console = [&](std::vector<std::string> args) {
      return redis_.call("redis_command", Json{{"sessionId", session}, {"args", std::move(args)}, {"console", true}});
    };
    const Json id = console({"CLIENT", "ID"}).value;
    for (const auto& typed : c.typed) console(typed);
    redis_.command(session, {"CLIENT", "KILL", "ID", id.dump()});
    Answer first = console({"CLIENT", "INFO"});
    if (!first.ok && first.value == "Connection closed by the server") first = console({"CLIENT", "INFO"});
    if (c.lost != nullptr) {
      EXPECT_EQ(first.value, std::string(c.lost));
      first = console({"CLIENT", "INFO"});
    }
    ASSERT_TRUE(first.ok) << first.value;
    const std::string info = first.value.get<std::string>();
    EXPECT_NE(info.find(std::string(" db=") + c.db + " "), std::string::npos) << info;
    EXPECT_NE(info.find(" user=default "), std::string::npos) << info;
    EXPECT_EQ(info.find(" flags=x "), std::string::npos) << info;  // no transaction open
  }
}

// "Bağlantıyı kes" while a blocking read runs, in the console or the view, and a connect under the
// same id: the read ends, and an item pushed afterwards stays for the program it was meant for.
TEST_F(RedisServerTest, ADisconnectEndsTheReadItsSessionRuns) {
  const struct {
    const char* name;
    bool console;
    bool by_connect;
  } cases[] = {{"console", true, false}, {"view", false, false}, {"connected-again", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = std::string("b-") + c.name;
    const std::string jobs = prefix_ + c.name;
    redis_.ok("redis_connect", single_node(session, port_));
    const auto run = [&](std::vector<std::string> args) {
      return redis_.call("redis_command", Json{{"sessionId", session}, {"args", std::move(args)}, {"console", c.console}});
    };
    const std::string id = run({"CLIENT", "ID"}).value.dump();
    auto read = std::async(std::launch::async, [&] { return run({"BLPOP", jobs, "30"}); });
    const auto listed = [&] { return command({"CLIENT", "LIST", "ID", id}).get<std::string>(); };
    for (int i = 0; i < 100 && listed().find("cmd=blpop") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(listed().find("cmd=blpop"), std::string::npos);

    if (c.by_connect) redis_.ok("redis_connect", single_node(session, port_));
    else redis_.ok("redis_close", Json{{"sessionId", session}});
    for (int i = 0; i < 100 && !listed().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    command({"RPUSH", jobs, "job-1"});
    const Answer ended = read.get();
    EXPECT_FALSE(ended.ok);
    EXPECT_EQ(ended.value, "Oturum kapandı");
    EXPECT_EQ(command({"LLEN", jobs}), 1);
    command({"DEL", jobs});
  }
}

// The view's own connection, connected in database 3 to a server of this test's own.
class ViewConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server_.port(), 0);
    Json form = single_node("view", server_.port());
    form["db"] = 3;
    redis_.ok("redis_connect", form);
  }
  Answer view(std::vector<std::string> args) {
    return redis_.call("redis_command", Json{{"sessionId", "view"}, {"args", std::move(args)}});
  }
  // Whether the view's connection has seen the server's close, as it has by the time a user acts.
  bool knows_lost() {
    const auto& node = std::get<redis::Single>(redis_.states().redis.sessions.find("view")->conn).node;
    for (int i = 0; i < 200 && !node->broken(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return node->broken();
  }

  OwnRedis server_;
  RedisHarness redis_;
};

// The server closes the view's connection the ways a user meets it, twice in a row: a restart, an
// idle time-out, CLIENT KILL. The first actions after it, two at once, run on a new connection in
// the session's database, each sent once.
TEST_F(ViewConnectionTest, OpensAgainAfterTheServerClosedIt) {
  enum class Loss { restart, idle, killed };
  const struct {
    const char* name;
    Loss loss;
  } losses[] = {{"restart", Loss::restart}, {"idle", Loss::idle}, {"killed", Loss::killed}};
  for (const auto& row : losses) {
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(round));
      const std::string key = std::string("n:") + row.name + ":" + std::to_string(round);
      const std::string id = view({"CLIENT", "ID"}).value.dump();
      if (row.loss == Loss::restart) {
        server_.stop();
        server_.start();
      } else if (row.loss == Loss::idle) {
        server_.cli("CONFIG SET timeout 1");
        for (int i = 0; i < 100 && !server_.cli("CLIENT LIST ID " + id).empty(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        server_.cli("CONFIG SET timeout 0");
      } else {
        server_.cli("CLIENT KILL ID " + id);
      }
      ASSERT_TRUE(knows_lost());

      auto listing = std::async(std::launch::async, [&] {
        return redis_.call("redis_keys", Json{{"sessionId", "view"}, {"pattern", "n:*"}});
      });
      const Answer counted = view({"INCR", key});
      const Answer listed = listing.get();
      ASSERT_TRUE(listed.ok) << listed.value.dump();
      EXPECT_TRUE(listed.value.is_array());
      ASSERT_TRUE(counted.ok) << counted.value.dump();
      EXPECT_EQ(counted.value, 1);
      EXPECT_EQ(redis_.ok("redis_get", Json{{"sessionId", "view"}, {"key", key}})["value"], "1");
      EXPECT_EQ(redis_.ok("redis_set", Json{{"sessionId", "view"}, {"key", key + ":s"}, {"value", "x"}}), nullptr);
      EXPECT_EQ(server_.cli("GET " + key, 3), "1");
      EXPECT_EQ(server_.cli("DBSIZE", 0), "0");
      EXPECT_NE(view({"CLIENT", "INFO"}).value.get<std::string>().find(" db=3 "), std::string::npos);
    }
  }
}

// A write under way when the server dies fails with the break and is never sent again, not even
// to the server that comes back; while the server is away each action says it cannot connect,
// and the session works again once it is back.
TEST_F(ViewConnectionTest, AWriteUnderWayWhenTheServerDiesIsNotSentAgain) {
  auto running = std::async(std::launch::async, [&] {
    return view({"EVAL", "redis.call('INCR', KEYS[1]) local i = 0 while i < 2000000000 do i = i + 1 end return 1", "1", "counted"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the script has begun
  server_.kill();
  const Answer ended = running.get();
  EXPECT_FALSE(ended.ok) << ended.value.dump();

  for (int round = 1; round <= 2; ++round) {
    const Answer away = view({"GET", "counted"});
    EXPECT_FALSE(away.ok);
    EXPECT_NE(away.value.get<std::string>().find("127.0.0.1:" + std::to_string(server_.port())), std::string::npos)
        << away.value.dump();
  }
  server_.start();
  EXPECT_EQ(view({"GET", "counted"}).value, nullptr);
  EXPECT_EQ(view({"INCR", "counted"}).value, 1);
  EXPECT_EQ(server_.cli("GET counted", 3), "1");
}

}  // namespace
}  // namespace orvane::testing
