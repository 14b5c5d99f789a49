// Stands in for the desktop's file manager as the source of a file drag: a small window that,
// when the pointer drags from it, offers the given files as a text/uri-list, as a file manager
// does. The end-to-end tests drive the drag with real pointer input (xdotool), so the drop
// reaches the program through the X server's drag-and-drop protocol.
//
//   tessellon-drag-source <file>...
//
// Prints "READY <x> <y> <width> <height>" (the window's place on the screen) once it is shown,
// then "DRAG-END" or "DRAG-FAILED" after each drag. Ends on SIGTERM.

#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> uris;
  for (auto& uri : g_uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) { say("DRAG-END"); }

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  say("DRAG-FAILED");
  return TRUE;  // no slide-back animation
}

gboolean on_shown(GtkWidget* window, GdkEvent*, gpointer) {
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  std::printf("READY %d %d %d %d\n", x, y, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window));
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tessellon-drag-source <file>...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
    if (uri == nullptr) {
      std::fprintf(stderr, "%s is not an absolute path: %s\n", argv[i], error->message);
      g_error_free(error);
      return 2;
    }
    g_uris.emplace_back(uri);
    g_free(uri);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Files to drag");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("Files"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_shown), nullptr);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
