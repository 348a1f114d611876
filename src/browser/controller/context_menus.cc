// The context menu of a web page: WebKit's own items where WebKit does the
// job (editing, spelling, media playback, inspecting an element), and the
// browser's items for links, media, selections and the page, with the link
// offered to the other logins of the space and to the other spaces; and the
// main menu, the toolbar's menu of extensions and the native menus they open
// over the main window.
#include "browser/controller/context_menus.h"

#include "browser/controller/browser_controller.h"
#include "browser/controller/command_runner.h"
#include "browser/controller/library_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/download_list.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/extension_tabs.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/controller/page_sources.h"
#include "browser/controller/settings_operations.h"
#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "browser/tabs/content_client.h"
#include "core/search_engines.h"
#include "engine/command_line.h"
#include "engine/closure_task.h"
#include "engine/context_menu.h"

namespace zelto {
namespace {

// The browser's own items.
enum ContextCommand : int32_t {
  // The values link the two halves of the menu: an item is added under its id, and the same id
  // comes back to OnContextMenuCommand when it is chosen. They must stay distinct from one
  // another.
  kOpenLinkNewTab = 26501,
  kOpenLinkBackground = 26502,
  kInspect = 26503,
  kBookmarkLink = 26504,
  kCopyLink = 26505,
  kSaveLinkAs = 26506,
  kOpenMedia = 26507,
  kSaveMediaAs = 26508,
  kCopyMediaUrl = 26509,
  kSearchSelection = 26510,
  kSavePageAs = 26511,
  kViewSource = 26512,
  kCopyPageUrl = 26513,
  kNewAccountForLink = 26551,
  // Start of an open range: the login at position i of context_menu_sessions_ gets 26600 + i, so
  // the third one is 26602. Keep the other ids below this value, or a long list of logins could
  // run into them.
  kFirstLinkTarget = 26600,
  // Engine work that WebKit offers no menu item for.
  kUndo = 110,
  kRedo = 111,
  kPrint = 131,
};

// WebKit's getters return null for an address the element does not have, and building a
// std::string from null is undefined, so null becomes empty text here.
std::string Str(const char* text) { return text ? text : ""; }

// "Image", "Video" or "Audio" for a media element the menu offers, else empty.
std::string MediaKind(WebKitHitTestResult* hit) {
  // The address is tested along with the flag, because opening, saving and copying would have
  // nothing to work on without one.
  if (webkit_hit_test_result_context_is_image(hit) && !Str(webkit_hit_test_result_get_image_uri(hit)).empty()) {
    return "Image";
  }
  if (webkit_hit_test_result_context_is_media(hit) && !Str(webkit_hit_test_result_get_media_uri(hit)).empty()) {
    // WebKit names no media type; a video element offers full screen.
    return "Video";
  }
  return "";
}

// Tests close every menu by themselves shortly after it opened, so that a
// menu left open never holds up a test.
constexpr char kAutocloseMenusSwitch[] = "zelto-test-autoclose-menus";

// Runs from a timer, when the controller or its window may already be gone, so both are looked up
// again instead of being captured.
void CancelMenusOfLiveWindow() {
  BrowserController* controller = BrowserController::Get();
  if (controller && controller->window() && controller->window()->window()) engine::NativeMenu::CancelOpenMenu();
}

// Splits on the same image flag that MediaKind tests first. It is also called when no media was
// hit, and a missing address then comes back as empty text.
std::string MediaUrl(WebKitHitTestResult* hit) {
  return webkit_hit_test_result_context_is_image(hit) ? Str(webkit_hit_test_result_get_image_uri(hit))
                                                      : Str(webkit_hit_test_result_get_media_uri(hit));
}

}  // namespace

// Shortens a selection for a menu label to at most 16 characters, counted as UTF-8 code points
// rather than bytes. A 16-letter text stays whole, while a 17-letter one keeps its first 16
// letters and gets an ellipsis.
std::string SelectionSnippet(const std::string& text) {
  std::string kept;
  size_t characters = 0;
  bool more = false;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx. They are kept but not counted, so a
    // two-byte letter counts once and is not cut in half.
    const bool starts = (c & 0xC0) != 0x80;
    // The counter moves only on a starting byte. The 17th one ends the loop before it is kept,
    // which also proves that text was left out.
    if (starts && ++characters > 16) {
      more = true;
      break;
    }
    // Line breaks and tabs would upset a one-line label, so each becomes one space; a carriage
    // return with a line feed gives two.
    kept += (c == '\t' || c == '\n' || c == '\r') ? ' ' : static_cast<char>(c);
  }
  return more ? kept + "\u2026" : kept;
}

ContextMenus::ContextMenus(BrowserController& controller) : controller_(controller) {}

// Sections are added by what lies under the pointer, and several can apply: an image inside a link
// gets both the link and the media items. The page section appears only when nothing more specific
// was hit, and the inspect item closes the menu in every case.
void ContextMenus::OnBuildContextMenu(WebKitWebView* browser, WebKitHitTestResult* params,
                                      WebKitContextMenu* model) {
  using l10n::Text;
  // Link target ids are positions in this list, so entries from the previous menu must go before
  // new ones are numbered.
  context_menu_sessions_.clear();
  const core::Workspace& workspace = controller_.workspace();
  const TabRuntime* runtime = controller_.FindRuntime(browser);
  const core::Tab* tab = runtime ? workspace.FindTab(runtime->id) : nullptr;
  // A view that belongs to no tab in the workspace falls back to the active space, here and for
  // the session below.
  const std::string space_id = tab ? tab->space_id : workspace.data.active_space_id;
  const std::string session = tab ? workspace.SessionOf(*tab) : workspace.data.active_space_id;

  // The user chooses after this method has returned, so the callback holds its own references to
  // the view and the hit result.
  engine::GObjectPtr<WebKitWebView> held_view = engine::Retain(browser);
  engine::GObjectPtr<WebKitHitTestResult> held_hit = engine::Retain(params);
  // Read once while the menu is built, so that the label and the later search use the same text
  // even if the page's selection changes in between.
  const std::string selection = SelectionAtContextMenu(browser);
  // The controller is looked up when an item is chosen; if it has gone by then, the choice is
  // dropped.
  engine::ContextMenuBuilder menu(model, [held_view, held_hit, selection](int id) {
    BrowserController* c = BrowserController::Get();
    if (!c) return;
    // OnContextMenuCommand has no parameter for the selection, so it must be stored before the
    // call for kSearchSelection to read.
    c->menus().context_menu_selection_ = selection;
    c->menus().OnContextMenuCommand(held_view.get(), held_hit.get(), id);
  });

  const bool editable = webkit_hit_test_result_context_is_editable(params);
  const std::string link_url = Str(webkit_hit_test_result_get_link_uri(params));
  // Both the flag and an address are needed, so a link without an address gets no link section.
  const bool link = webkit_hit_test_result_context_is_link(params) && !link_url.empty();
  const bool selected = !selection.empty();
  const std::string media_kind = MediaKind(params);
  const bool media = !media_kind.empty();

  if (editable) {
    if (menu.Offered(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) ||
        menu.Offered(WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND)) {
      // Asks for at most five guesses. When none was added, the item saying so takes their place.
      if (menu.AddEngineItems(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, 5) == 0) {
        menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, Text("spelling.none"));
      }
      menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, Text("spelling.add"), true);
      menu.AddSeparator();
    }
    menu.AddItem(kUndo, Text("edit.undo"));
    menu.AddItem(kRedo, Text("edit.redo"));
    menu.AddSeparator();
    menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_CUT, Text("edit.cut"));
    menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_COPY, Text("edit.copy"));
    menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_PASTE, Text("edit.paste"));
    // Plain paste follows ordinary paste: its last argument is whether WebKit offered that action.
    menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, Text("edit.pastePlain"),
                       menu.Offered(WEBKIT_CONTEXT_MENU_ACTION_PASTE));
    menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, Text("edit.selectAll"));
    menu.AddSeparator();
  }
  if (link) {
    menu.AddItem(kOpenLinkNewTab, Text("link.openNewTab"));
    menu.AddItem(kOpenLinkBackground, Text("link.openBackground"));
    engine::ContextMenuBuilder& targets = menu.AddSubmenu(Text("link.openWithAccount"));
    // Counts the targets across both loops. It must grow in step with context_menu_sessions_: two
    // logins and one space give the ids 26600 to 26602 for positions 0 to 2.
    int index = 0;
    for (const auto& [target, label] : LoginTargets(space_id)) {
      // The tab's own login is skipped before anything is stored or counted, so it leaves no gap
      // in the numbering.
      if (target == session) continue;
      context_menu_sessions_.push_back(target);
      targets.AddItem(kFirstLinkTarget + index++, label);
    }
    for (const core::Space& space : workspace.data.spaces) {
      // Logins of this space were handled by the loop above; here only the other spaces are added,
      // under their own ids.
      if (space.id == space_id) continue;
      context_menu_sessions_.push_back(space.id);
      targets.AddItem(kFirstLinkTarget + index++, Text("login.spaceSuffix", {{"name", space.name}}));
    }
    // With no targets before it, the new account item would otherwise stand below a stray line.
    if (index > 0) targets.AddSeparatorAlways();
    targets.AddItem(kNewAccountForLink, Text("account.newMenu"));
    menu.AddSeparator();
    menu.AddItem(kCopyLink, Text("link.copy"));
    menu.AddItem(kSaveLinkAs, Text("link.saveAs"));
    menu.AddItem(kBookmarkLink, Text("link.bookmark"));
    menu.AddSeparator();
  }
  if (media) {
    // The kind becomes part of the text keys: "Image" gives native.openImage, native.saveImage and
    // native.copyImageUrl. A further kind would need all three texts.
    menu.AddItem(kOpenMedia, Text("native.open" + media_kind));
    menu.AddItem(kSaveMediaAs, Text("native.save" + media_kind));
    menu.AddItem(kCopyMediaUrl, Text("native.copy" + media_kind + "Url"));
    // Playback stays with WebKit, which knows the element's state.
    for (WebKitContextMenuAction action :
         {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE,
          WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE, WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS,
          WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP, WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN}) {
      menu.AddEngineItems(action, 1);
    }
    menu.AddSeparator();
  }
  // An editable field already has its own copy item, and a link keeps its own section, so selected
  // text gets this one only outside both.
  if (selected && !editable && !link) {
    menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_COPY, Text("edit.copy"), true);
    // A general label stands in until the engine chosen in the settings is found in the list, so
    // an unknown engine id still gives readable text.
    std::string engine_label = Text("search.engine");
    for (const core::SearchEngine& engine : core::SearchEngines()) {
      if (workspace.data.settings.search_engine == engine.id) engine_label = l10n::EngineName(engine.id, engine.name);
    }
    menu.AddItem(kSearchSelection,
                 Text("native.searchSelection", {{"engine", engine_label}, {"text", SelectionSnippet(selection)}}));
    menu.AddSeparator();
  }
  // Reached for a plain spot on the page. The items here act on the page as a whole, so one of the
  // specific hits above rules them out.
  if (!editable && !link && !selected && !media) {
    // Back and forward stay tied to the view's history as it is while the menu is built.
    menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, Text("nav.back"), webkit_web_view_can_go_back(browser));
    menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, Text("nav.forward"),
                       webkit_web_view_can_go_forward(browser));
    menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_RELOAD, Text("nav.reload"), true);
    menu.AddSeparator();
    menu.AddItem(kSavePageAs, Text("file.saveAs"));
    menu.AddItem(kPrint, Text("print.menu"));
    menu.AddItem(kCopyPageUrl, Text("page.copyUrl"));
    menu.AddSeparator();
    menu.AddItem(kViewSource, Text("page.viewSource"), kCanShowPageSource);
  }
  menu.AddSeparator();
  menu.AddEngineItem(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, Text("devtools.inspect"), true);
}

// Carries out the chosen item and returns true, or false for an id that is neither a known item
// nor a valid link target. Copying and editing happen at once, while work passed to `later` runs
// as a separate UI task. That work captures copies of its strings, since this method's locals and
// the workspace's tab pointer may be gone by then.
bool ContextMenus::OnContextMenuCommand(WebKitWebView* browser, WebKitHitTestResult* params, int32_t command_id) {
  const std::string link_url = Str(webkit_hit_test_result_get_link_uri(params));
  const std::string media_url = MediaUrl(params);
  // Taken from the view when the item is chosen, unlike the link and media addresses, which come
  // from the hit result kept since the menu was built.
  const std::string page_url = Str(webkit_web_view_get_uri(browser));
  const core::Workspace& workspace = controller_.workspace();
  const TabRuntime* runtime = controller_.FindRuntime(browser);
  const core::Tab* tab = runtime ? workspace.FindTab(runtime->id) : nullptr;
  const std::string space_id = tab ? tab->space_id : workspace.data.active_space_id;
  const std::string tab_id = tab ? tab->id : "";
  // Keeps the view alive for posted work, which may run after its tab has closed.
  engine::GObjectPtr<WebKitWebView> held = engine::Retain(browser);
  // Work that opens tabs, sheets or downloads waits until WebKit has
  // finished with its menu.
  auto later = [](std::function<void(BrowserController&)> work) {
    // Only the work itself is captured. The controller is fetched when the task runs, and the work
    // is dropped if there is none.
    PostUiTask([work] {
      if (BrowserController* c = BrowserController::Get()) work(*c);
    });
  };
  switch (command_id) {
    case kOpenLinkNewTab:
    case kOpenLinkBackground:
      // One call serves both items; the last argument is true for the new tab item and false for
      // the background one.
      controller_.OnOpenUrlInNewTab(browser, link_url, command_id == kOpenLinkNewTab);
      return true;
    case kBookmarkLink:
      controller_.library().AddBookmark(link_url, link_url, "");
      return true;
    case kCopyLink:
      platform::CopyText(link_url);
      return true;
    case kSaveLinkAs:
    case kSaveMediaAs:
    case kSavePageAs: {
      // The three save items differ only in the address, so it is chosen here and they share one
      // download call.
      const std::string url = command_id == kSaveLinkAs ? link_url : command_id == kSaveMediaAs ? media_url : page_url;
      later([held, url](BrowserController& c) { c.downloads().SaveAs(held.get(), url); });
      return true;
    }
    case kOpenMedia:
      controller_.OnOpenUrlInNewTab(browser, media_url, true);
      return true;
    case kCopyMediaUrl:
      platform::CopyText(media_url);
      return true;
    case kSearchSelection: {
      // The address is built before posting, because the stored selection is replaced when an item
      // of another menu is chosen.
      const std::string url = core::SearchTemplateUrl(controller_.settings().SearchTemplate(), context_menu_selection_);
      later([space_id, url, tab_id](BrowserController& c) { c.NewTab(space_id, url, true, tab_id, ""); });
      return true;
    }
    case kViewSource:
      later([held, space_id, page_url, tab_id](BrowserController& c) {
        c.page_sources().ViewSourceOf(held.get(), page_url, space_id, tab_id);
      });
      return true;
    case kCopyPageUrl:
      platform::CopyText(page_url);
      return true;
    case kNewAccountForLink:
      later([space_id, link_url](BrowserController& c) {
        // The link travels with the sheet's arguments as openUrl, next to the space, so it is not
        // lost while the user fills in the new account.
        c.sheets().ShowSheet("folder", {{"kind", "account"}, {"spaceId", space_id}, {"openUrl", link_url}});
      });
      return true;
    case kUndo:
      webkit_web_view_execute_editing_command(browser, WEBKIT_EDITING_COMMAND_UNDO);
      return true;
    case kRedo:
      webkit_web_view_execute_editing_command(browser, WEBKIT_EDITING_COMMAND_REDO);
      return true;
    case kPrint:
      // Uses the same command as the main menu, so the page printed is the active tab's at the
      // time the task runs.
      later([](BrowserController& c) { c.commands().Execute(Command::kPrint); });
      return true;
    default:
      break;
  }
  // Turns the id back into a list position: 26602 gives 2. Smaller ids give a negative number, so
  // both ends are checked before the cast to an unsigned index.
  const int32_t index = command_id - kFirstLinkTarget;
  if (index < 0 || index >= static_cast<int32_t>(context_menu_sessions_.size())) return false;
  // The target is copied into the closure because the list is cleared as soon as another menu is
  // built.
  later([target = context_menu_sessions_[static_cast<size_t>(index)], link_url](BrowserController& c) {
    // A target may be an account folder or a space. A folder supplies both its space and itself;
    // an id that matches no folder is used as the space.
    if (const core::Folder* folder = c.workspace().FindFolder(target)) {
      c.NewTab(folder->space_id, link_url, true, "", folder->id);
    } else {
      c.NewTab(target, link_url, true, "", "");
    }
  });
  return true;
}

// Shared last step of both toolbar menus. The position must already be in window coordinates, and
// a missing menu, window or parent means that nothing is shown.
void ContextMenus::RunNativeMenu(const std::shared_ptr<engine::NativeMenu>& menu, int32_t x, int32_t y,
                                 engine::NativeMenu::Anchor anchor) {
  MainWindow* window = controller_.window();
  if (!menu || !window || !window->window() || !window->menu_parent()) return;
  // The switch is read once, when the first menu gets this far, and the answer holds for the rest
  // of the process.
  static const bool autoclose = engine::CommandLine::Global().HasSwitch(kAutocloseMenusSwitch);
  // Queued before the menu is shown, so that the cancel is already pending once it opens.
  if (autoclose) platform::RunOnUiThreadSoon(&CancelMenusOfLiveWindow, 300);
  menu->Show(window->menu_parent(), x, y, anchor);
}

// Takes a position relative to the toolbar's view and moves it into the window: with the toolbar
// at x 200, an x of 50 becomes 250. The items call back into this object when chosen, so it has to
// outlive the open menu.
void ContextMenus::ShowMainMenu(int32_t x, int32_t y) {
  WebKitWebView* toolbar = controller_.ui_browser(UiSurface::kToolbar);
  MainWindow* window = controller_.window();
  if (!window || !window->window() || !toolbar) return;
  auto menu = engine::NativeMenu::Create();
  // Wraps a command as a menu callback. The command is captured by value because the parameter is
  // gone by the time the user picks an item.
  auto run = [this](Command command) { return [this, command] { controller_.commands().Execute(command); }; };
  using l10n::Text;
  menu->AddItem(Text("tab.new"), run(Command::kNewTab));
  menu->AddItem(Text("space.newMenu"), run(Command::kNewSpace));
  menu->AddSeparator();
  menu->AddItem(Text("bookmarks.title"), run(Command::kBookmarks));
  menu->AddItem(Text("history.title"), run(Command::kHistory));
  menu->AddItem(Text("downloads.title"), run(Command::kDownloads));
  menu->AddItem(Text("extensions.title"), run(Command::kExtensions));
  // Goes to the sheet directly, since the section to open is passed as an argument.
  menu->AddItem(Text("proxy.title"), [this] { controller_.sheets().ShowSheet("settings", {{"section", "proxies"}}); });
  menu->AddSeparator();
  engine::NativeMenu::Model* zoom = menu->AddSubmenu(Text("zoom.title"));
  menu->AddItemTo(zoom, Text("zoom.in"), run(Command::kZoomIn));
  menu->AddItemTo(zoom, Text("zoom.out"), run(Command::kZoomOut));
  menu->AddItemTo(zoom, Text("zoom.reset"), run(Command::kZoomReset));
  menu->AddItem(Text("find.inPageMenu"), run(Command::kFind));
  menu->AddItem(Text("print.menu"), run(Command::kPrint));
  engine::NativeMenu::Model* tools = menu->AddSubmenu(Text("native.moreTools"));
  menu->AddItemTo(tools, Text("page.viewSource"), [this] { controller_.commands().ViewSourceOfActiveTab(); }, kCanShowPageSource);
  menu->AddItemTo(tools, Text("devtools.title"), run(Command::kDevTools));
  menu->AddSeparator();
  menu->AddItem(Text("settings.title"), run(Command::kSettings));
  // The quit item is left out when the platform reports itself as "mac".
  if (std::string(platform::OsName()) != "mac") menu->AddItem(Text("app.quit"), run(Command::kQuit));
  const Rect view = window->BoundsInWindow(GTK_WIDGET(toolbar));
  RunNativeMenu(menu, view.x + x, view.y + y, engine::NativeMenu::Anchor::kTopRight);
}

// Lists the enabled extensions that are not pinned, followed by an item for managing them, so the
// menu has something to show even when no extension qualifies. Both coordinates are relative to
// the toolbar's view.
void ContextMenus::ShowExtensionsMenu(int32_t right, int32_t bottom) {
  WebKitWebView* toolbar = controller_.ui_browser(UiSurface::kToolbar);
  ExtensionsManager* extensions = controller_.extensions_manager();
  if (!controller_.window() || !toolbar || !extensions) return;
  auto menu = engine::NativeMenu::Create();
  bool any = false;
  for (const core::ExtensionInfo& entry : extensions->entries()) {
    if (!entry.enabled || entry.pinned) continue;
    // Remembered so that the separator below is added only when an extension stands above it.
    any = true;
    ExtensionRuntime* runtime = controller_.extension_runtime();
    // The running extension's current action state is preferred. Without a runtime the value is
    // not an object, and the stored entry is used instead.
    const json::Value action = runtime ? runtime->ActionState(entry.id) : json::Value();
    // Once there is a state object, it decides alone: an empty popup in it means a plain click,
    // even if the stored entry names a popup.
    const bool has_popup = action.is_object() ? !json::Str(action, "popup").empty() : !entry.popup.empty();
    const std::string label = action.is_object() ? json::Str(action, "title", entry.name) : entry.name;
    // The popup hangs from the menu's button, right-aligned with it.
    const Rect button{right - 1, 0, 1, bottom};
    // The id is copied because `entry` is a reference that ends with the loop. Whether there is a
    // popup is fixed here, so a change made while the menu is open does not affect the click.
    menu->AddItem(label, [this, id = entry.id, has_popup, button] {
      if (has_popup) {
        controller_.popup().OpenExtensionPopup(id, button);
      } else {
        // The callback ignores its result, so the menu shows nothing if the click comes to
        // nothing.
        controller_.ext_tabs().ClickExtensionAction(id, [](bool) {});
      }
    });
  }
  if (any) menu->AddSeparator();
  menu->AddItem(l10n::Text("extensions.manageMenu"), [this] { controller_.commands().Execute(Command::kExtensions); });
  // The popup rectangle above stays in toolbar coordinates, while the menu itself needs window
  // coordinates, so the toolbar's offset is added only here.
  const Rect bounds = controller_.window()->BoundsInWindow(GTK_WIDGET(toolbar));
  RunNativeMenu(menu, bounds.x + right, bounds.y + bottom, engine::NativeMenu::Anchor::kTopRight);
}

// The engine's menu events reach the controller, which hands them on.
void BrowserController::OnBuildContextMenu(WebKitWebView* browser, WebKitHitTestResult* params,
                                           WebKitContextMenu* model) {
  menus_->OnBuildContextMenu(browser, params, model);
}

bool BrowserController::OnContextMenuCommand(WebKitWebView* browser, WebKitHitTestResult* params, int32_t command_id) {
  // The result is passed on unchanged, so the caller still learns whether the id was handled.
  return menus_->OnContextMenuCommand(browser, params, command_id);
}

}  // namespace zelto
