#include "sftp/sftp_commands.h"

#include <type_traits>

#include "core/args.h"
#include "core/text.h"
#include "sftp/channel_transport.h"
#include "sftp/file_entry.h"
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

std::shared_ptr<SftpSession> open_session(std::filesystem::path data_dir, ConnectRequest request) {
  std::shared_ptr<SshConnection> connection = connect_handle(data_dir, request);
  auto session = std::make_shared<SftpSession>();
  session->client = start_sftp(connection);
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

// Runs `fn` with the session's client on the blocking pool: for requests that take one round
// trip or a few.
template <class Fn>
Task<Json> with_client(FeatureContext<SftpState>& context, const std::string& id, std::string prefix,
                       Fn fn) {
  // The reference moves into the blocking work, so a session closed meanwhile is torn down there.
  std::shared_ptr<SftpClient> client = get_sftp(context.state, id)->client;
  co_return co_await context.runtime.offload(
      [client = std::move(client), prefix = std::move(prefix), fn]() mutable -> Json {
        return answer_of(*client, prefix, fn);
      });
}

// Runs a whole transfer on a thread of its own: its length is the server's and the disk's to
// decide, and the shared pool's threads are for short work. It stops at the sign-out and when
// the program quits.
template <class Fn>
Task<Json> transfer(FeatureContext<SftpState>& context, const std::string& id, std::string prefix,
                    Fn fn) {
  std::shared_ptr<SftpSession> session = get_sftp(context.state, id);
  Runtime& runtime = context.runtime;  // outlives its lasting threads: stop() joins them
  co_return co_await runtime.offload_lasting(
      [session = std::move(session), &runtime, prefix = std::move(prefix), fn]() mutable -> Json {
        const TransferStops stops{[&] { return session->ended.load(); },
                                  [&] { return runtime.stopping(); }};
        auto with_stops = [&](SftpClient& client) { return fn(client, stops); };
        return answer_of(*session->client, prefix, with_stops);
      });
}

}  // namespace

std::shared_ptr<SftpClient> start_sftp(const std::shared_ptr<SshConnection>& connection) {
  ssh_session s = connection->get();
  ssh_channel channel = ssh_channel_new(s);
  if (channel == nullptr || ssh_channel_open_session(channel) != SSH_OK) {
    std::string text = ssh_error_text(s);
    if (channel != nullptr) ssh_channel_free(channel);
    throw CommandError("Kanal açılamadı: " + text);
  }
  if (ssh_channel_request_subsystem(channel, "sftp") != SSH_OK) {
    std::string text = ssh_error_text(s);
    ssh_channel_free(channel);
    throw CommandError("SFTP subsystem hatası: " + text);
  }
  auto client = std::make_shared<SftpClient>(std::make_unique<ChannelTransport>(connection, channel));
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
  auto session =
      co_await context.runtime.offload([data_dir, request] { return open_session(data_dir, request); });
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
  for (const auto& session : sessions) session->ended = true;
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
  co_return co_await with_client(context, id, "Listelenemedi: ", [path](SftpClient& client) {
    std::string handle = client.open_dir(path);
    Json entries = Json::array();
    try {
      while (auto names = client.read_dir(handle))
        for (const SftpName& n : *names)
          if (n.name != "." && n.name != "..") entries.push_back(file_entry_json(n));
    } catch (...) {
      client.close_soon(handle);
      throw;
    }
    client.close(handle);
    return entries;
  });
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
