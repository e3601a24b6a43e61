// The bootstrap's progress window on GTK 3: icon, status line, progress bar,
// progress text and a Cancel button. Closing it from the title bar only hides
// it; the application goes on.
#include <gtk/gtk.h>

#include "platform/gui/window_api.h"

namespace {

struct ProgressWindow {
    GtkWidget* window = nullptr;
    GtkWidget* icon = nullptr;
    GtkWidget* status = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* progressText = nullptr;
    GtkWidget* button = nullptr;
    guint pulseSource = 0;
    bool busy = false;
    bool closed = false;
    void (*cancel)(void*) = nullptr;
    void* context = nullptr;
};

constexpr int kIconSize = 64;

gboolean hideOnDelete(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    return TRUE;  // keep the widgets: the application still talks to them
}

void cancelClicked(GtkButton*, gpointer data) {
    auto* w = static_cast<ProgressWindow*>(data);
    if (w->cancel) w->cancel(w->context);
}

gboolean pulse(gpointer data) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<ProgressWindow*>(data)->bar));
    return G_SOURCE_CONTINUE;
}

void (*drainFunction)() = nullptr;

gboolean drainIdle(gpointer) {
    if (drainFunction) drainFunction();
    return G_SOURCE_REMOVE;
}

ProgressWindow* cast(void* w) { return static_cast<ProgressWindow*>(w); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* vtl_window_create(void (*cancel)(void*), void* context) {
    auto* w = new ProgressWindow;  // lives for the process, as the window does
    w->cancel = cancel;
    w->context = context;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_resizable(GTK_WINDOW(w->window), FALSE);
    gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(GTK_WINDOW(w->window), 480, -1);
    gtk_container_set_border_width(GTK_CONTAINER(w->window), 16);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(hideOnDelete), nullptr);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    w->icon = gtk_image_new();
    gtk_widget_set_size_request(w->icon, kIconSize, kIconSize);
    gtk_widget_set_valign(w->icon, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), w->icon, FALSE, FALSE, 0);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    w->status = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(w->status), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(w->status), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(w->status), 50);
    w->bar = gtk_progress_bar_new();
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(w->bar), 0.05);
    w->progressText = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(w->progressText), 0.0f);
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    w->button = gtk_button_new_with_label("");
    g_signal_connect(w->button, "clicked", G_CALLBACK(cancelClicked), w);
    gtk_container_add(GTK_CONTAINER(buttons), w->button);
    gtk_box_pack_start(GTK_BOX(column), w->status, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), w->bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), w->progressText, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), column, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), row);
    return w;
}

__attribute__((visibility("default"))) void vtl_window_set_title(void* w, const char* text) {
    gtk_window_set_title(GTK_WINDOW(cast(w)->window), text);
}

__attribute__((visibility("default"))) void vtl_window_set_status(void* w, const char* text) {
    gtk_label_set_text(GTK_LABEL(cast(w)->status), text);
}

__attribute__((visibility("default"))) void vtl_window_set_progress_text(void* w, const char* text) {
    gtk_label_set_text(GTK_LABEL(cast(w)->progressText), text);
}

__attribute__((visibility("default"))) void vtl_window_set_button_title(void* w, const char* text) {
    gtk_button_set_label(GTK_BUTTON(cast(w)->button), text);
}

__attribute__((visibility("default"))) void vtl_window_set_button_enabled(void* w, int enabled) {
    gtk_widget_set_sensitive(cast(w)->button, enabled ? TRUE : FALSE);
}

__attribute__((visibility("default"))) void vtl_window_set_progress(void* w, double percent) {
    auto* pw = cast(w);
    if (pw->busy) return;  // a busy bar stays busy
    double fraction = percent / 100.0;
    if (fraction < 0 || fraction != fraction) fraction = 0;
    if (fraction > 1) fraction = 1;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(pw->bar), fraction);
}

__attribute__((visibility("default"))) void vtl_window_set_busy(void* w) {
    auto* pw = cast(w);
    if (pw->busy) return;
    pw->busy = true;
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(pw->bar));
    pw->pulseSource = g_timeout_add(100, pulse, pw);
}

__attribute__((visibility("default"))) void vtl_window_set_icon(void* w, const char* path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path, kIconSize, kIconSize, TRUE, &error);
    if (!pixbuf) {
        if (error) g_error_free(error);
        gtk_image_clear(GTK_IMAGE(cast(w)->icon));
        return;
    }
    gtk_image_set_from_pixbuf(GTK_IMAGE(cast(w)->icon), pixbuf);
    gtk_window_set_icon(GTK_WINDOW(cast(w)->window), pixbuf);
    g_object_unref(pixbuf);
}

__attribute__((visibility("default"))) void vtl_window_show(void* w) {
    auto* pw = cast(w);
    if (pw->closed) return;
    gtk_widget_show_all(pw->window);
}

__attribute__((visibility("default"))) void vtl_window_close(void* w) {
    auto* pw = cast(w);
    pw->closed = true;
    if (pw->pulseSource) {
        g_source_remove(pw->pulseSource);
        pw->pulseSource = 0;
    }
    gtk_widget_hide(pw->window);
}

__attribute__((visibility("default"))) void vtl_window_present(void* w) {
    auto* pw = cast(w);
    if (!pw->closed && gtk_widget_get_visible(pw->window)) gtk_window_present(GTK_WINDOW(pw->window));
}

__attribute__((visibility("default"))) void vtl_window_run(void (*drain)()) {
    drainFunction = drain;
    drainIdle(nullptr);  // whatever was queued before the loop started
    for (;;) gtk_main_iteration_do(TRUE);
}

__attribute__((visibility("default"))) void vtl_window_wake() {
    // g_idle_add is safe from any thread; it wakes the default main context.
    g_idle_add(drainIdle, nullptr);
}

}  // extern "C"
