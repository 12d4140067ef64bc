// The "Spelling", "Select Dictionary" and message dialogs drawn with GTK 3. The library decides
// what the dialogs show and what their commands do; this module presents them, modal, and
// reports how the user ended them. The "Spelling" dialog keeps the layout of its template: the
// controls at their dialog-unit positions with base units of 6 x 13 pixels (309 x 126 pixels),
// the size the library's placement arithmetic uses.
#include <gtk/gtk.h>

#include <cstdio>
#include <optional>
#include <string>

#include "gtk_backend.h"

namespace {

// Dialog units to pixels.
constexpr int X(int du) { return du * 6 / 4; }
constexpr int Y(int du) { return du * 13 / 8; }

constexpr int kCancel = 2;
constexpr int kPick = ORTHOKIT_EXT_PICK;
constexpr int kOk = 1;

struct State {
  GtkWidget* spelling = nullptr;  // the last "Spelling" dialog, kept for the question of "&Change"
  bool css_done = false;
};

State g_state;

// Windows-1252 text of the library as UTF-8 for GTK (bytes without a character show as "?").
std::string ToUtf8(const char* ansi) {
  if (ansi == nullptr) return {};
  gchar* s = g_convert_with_fallback(ansi, -1, "UTF-8", "WINDOWS-1252", "?", nullptr, nullptr, nullptr);
  if (s == nullptr) return {};
  std::string out(s);
  g_free(s);
  return out;
}

// Typed UTF-8 text as Windows-1252; nothing when it holds a character Windows-1252 cannot hold.
std::optional<std::string> FromUtf8(const char* utf8) {
  gchar* s = g_convert(utf8, -1, "WINDOWS-1252", "UTF-8", nullptr, nullptr, nullptr);
  if (s == nullptr) return std::nullopt;
  std::string out(s);
  g_free(s);
  return out;
}

void Pump() {
  while (gtk_events_pending()) gtk_main_iteration();
}

void Destroy(GtkWidget*& w) {
  if (w == nullptr) return;
  gtk_widget_destroy(w);
  w = nullptr;
  Pump();
}

// Compact controls in the dialogs' own font, as in the templates ("Arial" 8); scoped to the
// dialogs by name so that a GTK host keeps its own look.
void InstallCss() {
  if (g_state.css_done) return;
  g_state.css_done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "#orthokit-dialog, #orthokit-dialog * { font-family: Arial, 'Liberation Sans', "
                                  "'DejaVu Sans', sans-serif; font-size: 8pt; }\n"
                                  "#orthokit-dialog button { min-height: 0; min-width: 0; padding: 0 2px; }\n"
                                  "#orthokit-dialog entry { min-height: 0; padding: 0 2px; }\n",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

GtkWidget* NewDialog(const std::string& title, int width, int height, int x, int y) {
  InstallCss();
  GtkWidget* d = gtk_dialog_new();
  gtk_widget_set_name(d, "orthokit-dialog");
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(d), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(d), width, height);
  gtk_window_move(GTK_WINDOW(d), x, y);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(d));
  gtk_container_set_border_width(GTK_CONTAINER(content), 0);
  gtk_box_set_spacing(GTK_BOX(content), 0);
  return d;
}

void Put(GtkWidget* fixed, GtkWidget* w, int x, int y, int width, int height) {
  gtk_widget_set_size_request(w, X(width), Y(height));
  gtk_fixed_put(GTK_FIXED(fixed), w, X(x), Y(y));
}

// A static text; only the word may be cut (the captions fit their places in the template).
GtkWidget* Label(const std::string& text, bool cut = false) {
  GtkWidget* l = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0.0F);
  if (cut) gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
  return l;
}

GtkWidget* Button(GtkWidget* dialog, const char* mnemonic, int id) {
  GtkWidget* b = gtk_button_new_with_mnemonic(mnemonic);
  g_object_set_data(G_OBJECT(b), "orthokit-id", GINT_TO_POINTER(id));
  g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer dlg) {
                     gtk_dialog_response(GTK_DIALOG(dlg), GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "orthokit-id")));
                   }),
                   dialog);
  return b;
}

// What the "Spelling" dialog's signal handlers share.
struct Spelling {
  GtkWidget* dialog = nullptr;
  GtkWidget* entry = nullptr;
  GtkListStore* store = nullptr;
  const orthokit_ext_spelling* in = nullptr;
  int picked = -1;
};

void SelectionChanged(GtkTreeSelection* sel, gpointer data) {
  auto* s = static_cast<Spelling*>(data);
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  if (!gtk_tree_selection_get_selected(sel, &model, &it)) return;
  if (s->in->has_suggestions == 0) {
    // Picking "[No Suggestions]" never replaces the word.
    gtk_entry_set_text(GTK_ENTRY(s->entry), ToUtf8(s->in->word).c_str());
    return;
  }
  gchar* text = nullptr;
  gtk_tree_model_get(model, &it, 0, &text, -1);
  gtk_entry_set_text(GTK_ENTRY(s->entry), text != nullptr ? text : "");
  g_free(text);
}

void RowActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer data) {
  auto* s = static_cast<Spelling*>(data);
  if (s->in->has_suggestions == 0) return;
  const gint* idx = gtk_tree_path_get_indices(path);
  if (idx == nullptr) return;
  s->picked = idx[0];
  gtk_dialog_response(GTK_DIALOG(s->dialog), kPick);
}

int32_t MessageBox(void*, const orthokit_ext_message* m) {
  GtkWindow* parent = m->owner == ORTHOKIT_EXT_OWNER_SPELLING && g_state.spelling != nullptr
                          ? GTK_WINDOW(g_state.spelling)
                          : nullptr;
  const GtkMessageType type = m->stop_icon != 0 ? GTK_MESSAGE_ERROR : m->yes_no != 0 ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
  GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, m->yes_no != 0 ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK,
                                        "%s", ToUtf8(m->text).c_str());
  gtk_window_set_title(GTK_WINDOW(d), ToUtf8(m->caption).c_str());
  gtk_window_set_position(GTK_WINDOW(d), parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  if (m->beep != 0) gdk_display_beep(gdk_display_get_default());
  const int r = gtk_dialog_run(GTK_DIALOG(d));
  Destroy(d);
  if (m->yes_no == 0) return 1;
  return r == GTK_RESPONSE_YES ? 6 : 7;
}

void SpellingDialog(void*, orthokit_ext_spelling* in) {
  Destroy(g_state.spelling);
  Spelling s;
  s.in = in;
  s.dialog = NewDialog(ToUtf8(in->caption), X(206), Y(78), in->x, in->y);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(s.dialog))), fixed, TRUE, TRUE, 0);
  gtk_widget_set_size_request(fixed, X(206), Y(78));

  Put(fixed, Label("Not in Dictionary:"), 3, 5, 58, 10);
  GtkWidget* word = Label(ToUtf8(in->word), true);
  gtk_widget_set_name(word, "orthokit-word");
  Put(fixed, word, 69, 4, 130, 12);
  Put(fixed, Label("Change to:"), 3, 21, 36, 9);
  Put(fixed, Label("Suggestions"), 3, 35, 43, 9);

  // Control 101, a combo box whose list is always shown: the edit field over the list.
  s.entry = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(s.entry), 255);
  gtk_entry_set_text(GTK_ENTRY(s.entry), ToUtf8(in->edit_text).c_str());
  Put(fixed, s.entry, 45, 20, 77, 12);
  s.store = gtk_list_store_new(1, G_TYPE_STRING);
  for (int32_t i = 0; i < in->item_count; ++i) {
    GtkTreeIter it;
    gtk_list_store_append(s.store, &it);
    gtk_list_store_set(s.store, &it, 0, ToUtf8(in->items[i]).c_str(), -1);
  }
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(s.store));
  g_object_unref(s.store);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), FALSE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(list), gtk_tree_view_column_new_with_attributes(
                                                        "", gtk_cell_renderer_text_new(), "text", 0, nullptr));
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroller), list);
  Put(fixed, scroller, 45, 33, 77, 40);

  Put(fixed, Button(s.dialog, "_Ignore", ORTHOKIT_EXT_IGNORE), 127, 20, 37, 13);
  Put(fixed, Button(s.dialog, "_Change", ORTHOKIT_EXT_CHANGE), 127, 37, 37, 13);
  Put(fixed, Button(s.dialog, "I_gnore All", ORTHOKIT_EXT_IGNORE_ALL), 166, 20, 37, 13);
  Put(fixed, Button(s.dialog, "_Add", ORTHOKIT_EXT_ADD), 166, 37, 36, 13);
  GtkWidget* cancel = Button(s.dialog, "Cancel", kCancel);
  Put(fixed, cancel, 127, 56, 75, 13);
  // "Cancel" is the template's default button.
  gtk_widget_set_can_default(cancel, TRUE);

  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(list));
  gtk_tree_selection_set_mode(sel, GTK_SELECTION_SINGLE);
  if (in->selected >= 0 && in->selected < in->item_count) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(in->selected, -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(list), path, nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(list), path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
  } else {
    gtk_tree_selection_unselect_all(sel);
  }
  gtk_entry_set_text(GTK_ENTRY(s.entry), ToUtf8(in->edit_text).c_str());
  g_signal_connect(sel, "changed", G_CALLBACK(SelectionChanged), &s);
  g_signal_connect(list, "row-activated", G_CALLBACK(RowActivated), &s);

  gtk_widget_show_all(s.dialog);
  gtk_widget_grab_default(cancel);
  // With suggestions the dialog sets no default focus: the list keeps it on the selected item.
  gtk_widget_grab_focus(in->has_suggestions != 0 ? list : s.entry);
  gtk_window_move(GTK_WINDOW(s.dialog), in->x, in->y);

  for (;;) {
    const int r = gtk_dialog_run(GTK_DIALOG(s.dialog));
    if (r == ORTHOKIT_EXT_CHANGE) {
      const char* typed = gtk_entry_get_text(GTK_ENTRY(s.entry));
      const std::optional<std::string> ansi = FromUtf8(typed);
      if (typed[0] == '\0') {
        gdk_display_beep(gdk_display_get_default());
        continue;
      }
      if (!ansi) {
        orthokit_ext_message m{"The text holds a character that Windows-1252 cannot hold.", "Change to:", 0, 0, 1,
                               ORTHOKIT_EXT_OWNER_SPELLING};
        g_state.spelling = s.dialog;
        MessageBox(nullptr, &m);
        g_state.spelling = nullptr;
        continue;
      }
      std::snprintf(in->change_to, sizeof in->change_to, "%s", ansi->c_str());
      in->command = ORTHOKIT_EXT_CHANGE;
    } else if (r == kPick) {
      in->command = ORTHOKIT_EXT_PICK;
      in->item = s.picked;
    } else if (r == ORTHOKIT_EXT_IGNORE || r == ORTHOKIT_EXT_IGNORE_ALL || r == ORTHOKIT_EXT_ADD) {
      in->command = r;
    } else {
      in->command = ORTHOKIT_EXT_CANCEL;  // "Cancel", Escape or the window closed
    }
    break;
  }
  // The question of "&Change" is shown over the dialog; the library says when it is done.
  gtk_widget_set_sensitive(s.dialog, FALSE);
  g_signal_handlers_disconnect_by_data(sel, &s);
  g_signal_handlers_disconnect_by_data(list, &s);
  g_state.spelling = s.dialog;
  if (in->command != ORTHOKIT_EXT_CHANGE) Destroy(g_state.spelling);
}

void SpellingDone(void*) { Destroy(g_state.spelling); }

// Laid out like "Spelling", in dialog units on a 120 x 74 template.
void SelectDictionary(void*, orthokit_ext_select_dictionary* in) {
  GtkWidget* d = NewDialog("Select Dictionary", X(120), Y(74), in->x, in->y);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), fixed, TRUE, TRUE, 0);
  gtk_widget_set_size_request(fixed, X(120), Y(74));
  Put(fixed, gtk_frame_new("Language"), 6, 3, 108, 38);
  GtkWidget* american = gtk_radio_button_new_with_mnemonic(nullptr, "_American");
  GtkWidget* british = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(american), "_British");
  Put(fixed, american, 14, 13, 90, 12);
  Put(fixed, british, 14, 26, 90, 12);
  GtkWidget* always = gtk_check_button_new_with_mnemonic("_Use Always");
  Put(fixed, always, 8, 44, 90, 12);
  GtkWidget* ok = Button(d, "OK", kOk);
  Put(fixed, ok, 40, 58, 40, 13);
  gtk_widget_set_can_default(ok, TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(american), TRUE);
  gtk_widget_show_all(d);
  gtk_widget_grab_default(ok);
  gtk_widget_grab_focus(ok);
  gtk_window_move(GTK_WINDOW(d), in->x, in->y);
  gtk_dialog_run(GTK_DIALOG(d));  // every way out is "OK": the dialog has no other button
  in->british = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(british)) ? 1 : 0;
  in->use_always = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(always)) ? 1 : 0;
  Destroy(d);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t orthokit_gtk_open(orthokit_gtk_backend* backend) {
  if (backend == nullptr || !gtk_init_check(nullptr, nullptr)) return -1;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 640, 480};
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
  backend->ui.context = &g_state;
  backend->ui.screen_width = area.width;
  backend->ui.screen_height = area.height;
  backend->ui.message_box = &MessageBox;
  backend->ui.spelling = &SpellingDialog;
  backend->ui.select_dictionary = &SelectDictionary;
  backend->spelling_done = &SpellingDone;
  return 0;
}
