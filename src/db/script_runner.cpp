#include "db/script_runner.h"

#include <optional>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/text.h"
#include "db/script_reader.h"

namespace orvane::db {
namespace {

// psql's \restrict and \unrestrict (written by pg_dump since 15.14) only guard psql itself
// against other commands in the file, which are refused here anyway.
bool passed_over(const ScriptPiece& command, bool mysql) {
  return !mysql && !command.inside_statement &&
         (command.name == "\\restrict" || command.name == "\\unrestrict");
}

std::string refused_text(const ScriptPiece& command) {
  return std::to_string(command.line) + ". satırda istemci komutu var: " + std::string(command.name) +
         ". İçe aktarma bu komutu çalıştıramaz";
}

constexpr const char* kNothingRan = "; dosyadan hiçbir ifade çalıştırılmadı.";

// Whether a backslash escapes in strings after `statement`, for the reading before the run, which
// has no server to ask. It knows the plain forms: on PostgreSQL SET [SESSION | LOCAL]
// standard_conforming_strings {= | TO} {on | off}, on MySQL SET [SESSION] sql_mode = '…'.
std::optional<bool> sets_backslash_escapes(std::string_view statement, bool mysql) {
  std::vector<std::string> words;
  std::string word;
  for (char c : statement) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=') {
      if (!word.empty()) words.push_back(to_lower_utf8(word));
      word.clear();
    } else if (c != '\'' && c != '"') {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(to_lower_utf8(word));
  size_t i = 0;
  auto at = [&](size_t n) { return n < words.size() ? words[n] : std::string(); };
  if (at(i++) != "set") return std::nullopt;
  if (at(i) == "session" || (!mysql && at(i) == "local")) ++i;
  if (mysql) {
    const std::string name = at(i++);
    if (name != "sql_mode" && name != "@@sql_mode" && name != "@@session.sql_mode") return std::nullopt;
    if (i + 1 != words.size()) return std::nullopt;
    return at(i).find("no_backslash_escapes") == std::string::npos;
  }
  if (at(i++) != "standard_conforming_strings") return std::nullopt;
  if (at(i) == "to") ++i;
  const std::string value = at(i);
  if (i + 1 != words.size()) return std::nullopt;
  if (value == "on" || value == "true") return false;
  if (value == "off" || value == "false") return true;
  return std::nullopt;
}

// Reads the whole file once before anything runs: a client command or an unreadable DELIMITER
// refuses it. Answers how many statements it holds.
size_t statements_in(std::string_view script, bool mysql, bool backslash_escapes) {
  ScriptReader reader(script, mysql ? ScriptDialect::mysql : ScriptDialect::postgres, backslash_escapes);
  size_t statements = 0;
  try {
    while (auto piece = reader.next()) {
      if (piece->kind == ScriptPiece::Kind::client_command) {
        if (passed_over(*piece, mysql)) continue;
        throw CommandError(refused_text(*piece) + kNothingRan);
      }
      ++statements;
      if (auto escapes = sets_backslash_escapes(piece->text, mysql)) reader.set_backslash_escapes(*escapes);
    }
  } catch (const ScriptSyntaxError& e) {
    throw CommandError(std::to_string(e.line) + ". satır: " + e.what() + kNothingRan);
  }
  return statements;
}

// Where the statements that ran stand.
struct Tally {
  size_t ran = 0;
  size_t kept = 0;         // committed
  size_t rolled_back = 0;  // undone by the file's own ROLLBACK, or by the failure
  size_t open() const { return ran - kept - rolled_back; }

  // After a statement: with no transaction open any more, those that were in it are settled.
  void settle(bool in_transaction, bool by_rollback) {
    if (in_transaction) return;
    (by_rollback ? rolled_back : kept) += open();
  }
};

std::string count_part(size_t part, size_t whole, const char* what) {
  return (part == whole ? std::string("hepsi") : std::to_string(part) + " tanesi") + " " + what;
}

// "Ondan önce 5 ifade çalıştı: 3 tanesi veritabanında kaldı, 2 tanesi geri alındı."
std::string outcome_text(const Tally& tally, size_t pending) {
  if (tally.ran == 0) return "Ondan önce hiçbir ifade çalışmadı.";
  std::vector<std::string> parts;
  if (tally.kept > 0) parts.push_back(count_part(tally.kept, tally.ran, "veritabanında kaldı"));
  if (tally.rolled_back > 0) parts.push_back(count_part(tally.rolled_back, tally.ran, "geri alındı"));
  if (pending > 0)
    parts.push_back(count_part(pending, tally.ran,
                               "önceden açılmış işlemin içinde, işlem bitene kadar kalıcı değil"));
  std::string text = "Ondan önce " + std::to_string(tally.ran) + " ifade çalıştı: ";
  for (size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? ", " : "") + parts[i];
  return text + ".";
}

// The failure of the file at some point. Unless its statements ran inside a transaction the user
// had opened before, the connection is not used again: the server rolls back what is open and
// releases the file's table locks, session variables and temporary tables.
CommandError failed(Connection& connection, bool users_transaction, const std::string& what,
                    Tally tally) {
  size_t pending = 0;
  if (users_transaction && connection.in_transaction()) {
    pending = tally.open();
  } else {
    connection.discard();
    tally.rolled_back += tally.open();
  }
  return CommandError(what + ". " + outcome_text(tally, pending));
}

}  // namespace

uint64_t run_script(Connection& connection, std::string_view script, bool mysql) {
  const size_t statements = statements_in(script, mysql, connection.backslash_escapes());
  const bool users_transaction = connection.in_transaction();
  // A PostgreSQL file of several statements is one transaction, begun again after any COMMIT or
  // ROLLBACK of its own; a BEGIN of its own makes the open transaction the file's, left as the
  // file leaves it.
  const bool one_transaction = !mysql && !users_transaction && statements > 1;
  bool ours = false;
  Tally tally;
  uint64_t changed = 0;
  ScriptReader reader(script, mysql ? ScriptDialect::mysql : ScriptDialect::postgres,
                      connection.backslash_escapes());
  for (;;) {
    std::optional<ScriptPiece> piece;
    try {
      piece = reader.next();
    } catch (const ScriptSyntaxError& e) {
      throw failed(connection, users_transaction, std::to_string(e.line) + ". satır: " + e.what(), tally);
    }
    if (!piece) break;
    if (piece->kind == ScriptPiece::Kind::client_command) {
      if (passed_over(*piece, mysql)) continue;
      throw failed(connection, users_transaction, refused_text(*piece), tally);
    }
    ScriptStep step;
    try {
      if (one_transaction && !connection.in_transaction()) {
        connection.exec("BEGIN");
        ours = true;
      }
      step = connection.run_script_statement(std::string(piece->text), piece->copy_data);
    } catch (const CopyDataError& e) {
      throw failed(connection, users_transaction,
                   std::to_string(piece->copy_data_line + e.data_line - 1) + ". satırdaki veri yüklenemedi (" +
                       std::to_string(piece->line) + ". satırdaki COPY): " + e.what(),
                   tally);
    } catch (const CommandError& e) {
      throw failed(connection, users_transaction,
                   std::to_string(piece->line) + ". satırdaki ifade çalışmadı: " + e.what(), tally);
    }
    changed += step.changed;
    if (step.began_transaction) ours = false;
    ++tally.ran;
    tally.settle(connection.in_transaction(), step.rolled_back);
    reader.set_backslash_escapes(connection.backslash_escapes());
  }
  if (ours && connection.in_transaction()) {
    try {
      connection.exec("COMMIT");
    } catch (const CommandError& e) {
      throw failed(connection, users_transaction,
                   std::string("Dosyanın sonunda işlem onaylanamadı (COMMIT): ") + e.what(), tally);
    }
    tally.settle(false, false);
  }
  if (!connection.in_transaction()) connection.discard();
  return changed;
}

}  // namespace orvane::db
