/*
 * Turns the engine's callbacks about transfers into changes of DownloadEntry records, newest
 * first, and tells the host when the pages need them. OnBeforeDownload creates an entry and
 * settles its destination, at once or through a dialog. OnDownloadUpdated finds the entry by its
 * WebKitDownload and copies progress until a final outcome, which releases that object and any tab
 * held for it. Dialogs and the tab map refer to an entry by id, because the list can change while
 * they wait. No lock guards this state, so calls and posted steps must share one thread.
 */
#include "browser/controller/download_list.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include "browser/platform/platform.h"
#include "browser/tabs/content_client.h"
#include "core/downloads.h"

namespace zelto {

namespace {

// Where the engine writes a download until it is complete.
constexpr char kPartialSuffix[] = ".wkdownload";

int64_t NowUnixSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Empty when the engine gives no request or URI. That matches no save-as mark, since SaveAs
// refuses empty URLs.
std::string RequestUrl(WebKitDownload* item) {
  WebKitURIRequest* request = webkit_download_get_request(item);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Removes what a download that did not complete left behind. Its target
// was a free name when it started, so nothing else is lost.
void RemovePartialFiles(const std::string& path) {
  // An entry has no path until its destination is set, for example while the dialog is open.
  // Without this check the suffix alone would name a file in the working directory.
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path + kPartialSuffix, ignored);
  std::filesystem::remove(path, ignored);
}

// The longest name a download in `dir` may have: the engine writes it under
// that name with the partial suffix added until it is complete.
size_t MaxDownloadNameBytes(const std::filesystem::path& dir) {
  const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
  const size_t name_max = limit > 0 ? static_cast<size_t>(limit) : core::kDefaultMaxFileNameBytes;
  // A limit of 255 leaves 244 bytes, as the suffix takes 11 (`sizeof` also counts the terminating
  // null). Taking at most half keeps a very small limit from wrapping below zero: 10 leaves 5.
  return name_max - std::min(name_max / 2, sizeof kPartialSuffix - 1);
}

}  // namespace

DownloadList::DownloadList(std::unique_ptr<DownloadHost> host)
    : host_(std::move(host)), self_(std::make_shared<DownloadList*>(this)) {}

// Clears the shared slot as well as dropping it, so that a callback which has already locked its
// weak pointer sees null.
DownloadList::~DownloadList() { *self_ = nullptr; }

void DownloadList::PostToList(std::function<void(DownloadList&)> step, int64_t delay_ms) {
  host_->Post(
      [self = std::weak_ptr<DownloadList*>(self_), step = std::move(step)] {
        if (auto list = self.lock(); list && *list) step(**list);
      },
      delay_ms);
}

std::filesystem::path DownloadList::FreeDownloadPath(const std::filesystem::path& dir, const std::string& name) const {
  // A target that a running download holds counts as taken before its file
  // exists, so two downloads of one name at once get two files.
  return core::UniqueDownloadPath(
      dir, name,
      [this](const std::filesystem::path& candidate) {
        std::error_code error;
        // A partial file on disk also reserves its final name, even if no entry in this list owns
        // it.
        if (std::filesystem::exists(candidate.string() + kPartialSuffix, error)) return true;
        return std::any_of(downloads_.begin(), downloads_.end(), [&](const DownloadEntry& entry) {
          return entry.state == "in_progress" && entry.path == candidate.string();
        });
      },
      MaxDownloadNameBytes(dir));
}

// Id 0 matches nothing. The pointer goes into the deque, so don't keep it across a step that may
// erase entries.
DownloadEntry* DownloadList::FindDownload(uint32_t download_id) {
  for (DownloadEntry& entry : downloads_) {
    if (entry.id == download_id && download_id != 0) return &entry;
  }
  return nullptr;
}

void DownloadList::SaveAs(WebKitWebView* browser, const std::string& url) {
  if (!browser || url.empty()) return;
  // The mark goes in before the engine is called, so it is there when OnBeforeDownload looks the
  // URL up. The multiset keeps one mark per request, even for the same URL.
  pending_save_as_.insert(url);
  webkit_web_view_download_uri(browser, url.c_str());
}

void DownloadList::OnBeforeDownload(WebKitWebView* browser, WebKitDownload* item, const std::string& suggested_name) {
  const std::string url = RequestUrl(item);
  bool save_as = false;
  if (auto it = pending_save_as_.find(url); it != pending_save_as_.end()) {
    // Erasing by iterator uses up one mark; erasing by URL would also drop those of other waiting
    // requests for it.
    pending_save_as_.erase(it);
    save_as = true;
  }

  DownloadEntry entry;
  entry.id = next_download_id_++;
  entry.browser_id = reinterpret_cast<uintptr_t>(browser);
  entry.name = core::SafeDownloadName(suggested_name);
  entry.url = url;
  entry.item = engine::Retain(item);
  const uint32_t id = entry.id;
  downloads_.push_front(std::move(entry));
  // The oldest finished entries make room; running ones always stay.
  while (downloads_.size() > kMaxDownloads) {
    // Searching from the back finds the oldest finished entry. The new entry is running, so it
    // survives and the FindDownload calls below can't return null. If all entries are running, the
    // list grows past the limit.
    auto oldest = std::find_if(downloads_.rbegin(), downloads_.rend(),
                               [](const DownloadEntry& e) { return e.state != "in_progress"; });
    if (oldest == downloads_.rend()) break;
    // A reverse iterator's base() is the element after it, so the iterator is advanced first to
    // erase the one that was found.
    downloads_.erase(std::next(oldest).base());
  }

  const std::filesystem::path dir = platform::DownloadsDir();
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  // Makes the engine refuse a target that appeared after the free name was picked, instead of
  // replacing it.
  webkit_download_set_allow_overwrite(item, FALSE);
  if (save_as || host_->AskEveryDownload()) {
    AskDownloadDestination(id, dir, FindDownload(id)->name);
  } else {
    SetDownloadDestination(id, FreeDownloadPath(dir, FindDownload(id)->name));
  }

  if (std::string tab_id = host_->OnDownloadStarted(browser, FindDownload(id)->name); !tab_id.empty()) {
    download_tabs_[id] = std::move(tab_id);
  }
  host_->PushState();
}

// Does nothing once the entry or its engine object is gone. The shown name becomes that of the
// real target, which can differ from the suggested one.
void DownloadList::SetDownloadDestination(uint32_t download_id, const std::filesystem::path& path) {
  DownloadEntry* entry = FindDownload(download_id);
  if (!entry || !entry->item) return;
  entry->path = path.string();
  entry->name = path.filename().string();
  webkit_download_set_destination(entry->item.get(), entry->path.c_str());
}

// Returns at once; the response handler sets the destination later. Until then the entry is
// running with an empty path, so other downloads don't see its name as taken.
void DownloadList::AskDownloadDestination(uint32_t download_id, const std::filesystem::path& dir,
                                          const std::string& name) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, host_->DialogParent(),
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  g_autoptr(GFile) folder = g_file_new_for_path(dir.c_str());
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder, nullptr);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), FreeDownloadPath(dir, name).filename().c_str());
  // The id is stored rather than a pointer to the entry, which may be erased while the dialog is
  // open.
  g_object_set_data(G_OBJECT(chooser), "zelto-download-id", GUINT_TO_POINTER(download_id));
  // The answer may come after the list is gone; it then changes nothing.
  g_object_set_data_full(G_OBJECT(chooser), "zelto-download-list", new std::weak_ptr<DownloadList*>(self_),
                         +[](gpointer data) { delete static_cast<std::weak_ptr<DownloadList*>*>(data); });
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer) {
                     const uint32_t id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(dialog), "zelto-download-id"));
                     const std::shared_ptr<DownloadList*> self =
                         static_cast<std::weak_ptr<DownloadList*>*>(g_object_get_data(G_OBJECT(dialog),
                                                                                      "zelto-download-list"))
                             ->lock();
                     std::string chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                       g_autofree char* path = file ? g_file_get_path(file) : nullptr;
                       if (path) chosen = path;
                     }
                     // Drops the reference taken at creation, which can also free the weak pointer
                     // stored on the dialog. The chosen path and the locked `self` must therefore
                     // be read before it.
                     g_object_unref(dialog);
                     DownloadList* list = self ? *self : nullptr;
                     if (!list) return;
                     DownloadEntry* entry = list->FindDownload(id);
                     // The download may have been canceled or have failed while the dialog was
                     // open.
                     if (!entry || entry->state != "in_progress") return;
                     // Dismissing the dialog cancels the download, and so does a choice without a
                     // local path.
                     if (chosen.empty()) {
                       list->CancelDownload(id);
                       return;
                     }
                     // The chosen name, but never over a file that is there.
                     const std::filesystem::path target(chosen);
                     // The free name is worked out again here, since files and running downloads
                     // may have changed since the dialog opened.
                     list->SetDownloadDestination(
                         id, list->FreeDownloadPath(target.parent_path(), target.filename().string()));
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void DownloadList::OnDownloadUpdated(WebKitDownload* item) {
  auto found = std::find_if(downloads_.begin(), downloads_.end(),
                            [&](const DownloadEntry& e) { return e.item && e.item.get() == item; });
  if (found == downloads_.end()) return;
  DownloadEntry& entry = *found;
  const DownloadOutcome outcome = DownloadOutcomeOf(item);
  // CancelDownload has already set the final state, so this report must not overwrite it or push
  // progress. A report of completion deletes nothing here.
  if (entry.state != "in_progress") {
    // The engine's word after a cancel: only the leftovers matter now.
    if (outcome != DownloadOutcome::kRunning && outcome != DownloadOutcome::kComplete) RemovePartialFiles(entry.path);
    if (outcome != DownloadOutcome::kRunning) entry.item.reset();
    return;
  }
  // Read before `received` is overwritten, because PushProgress needs to know whether this report
  // brings the first bytes.
  const bool had_bytes = entry.received > 0;
  entry.received = static_cast<int64_t>(webkit_download_get_received_data_length(item));
  WebKitURIResponse* response = webkit_download_get_response(item);
  entry.total = response ? static_cast<int64_t>(webkit_uri_response_get_content_length(response)) : 0;
  // 512 of 2048 bytes gives 25. The cap holds at 100 when more arrives than the response
  // announced, and an unknown length gives -1.
  entry.percent = entry.total > 0 ? static_cast<int32_t>(std::min<int64_t>(100, entry.received * 100 / entry.total))
                                  : -1;
  const double elapsed = webkit_download_get_elapsed_time(item);
  // The average over the whole transfer, not the current rate: 6000 bytes in 3 seconds gives 2000.
  entry.speed = elapsed > 0 ? static_cast<int64_t>(static_cast<double>(entry.received) / elapsed) : 0;
  entry.orphaned = false;
  if (const char* destination = webkit_download_get_destination(item); destination && *destination) {
    entry.path = destination;
    entry.name = std::filesystem::path(entry.path).filename().string();
  }
  switch (outcome) {
    case DownloadOutcome::kRunning: break;
    case DownloadOutcome::kComplete:
      entry.state = "complete";
      // With no announced length, the bytes received become the total, so a complete entry has a
      // size.
      if (entry.total <= 0) entry.total = entry.received;
      entry.percent = 100;
      break;
    case DownloadOutcome::kCanceled: entry.state = "canceled"; break;
    case DownloadOutcome::kFailed: entry.state = "failed"; break;
  }
  if (entry.state == "in_progress") {
    PushProgress(had_bytes);
    return;
  }
  entry.speed = 0;
  if (entry.finished == 0) entry.finished = NowUnixSeconds();
  if (entry.state != "complete") RemovePartialFiles(entry.path);
  // Later reports of this transfer no longer find the entry. `entry` is still used after the host
  // call in the next line, so ReleaseBlankTab must not erase list entries.
  entry.item.reset();
  CloseBlankDownloadTab(entry.id);
  if (entry.state == "complete") host_->OnDownloadCompleted(entry);
  PushDownloadsNow();
}

// With a push at 0 ms, a report at 100 schedules one for 350 and a report at 200 adds nothing. A
// report at 260 goes out at once, and the one scheduled for 350 still follows. The delayed push
// sends the list as it is then, so skipped reports lose no data.
void DownloadList::PushProgress(bool had_bytes) {
  const bool recent = host_->Now() - last_download_push_ < std::chrono::milliseconds(kPushIntervalMs);
  if (!had_bytes || !recent) {
    PushDownloadsNow();
    return;
  }
  if (download_push_scheduled_) return;
  download_push_scheduled_ = true;
  PostToList(
      [](DownloadList& list) {
        list.download_push_scheduled_ = false;
        list.PushDownloadsNow();
      },
      kPushIntervalMs);
}

void DownloadList::PushDownloadsNow() {
  last_download_push_ = host_->Now();
  host_->PushState();
}

void DownloadList::OnDownloadBrowserClosed(uintptr_t browser_id) {
  // The engine's downloads belong to the network session and go on without
  // their view, so their reports keep coming; the mark only tells the list.
  for (DownloadEntry& download : downloads_) {
    if (download.browser_id == browser_id && download.state == "in_progress") {
      // The next progress report clears this mark and sets the speed again.
      download.orphaned = true;
      download.speed = 0;
    }
  }
}

// Several downloads may hold the same tab. Orphaned ones are passed over, because their browser
// has already closed.
bool DownloadList::HoldTabFor(uintptr_t browser_id, const std::string& tab_id) {
  bool held = false;
  for (const DownloadEntry& download : downloads_) {
    if (download.browser_id == browser_id && download.state == "in_progress" && !download.orphaned) {
      download_tabs_[download.id] = tab_id;
      held = true;
    }
  }
  return held;
}

bool DownloadList::FeedsTab(const std::string& tab_id) const {
  return std::any_of(download_tabs_.begin(), download_tabs_.end(),
                     [&](const auto& entry) { return entry.second == tab_id; });
}

void DownloadList::CloseBlankDownloadTab(uint32_t download_id) {
  auto it = download_tabs_.find(download_id);
  if (it == download_tabs_.end()) return;
  const std::string tab_id = it->second;
  // Erased before FeedsTab is asked, or this download would count as still holding the tab. If
  // downloads 4 and 5 hold one tab, the end of 4 releases nothing and the end of 5 releases it. A
  // second call for the same id returns early.
  download_tabs_.erase(it);
  if (!FeedsTab(tab_id)) host_->ReleaseBlankTab(tab_id);
}

// Each axis is kept on its own: (0, 40) changes only y.
void DownloadList::SetButtonTarget(int32_t x, int32_t y) {
  if (x > 0) download_target_x_ = x;
  if (y > 0) download_target_y_ = y;
}

void DownloadList::OpenDownload(uint32_t download_id, bool reveal) {
  const DownloadEntry* entry = FindDownload(download_id);
  if (!entry || entry->path.empty()) return;
  if (reveal) {
    platform::RevealPath(entry->path);
  } else if (!host_->OfferInstall(entry->path)) {
    platform::OpenPath(entry->path);
  }
}

void DownloadList::CancelDownload(uint32_t download_id) {
  DownloadEntry* entry = FindDownload(download_id);
  if (!entry || entry->state != "in_progress") return;
  // Set before the engine is told, so that its report, even one that arrives during the cancel
  // call, finds the download already ended. `item` is kept because that report finds the entry
  // through it.
  entry->state = "canceled";
  entry->speed = 0;
  entry->finished = NowUnixSeconds();
  // The engine's own report of the cancel follows; it removes what the
  // transfer left and lets the download go.
  if (entry->item) webkit_download_cancel(entry->item.get());
  RemovePartialFiles(entry->path);
  CloseBlankDownloadTab(download_id);
  host_->PushState();
}

void DownloadList::ClearDownloads() {
  // Removes list entries only; the downloaded files stay on disk. Ended downloads have already
  // given up their tabs, so `download_tabs_` needs no change.
  std::erase_if(downloads_, [](const DownloadEntry& entry) { return entry.state != "in_progress"; });
  host_->PushState();
}

}  // namespace zelto
