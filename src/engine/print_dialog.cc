/*
 * Shows GTK's Unix print dialog beside the browser and, on OK, passes its settings and page setup
 * to a WebKit print operation that prints without asking again.
 */
#include "engine/print_dialog.h"

#include <gtk/gtkunixprint.h>

#include "engine/gobject_ptr.h"

namespace zelto::engine {
namespace {

void OnResponse(GtkDialog* dialog, int response, gpointer data) {
  // The dialog holds the view for as long as it is open; the print itself
  // keeps the operation alive until it has finished.
  auto* view = static_cast<WebKitWebView*>(data);
  if (response == GTK_RESPONSE_OK) {
    GtkPrintUnixDialog* print = GTK_PRINT_UNIX_DIALOG(dialog);
    GObjectPtr<GtkPrintSettings> settings = Adopt(gtk_print_unix_dialog_get_settings(print));
    // The operation is given settings and a page setup but no GtkPrinter, so the chosen printer
    // has to travel as a name inside the settings.
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(print)) {
      gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
    }
    GObjectPtr<WebKitPrintOperation> operation = Adopt(webkit_print_operation_new(view));
    webkit_print_operation_set_print_settings(operation.get(), settings.get());
    webkit_print_operation_set_page_setup(operation.get(), gtk_print_unix_dialog_get_page_setup(print));
    webkit_print_operation_print(operation.get());
  }
  gtk_window_destroy(GTK_WINDOW(dialog));
}

}  // namespace

GtkWindow* ShowPrintDialog(WebKitWebView* view, GtkWindow* parent) {
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, parent);
  gtk_print_unix_dialog_set_embed_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  // Paired with the unref in the handler's destroy notify, which runs when the dialog goes and its
  // handlers are dropped, whichever response closed it.
  g_object_ref(view);
  g_signal_connect_data(dialog, "response", G_CALLBACK(&OnResponse), view,
                        [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
  return GTK_WINDOW(dialog);
}

}  // namespace zelto::engine
