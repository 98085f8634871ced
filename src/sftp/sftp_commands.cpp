#include "sftp/sftp_commands.h"

#include <type_traits>

#include "core/args.h"
#include "core/text.h"
#include "sftp/channel_transport.h"
#include "sftp/listing.h"
#include "sftp/sftp_session.h"
#include "sftp/transfers.h"
#include "ssh/bounded_args.h"

namespace orvane {
namespace {

std::shared_ptr<SftpSession> get_sftp(SftpState& state, const std::string& id) {
  auto session = state.sessions.find(id);
  if (!session) throw CommandError("SFTP oturumu bulunamadı");
  return session;
}

std::shared_ptr<SftpSession> open_session(std::filesystem::path data_dir, ConnectRequest request,
                                          std::chrono::milliseconds request_timeout) {
  std::shared_ptr<SshConnection> connection = connect_handle(data_dir, request);
  auto session = std::make_shared<SftpSession>();
  session->client = start_sftp(connection, step_limit(request), request_timeout);
  session->connection = std::move(connection);
  return session;
}

// Answers `fn`'s result, or null when it returns nothing; SFTP failures carry `prefix`.
template <class Fn>
Json answer_of(SftpClient& client, const std::string& prefix, Fn& fn) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&, SftpClient&>>) {
      fn(client);
      return nullptr;
    } else {
      return fn(client);
    }
  } catch (const SftpError& e) {
    throw CommandError(prefix + e.what());
  }
}

// Runs `fn` with the session's client on a thread of its own: how long any request takes is the
// server's to decide (a frozen path holds it for the request time-out), and the shared pool's
// threads are for short work. The session's end (the sign-out) and the program's quitting make
// it give up at once. The session moves into the work, so one closed meanwhile is torn down
// there.
template <class Fn>
Task<Json> with_client(FeatureContext<SftpState>& context, const std::string& id, std::string prefix,
                       Fn fn) {
  std::shared_ptr<SftpSession> session = get_sftp(context.state, id);
  co_return co_await context.runtime.offload_lasting(
      [session = std::move(session), prefix = std::move(prefix), fn]() mutable -> Json {
        return answer_of(*session->client, prefix, fn);
      });
}

// A whole transfer, the same way; it is told why it should stop, as a stopped upload tidies up
// unless the program quits.
template <class Fn>
Task<Json> transfer(FeatureContext<SftpState>& context, const std::string& id, std::string prefix,
                    Fn fn) {
  Runtime& runtime = context.runtime;  // outlives its lasting threads: stop() joins them
  co_return co_await with_client(context, id, std::move(prefix), [&runtime, fn](SftpClient& client) {
    const TransferStops stops{[&] { return client.ended(); }, [&] { return runtime.stopping(); }};
    return fn(client, stops);
  });
}

}  // namespace

std::shared_ptr<SftpClient> start_sftp(const std::shared_ptr<SshConnection>& connection,
                                       const StepLimit& limit,
                                       std::chrono::milliseconds request_timeout) {
  ssh_session s = connection->get();
  ssh_channel channel = ssh_channel_new(s);
  if (channel == nullptr) throw CommandError("Kanal açılamadı: " + ssh_error_text(s));
  std::unique_ptr<ssh_channel_struct, void (*)(ssh_channel)> owned(channel, ssh_channel_free);
  if (int rc = run_step(s, [&] { return ssh_channel_open_session(channel); }, SSH_AGAIN, limit); rc != SSH_OK)
    throw CommandError("Kanal açılamadı: " + step_error_text(s, rc));
  if (int rc = run_step(s, [&] { return ssh_channel_request_subsystem(channel, "sftp"); }, SSH_AGAIN, limit);
      rc != SSH_OK)
    throw CommandError("SFTP subsystem hatası: " + step_error_text(s, rc));
  auto client = std::make_shared<SftpClient>(
      std::make_unique<ChannelTransport>(connection, owned.release()), request_timeout, limit.stopped);
  try {
    client->start();
  } catch (const SftpError& e) {
    throw CommandError(std::string("SFTP başlatılamadı: ") + e.what());
  }
  return client;
}

namespace {

// Lets go of a session out of the map on the blocking pool: closing a connection talks to the
// server, and commands still running on it finish first.
Task<void> release(Runtime& runtime, std::shared_ptr<SftpSession> session) {
  co_await runtime.offload([session = std::move(session)]() mutable { session.reset(); });
}

}  // namespace

Task<Json> sftp_connect(Call call, FeatureContext<SftpState> context) {
  Args args("sftp_connect", call.args);
  auto id = args.required<std::string>("sessionId");
  ConnectRequest request;
  request.host = args.required<std::string>("host");
  request.port = bounded_arg<uint16_t>(args, "sftp_connect", "port");
  request.username = args.required<std::string>("username");
  request.password = args.optional<std::string>("password");
  request.private_key = args.optional<std::string>("privateKey");
  std::filesystem::path data_dir = context.app.data_dir();
  const SessionGeneration::Mark started = context.state.generation.mark();
  // A thread of its own: how long opening takes is the server's to decide, up to its time-outs.
  Runtime& runtime = context.runtime;
  request.quitting = [&runtime] { return runtime.stopping(); };
  const std::chrono::milliseconds request_timeout = context.state.request_timeout;
  auto session = co_await runtime.offload_lasting(
      [data_dir, request, request_timeout] { return open_session(data_dir, request, request_timeout); });
  // A replaced session is released outside the map's lock, on the blocking pool (closing a
  // connection talks to the server); commands still running on it finish first.
  auto replaced = context.state.sessions.insert(id, session);
  if (replaced) co_await release(context.runtime, std::move(replaced));
  // Stored first and checked after: a sign-out either took it out of the map or is seen here.
  if (context.state.generation.ended(started)) {
    if (context.state.sessions.remove_if_same(id, session)) co_await release(context.runtime, std::move(session));
    throw_session_ended();
  }
  co_return nullptr;
}

namespace {

Task<void> release_all(Runtime& runtime, std::vector<std::shared_ptr<SftpSession>> sessions) {
  for (auto& session : sessions) co_await release(runtime, std::move(session));
}

}  // namespace

// Not a coroutine: the sessions are taken when it is called, not when the task first runs.
Task<void> sftp_end_sessions(FeatureContext<SftpState> context) {
  context.state.generation.advance();
  std::vector<std::shared_ptr<SftpSession>> sessions = context.state.sessions.take_all();
  for (const auto& session : sessions) session->client->end();
  return release_all(context.runtime, std::move(sessions));
}

Task<Json> sftp_close(Call call, FeatureContext<SftpState> context) {
  Args args("sftp_close", call.args);
  auto id = args.required<std::string>("sessionId");
  if (auto removed = context.state.sessions.remove(id)) co_await release(context.runtime, std::move(removed));
  co_return nullptr;
}

Task<Json> sftp_list(Call call, FeatureContext<SftpState> context) {
  Args args("sftp_list", call.args);
  auto id = args.required<std::string>("sessionId");
  auto path = args.required<std::string>("path");
  co_return co_await with_client(context, id, "Listelenemedi: ",
                                 [path](SftpClient& client) { return list_directory(client, path); });
}

Task<Json> sftp_realpath(Call call, FeatureContext<SftpState> context) {
  Args args("sftp_realpath", call.args);
  auto id = args.required<std::string>("sessionId");
  auto path = args.required<std::string>("path");
  co_return co_await with_client(context, id, "Yol çözülemedi: ", [path](SftpClient& client) {
    return Json(to_valid_utf8(client.real_path(path)));
  });
}

Task<Json> sftp_download(Call call, FeatureContext<SftpState> context) {
  Args args("sftp_download", call.args);
  auto id = args.required<std::string>("sessionId");
  auto remote = args.required<std::string>("remotePath");
  auto local = args.required<std::string>("localPath");
  co_return co_await transfer(
      context, id, "Okuma hatası: ",
      [remote, local](SftpClient& client, const TransferStops& stops) {
        return Json(to_valid_utf8(download_file(client, remote, local, stops)));
      });
}

Task<Json> sftp_upload(Call call, FeatureContext<SftpState> context) {
  Args args("sftp_upload", call.args);
  auto id = args.required<std::string>("sessionId");
  auto local = args.required<std::string>("localPath");
  auto remote = args.required<std::string>("remotePath");
  co_return co_await transfer(context, id, "Yazma hatası: ",
                              [local, remote](SftpClient& client, const TransferStops& stops) {
                                upload_file(client, local, remote, stops);
                              });
}

Task<Json> sftp_mkdir(Call call, FeatureContext<SftpState> context) {
  Args args("sftp_mkdir", call.args);
  auto id = args.required<std::string>("sessionId");
  auto path = args.required<std::string>("path");
  co_return co_await with_client(context, id, "Klasör oluşturulamadı: ", [path](SftpClient& client) {
    client.mkdir(path);
  });
}

Task<Json> sftp_remove(Call call, FeatureContext<SftpState> context) {
  Args args("sftp_remove", call.args);
  auto id = args.required<std::string>("sessionId");
  auto path = args.required<std::string>("path");
  auto is_dir = args.required<bool>("isDir");
  co_return co_await with_client(context, id, "Silinemedi: ", [path, is_dir](SftpClient& client) {
    if (is_dir)
      client.rmdir(path);
    else
      client.remove(path);
  });
}

Task<Json> sftp_rename(Call call, FeatureContext<SftpState> context) {
  Args args("sftp_rename", call.args);
  auto id = args.required<std::string>("sessionId");
  auto from = args.required<std::string>("from");
  auto to = args.required<std::string>("to");
  co_return co_await with_client(context, id, "Yeniden adlandırılamadı: ", [from, to](SftpClient& client) {
    client.rename(from, to);
  });
}

}  // namespace orvane
