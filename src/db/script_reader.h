#pragma once
// Reads an SQL file statement by statement, the way the engine's own command-line client reads it:
// psql for PostgreSQL, the mariadb client for MySQL/MariaDB. Quotes, comments, dollar quotes and
// function bodies keep their semicolons; MariaDB's DELIMITER lines change what ends a statement; a
// COPY … FROM STDIN takes the data lines after it. Nothing is copied: every piece points into the
// file's text, so a large dump is read where it lies.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::db {

enum class ScriptDialect { postgres, mysql };

struct ScriptPiece {
  enum class Kind { statement, client_command };
  Kind kind = Kind::statement;
  // The file's line (from 1) where the piece begins: for a statement, its first character after
  // the white space and comments before it.
  size_t line = 0;
  // A statement: its text, without the delimiter that ends it. A client command: its line.
  std::string_view text;
  // A client command's name as written: "\connect", "source".
  std::string_view name;
  // A client command that stands inside a statement rather than between two.
  bool inside_statement = false;
  // A COPY … FROM STDIN (PostgreSQL): the data lines that follow it in the file, up to the "\."
  // line (left out) or the end of the file.
  std::optional<std::string_view> copy_data;
  // The file's line of the data's first line.
  size_t copy_data_line = 0;
};

// A client command line that cannot be read, such as a DELIMITER without a delimiter.
class ScriptSyntaxError : public std::runtime_error {
 public:
  ScriptSyntaxError(size_t line, const std::string& what) : std::runtime_error(what), line(line) {}
  size_t line;
};

class ScriptReader {
 public:
  // `first_line` is the file's number of the text's first line. A UTF-8 byte order mark at the
  // start of the text is passed over.
  ScriptReader(std::string_view script, ScriptDialect dialect, bool backslash_escapes,
               size_t first_line = 1);
  ~ScriptReader();
  ScriptReader(const ScriptReader&) = delete;
  ScriptReader& operator=(const ScriptReader&) = delete;

  // The next piece, or nothing at the end of the file. Text after the last delimiter is a
  // statement of its own, as both clients send what is left at the end of their input. Throws
  // ScriptSyntaxError for a DELIMITER line that sets no usable delimiter.
  std::optional<ScriptPiece> next();

  // Whether a backslash escapes the next character inside a '…' string: on PostgreSQL while
  // standard_conforming_strings is off, on MySQL unless the sql_mode holds NO_BACKSLASH_ESCAPES.
  // The clients follow the server's setting as statements change it, and so does the caller.
  void set_backslash_escapes(bool on);

 private:
  // What one PostgreSQL statement's words tell so far (psql's reading of them).
  struct Words {
    size_t count = 0;
    std::array<char, 4> leading{};  // first letters of CREATE [OR REPLACE] FUNCTION|PROCEDURE
    int paren_depth = 0;
    int begin_depth = 0;            // BEGIN … END of a function body, whose ; do not end it
    bool copy = false;              // the statement begins with COPY
    bool after_from = false;        // the last token was FROM
    bool copy_from_stdin = false;
  };

  std::optional<ScriptPiece> client_command(size_t at, std::string_view name, bool inside);
  // A MariaDB client command at the start of a line of an empty statement: DELIMITER (which is
  // taken here, and answers true) or one of the client's own commands (put in `piece`).
  bool mysql_line_command(size_t at, std::optional<ScriptPiece>& piece);
  void take_copy_data(ScriptPiece& piece, size_t after_semicolon, size_t semicolon_line);
  void pg_word(Words& words, std::string_view word) const;
  bool at_line_start(size_t at) const;
  size_t line_at(size_t at);

  std::string_view text_;
  ScriptDialect dialect_;
  bool backslash_escapes_;
  size_t pos_ = 0;
  std::string delimiter_ = ";";
  bool in_executable_comment_ = false;  // inside MySQL's /*! … */, whose text is SQL
  // Statements on the rest of a COPY line, which run after its data as they do in psql.
  std::unique_ptr<ScriptReader> rest_of_copy_line_;
  size_t first_line_;
  size_t counted_to_ = 0;  // line_ is the line of this place
  size_t line_;
};

}  // namespace orvane::db
