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
    runuser -u "$TEST_ACCOUNT" -- "$@"
  else
    "$@"
  fi
}
# Gives the server account a folder it owns.
own_folder() {
  mkdir -p "$1"
  if [ "$(id -u)" -eq 0 ]; then chown -R "$TEST_ACCOUNT" "$1"; fi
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
