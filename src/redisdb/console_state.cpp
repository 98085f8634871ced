/*
 * Tracks the connection-level effects of the user's commands so that a reconnect can restore or
 * report them. console_step classifies a command before it is sent, and ConsoleState::apply takes
 * each step with its reply in answer order. MULTI, EXEC and DISCARD are handled at once, commands
 * inside a transaction are queued when the reply is QUEUED, and the rest go to apply_done.
 * lost_text then sums up what a reconnect would drop.
 */
#include "redisdb/console_state.h"

#include <charconv>

namespace orvane::redis {

namespace {

bool is_ok(const Reply& reply) { return reply.kind == Reply::Kind::Okay; }

}  // namespace

ConsoleStep console_step(const Command& command) {
  using Kind = ConsoleStep::Kind;
  // An empty command and any unlisted name give Kind::other, which apply_done ignores.
  if (command.empty()) return {};
  const std::string& name = command.front();
  if (equals_lower(name, "select")) {
    ConsoleStep step{Kind::select};
    // A number the server would refuse is never answered OK, so it is never applied.
    if (command.size() == 2) std::from_chars(command[1].data(), command[1].data() + command[1].size(), step.db);
    return step;
  }
  if (equals_lower(name, "auth")) return {Kind::auth};
  if (equals_lower(name, "multi")) return {Kind::multi};
  if (equals_lower(name, "exec")) return {Kind::exec};
  if (equals_lower(name, "discard")) return {Kind::discard};
  if (equals_lower(name, "watch")) return {Kind::watch};
  if (equals_lower(name, "unwatch")) return {Kind::unwatch};
  return {};
}

void ConsoleState::apply(const ConsoleStep& step, const Reply& reply) {
  using Kind = ConsoleStep::Kind;
  switch (step.kind) {
    case Kind::multi:
      if (is_ok(reply)) {
        transaction_ = true;
        queued_.clear();
      }
      return;
    case Kind::exec:
      // Without MULTI the server refuses EXEC and keeps the watch.
      if (!transaction_) return;
      // Queued steps are matched to EXEC's items by position, so a queued SELECT 2 takes effect
      // only if its item is OK; any non-array reply applies none of them. Either way, EXEC ends
      // both the transaction and the watch.
      if (reply.kind == Reply::Kind::Array) {
        for (size_t i = 0; i < queued_.size() && i < reply.items.size(); ++i) apply_done(queued_[i], reply.items[i]);
      }
      transaction_ = false;
      watching_ = false;
      queued_.clear();
      return;
    case Kind::discard:
      if (is_ok(reply)) {
        transaction_ = false;
        watching_ = false;
        queued_.clear();
      }
      return;
    default:
      break;
  }
  if (transaction_) {
    // Inside MULTI a command only takes effect at EXEC; one the server refused is not queued.
    if (reply.kind == Reply::Kind::Simple && reply.text == "QUEUED") queued_.push_back(step);
    return;
  }
  apply_done(step, reply);
}

void ConsoleState::apply_done(const ConsoleStep& step, const Reply& reply) {
  // Only an OK reply changes state, so a refused SELECT or AUTH leaves db_ and user_typed_ as they
  // were.
  if (!is_ok(reply)) return;
  switch (step.kind) {
    case ConsoleStep::Kind::select: db_ = step.db; break;
    case ConsoleStep::Kind::auth: user_typed_ = true; break;
    case ConsoleStep::Kind::watch: watching_ = true; break;
    case ConsoleStep::Kind::unwatch: watching_ = false; break;
    default: break;
  }
}

std::optional<std::string> ConsoleState::lost_text() const {
  std::vector<std::string> lost;
  // A dropped transaction is named instead of the watch, never both.
  if (transaction_) lost.emplace_back("MULTI ile açılan işlem düştü (kuyruktaki komutlar çalıştırılmadı)");
  else if (watching_) lost.emplace_back("WATCH ile izlenen anahtarlar bırakıldı");
  if (user_typed_) lost.emplace_back("AUTH ile girilen kullanıcı düştü, bağlantı formdaki kullanıcıyla açıldı");
  if (lost.empty()) return std::nullopt;
  // The database is named, but on its own it never produces a message, since a new connection
  // selects it again. With db 3, a watch and a typed user, the two texts are joined with "; ".
  std::string text = "Bağlantı yenilendi, veritabanı " + std::to_string(db_) + ": " + lost.front();
  for (size_t i = 1; i < lost.size(); ++i) text += "; " + lost[i];
  return text + ". Bu komut gönderilmedi.";
}

}  // namespace orvane::redis
