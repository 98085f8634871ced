/*
 * Command handlers for clipboard sync. Each parses its call arguments and hands off to clip:: and
 * sync:: functions along with the app, runtime, feature state and shared sync state. The auto-send
 * and auto-receive settings live in the shared sync configuration and are read and written under
 * its mutex. Clipboard reads go through runtime.offload and are awaited.
 */
#include "clipsync/clip_commands.h"

#include "clipsync/clip_sync.h"
#include "clipsync/pasted_image.h"
#include "core/args.h"
#include "core/command_error.h"

namespace orvane {

using clip::ClipItem;

namespace {

// read_clip_item answers either an item or a text saying what is wrong. That text becomes an
// invalid-arguments error naming the call and the "item" field.
ClipItem item_arg(const Call& call) {
  Args args(call.name, call.args);
  Json value = args.required<Json>("item");
  auto item = clip::read_clip_item(value);
  if (auto* e = std::get_if<std::string>(&item))
    throw CommandError(invalid_args_text(call.name, "item", *e));
  return std::get<ClipItem>(std::move(item));
}

}  // namespace

Json clip_start(const Call&, FeatureContext<ClipState> context, SyncState& sync) {
  sync::init_dir(context.app, *sync.shared);
  clip::start_watcher(context.app, context.runtime, context.state, sync.shared);
  return nullptr;
}

Json clip_settings(const Call&, FeatureContext<ClipState> context, SyncState& sync) {
  sync::init_dir(context.app, *sync.shared);
  return clip::to_json(clip::read_settings(*sync.shared));
}

Json clip_set_settings(const Call& call, FeatureContext<ClipState> context, SyncState& sync) {
  Args args(call.name, call.args);
  const bool auto_send = args.required<bool>("autoSend");
  const bool auto_receive = args.required<bool>("autoReceive");
  sync::init_dir(context.app, *sync.shared);
  {
    // Both flags change under one lock, so a reader holding the mutex never sees one new value and
    // one old.
    std::lock_guard lock(sync.shared->mutex);
    sync.shared->inner.cfg.clip_auto_send = auto_send;
    sync.shared->inner.cfg.clip_auto_receive = auto_receive;
  }
  // A configuration that cannot be written keeps the settings for this run.
  sync::persist_config(*sync.shared);
  clip::start_watcher(context.app, context.runtime, context.state, sync.shared);
  // Answers the values just set rather than reading them back.
  return clip::to_json(clip::ClipSettings{auto_send, auto_receive});
}

Task<Json> clip_received(Call call, FeatureContext<ClipState> context, SyncState& sync) {
  ClipItem item = item_arg(call);
  bool take = false;
  {
    std::lock_guard lock(sync.shared->mutex);
    const auto& cfg = sync.shared->inner.cfg;
    // An item is taken only when auto-receive is on, it is not a file, and it did not come from
    // this device. With no device id configured, every item counts as foreign. For example, device
    // ids "A" and "A" are refused.
    take = cfg.clip_auto_receive && !(cfg.device_id && *cfg.device_id == item.device_id) &&
           item.kind != "file";
  }
  // A refused item answers false without touching the clipboard.
  if (!take) co_return false;
  co_await clip::clip_copy(context.app, context.runtime, sync.shared, context.state.shared,
                           std::move(item));
  co_return true;
}

// Unlike clip_received, copies whatever the settings, origin or kind of the item.
Task<Json> clip_copy(Call call, FeatureContext<ClipState> context, SyncState& sync) {
  ClipItem item = item_arg(call);
  co_await clip::clip_copy(context.app, context.runtime, sync.shared, context.state.shared,
                           std::move(item));
  co_return nullptr;
}

Task<Json> clip_send_now(Call, FeatureContext<ClipState> context, SyncState& sync) {
  ClipItem item = co_await clip::send_now(context.app, context.runtime, sync.shared,
                                          context.state.shared);
  co_return clip::to_json(item);
}

Task<Json> clip_write_text(Call call, FeatureContext<ClipState> context) {
  Args args(call.name, call.args);
  std::string text = args.required<std::string>("text");
  // Absent means not sensitive.
  const bool sensitive = args.optional<bool>("sensitive").value_or(false);
  co_await clip::write_text(context.app, context.runtime, context.state.shared, std::move(text),
                            sensitive);
  co_return nullptr;
}

Task<ByteAnswer> clip_read_image(Call, FeatureContext<ClipState> context) {
  Clipboard& clipboard = context.app.clipboard();
  // The image read runs through offload, and its bytes are answered as raw bytes rather than JSON.
  std::string image =
      co_await context.runtime.offload([&clipboard] { return clip::pasted_image(clipboard); });
  co_return ByteAnswer{std::move(image)};
}

Task<Json> clip_read_selection(Call, FeatureContext<ClipState> context) {
  Clipboard& clipboard = context.app.clipboard();
  std::optional<std::string> text =
      co_await context.runtime.offload([&clipboard] { return clipboard.read_selected_text(); });
  // When there is no selected text, the answer is JSON null.
  co_return text ? Json(std::move(*text)) : Json(nullptr);
}

}  // namespace orvane
