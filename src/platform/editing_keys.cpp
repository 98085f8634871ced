#include "platform/editing_keys.h"

namespace orvane {
namespace {

// A script world of the shell's own: the page's code can neither see nor change the binding.
constexpr const char* kEditingWorld = "orvane-editing-keys";

// Runs in the page's process with each key, in the order the keys came, so a key typed right
// after an undo lands after it. It listens last on the way up, after the page's own listeners
// (registered at the window later than this one excepted): a key one of them claimed
// (`preventDefault`, or not passed on) is theirs. Only a field that takes typing (`:read-write`:
// not read-only, not disabled) undoes, so a key pressed on a button or a list never changes a
// field out of sight. The letter is the key's own, whatever the layout; a layout without Latin
// letters goes by where the key sits, as Ctrl+C and Ctrl+V do there.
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
