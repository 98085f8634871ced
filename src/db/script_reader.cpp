#include "db/script_reader.h"

#include <algorithm>

#include "core/text.h"
#include "db/sql_text.h"

namespace orvane::db {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The mariadb client's own commands, which a file may not run here. DELIMITER is honoured; USE and
// HELP are statements the server runs itself.
constexpr std::string_view kMysqlClientCommands[] = {
    "?",        "charset", "clear",  "connect", "edit",   "ego",   "exit",   "go",
    "nopager",  "notee",   "nowarning", "pager", "print", "prompt", "quit",  "rehash",
    "sandbox",  "source",  "status", "system",  "tee",    "warnings"};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool digit(char c) { return c >= '0' && c <= '9'; }
// A character that continues a word ($ is one inside PostgreSQL and MySQL identifiers).
bool word_char(char c) { return letter(c) || digit(c) || c == '$'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A word of the file against one of SQL's, written in lower case.
bool is_word(std::string_view word, std::string_view lower_case) {
  return equals_ignoring_ascii_case(word, lower_case);
}

// The end of the line that `at` is on: its line feed, or the end of the text.
size_t line_end(std::string_view s, size_t at) {
  const size_t end = s.find('\n', at);
  return end == npos ? s.size() : end;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

ScriptReader::ScriptReader(std::string_view script, ScriptDialect dialect, bool backslash_escapes,
                           size_t first_line)
    : text_(script.starts_with(kByteOrderMark) ? script.substr(kByteOrderMark.size()) : script),
      dialect_(dialect),
      backslash_escapes_(backslash_escapes),
      first_line_(first_line),
      line_(first_line) {}

ScriptReader::~ScriptReader() = default;

void ScriptReader::set_backslash_escapes(bool on) {
  backslash_escapes_ = on;
  if (rest_of_copy_line_) rest_of_copy_line_->set_backslash_escapes(on);
}

size_t ScriptReader::line_at(size_t at) {
  if (at < counted_to_) {  // never asked for an earlier place, but stay right if it is
    counted_to_ = 0;
    line_ = first_line_;
  }
  line_ += static_cast<size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted_to_),
                                          text_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  counted_to_ = at;
  return line_;
}

bool ScriptReader::at_line_start(size_t at) const {
  while (at > 0 && (text_[at - 1] == ' ' || text_[at - 1] == '\t')) --at;
  return at == 0 || text_[at - 1] == '\n';
}

// psql keeps a CREATE FUNCTION or PROCEDURE whose body is BEGIN ATOMIC … END together: within
// such a statement, outside parentheses, BEGIN and CASE open a level that END closes, and a
// semicolon inside a level does not end the statement. It also tells a COPY that reads its data
// from the file: COPY … FROM STDIN.
void ScriptReader::pg_word(Words& words, std::string_view word) const {
  if (words.count < words.leading.size() &&
      (is_word(word, "create") || is_word(word, "function") || is_word(word, "procedure") ||
       is_word(word, "or") || is_word(word, "replace")))
    words.leading[words.count] = lower(word[0]);
  if (words.count == 0) words.copy = is_word(word, "copy");
  ++words.count;
  const auto& l = words.leading;
  const bool routine = l[0] == 'c' && (l[1] == 'f' || l[1] == 'p' ||
                                       (l[1] == 'o' && l[2] == 'r' && (l[3] == 'f' || l[3] == 'p')));
  if (routine && words.paren_depth == 0) {
    if (is_word(word, "begin")) ++words.begin_depth;
    else if (is_word(word, "case") && words.begin_depth >= 1) ++words.begin_depth;
    else if (is_word(word, "end") && words.begin_depth > 0) --words.begin_depth;
  }
  if (words.copy && words.after_from && words.paren_depth == 0 && is_word(word, "stdin"))
    words.copy_from_stdin = true;
  words.after_from = words.paren_depth == 0 && is_word(word, "from");
}

std::optional<ScriptPiece> ScriptReader::client_command(size_t at, std::string_view name, bool inside) {
  const size_t end = line_end(text_, at);
  ScriptPiece piece;
  piece.kind = ScriptPiece::Kind::client_command;
  piece.line = line_at(at);
  piece.text = trim_right(text_.substr(at, end - at));
  piece.name = name;
  piece.inside_statement = inside;
  pos_ = std::min(end + 1, text_.size());
  return piece;
}

bool ScriptReader::mysql_line_command(size_t at, std::optional<ScriptPiece>& piece) {
  const size_t end = line_end(text_, at);
  size_t word_end = at;
  while (word_end < end && !space(text_[word_end]) && text_[word_end] != ';') ++word_end;
  const std::string_view word = text_.substr(at, word_end - at);
  if (is_word(word, "delimiter") && (word_end == end || space(text_[word_end]))) {
    // As the client reads its argument: the first word of the rest of the line, or a quoted text.
    size_t from = word_end;
    while (from < end && space(text_[from])) ++from;
    size_t to = from;
    std::string_view delimiter;
    if (from < end && (text_[from] == '\'' || text_[from] == '"' || text_[from] == '`')) {
      to = text_.find(text_[from], from + 1);
      if (to == npos || to > end) to = end;
      delimiter = text_.substr(from + 1, to - from - 1);
    } else {
      while (to < end && !space(text_[to])) ++to;
      delimiter = text_.substr(from, to - from);
    }
    if (delimiter.empty())
      throw ScriptSyntaxError(line_at(at), "DELIMITER komutunun ardında bir ayraç yok");
    if (delimiter.find('\\') != npos)
      throw ScriptSyntaxError(line_at(at), "DELIMITER ayracı ters bölü (\\) içeremez");
    delimiter_ = std::string(delimiter);
    pos_ = std::min(end + 1, text_.size());
    return true;
  }
  for (std::string_view command : kMysqlClientCommands)
    if (is_word(word, command)) {
      piece = client_command(at, word, false);
      return false;
    }
  return false;
}

void ScriptReader::take_copy_data(ScriptPiece& piece, size_t after_semicolon, size_t semicolon_line) {
  // As psql reads it: the data starts on the line after the statement and ends at a line that
  // holds only "\." (or at the end of the file); what stands after the statement on its own line
  // runs once the data is in.
  const size_t eol = line_end(text_, after_semicolon);
  const std::string_view rest = text_.substr(after_semicolon, eol - after_semicolon);
  const size_t data = std::min(eol + 1, text_.size());
  size_t at = data;
  size_t data_end = text_.size();
  size_t after = text_.size();
  while (at < text_.size()) {
    const size_t end = line_end(text_, at);
    const std::string_view line = text_.substr(at, end - at);
    if (line == "\\." || line == "\\.\r") {
      data_end = at;
      after = std::min(end + 1, text_.size());
      break;
    }
    at = end + 1;
  }
  piece.copy_data = text_.substr(data, data_end - data);
  piece.copy_data_line = line_at(data);
  if (std::any_of(rest.begin(), rest.end(), [](char c) { return !space(c); }))
    rest_of_copy_line_ = std::make_unique<ScriptReader>(rest, dialect_, backslash_escapes_, semicolon_line);
  pos_ = after;
}

std::optional<ScriptPiece> ScriptReader::next() {
  if (rest_of_copy_line_) {
    if (auto piece = rest_of_copy_line_->next()) return piece;
    rest_of_copy_line_.reset();
  }
  const bool mysql = dialect_ == ScriptDialect::mysql;
  const std::string_view s = text_;
  for (;;) {
    if (pos_ >= s.size()) return std::nullopt;
    size_t content = npos;  // the statement's first character after space and comments
    size_t last = 0;        // one past its last such character
    Words words;
    size_t i = pos_;
    size_t end = s.size();  // where the statement's delimiter stands
    size_t resume = s.size();
    auto take = [&](size_t from, size_t to) {
      if (content == npos) content = from;
      last = to;
    };
    bool restart = false;
    while (i < s.size()) {
      const char c = s[i];
      if (space(c)) {
        ++i;
        continue;
      }
      if (mysql && content == npos && at_line_start(i)) {
        std::optional<ScriptPiece> command;
        if (mysql_line_command(i, command)) {
          restart = true;
          break;
        }
        if (command) return command;
      }
      if (c == '\\' && !(mysql && in_executable_comment_)) {
        size_t name_end = i + 1;
        if (mysql) name_end = std::min(i + 2, s.size());
        else
          while (name_end < s.size() && !space(s[name_end]) && s[name_end] != '\\') ++name_end;
        return client_command(i, s.substr(i, name_end - i), content != npos);
      }
      if (mysql && s.compare(i, delimiter_.size(), delimiter_) == 0) {
        end = i;
        resume = i + delimiter_.size();
        break;
      }
      const char n = i + 1 < s.size() ? s[i + 1] : '\0';
      if (c == '-' && n == '-' && (!mysql || i + 2 >= s.size() || static_cast<unsigned char>(s[i + 2]) <= ' ')) {
        i = line_end(s, i);
        continue;
      }
      if (mysql && c == '#') {
        i = line_end(s, i);
        continue;
      }
      if (c == '/' && n == '*') {
        const size_t bang = i + 2 < s.size() && s[i + 2] == 'M' ? i + 3 : i + 2;
        if (mysql && bang < s.size() && s[bang] == '!') {
          // An executable comment: its text is SQL for the server, which the client scans as such.
          in_executable_comment_ = true;
          take(i, bang + 1);
          i = bang + 1;
        } else {
          const size_t to = sql_block_comment_end(s, i, !mysql);
          i = to == npos ? s.size() : to;
        }
        continue;
      }
      if (mysql && in_executable_comment_ && c == '*' && n == '/') {
        in_executable_comment_ = false;
        take(i, i + 2);
        i += 2;
        continue;
      }
      words.after_from = words.after_from && letter(c);
      if (c == '\'' || c == '"' || (mysql && c == '`')) {
        const bool escapes = c != '`' && (mysql ? backslash_escapes_ : c == '\'' && backslash_escapes_);
        const size_t to = sql_quoted_end(s, i, c, escapes);
        take(i, to);
        i = to;
        continue;
      }
      if (!mysql && c == '$' && (i == 0 || !word_char(s[i - 1]))) {
        if (const size_t to = sql_dollar_quoted_end(s, i); to > 0) {
          take(i, to);
          i = to;
          continue;
        }
      }
      // Words matter to psql; the mariadb client looks for its delimiter at every character.
      if (!mysql && letter(c)) {
        size_t to = i + 1;
        while (to < s.size() && word_char(s[to])) ++to;
        // E'…' holds backslash escapes whatever the setting.
        if (to == i + 1 && (c == 'e' || c == 'E') && to < s.size() && s[to] == '\'') {
          to = sql_quoted_end(s, to, '\'', true);
          take(i, to);
          i = to;
          continue;
        }
        pg_word(words, s.substr(i, to - i));
        take(i, to);
        i = to;
        continue;
      }
      if (!mysql && digit(c)) {
        size_t to = i + 1;
        while (to < s.size() && (word_char(s[to]) || s[to] == '.')) ++to;
        take(i, to);
        i = to;
        continue;
      }
      if (!mysql) {
        if (c == '(') ++words.paren_depth;
        else if (c == ')' && words.paren_depth > 0) --words.paren_depth;
        else if (c == ';' && words.paren_depth == 0 && words.begin_depth == 0) {
          end = i;
          resume = i + 1;
          break;
        }
      }
      take(i, i + 1);
      ++i;
    }
    if (restart) continue;
    pos_ = std::min(resume, s.size());
    if (content == npos) continue;  // only space and comments
    ScriptPiece piece;
    piece.line = line_at(content);
    piece.text = s.substr(content, last - content);
    if (words.copy_from_stdin) {
      if (end < s.size()) take_copy_data(piece, resume, line_at(end));
      else piece.copy_data = std::string_view();
    }
    return piece;
  }
}

}  // namespace orvane::db
