/*
 * Implements the page's terminal commands. ssh_connect parses the request and opens the connection
 * and terminal channel on a thread of their own. It then registers the session in the state's map
 * through start_terminal. ssh_write, ssh_resize, ssh_output_seen and ssh_close find a session by
 * id and push a command onto its queue. A generation mark taken before opening lets a sign-out
 * that happens during the open close the new session afterwards. read_key_file loads and checks a
 * private-key file for the connection form.
 */
#include "ssh/ssh_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/args.h"
#include "core/text.h"
#include "ssh/bounded_args.h"
#include "ssh/connection.h"
#include "ssh/terminal.h"

namespace orvane {
namespace {

// Carries the authenticated connection and its terminal channel out of the opening thread to
// start_terminal.
struct Opened {
  std::unique_ptr<SshConnection> connection;
  ssh_channel channel = nullptr;
};

// If open_terminal_channel throws, opened.connection is destroyed on the way out, which
// disconnects and frees the session.
Opened open_terminal(std::filesystem::path data_dir, ConnectRequest request, TerminalSize size) {
  Opened opened;
  opened.connection = connect_handle(data_dir, request);
  opened.channel =
      open_terminal_channel(*opened.connection, size, locale_variables(environ), step_limit(request));
  return opened;
}

// What one `ssh_write` sends: the UTF-8 bytes of the text `data`, or, given `bytes` (numbers 0 to
// 255), those bytes as they are. The terminal reports some input as bytes that are no text: a
// mouse position past column 95 in its default encoding is one byte above 127.
std::string bytes_to_write(const Args& args) {
  const std::optional<Json> raw = args.optional<Json>("bytes");
  // When "bytes" is given, "data" is not read at all. For example, [27, 91, 77] sends those three
  // bytes.
  if (!raw) return args.required<std::string>("data");
  if (!raw->is_array())
    throw CommandError(invalid_args_text("ssh_write", "bytes",
                                         std::string("invalid type: ") + raw->type_name() + ", expected a sequence"));
  std::string bytes;
  bytes.reserve(raw->size());
  for (const Json& byte : *raw) {
    // Unsigned and signed JSON integers are checked separately. -1 and 256 are rejected, and so is
    // 1.5, which is neither kind of integer.
    const bool fits = byte.is_number_unsigned() ? byte.get<unsigned long long>() <= 255
                                                : byte.is_number_integer() && byte.get<long long>() >= 0 &&
                                                      byte.get<long long>() <= 255;
    if (!fits)
      throw CommandError(invalid_args_text("ssh_write", "bytes",
                                           "invalid value: " + byte.dump() + ", expected an integer 0 to 255"));
    // A value such as 200 is stored as a char with the same bit pattern (0xC8), whatever the
    // signedness of char.
    bytes.push_back(static_cast<char>(byte.get<unsigned>()));
  }
  return bytes;
}

}  // namespace

Task<Json> ssh_connect(Call call, FeatureContext<SshState> context) {
  Args args("ssh_connect", call.args);
  auto id = args.required<std::string>("sessionId");
  ConnectRequest request;
  request.host = args.required<std::string>("host");
  request.port = bounded_arg<uint16_t>(args, "ssh_connect", "port");
  request.username = args.required<std::string>("username");
  request.password = args.optional<std::string>("password");
  request.private_key = args.optional<std::string>("privateKey");
  TerminalSize size{bounded_arg<uint32_t>(args, "ssh_connect", "cols"),
                    bounded_arg<uint32_t>(args, "ssh_connect", "rows")};
  std::filesystem::path data_dir = context.app.data_dir();
  // The mark is taken before the open starts. A sign-out during the open advances the generation,
  // and ended(started) then reports it.
  const SessionGeneration::Mark started = context.state.generation.mark();
  // A thread of its own: how long opening takes is the server's to decide, up to its time-outs.
  Runtime& runtime = context.runtime;
  // run_step asks this between tries, so when the runtime stops, the open is cut short with the
  // session-ended error.
  request.quitting = [&runtime] { return runtime.stopping(); };
  Opened opened = co_await runtime.offload_lasting(
      [data_dir, request, size] { return open_terminal(data_dir, request, size); });
  auto entry = start_terminal(context.state, context.app, id, std::move(opened.connection), opened.channel);
  // Started first and checked after: a sign-out either took it out of the map or is seen here.
  if (context.state.generation.ended(started)) {
    // The entry is closed here only when the map still holds it for this id. If the sign-out
    // already took it out, ssh_end_sessions has pushed its close.
    if (context.state.sessions.remove_if_same(id, entry)) entry->queue->push(CloseCmd{});
    throw_session_ended();
  }
  co_return nullptr;
}

void ssh_end_sessions(SshState& state) {
  // Advancing first means a connect that registers after take_all sees its mark ended and closes
  // its own session.
  state.generation.advance();
  for (const auto& session : state.sessions.take_all()) session->queue->push(CloseCmd{});
}

Task<Json> ssh_write(Call call, FeatureContext<SshState> context) {
  Args args("ssh_write", call.args);
  auto id = args.required<std::string>("sessionId");
  std::string bytes = bytes_to_write(args);
  auto session = context.state.sessions.find(id);
  if (!session) throw CommandError("Oturum bulunamadı");
  // push answers false once the session's queue no longer takes commands.
  if (!session->queue->push(WriteCmd{std::move(bytes)})) throw CommandError("Oturum kapalı");
  co_return nullptr;
}

Task<Json> ssh_resize(Call call, FeatureContext<SshState> context) {
  Args args("ssh_resize", call.args);
  auto id = args.required<std::string>("sessionId");
  ResizeCmd resize{bounded_arg<uint32_t>(args, "ssh_resize", "cols"),
                   bounded_arg<uint32_t>(args, "ssh_resize", "rows")};
  // An unknown id is ignored, as for ssh_output_seen and ssh_close.
  if (auto session = context.state.sessions.find(id)) session->queue->push(resize);
  co_return nullptr;
}

Task<Json> ssh_output_seen(Call call, FeatureContext<SshState> context) {
  Args args("ssh_output_seen", call.args);
  auto id = args.required<std::string>("sessionId");
  SeenCmd seen{bounded_arg<uint64_t>(args, "ssh_output_seen", "bytes")};
  if (auto session = context.state.sessions.find(id)) session->queue->push(seen);
  co_return nullptr;
}

Task<Json> ssh_close(Call call, FeatureContext<SshState> context) {
  Args args("ssh_close", call.args);
  auto id = args.required<std::string>("sessionId");
  if (auto session = context.state.sessions.remove(id)) session->queue->push(CloseCmd{});
  co_return nullptr;
}

std::string read_key_file(const std::string& path) {
  // The 64 KB limit is checked twice: once against the size fstat reports, and again while
  // reading, for a file that grows in between.
  constexpr off_t kLimit = 65536;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CommandError(std::string("Dosya okunamadı: ") + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int e = errno;
    ::close(fd);
    throw CommandError(std::string("Dosya okunamadı: ") + std::strerror(e));
  }
  if (info.st_size > kLimit) {
    ::close(fd);
    throw CommandError("Bu bir anahtar dosyasına benzemiyor (64 KB'dan büyük)");
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      throw CommandError(std::string("Dosya okunamadı: ") + std::strerror(e));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kLimit)) {  // the file grew after it was measured
      ::close(fd);
      throw CommandError("Bu bir anahtar dosyasına benzemiyor (64 KB'dan büyük)");
    }
  }
  ::close(fd);
  // The text goes back to the page as a JSON string, so bytes that are not valid UTF-8 are
  // refused.
  if (to_valid_utf8(text) != text) throw CommandError("Dosya okunamadı: stream did not contain valid UTF-8");
  // A public-key file lacks this marker, so choosing the .pub file fails here with a hint.
  if (text.find("PRIVATE KEY") == std::string::npos)
    throw CommandError(
        "Dosyada özel anahtar bulunamadı (PEM/OpenSSH 'PRIVATE KEY' bloğu yok). .pub dosyasını "
        "değil, özel anahtarı seç.");
  return text;
}

Task<Json> ssh_read_key_file(Call call, FeatureContext<SshState> context) {
  Args args("ssh_read_key_file", call.args);
  auto path = args.required<std::string>("path");
  // The blocking read runs on the runtime's offload pool, not in the coroutine.
  std::string text = co_await context.runtime.offload([path] { return read_key_file(path); });
  co_return Json(text);
}

}  // namespace orvane
