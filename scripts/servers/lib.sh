# Shared by the server scripts in this folder (sourced, not run).

# A free TCP port on loopback, at most 55535 so a Redis cluster bus port (port + 10000) fits.
free_port() {
  node -e '
    const net = require("net");
    const tryPort = () => {
      const p = 20000 + Math.floor(Math.random() * 35535);
      const s = net.createServer();
      s.once("error", tryPort);
      s.listen(p, "127.0.0.1", () => { s.close(() => console.log(p)); });
    };
    tryPort();'
}

# Servers that refuse to run as root (PostgreSQL) run as this unprivileged account, created by
# scripts/setup. As an ordinary user they simply run as that user.
TEST_ACCOUNT=orvane-test
as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    # From /, as the working folder may be one the account cannot enter.
    (cd / && runuser -u "$TEST_ACCOUNT" -- "$@")
  else
    "$@"
  fi
}
# The folder where a server that runs as the test account keeps its data, logs and sockets:
# FOLDER itself for an ordinary user. As root the checkout may lie where that account cannot
# reach (inside a home folder of mode 0700, say), so the server gets a folder of its own under
# the system's temporary folder, owned by the account, named in FOLDER/.home and removed by
# drop_server_home.
server_home() {
  local folder="$1" home
  if [ "$(id -u)" -ne 0 ]; then
    echo "$folder"
    return
  fi
  home="$(mktemp -d "${TMPDIR:-/tmp}/orvane-test-server.XXXXXX")"
  chown "$TEST_ACCOUNT" "$home"
  echo "$home" >"$folder/.home"
  echo "$home"
}
# The folder server_home gave FOLDER.
recorded_home() {
  if [ -f "$1/.home" ]; then cat "$1/.home"; else echo "$1"; fi
}
drop_server_home() {
  [ -f "$1/.home" ] || return 0
  local home
  home="$(cat "$1/.home")"
  case "$home" in
    "${TMPDIR:-/tmp}"/orvane-test-server.*) rm -rf "$home" ;;
  esac
  rm -f "$1/.home"
}

# Waits until a command succeeds, at most $1 seconds.
wait_until() {
  local limit="$1"; shift
  local i
  for ((i = 0; i < limit * 10; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
