// The dialogs of the desktop, shown with GTK's file chooser and message dialog over the
// program's window.
// The dialog lives on the UI thread; the command that asked waits for the answer on its own
// thread, so windows keep painting while the user chooses.

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/ui.hpp"
#include "platform/dialogs.hpp"

namespace platform {

namespace {

namespace fs = std::filesystem;

template <class T>
struct AnswerOf {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  T chosen{};

  void finish(T value) {
    std::lock_guard lock(mu);
    if (done) return;
    done = true;
    chosen = std::move(value);
    cv.notify_all();
  }
  bool finished() {
    std::lock_guard lock(mu);
    return done;
  }
};
using Answer = AnswerOf<std::optional<fs::path>>;

// UI thread. The window the dialog belongs to: the program's focused window, else its
// first visible one.
GtkWindow* parent_window() {
  GtkWindow* visible = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* active = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (g_object_get_data(G_OBJECT(window), "tessellon-label") == nullptr) continue;
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    if (gtk_window_is_active(window)) active = window;
    if (visible == nullptr) visible = window;
  }
  g_list_free(toplevels);
  return active != nullptr ? active : visible;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& answer = *static_cast<std::shared_ptr<Answer>*>(data);
  std::optional<fs::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = fs::path(file);
      g_free(file);
    }
  }
  answer->finish(std::move(chosen));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Closed some other way (its window went away): a cancel.
void on_destroy(GtkWidget*, gpointer data) { (*static_cast<std::shared_ptr<Answer>*>(data))->finish(std::nullopt); }

// UI thread. Shows the dialog; `answer` gets the result.
void show(GtkFileChooserAction action, const char* title, const std::string* proposed_name,
          const std::shared_ptr<Answer>& answer) {
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent_window(), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  saving ? "_Save" : action == GTK_FILE_CHOOSER_ACTION_OPEN ? "_Open" : "_Select",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (saving) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (proposed_name != nullptr) gtk_file_chooser_set_current_name(chooser, proposed_name->c_str());
  }
  auto* held = new std::shared_ptr<Answer>(answer);
  g_object_set_data_full(G_OBJECT(dialog), "tessellon-answer", held,
                         [](gpointer p) { delete static_cast<std::shared_ptr<Answer>*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), held);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), held);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Shows a dialog through `show` and waits for its answer, which stays `fallback` when nobody
// can answer any more.
template <class T, class Show>
T wait_for(const std::shared_ptr<AnswerOf<T>>& answer, Show show, T fallback) {
  if (host::ui::on_ui_thread()) {
    // Nothing waits on the UI thread, so it may turn the loop itself until the answer.
    show();
    while (!answer->finished()) gtk_main_iteration();
    return answer->chosen;
  }
  if (!host::ui::run_on_ui(show)) return fallback;
  std::unique_lock lock(answer->mu);
  while (!answer->cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return answer->done; })) {
    // The loop ended with the dialog open: nobody will answer it any more.
    lock.unlock();
    const bool alive = host::ui::post([] {});
    lock.lock();
    if (!alive) return fallback;
  }
  return answer->chosen;
}

std::optional<fs::path> ask(GtkFileChooserAction action, const char* title, const std::string* proposed_name) {
  auto answer = std::make_shared<Answer>();
  return wait_for<std::optional<fs::path>>(answer, [&] { show(action, title, proposed_name, answer); }, std::nullopt);
}

using Allowed = AnswerOf<bool>;

// UI thread. The question with "Don't allow" and "Allow"; `answer` gets true for "Allow".
void show_question(const std::string& question, const std::shared_ptr<Allowed>& answer) {
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "%s", question.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Don't allow", GTK_RESPONSE_REJECT, "Allow", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  auto* held = new std::shared_ptr<Allowed>(answer);
  g_object_set_data_full(G_OBJECT(dialog), "tessellon-answer", held,
                         [](gpointer p) { delete static_cast<std::shared_ptr<Allowed>*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                     (*static_cast<std::shared_ptr<Allowed>*>(data))->finish(response == GTK_RESPONSE_ACCEPT);
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   held);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     (*static_cast<std::shared_ptr<Allowed>*>(data))->finish(false);
                   }),
                   held);
  gtk_window_present(GTK_WINDOW(dialog));
}

class GtkDialogs : public Dialogs {
 public:
  std::optional<fs::path> save_file(const std::string& default_name) override {
    return ask(GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, &default_name);
  }
  std::optional<fs::path> choose_folder(const std::string& title) override {
    return ask(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title.c_str(), nullptr);
  }
  std::optional<fs::path> open_file(const std::string& title) override {
    return ask(GTK_FILE_CHOOSER_ACTION_OPEN, title.c_str(), nullptr);
  }
  void print(PrintJob& job, const std::string&) override { job.run_dialog(); }
  bool allow(const std::string& question) override {
    auto answer = std::make_shared<Allowed>();
    return wait_for<bool>(answer, [&] { show_question(question, answer); }, false);
  }
};

std::mutex g_mu;
std::unique_ptr<Dialogs> g_dialogs;

}  // namespace

Dialogs& dialogs() {
  std::lock_guard lock(g_mu);
  if (!g_dialogs) g_dialogs = std::make_unique<GtkDialogs>();
  return *g_dialogs;
}

void set_dialogs(std::unique_ptr<Dialogs> replacement) {
  std::lock_guard lock(g_mu);
  g_dialogs = std::move(replacement);
}

}  // namespace platform
