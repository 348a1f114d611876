// The downloads of this run: where each file goes (a free name in the
// downloads folder, or the save dialog), the list the pages show with its
// progress, open, reveal, cancel and clear, and which blank tab a download
// keeps alive. The tabs themselves, the state document and the extension
// install offer are the rest of the browser's, reached through the host.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/gobject_ptr.h"

namespace zelto {

// One download of this run of the browser.
struct DownloadEntry {
  uint32_t id = 0;
  // The browser the download came from, as its view's address.
  uintptr_t browser_id = 0;
  std::string name;
  std::string path;
  // Where the download came from.
  std::string url;
  int64_t received = 0;
  int64_t total = 0;
  // -1 while the size is unknown.
  int32_t percent = -1;
  int64_t speed = 0;
  std::string state = "in_progress";
  // Unix seconds; 0 while running.
  int64_t finished = 0;
  bool orphaned = false;
  int32_t missing_polls = 0;
  int32_t stable_polls = 0;
  // The engine's download while it runs; it is how reports find the entry
  // and how a cancel reaches the transfer.
  engine::GObjectPtr<WebKitDownload> item;
};

// What the download list needs of the rest of the browser.
class DownloadHost {
 public:
  virtual ~DownloadHost() = default;
  // The list changed: the pages are brought up to it.
  virtual void PushState() = 0;
  // Runs `step` on the UI thread after `delay_ms`.
  virtual void Post(std::function<void()> step, int64_t delay_ms) = 0;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // Whether every download asks where to save it.
  virtual bool AskEveryDownload() = 0;
  // The window the save dialog belongs to, or null.
  virtual GtkWindow* DialogParent() = 0;
  // A download named `name` started in `browser`. Answers the id of the
  // blank tab a page opened only for it, which has left the workspace and
  // whose browser must live until the download ends; empty for any other.
  virtual std::string OnDownloadStarted(WebKitWebView* browser, const std::string& name) = 0;
  // No download needs the browser of that blank tab any more.
  virtual void ReleaseBlankTab(const std::string& tab_id) = 0;
  virtual void OnDownloadCompleted(const DownloadEntry& entry) = 0;
  // Offers a finished extension package for install; false for any other
  // file, which the desktop opens.
  virtual bool OfferInstall(const std::string& path) = 0;
};

class DownloadList {
 public:
  // A stream of progress reports reaches the pages at most this often.
  static constexpr int64_t kPushIntervalMs = 250;
  // The finished entries beyond this many make room for new ones.
  static constexpr size_t kMaxDownloads = 50;

  explicit DownloadList(std::unique_ptr<DownloadHost> host);
  ~DownloadList();
  DownloadList(const DownloadList&) = delete;
  DownloadList& operator=(const DownloadList&) = delete;

  // The engine's reports of a download of `browser`.
  void OnBeforeDownload(WebKitWebView* browser, WebKitDownload* item, const std::string& suggested_name);
  void OnDownloadUpdated(WebKitDownload* item);
  // The browser a download came from closed; its transfers go on.
  void OnDownloadBrowserClosed(uintptr_t browser_id);

  // A download of `url` that asks where to save it.
  void SaveAs(WebKitWebView* browser, const std::string& url);
  void OpenDownload(uint32_t download_id, bool reveal);
  void CancelDownload(uint32_t download_id);
  void ClearDownloads();
  DownloadEntry* FindDownload(uint32_t download_id);
  // Lets the browser kept alive for a finished download go.
  void CloseBlankDownloadTab(uint32_t download_id);
  // A free path for `name` in `dir`, counting the targets of running
  // downloads as taken.
  std::filesystem::path FreeDownloadPath(const std::filesystem::path& dir, const std::string& name) const;

  // The tab `tab_id` is closing while `browser_id` still downloads: true
  // when a running download now keeps that browser alive.
  bool HoldTabFor(uintptr_t browser_id, const std::string& tab_id);
  // Whether a running download keeps the browser of `tab_id` alive.
  bool FeedsTab(const std::string& tab_id) const;

  // Where the toolbar's downloads button is (toolbar page coordinates); 0
  // keeps the last known coordinate.
  void SetButtonTarget(int32_t x, int32_t y);

  // A report of progress of a running download; `had_bytes` says whether
  // it had received any before it. The first report with bytes and any
  // report `kPushIntervalMs` after the last push go out at once; the others
  // in between make one push after the interval.
  void PushProgress(bool had_bytes);
  // Every change of state goes out at once.
  void PushDownloadsNow();

  const std::deque<DownloadEntry>& entries() const { return downloads_; }
  const std::map<uint32_t, std::string>& download_tabs() const { return download_tabs_; }
  void AddDownloadForTesting(const DownloadEntry& entry) { downloads_.push_back(entry); }
  void ClearForTesting() { downloads_.clear(); }

 private:
  void SetDownloadDestination(uint32_t download_id, const std::filesystem::path& path);
  void AskDownloadDestination(uint32_t download_id, const std::filesystem::path& dir, const std::string& name);
  // Runs `step` later on this list, unless the list is gone by then.
  void PostToList(std::function<void(DownloadList&)> step, int64_t delay_ms);

  std::unique_ptr<DownloadHost> host_;
  std::deque<DownloadEntry> downloads_;
  // The blank tabs whose browsers running downloads keep, by download id.
  std::map<uint32_t, std::string> download_tabs_;
  uint32_t next_download_id_ = 1;
  std::multiset<std::string> pending_save_as_;
  std::chrono::steady_clock::time_point last_download_push_{};
  bool download_push_scheduled_ = false;
  int32_t download_target_x_ = 0;
  int32_t download_target_y_ = 0;
  // What delayed steps and the save dialog hold to find this list; it
  // goes with the list, so that they then do nothing.
  std::shared_ptr<DownloadList*> self_;
};

}  // namespace zelto
