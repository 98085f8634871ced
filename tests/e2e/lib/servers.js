// The variables scripts/test-servers prints for the loopback servers (ports, users, passwords).

// The variable's value; a missing one fails the run with what to do about it.
export function serverEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} not set: start scripts/test-servers and source its env file`);
  return value;
}
