/*
 * Decides which paths below a synced folder are left out of the sync, with gitignore rules.
 * build_ignore puts the service's patterns into an IgnoreMatcher first and the folder's
 * .trevixignore lines after them. decide walks patterns from last to first, so a later line
 * overrides an earlier one. Patterns with no slash are matched by wildmatch against the last path
 * component; the others go through match_pathname, which compares a literal prefix and passes the
 * rest to dowild. is_ignored asks about the path and then each parent folder in turn.
 */
#include "sync/ignore.h"

#include <sstream>

#include "sync/hashing.h"
#include "sync/root_identity.h"

namespace orvane::sync {

// The list is built on first use and shared after that.
const std::vector<std::string>& builtin_ignore() {
  static const std::vector<std::string> list{"node_modules/", ".git/",     "*.tmp",
                                             "~$*",           ".DS_Store", "Thumbs.db"};
  return list;
}

std::optional<std::vector<std::string>> ignore_from_answer(const std::string& body) {
  Json answer;
  // Only a body that fails to parse gives nothing; any other answer with no pattern strings,
  // including one that is not an object, falls back to the built-in list.
  try {
    answer = parse_peer_json(body);
  } catch (...) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  if (answer.is_object()) {
    for (const char* key : {"defaults", "global", "device"}) {
      auto it = answer.find(key);
      if (it == answer.end() || !it->is_array()) continue;
      for (const auto& p : *it)
        if (p.is_string()) out.push_back(p.get<std::string>());
    }
  }
  if (out.empty()) return builtin_ignore();
  return out;
}

namespace {

// A ".trevixignore" is a short list of patterns; a larger file is read only this far.
constexpr uint64_t kMaxIgnoreFileBytes = 1024 * 1024;

// kAbortAll ends every retry of an outer star, because less text remains at later positions.
// kAbortToStar lets an enclosing "**" try further but stops a single "*".
enum { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStar = -2 };

// Matches a bracket expression starting after '['; `p` is advanced past ']'. Answers -1 when the
// bracket is not closed.
int match_bracket(std::string_view pat, size_t& p, unsigned char c) {
  bool negate = false;
  // A leading "!" or "^" inverts the set: "[!a]" matches any character except 'a'.
  if (p < pat.size() && (pat[p] == '!' || pat[p] == '^')) {
    negate = true;
    ++p;
  }
  bool matched = false;
  unsigned char prev = 0;
  bool first = true;
  while (true) {
    if (p >= pat.size()) return -1;
    unsigned char pc = static_cast<unsigned char>(pat[p]);
    // A "]" right after the opening, or after the negation, is a member: "[]a]" matches ']' and
    // 'a'.
    if (pc == ']' && !first) break;
    first = false;
    if (pc == '\\') {
      ++p;
      if (p >= pat.size()) return -1;
      pc = static_cast<unsigned char>(pat[p]);
      if (pc == c) matched = true;
      prev = pc;
      ++p;
      continue;
    }
    // A range needs a start character before it and an end that is not "]": in "[a-]" the dash is
    // literal. prev is cleared afterwards, so in "[a-c-e]" the second dash is literal too.
    if (pc == '-' && prev && p + 1 < pat.size() && pat[p + 1] != ']') {
      ++p;
      unsigned char hi = static_cast<unsigned char>(pat[p]);
      if (hi == '\\') {
        ++p;
        if (p >= pat.size()) return -1;
        hi = static_cast<unsigned char>(pat[p]);
      }
      if (c >= prev && c <= hi) matched = true;
      prev = 0;
      ++p;
      continue;
    }
    if (pc == '[' && p + 1 < pat.size() && pat[p + 1] == ':') {
      size_t end = pat.find(":]", p + 2);
      // A "[:" with no closing ":]" is taken as a plain "[" member.
      if (end == std::string_view::npos) {
        if (pc == c) matched = true;
        prev = pc;
        ++p;
        continue;
      }
      std::string_view cls = pat.substr(p + 2, end - p - 2);
      bool in = false;
      if (cls == "alnum")
        in = std::isalnum(c);
      else if (cls == "alpha")
        in = std::isalpha(c);
      else if (cls == "blank")
        in = c == ' ' || c == '\t';
      else if (cls == "cntrl")
        in = std::iscntrl(c);
      else if (cls == "digit")
        in = std::isdigit(c);
      else if (cls == "graph")
        in = std::isgraph(c);
      else if (cls == "lower")
        in = std::islower(c);
      else if (cls == "print")
        in = std::isprint(c);
      else if (cls == "punct")
        in = std::ispunct(c);
      else if (cls == "space")
        in = std::isspace(c);
      else if (cls == "upper")
        in = std::isupper(c);
      else if (cls == "xdigit")
        in = std::isxdigit(c);
      else
        return -1;  // an unknown class makes the whole pattern fail, as in git
      if (in) matched = true;
      prev = 0;
      p = end + 2;
      continue;
    }
    if (pc == c) matched = true;
    prev = pc;
    ++p;
  }
  ++p;  // past ']'
  // Example: "[!0-9]" against 'x' gives matched false and negate true, so the answer is 1.
  return matched != negate ? 1 : 0;
}

int dowild(std::string_view pat, size_t p, std::string_view text, size_t t, bool pathname) {
  const size_t n = pat.size();
  for (; p < n; ++p, ++t) {
    unsigned char pc = static_cast<unsigned char>(pat[p]);
    // Text ran out while pattern remains; only a star can match nothing.
    if (t >= text.size() && pc != '*') return kAbortAll;
    unsigned char tc = t < text.size() ? static_cast<unsigned char>(text[t]) : 0;
    switch (pc) {
      case '\\':
        ++p;
        if (p >= n) return kAbortAll;
        if (static_cast<unsigned char>(pat[p]) != tc) return kNoMatch;
        break;
      case '?':
        if (pathname && tc == '/') return kNoMatch;
        break;
      case '*': {
        bool match_slash;
        size_t prev = p;
        ++p;
        if (p < n && pat[p] == '*') {
          while (p < n && pat[p] == '*') ++p;
          if (!pathname) {
            match_slash = true;
          } else if ((prev == 0 || pat[prev - 1] == '/') &&
                     (p == n || pat[p] == '/' ||
                      (pat[p] == '\\' && p + 1 < n && pat[p + 1] == '/'))) {
            // "**/" at the start or after a slash, or a final "/**": any number of folders.
            if (p < n && pat[p] == '/' && dowild(pat, p + 1, text, t, pathname) == kMatch)
              return kMatch;
            match_slash = true;
          } else {
            match_slash = false;  // any other "**" is a plain "*"
          }
        } else {
          // A single star crosses slashes only when pathname matching is off.
          match_slash = !pathname;
        }
        if (p == n) {
          // A final "**" takes everything, a final "*" only what has no more slashes.
          if (!match_slash && text.find('/', t) != std::string_view::npos) return kNoMatch;
          return kMatch;
        }
        if (!match_slash && pat[p] == '/') {
          size_t slash = text.find('/', t);
          if (slash == std::string_view::npos) return kNoMatch;
          t = slash;  // the slash itself is consumed by the loop
          break;
        }
        // Tries the rest of the pattern at each later text position. A star that cannot cross
        // slashes gives up at the first slash and lets an outer "**" move on.
        while (true) {
          if (t >= text.size()) break;
          int r = dowild(pat, p, text, t, pathname);
          if (r != kNoMatch) {
            if (!match_slash || r != kAbortToStar) return r;
          } else if (!match_slash && text[t] == '/') {
            return kAbortToStar;
          }
          ++t;
        }
        // The rest of the pattern matched at no text position.
        return kAbortAll;
      }
      case '[': {
        size_t q = p + 1;
        int r = match_bracket(pat, q, tc);
        if (r < 0) return kAbortAll;
        if (r == 0 || (pathname && tc == '/')) return kNoMatch;
        // Set back by one because the for loop steps past "]" itself.
        p = q - 1;
        break;
      }
      default:
        if (tc != pc) return kNoMatch;
        break;
    }
  }
  // The pattern is used up; it matches only if the text is used up too.
  return t >= text.size() ? kMatch : kNoMatch;
}

// A pattern with a "/" is matched as git does: its leading text up to the first wildcard is
// compared literally and cut from both sides, and only the rest goes through wildmatch. (So
// "a**/x" behaves as "a" followed by "**/x", a leading "**/" of the rest.)
bool match_pathname(std::string_view glob, std::string_view rel) {
  size_t prefix = glob.find_first_of("*?[\\");
  if (prefix == std::string_view::npos) return glob == rel;
  if (rel.size() < prefix || rel.compare(0, prefix, glob.substr(0, prefix)) != 0) return false;
  return dowild(glob.substr(prefix), 0, rel.substr(prefix), 0, true) == kMatch;
}

std::string_view basename_of(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  return dowild(pattern, 0, text, 0, pathname) == kMatch;
}

void IgnoreMatcher::add(std::string_view line) {
  std::string s(line);
  if (!s.empty() && s.back() == '\r') s.pop_back();
  if (s.empty() || s[0] == '#') return;
  // Trailing blanks go unless escaped with a backslash.
  while (!s.empty() && s.back() == ' ') {
    size_t backslashes = 0;
    for (size_t i = s.size() - 1; i > 0 && s[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 == 1) break;
    s.pop_back();
  }
  if (s.empty()) return;
  Pattern p;
  if (s[0] == '!') {
    p.negated = true;
    s.erase(0, 1);
  }
  if (s.empty()) return;
  if (s.back() == '/') {
    p.dir_only = true;
    s.pop_back();
    if (s.empty()) return;
  }
  // Decided before the leading "/" is cut, so "/foo" is anchored to the root while "foo" matches a
  // name at any depth. The trailing "/" of "foo/" was already removed, so that pattern stays
  // basename-only.
  p.basename_only = s.find('/') == std::string::npos;
  if (s[0] == '/') s.erase(0, 1);
  p.glob = std::move(s);
  patterns_.push_back(std::move(p));
}

IgnoreMatcher::Decision IgnoreMatcher::decide(std::string_view rel, bool is_dir) const {
  // Going from the end makes the last pattern added decide; directory-only patterns are skipped
  // for files.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    bool hit = it->basename_only ? wildmatch(it->glob, basename_of(rel), false)
                                 : match_pathname(it->glob, rel);
    if (hit) return it->negated ? Decision::Include : Decision::Ignore;
  }
  return Decision::None;
}

std::optional<IgnoreMatcher> build_ignore(const std::filesystem::path& folder,
                                          const std::vector<std::string>& patterns) {
  // Service patterns come first, so the folder's own lines can override them. A missing or
  // unreadable .trevixignore adds nothing, and the function always returns a matcher.
  IgnoreMatcher m(folder);
  for (const auto& p : patterns) m.add(p);
  auto read = read_regular(folder / ".trevixignore", 0, kMaxIgnoreFileBytes);
  if (auto* text = std::get_if<std::string>(&read)) {
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) m.add(line);
  }
  return m;
}

bool is_ignored(const IgnoreMatcher* matcher, const std::filesystem::path& path, bool is_dir) {
  const std::string name = path.filename().string();
  // These fixed names are ignored even when there is no matcher and whatever the patterns say.
  if (name == ".trevixignore" || is_marker_name(name)) return true;
  // 11 is the length of ".trevix-tmp".
  if (name.size() >= 11 && name.compare(name.size() - 11, 11, ".trevix-tmp") == 0) return true;
  if (!matcher) return false;
  std::filesystem::path rel_path = path.lexically_relative(matcher->root());
  // A path outside the matcher's root is never ignored by patterns, and the root itself ("." here)
  // is not either.
  if (rel_path.empty() || *rel_path.begin() == "..") return false;
  std::string rel = rel_path.generic_string();
  if (rel == ".") return false;
  bool dir = is_dir;
  // For the file "build/out/a.o" this asks about "build/out/a.o", then "build/out" and "build" as
  // folders. The first Ignore or Include ends the walk, so the path's own "!" rule wins over a
  // parent's rule.
  while (!rel.empty()) {
    auto d = matcher->decide(rel, dir);
    if (d == IgnoreMatcher::Decision::Ignore) return true;
    if (d == IgnoreMatcher::Decision::Include) return false;
    size_t slash = rel.rfind('/');
    if (slash == std::string::npos) break;
    rel.resize(slash);
    dir = true;
  }
  return false;
}

}  // namespace orvane::sync
