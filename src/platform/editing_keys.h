#pragma once
// The undo and redo keys of the page's text fields. WebKitGTK keeps each document's editing
// history but binds no key to it: that is left to the program that embeds it. The shell binds
// Ctrl+Z to undo, Ctrl+Shift+Z and Ctrl+Y to redo, in every field that takes typing, for a key the
// page did not claim for itself (an editor with its own history, a terminal).
#include <webkit2/webkit2.h>

namespace orvane {

// Binds the keys in every document of the page; the window's content manager carries it.
WebKitUserScript* editing_keys_script();

}  // namespace orvane
