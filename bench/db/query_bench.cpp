// Runs one db_query through the command body, as the page would, to the JSON text that goes to the
// page. Prints the row count, the seconds taken and the size. With @FILE in place of the SQL, runs
// the file through db_run_script as the view's import does, and prints the rows it changed.
//
//   orvane_db_bench ENGINE HOST PORT USER PASSWORD DATABASE SQL|@FILE
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/asio/use_future.hpp>

#include "db/db_commands.h"
#include "db/db_session.h"
#include "support/fake_app.h"

using namespace orvane;

namespace {

template <class Result>
Result run(Runtime& runtime, App& app, DbState& state,
           Task<Result> (*body)(Call, FeatureContext<DbState>), const char* name, Json args) {
  Call call{name, std::move(args), {}, {}, Responder([](Answer) {})};
  auto future = boost::asio::co_spawn(runtime.io(),
                                      body(std::move(call), FeatureContext<DbState>{app, runtime, state}),
                                      boost::asio::use_future);
  return future.get();
}

// The rows of the benchmark's answer, counted without reading it as JSON: each row object starts
// with its first column, `id`.
size_t count_rows(std::string_view text) {
  size_t rows = 0;
  for (size_t at = text.find("{\"id\":"); at != std::string_view::npos; at = text.find("{\"id\":", at + 1))
    ++rows;
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s ENGINE HOST PORT USER PASSWORD DATABASE SQL\n", argv[0]);
    return 2;
  }
  Runtime runtime(2, 2);
  testing::FakeApp app;
  DbState state;
  try {
    run(runtime, app, state, db_connect, "db_connect",
        Json{{"sessionId", "bench"}, {"dbType", argv[1]}, {"host", argv[2]},
             {"port", std::stoi(argv[3])}, {"username", argv[4]}, {"password", argv[5]},
             {"database", argv[6]}});
    const std::string sql = argv[7];
    if (sql.starts_with("@")) {
      std::ifstream in(sql.substr(1), std::ios::binary);
      std::stringstream file;
      file << in.rdbuf();
      const auto start = std::chrono::steady_clock::now();
      const Json changed = run(runtime, app, state, db_run_script, "db_run_script",
                               Json{{"sessionId", "bench"}, {"sql", file.str()}});
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("changed=%s seconds=%.3f\n", changed.dump().c_str(), seconds);
      return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const JsonText wire = run(runtime, app, state, db_query, "db_query",
                              Json{{"sessionId", "bench"}, {"sql", argv[7]}});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("rows=%zu seconds=%.3f bytes=%zu\n", count_rows(wire.text), seconds,
                wire.text.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
