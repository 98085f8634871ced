#include "redisdb/node_connection.h"

#include "core/connect_failure.h"
#include "core/tcp_connect.h"
#include "redisdb/console_state.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace orvane::redis {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Handler = asio::any_completion_handler<void(std::exception_ptr, std::vector<Reply>)>;

namespace {

constexpr std::string_view kTimedOutText = "Timed out waiting for the server's reply";

// A call waiting for its replies, and the executor its caller resumes on (never the strand).
struct Waiter {
  Handler handler;
  asio::any_io_executor executor;
  explicit operator bool() const { return static_cast<bool>(handler); }
};

void complete(Waiter waiter, std::exception_ptr error, std::vector<Reply> replies) {
  asio::post(waiter.executor, asio::append(std::move(waiter.handler), error, std::move(replies)));
}

}  // namespace

struct NodeConnection::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor executor, NodeOptions o)
      : strand(asio::make_strand(executor)),
        socket(strand),
        resolver(strand),
        timer(strand),
        options(std::move(o)),
        console_state(options.db) {}

  struct Pending {
    size_t expected;
    std::vector<Reply> replies;
    Waiter handler;  // empty once the call has timed out
    Clock::time_point deadline;
    std::vector<ConsoleStep> steps;  // one per command on the console's connection, else none
  };

  asio::strand<asio::any_io_executor> strand;
  tcp::socket socket;
  tcp::resolver resolver;
  asio::steady_timer timer;
  NodeOptions options;
  ReplyParser parser;
  std::string out;      // requests waiting for the next write
  std::string sending;  // the bytes of the write in progress
  bool writing = false;
  bool timer_armed = false;
  Clock::time_point armed_at;  // when the armed timer wakes
  uint64_t timer_round = 0;    // a wait that was moved earlier answers to an older round
  bool connect_timed_out = false;
  bool connected = false;  // the TCP connect has completed
  std::deque<Pending> pending;
  std::string broken_text;  // set once, when the connection breaks
  std::atomic<bool> is_broken{false};
  // Followed on the strand in the order the server answered; read elsewhere only once
  // `is_broken` is seen set, after which nothing changes it.
  ConsoleState console_state;

  // Strand only from here on.

  void submit(std::string bytes, size_t count, Waiter handler, std::chrono::milliseconds timeout,
              std::vector<ConsoleStep> steps) {
    if (is_broken) {
      complete(std::move(handler), std::make_exception_ptr(RedisError(broken_text)), {});
      return;
    }
    out += bytes;
    Pending entry{count, {}, std::move(handler), Clock::now() + timeout, std::move(steps)};
    entry.replies.reserve(count);
    pending.push_back(std::move(entry));
    if (!writing) write();
    // The set-up exchange waits the connect time-out, which may be longer than a command's.
    if (!timer_armed || pending.back().deadline < armed_at) arm_timer(pending.back().deadline);
  }

  void write() {
    if (out.empty() || is_broken) {
      writing = false;
      return;
    }
    writing = true;
    sending.clear();
    std::swap(sending, out);
    asio::async_write(socket, asio::buffer(sending),
                      asio::bind_executor(strand, [self = shared_from_this()](
                                                      boost::system::error_code ec, size_t) {
                        if (ec) return self->fail(ec.message());
                        self->write();
                      }));
  }

  // Looks at the time-outs again at the earliest deadline of a call still waiting, or at `at`.
  void arm_timer(std::optional<Clock::time_point> at = std::nullopt) {
    for (const Pending& entry : pending) {
      if (!entry.handler) continue;
      timer_armed = true;
      armed_at = at.value_or(entry.deadline);
      timer.expires_at(armed_at);
      timer.async_wait(asio::bind_executor(
          strand, [self = shared_from_this(), round = ++timer_round](boost::system::error_code ec) {
            if (round != self->timer_round) return;
            self->timer_armed = false;
            if (!ec && !self->is_broken) self->expire();
          }));
      return;
    }
  }

  // A call waited out its time-out: the path is taken for dead and the connection dropped, every
  // call on it failing with the time-out's text. Keeping it would hold each later call behind a
  // reply that may never come, for a time-out each. Bytes already waiting in the socket are read
  // first: the program may have been paused (a debugger, Ctrl+Z) while the server answered.
  void expire() {
    constexpr auto kLookAgain = std::chrono::milliseconds(50);
    const auto now = Clock::now();
    for (const Pending& entry : pending) {
      if (!entry.handler || entry.deadline > now) continue;
      boost::system::error_code error;
      if (socket.available(error) > 0 && !error) return arm_timer(now + kLookAgain);
      return fail(std::string(kTimedOutText));
    }
    arm_timer();
  }

  void deliver(Reply reply) {
    if (pending.empty()) return fail("Protocol error: a reply that no command asked for");
    Pending& front = pending.front();
    front.replies.push_back(std::move(reply));
    if (front.replies.size() < front.expected) return;
    Pending done = std::move(front);
    pending.pop_front();
    for (size_t i = 0; i < done.steps.size() && i < done.replies.size(); ++i) {
      console_state.apply(done.steps[i], done.replies[i]);
    }
    if (done.handler) complete(std::move(done.handler), nullptr, std::move(done.replies));
  }

  void fail(const std::string& text) {
    if (is_broken) return;
    broken_text = text;
    is_broken = true;
    boost::system::error_code ignored;
    socket.close(ignored);
    timer.cancel();
    std::deque<Pending> waiting;
    std::swap(waiting, pending);
    for (Pending& entry : waiting) {
      if (entry.handler) {
        complete(std::move(entry.handler), std::make_exception_ptr(RedisError(text)), {});
      }
    }
  }

  // The calls still waiting, taken out for the context that is shutting down to destroy.
  std::deque<Pending> abandon() {
    std::deque<Pending> waiting;
    std::swap(waiting, pending);
    return waiting;
  }

  void read() {
    auto buffer = std::make_shared<std::array<char, 65536>>();
    read_into(std::move(buffer));
  }

  void read_into(std::shared_ptr<std::array<char, 65536>> buffer) {
    socket.async_read_some(
        asio::buffer(*buffer),
        asio::bind_executor(strand, [self = shared_from_this(), buffer](
                                        boost::system::error_code ec, size_t n) mutable {
          if (ec) {
            return self->fail(ec == asio::error::eof ? "Connection closed by the server" : ec.message());
          }
          try {
            self->parser.feed(buffer->data(), n);
            while (std::optional<Reply> reply = self->parser.next()) {
              self->deliver(std::move(*reply));
              if (self->is_broken) return;
            }
          } catch (const RedisError& e) {
            return self->fail(e.what());
          }
          if (!self->is_broken) self->read_into(std::move(buffer));
        }));
  }
};

namespace {

// Every connection's waiting calls, for the io_context they resume on. A waiting call holds its
// coroutines, which hold the connection, which holds the call: when the program quits while a
// server still owes a reply, nothing would ever free either. Asio destroys the handlers of its
// own operations when the context shuts down; this service does the same for the calls the
// connections keep, without waiting on any server.
class WaitingCalls : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit WaitingCalls(asio::execution_context& context) : service(context) {}

  void add(const std::shared_ptr<NodeConnection::Impl>& connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const auto& entry) { return entry.expired(); });
    connections_.push_back(connection);
  }

 private:
  // No thread runs the context any more, so the connections' strands are idle.
  void shutdown() override {
    std::vector<std::weak_ptr<NodeConnection::Impl>> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (const auto& entry : connections) {
      if (auto connection = entry.lock()) connection->abandon();
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<NodeConnection::Impl>> connections_;  // guarded by mutex_
};

ConnectTarget target_of(const NodeOptions& options) {
  return {"Redis sunucusu", options.host, options.port};
}

// What a failed resolve or connect means, in the words of every tool; the system's own text
// for anything else.
std::string connect_error_text(const boost::system::error_code& error, const NodeOptions& options) {
  const std::optional<ConnectFailure> failure = connect_failure_of(error);
  if (!failure) return error.message();
  return connect_failure_reason(*failure, target_of(options));
}

// The set-up exchange's refusal of the credentials (WRONGPASS; "ERR invalid password" from
// servers before ACLs; NOAUTH when a SELECT needs a password that was not given) reads like every
// tool's wrong password, with the server's words after it.
std::optional<std::string> login_refusal(std::string_view line, const NodeOptions& options) {
  const size_t space = line.find(' ');
  const std::string_view code = line.substr(0, space);
  const std::string_view message = space == std::string_view::npos ? "" : line.substr(space + 1);
  if (code == "WRONGPASS" || code == "NOAUTH" || (code == "ERR" && message == "invalid password")) {
    return connect_failure_reason(ConnectFailure::login_rejected, target_of(options), message);
  }
  return std::nullopt;
}

Task<void> connect_socket(std::shared_ptr<NodeConnection::Impl> impl) {
  // Runs on the connection's strand, as does the timer's handler.
  asio::steady_timer limit(impl->strand);
  limit.expires_after(impl->options.connect_timeout);
  limit.async_wait([impl](boost::system::error_code ec) {
    // A connect that completed just as the time ran out stands (the set-up exchange has a
    // time-out of its own): closing its socket now would break the connection under it.
    if (ec || impl->connected) return;
    impl->connect_timed_out = true;
    impl->resolver.cancel();
    boost::system::error_code ignored;
    impl->socket.close(ignored);
  });
  boost::system::error_code error;
  try {
    auto endpoints = co_await impl->resolver.async_resolve(
        impl->options.host, std::to_string(impl->options.port), asio::use_awaitable);
    co_await asio::async_connect(impl->socket, endpoints, asio::use_awaitable);
    impl->connected = true;
  } catch (const boost::system::system_error& e) {
    error = e.code();
  }
  limit.cancel();
  if (impl->connect_timed_out) {
    throw RedisError(connect_failure_reason(ConnectFailure::timed_out, target_of(impl->options)));
  }
  if (error) throw RedisError(connect_error_text(error, impl->options));
  boost::system::error_code ignored;
  impl->socket.set_option(tcp::no_delay(true), ignored);
  keep_alive(impl->socket.native_handle());
  impl->read();
}

Task<std::vector<Reply>> send_on(std::shared_ptr<NodeConnection::Impl> impl,
                                 std::vector<Command> commands, std::chrono::milliseconds timeout,
                                 std::vector<ConsoleStep> steps = {}) {
  std::string bytes;
  size_t size = 0;
  for (const Command& command : commands) {
    size += 16;
    for (const std::string& arg : command) size += arg.size() + 16;
  }
  bytes.reserve(size);
  for (const Command& command : commands) encode_command(command, bytes);
  const size_t count = commands.size();
  asio::any_io_executor caller = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::exception_ptr, std::vector<Reply>)>(
      [impl, bytes = std::move(bytes), count, timeout, caller, steps = std::move(steps)](auto handler) mutable {
        asio::post(impl->strand, [impl, bytes = std::move(bytes), count, timeout, steps = std::move(steps),
                                  handler = Waiter{Handler(std::move(handler)), caller}]() mutable {
          impl->submit(std::move(bytes), count, std::move(handler), timeout, std::move(steps));
        });
      },
      asio::use_awaitable);
}

// Ends a connection from any thread: calls waiting on it fail with `text`.
void drop(const std::shared_ptr<NodeConnection::Impl>& impl, const std::string& text) {
  asio::post(impl->strand, [impl, text] { impl->fail(text); });
}

// Opens a connection and runs its set-up exchange.
Task<std::shared_ptr<NodeConnection::Impl>> connect(asio::any_io_executor executor, NodeOptions options) {
  auto impl = std::make_shared<NodeConnection::Impl>(executor, std::move(options));
  asio::use_service<WaitingCalls>(asio::query(executor, asio::execution::context)).add(impl);
  const auto deadline = Clock::now() + impl->options.connect_timeout;
  const NodeOptions& o = impl->options;
  std::vector<Command> setup;
  if (o.password) {
    if (o.username) {
      setup.push_back({"AUTH", *o.username, *o.password});
    } else {
      setup.push_back({"AUTH", *o.password});
    }
  }
  if (o.db != 0) setup.push_back({"SELECT", std::to_string(o.db)});
  std::optional<RedisError> failure;
  try {
    co_await asio::co_spawn(impl->strand, connect_socket(impl), asio::use_awaitable);
    if (!setup.empty()) {
      std::vector<Reply> replies;
      try {
        // The set-up exchange has what is left of the connect time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        replies = co_await send_on(impl, std::move(setup), std::max(left, std::chrono::milliseconds(1)));
      } catch (const RedisError& e) {
        if (std::string_view(e.what()) == kTimedOutText) {
          throw RedisError(connect_failure_reason(ConnectFailure::timed_out, target_of(o)));
        }
        throw;
      }
      for (const Reply& reply : replies) {
        if (const Reply* error = find_error(reply)) {
          if (auto refusal = login_refusal(error->text, o)) throw RedisError(*refusal);
          throw RedisError(error_text(error->text));
        }
      }
    }
  } catch (const RedisError& e) {
    failure = e;
  }
  if (failure) {
    drop(impl, "Connection closed");  // nothing half-made stays open
    throw *failure;
  }
  co_return impl;
}

}  // namespace

Task<std::shared_ptr<NodeConnection>> NodeConnection::open(asio::any_io_executor executor,
                                                           NodeOptions options) {
  std::shared_ptr<Impl> impl = co_await connect(executor, std::move(options));
  co_return std::make_shared<NodeConnection>(executor, std::move(impl));
}

NodeConnection::~NodeConnection() { drop(impl_, "Connection closed"); }

NodeOptions NodeConnection::options() const {
  std::lock_guard lock(mutex_);
  return impl_->options;
}

void NodeConnection::close(const std::string& text) {
  std::shared_ptr<Impl> impl;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) closed_ = text;
    impl = impl_;
  }
  drop(impl, text);
}

Task<std::shared_ptr<NodeConnection::Impl>> NodeConnection::live() {
  std::shared_ptr<Impl> current;
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw RedisError(*closed_);
    current = impl_;
  }
  // A socket known to be lost (the server closed it or restarted, an idle time-out, a reply that
  // never came) is replaced before anything is sent on it. A call that was already on the lost
  // socket failed with the break and is never sent again: the server may have run it.
  if (!current->is_broken) co_return current;
  NodeOptions options = current->options;
  options.db = current->console_state.db();
  std::shared_ptr<Impl> opened = co_await connect(executor_, std::move(options));
  std::shared_ptr<Impl> serving;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      drop(opened, *closed_);
      throw RedisError(*closed_);
    }
    if (impl_ == current) {
      impl_ = opened;
    } else {
      drop(opened, "Connection closed");  // another call connected first: its connection serves
    }
    serving = impl_;
  }
  // Every call that found the lost socket current was meant for what the user had open on it,
  // those sent at once included: none runs outside it. Calls begun after the renewal run.
  if (std::optional<std::string> lost = current->console_state.lost_text()) throw RedisError(*lost);
  co_return serving;
}

Task<std::vector<Reply>> NodeConnection::send(std::vector<Command> commands) {
  std::shared_ptr<Impl> impl = co_await live();
  const std::chrono::milliseconds timeout = impl->options.command_timeout;
  std::vector<ConsoleStep> steps;
  if (impl->options.console) {
    steps.reserve(commands.size());
    for (const Command& command : commands) steps.push_back(console_step(command));
  }
  co_return co_await send_on(std::move(impl), std::move(commands), timeout, std::move(steps));
}

Task<std::vector<Reply>> NodeConnection::pipeline(std::vector<Command> commands) {
  if (commands.empty()) co_return std::vector<Reply>{};
  co_return co_await send(std::move(commands));
}

Task<Reply> NodeConnection::exec(Command command) {
  std::vector<Command> commands;
  commands.push_back(std::move(command));
  std::vector<Reply> replies = co_await send(std::move(commands));
  co_return std::move(replies.front());
}

bool NodeConnection::broken() const {
  std::lock_guard lock(mutex_);
  return closed_ || impl_->is_broken;
}

}  // namespace orvane::redis
