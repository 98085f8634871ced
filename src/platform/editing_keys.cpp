#include "platform/editing_keys.h"

namespace orvane {
namespace {

// A script world of the shell's own: the page's code can neither see nor change the binding.
constexpr const char* kEditingWorld = "orvane-editing-keys";

// Runs in the page's process with each key, in the order the keys came, so a key typed right
// after an undo lands after it. It listens at the window on the way up, after the field and the
// elements around it: a key one of their listeners claimed (`preventDefault`, or not passed on)
// is theirs. Only a field that takes typing (`:read-write`: not read-only, not disabled) undoes,
// so a key pressed on a button or a list never changes a field out of sight. The letter is the
// key's own, whatever the layout; a layout without Latin letters goes by the key's place.
constexpr const char* kEditingScript =
    "const commandOf = (event) => {\n"
    "  if (!event.ctrlKey || event.altKey || event.metaKey) return null;\n"
    "  const letter = /^[a-z]$/i.test(event.key) ? event.key.toLowerCase()\n"
    "    : /^Key[A-Z]$/.test(event.code) ? event.code.slice(3).toLowerCase() : '';\n"
    "  if (letter === 'z') return event.shiftKey ? 'redo' : 'undo';\n"
    "  if (letter === 'y' && !event.shiftKey) return 'redo';\n"
    "  return null;\n"
    "};\n"
    "addEventListener('keydown', (event) => {\n"
    "  if (!event.isTrusted || event.defaultPrevented || event.isComposing) return;\n"
    "  const command = commandOf(event);\n"
    "  const field = event.target;\n"
    "  if (!command || !(field instanceof Element) || !field.matches(':read-write')) return;\n"
    "  event.preventDefault();\n"
    "  document.execCommand(command);\n"
    "});\n";

}  // namespace

WebKitUserScript* editing_keys_script() {
  return webkit_user_script_new_for_world(kEditingScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                          kEditingWorld, nullptr, nullptr);
}

}  // namespace orvane
