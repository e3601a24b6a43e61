// The user notice on GTK 3: a modal message dialog with one OK button, the
// default, so Return dismisses it. Called on the main thread only.
#include <gtk/gtk.h>

#include <string>

extern "C" {

// Opens the display once; false when no display can be opened.
int vtl_gui_init_check() {
    static int state = -1;
    if (state < 0) state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    return state;
}

// Shows the notice and returns once the user has dismissed it. The title is
// the primary text, the message and the details (may be null) the secondary.
void vtl_gui_show_notice(const char* title, const char* message, const char* details) {
    bool hasTitle = title && *title;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               hasTitle ? title : message);
    std::string secondary = hasTitle ? message : "";
    if (details && *details) secondary += (secondary.empty() ? "" : "\n\n") + std::string(details);
    if (!secondary.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    if (hasTitle) gtk_window_set_title(GTK_WINDOW(dialog), title);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK))
        gtk_widget_grab_focus(ok);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the window really go away before the caller (often) ends the process.
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // extern "C"
