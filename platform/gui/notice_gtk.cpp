// The user notice on GTK 3: a modal message dialog with one OK button, the
// default, so Return dismisses it. Called on the main thread only.
#include "platform/gui/notice_gtk.h"

#include <gtk/gtk.h>

namespace vtl_gtk {

int initCheck() {
    static int state = -1;
    if (state < 0) state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    return state;
}

void showNotice(const char* title, const char* message) {
    bool hasTitle = title && *title;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               hasTitle ? title : message);
    if (hasTitle) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message);
        gtk_window_set_title(GTK_WINDOW(dialog), title);
    }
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

}  // namespace vtl_gtk
