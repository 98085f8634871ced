// Another program on the X display owning the clipboard: it offers the bytes of files, each as a
// target of its own (text, an image and HTML together, as a browser or an editor offers them),
// and writes a line to a log for each request it serves, so a test can count the reads of the
// real clipboard. It writes "owned" once it owns the clipboard and ends when it loses it.
//
//   clipboard_owner LOG TARGET FILE [TARGET FILE]...
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int log_fd = -1;
std::vector<std::string> contents;  // by the target's info number

void log_line(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(log_fd, text.data(), text.size()) < 0) ::_exit(3);
}

void serve(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer) {
  GdkAtom target = gtk_selection_data_get_target(selection);
  gchar* name = gdk_atom_name(target);
  log_line(std::string("served ") + name);
  g_free(name);
  const std::string& content = contents.at(info);
  gtk_selection_data_set(selection, target, 8, reinterpret_cast<const guchar*>(content.data()),
                         static_cast<gint>(content.size()));
}

void lost(GtkClipboard*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0 || !gtk_init_check(&argc, &argv)) return 2;
  log_fd = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (log_fd < 0) return 2;
  std::vector<GtkTargetEntry> targets;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    targets.push_back(GtkTargetEntry{argv[i], 0, static_cast<guint>(targets.size())});
  }
  if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets.data(),
                                   static_cast<guint>(targets.size()), serve, lost, nullptr))
    return 1;
  log_line("owned");
  gtk_main();
  return 0;
}
