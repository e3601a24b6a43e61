// The bootstrap's progress window on GTK 3: icon, status line, progress bar,
// progress text and a Cancel button. Closing it from the title bar only hides
// it; the application goes on.
#include <gtk/gtk.h>

#include "platform/Controls.h"
#include "platform/gui/gui_api.h"
#include "platform/gui/notice_gtk.h"

namespace {

// Builds the window and works it through a table of plain functions that the loader gets from the
// module's one entry point. createWindow hands out a ProgressWindow as an opaque pointer, and the
// other window operations cast it back to reach its widgets. Work from other threads arrives
// through wakeWindowLoop, which queues an idle callback that runs the drain function on the main
// thread. That function is shared module state, set by runWindowLoop.
template <class>
using Widget = GtkWidget*;

// The pointer to this struct is also the user data of the Cancel signal and the pulse timer, so it
// must outlive both. busy and closed go from false to true and are not reset; pulseSource is 0
// while no timer runs.
struct ProgressWindow : platform::ControlSet<Widget> {
    guint pulseSource = 0;
    bool busy = false;
    bool closed = false;
    void (*cancel)(void*) = nullptr;
    void* context = nullptr;
};

constexpr int kIconSize = 64;

// Returning TRUE stops GTK's default handling, which would destroy the window. closed stays false
// here, so a later showWindow can bring the window back, unlike after closeWindow.
gboolean hideOnDelete(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    return TRUE;  // keep the widgets: the application still talks to them
}

// The click itself changes nothing in the window; any hiding or disabling is left to the callback.
void cancelClicked(GtkButton*, gpointer data) {
    auto* w = static_cast<ProgressWindow*>(data);
    if (w->cancel) w->cancel(w->context);
}

gboolean pulse(gpointer data) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<ProgressWindow*>(data)->progressBar));
    return G_SOURCE_CONTINUE;
}

void (*drainFunction)() = nullptr;

// One wake gives one call, since the source removes itself. A wake dispatched before runWindowLoop
// has set the function, for example inside a notice's own loop, does nothing.
gboolean drainIdle(gpointer) {
    if (drainFunction) drainFunction();
    return G_SOURCE_REMOVE;
}

ProgressWindow* cast(void* w) { return static_cast<ProgressWindow*>(w); }

void* createWindow(void (*cancel)(void*), void* context) {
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
    w->iconView = gtk_image_new();
    // Reserves the icon's square even while it is empty, so the text column does not shift when an
    // icon is set or cleared.
    gtk_widget_set_size_request(w->iconView, kIconSize, kIconSize);
    gtk_widget_set_valign(w->iconView, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), w->iconView, FALSE, FALSE, 0);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    w->label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(w->label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(w->label), TRUE);
    // Caps the label's natural width, so a long status wraps instead of widening the window, which
    // the user cannot resize.
    gtk_label_set_max_width_chars(GTK_LABEL(w->label), 50);
    w->progressBar = gtk_progress_bar_new();
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(w->progressBar), 0.05);
    w->progressLabel = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(w->progressLabel), 0.0f);
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    w->cancelButton = gtk_button_new_with_label("");
    g_signal_connect(w->cancelButton, "clicked", G_CALLBACK(cancelClicked), w);
    gtk_container_add(GTK_CONTAINER(buttons), w->cancelButton);
    gtk_box_pack_start(GTK_BOX(column), w->label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), w->progressBar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), w->progressLabel, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), column, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), row);
    return w;
}

void setTitle(void* w, const char* text) { gtk_window_set_title(GTK_WINDOW(cast(w)->window), text); }

void setStatus(void* w, const char* text) { gtk_label_set_text(GTK_LABEL(cast(w)->label), text); }

void setProgressText(void* w, const char* text) { gtk_label_set_text(GTK_LABEL(cast(w)->progressLabel), text); }

void setButtonTitle(void* w, const char* text) { gtk_button_set_label(GTK_BUTTON(cast(w)->cancelButton), text); }

void setButtonEnabled(void* w, int enabled) { gtk_widget_set_sensitive(cast(w)->cancelButton, enabled ? TRUE : FALSE); }

void setProgress(void* w, double percent) {
    auto* pw = cast(w);
    if (pw->busy) return;  // a busy bar stays busy
    double fraction = percent / 100.0;
    // NaN is the one value unequal to itself, and it passes both range tests, so it is caught
    // here. Thus 42 gives 0.42, -5 and NaN give 0, and 250 gives 1.
    if (fraction < 0 || fraction != fraction) fraction = 0;
    if (fraction > 1) fraction = 1;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(pw->progressBar), fraction);
}

void setBusy(void* w) {
    auto* pw = cast(w);
    if (pw->busy) return;
    pw->busy = true;
    // Moves the bar at once instead of waiting for the first tick. At 0.05 per pulse and ten
    // pulses a second, the block crosses in about two seconds.
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(pw->progressBar));
    pw->pulseSource = g_timeout_add(100, pulse, pw);
}

void setIcon(void* w, const char* path) {
    GError* error = nullptr;
    // Keeps the aspect ratio: a 128 by 64 image becomes 64 by 32. On failure the picture is
    // cleared, but the window's own icon stays as it was.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path, kIconSize, kIconSize, TRUE, &error);
    if (!pixbuf) {
        if (error) g_error_free(error);
        gtk_image_clear(GTK_IMAGE(cast(w)->iconView));
        return;
    }
    gtk_image_set_from_pixbuf(GTK_IMAGE(cast(w)->iconView), pixbuf);
    gtk_window_set_icon(GTK_WINDOW(cast(w)->window), pixbuf);
    // The image and the window hold their own references, so this drops only the one from loading.
    g_object_unref(pixbuf);
}

void showWindow(void* w) {
    auto* pw = cast(w);
    if (pw->closed) return;
    gtk_widget_show_all(pw->window);
}

void closeWindow(void* w) {
    auto* pw = cast(w);
    pw->closed = true;
    if (pw->pulseSource) {
        g_source_remove(pw->pulseSource);
        // Zeroed so that a second close does not remove a source id that is no longer valid.
        pw->pulseSource = 0;
    }
    gtk_widget_hide(pw->window);
}

void presentWindow(void* w) {
    auto* pw = cast(w);
    // Presenting a hidden window would show it again, so one the user has closed from the title
    // bar stays hidden.
    if (!pw->closed && gtk_widget_get_visible(pw->window)) gtk_window_present(GTK_WINDOW(pw->window));
}

void runWindowLoop(void (*drain)()) {
    drainFunction = drain;
    // Also covers wakes that were dispatched while no drain function was set.
    drainIdle(nullptr);  // whatever was queued before the loop started
    for (;;) gtk_main_iteration_do(TRUE);
}

void wakeWindowLoop() {
    // g_idle_add is safe from any thread; it wakes the default main context.
    g_idle_add(drainIdle, nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const vtl_gui_api* vtl_gui_operations() {
    // A member left out here would be null, and vtl_gui_api_usable would then reject the whole
    // table.
    static const vtl_gui_api api{
        .version = vtl_gui_interface_version,
        .initCheck = vtl_gtk::initCheck,
        .showNotice = vtl_gtk::showNotice,
        .createWindow = createWindow,
        .setTitle = setTitle,
        .setStatus = setStatus,
        .setProgressText = setProgressText,
        .setButtonTitle = setButtonTitle,
        .setButtonEnabled = setButtonEnabled,
        .setProgress = setProgress,
        .setBusy = setBusy,
        .setIcon = setIcon,
        .showWindow = showWindow,
        .closeWindow = closeWindow,
        .presentWindow = presentWindow,
        .runWindowLoop = runWindowLoop,
        .wakeWindowLoop = wakeWindowLoop,
    };
    return &api;
}
