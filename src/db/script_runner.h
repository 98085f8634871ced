#pragma once
// Runs an SQL file on one connection statement by statement, as the engine's command-line client
// runs it (see script_reader.h), and tells truthfully how far a failed file got.
#include <cstdint>
#include <string_view>

#include "db/connection.h"

namespace orvane::db {

// Runs `script` and answers the rows its statements changed (rows they only read do not count).
//
// Before anything runs, the whole file is read once: a client command other than psql's
// \restrict and \unrestrict (which only guard psql itself), or a DELIMITER line without a usable
// delimiter, refuses the file by its name and line.
//
// On PostgreSQL a file of more than one statement runs in one transaction (begun again after a
// COMMIT or ROLLBACK of its own): unless the file commits on its way, a failure leaves nothing
// behind. On MySQL every statement commits as the server does (table definitions commit
// at once). A failure throws CommandError naming the failed statement's line, the server's text,
// and how many statements ran before it: which of them stayed in the database, which were rolled
// back, and which wait inside a transaction the user had opened before.
//
// Afterwards a connection outside a transaction is not used again: a dump's session settings
// (search_path, sql_mode, character sets) do not reach the session's later statements.
uint64_t run_script(Connection& connection, std::string_view script, bool mysql);

}  // namespace orvane::db
