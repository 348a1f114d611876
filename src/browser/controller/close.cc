// How a tab's browser goes away: the engine's two close notifications, the
// page's leave prompt and a web process that ended.
#include <algorithm>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/devtools_calls.h"
#include "browser/controller/download_list.h"
#include "browser/platform/localization.h"
#include "browser/tabs/content_client.h"
#include "browser/ui/main_window.h"
#include "engine/task.h"

namespace zelto {

bool BrowserController::OnContentDoClose(WebKitWebView* browser) {
  TabRuntime* runtime = FindRuntime(browser);
  if (!runtime) return true;
  if (!runtime->closing) {
    // The page asked to close itself. A tab the user opened keeps its page
    // once it has shown an address; one a page opened may be closed by it.
    if (downloads_->FeedsTab(runtime->id) || (runtime->opener_tab_id.empty() && runtime->committed)) return false;
    if (runtime->browser && tabs_->KeepBrowserForDownloads(*runtime)) return true;
  }
  engine::GObjectPtr<WebKitWebView> view = std::move(runtime->view);
  runtime->view.reset();
  const bool stays = runtime->sleeping || close_->closing();
  const std::string tab_id = runtime->id;
  PostToController([view](BrowserController& controller) {
    if (controller.window_ && view) controller.window_->RemoveContentView(view.get());
  });
  if (!stays) tabs_->RemoveTabFromModel(tab_id);
  return true;
}

void BrowserController::OnContentBeforeClose(WebKitWebView* browser) {
  downloads_->OnDownloadBrowserClosed(reinterpret_cast<uintptr_t>(browser));
  devtools_->ForgetDevToolsBrowser(browser);
  if (TabRuntime* runtime = FindRuntime(browser)) {
    // A close that did not pass through the controller's own path (a page
    // close refused for a browser kept for its downloads) still leaves the
    // view in the window.
    if (runtime->view && window_) window_->RemoveContentView(runtime->view.get());
    runtime->browser.reset();
    runtime->view.reset();
    runtime->loading = false;
    runtime->closing = false;
    runtime->sleeping = false;
    if (!workspace_.FindTab(runtime->id)) runtimes_.erase(runtime->id);
    if (!close_->closing()) {
      ReleaseUnusedProfiles();
      PushState();
    }
  }
  close_->OnTabBrowserGone();
}

namespace {

// One leave prompt on screen: the engine's dialog waits until the user
// answers it or the prompt's window goes.
struct LeavePrompt {
  WebKitScriptDialog* dialog = nullptr;
  engine::GObjectPtr<WebKitWebView> browser;
  GtkWindow* window = nullptr;
  bool answered = false;
};

void AnswerLeavePrompt(LeavePrompt* prompt, bool leave) {
  if (prompt->answered) return;
  prompt->answered = true;
  webkit_script_dialog_confirm_set_confirmed(prompt->dialog, leave);
  webkit_script_dialog_close(prompt->dialog);
  webkit_script_dialog_unref(prompt->dialog);
  // Staying ends whatever close the page was asked for.
  if (!leave) {
    if (BrowserController* controller = BrowserController::Get()) controller->OnTabCloseDeclined(prompt->browser.get());
  }
  gtk_window_destroy(prompt->window);
}

GtkWidget* PromptButton(const std::string& label, LeavePrompt* prompt, bool leave) {
  GtkWidget* button = gtk_button_new_with_label(label.c_str());
  g_object_set_data(G_OBJECT(button), "zelto-leave", GINT_TO_POINTER(leave ? 1 : 0));
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer data) {
                     AnswerLeavePrompt(static_cast<LeavePrompt*>(data),
                                       g_object_get_data(G_OBJECT(clicked), "zelto-leave") != nullptr);
                   }),
                   prompt);
  return button;
}

}  // namespace

bool BrowserController::OnBeforeUnloadDialog(WebKitWebView* browser, WebKitScriptDialog* dialog) {
  TabRuntime* runtime = FindRuntime(browser);
  if (!runtime) return false;
  // A close the session asked for (logout, a termination signal) asks no
  // one: the page goes.
  if (close_->forced_close() || !window_ || !window_->window()) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return true;
  }
  if (runtime->id != workspace_.active_tab_id()) ActivateTab(runtime->id, false);
  auto* prompt = new LeavePrompt{webkit_script_dialog_ref(dialog), engine::Retain(browser), nullptr, false};
  GtkWidget* window = gtk_window_new();
  prompt->window = GTK_WINDOW(window);
  gtk_window_set_title(prompt->window, l10n::Text("leave.title").c_str());
  gtk_window_set_modal(prompt->window, TRUE);
  gtk_window_set_transient_for(prompt->window, window_->window());
  gtk_window_set_resizable(prompt->window, FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  for (auto side : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom, &gtk_widget_set_margin_start,
                    &gtk_widget_set_margin_end}) {
    side(box, 18);
  }
  GtkWidget* message = gtk_label_new(l10n::Text("leave.message").c_str());
  gtk_label_set_wrap(GTK_LABEL(message), TRUE);
  gtk_box_append(GTK_BOX(box), message);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* stay = PromptButton(l10n::Text("leave.stay"), prompt, false);
  gtk_box_append(GTK_BOX(buttons), stay);
  gtk_box_append(GTK_BOX(buttons), PromptButton(l10n::Text("leave.leave"), prompt, true));
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(prompt->window, box);
  gtk_window_set_default_widget(prompt->window, stay);
  // Closing the prompt's window is staying; the prompt goes with its window.
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                     AnswerLeavePrompt(static_cast<LeavePrompt*>(data), false);
                     return TRUE;
                   }),
                   prompt);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* prompt = static_cast<LeavePrompt*>(data);
                     if (!prompt->answered) {
                       prompt->answered = true;
                       webkit_script_dialog_close(prompt->dialog);
                       webkit_script_dialog_unref(prompt->dialog);
                     }
                     delete prompt;
                   }),
                   prompt);
  gtk_window_present(prompt->window);
  return true;
}

void BrowserController::OnRenderProcessGone(WebKitWebView* browser) {
  TabRuntime* runtime = FindRuntime(browser);
  if (!runtime || runtime->closing) return;
  const core::Tab* tab = workspace_.FindTab(runtime->id);
  if (!tab) return;
  runtime->crashed = true;
  runtime->loading = false;
  runtime->progress = 1.0;
  runtime->secure = false;
  runtime->visit_url.clear();
  // The notice stands at the tab's address, so Reload and the address bar
  // load the page again in a new web process.
  const std::string url = tab->url.empty() ? "about:blank" : tab->url;
  runtime->error_page_url = url;
  g_autofree char* href = g_markup_escape_text(url.c_str(), -1);
  g_autofree char* title = g_markup_escape_text(l10n::Text("crash.title").c_str(), -1);
  g_autofree char* text = g_markup_escape_text(l10n::Text("crash.message").c_str(), -1);
  g_autofree char* reload = g_markup_escape_text(l10n::Text("crash.reload").c_str(), -1);
  const std::string html = std::string("<!doctype html><meta charset=utf-8><title>") + title +
                           "</title><body style='font:15px sans-serif;margin:15vh auto;max-width:36em;"
                           "padding:0 2em'><h1 style='font-size:20px'>" + title + "</h1><p>" + text +
                           "</p><p><a id=reload href=\"" + href + "\">" + reload + "</a></p>";
  webkit_web_view_load_alternate_html(browser, html.c_str(), url.c_str(), nullptr);
  PushState();
}

}  // namespace zelto
