// One engine request context per network context (a space, an account
// folder, or a folder with its own proxy route), each with its own directory
// for cookies, storage and cache under the user data directory, its own proxy
// route, and the cookies of the session it belongs to. A folder that has its
// own route but no cookie jar of its own gets its session's cookies copied in,
// since every request context has its own store. Also provides the in-memory
// context of the UI pages and deletes the directories of removed contexts.
//
// Owned by the controller; every call is made on the UI thread. A tab browser
// is created only in a context reported ready: until then `ReadyContextFor`
// answers null, and the ready callback says when to ask again.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "browser/proxy/proxy_manager.h"
#include "engine/cookies.h"
#include "engine/network_session.h"

namespace zelto {

// The first part of the name of every context directory.
inline constexpr char kProfilePrefix[] = "Account-";
// Inside a context directory: the session cookies saved when the browser
// closes, added back when the context is made again. The engine's own store
// keeps only cookies with an expiry.
inline constexpr char kSessionCookiesFile[] = "session-cookies.json";

class SpaceProfiles {
 public:
  using ReadyCallback = std::function<void(const std::string& id)>;

  // `root` is the directory that holds every context directory; `on_ready`
  // (may be empty) runs with the id of each context that becomes ready.
  SpaceProfiles(std::filesystem::path root, ReadyCallback on_ready);
  // Saves the session cookies of every context still held.
  ~SpaceProfiles();
  SpaceProfiles(const SpaceProfiles&) = delete;
  SpaceProfiles& operator=(const SpaceProfiles&) = delete;

  // The context of `id` once it is ready, else null; the first call makes it.
  // `cookie_source` names the session whose cookies the context carries; an
  // empty or invalid one means the context is its own session. The session's
  // own context is made first. A context that carries another session's
  // cookies is ready only once they are copied in.
  engine::RequestContext ReadyContextFor(const std::string& id, const std::string& cookie_source);
  // The same, made ready at once when nothing has to be waited for: a
  // context that is its own session and has no saved session cookies to
  // load. Its routes are applied before it is answered; the ready callback
  // still follows from the main loop, as for every other context.
  engine::RequestContext ReadyContextNow(const std::string& id, const std::string& cookie_source);
  // The context of `id`, ready or not, without making one.
  engine::RequestContext ExistingContextFor(const std::string& id) const;
  // Every context held, ready or not, in ascending order.
  std::vector<std::string> LiveIds() const;
  // Drops this object's hold on the context (the engine keeps it while
  // browsers use it) after saving its session cookies. Its proxy setting and
  // session are remembered for when it is made again.
  void Release(const std::string& id);

  // Remembers the route of `id` and applies it now when the context is ready,
  // else when it becomes ready.
  void SetContextProxy(const std::string& id, const ContextProxyConfig& config);
  // "system", "light" or "dark"; any other text counts as "system".
  void SetColorScheme(const std::string& scheme);
  // Brings every ready context of `id`'s session, the session's own context
  // included, to the same cookies: one a copy added or changed since the last
  // sync reaches the others (`id`'s value first when copies differ), and one
  // a copy deleted since (a logout) is deleted from all of them.
  void SyncSessionCookies(const std::string& id);

  // Saves the session cookies of every ready context whose cookies differ
  // from what its file holds, so a crash loses no more than the time since.
  void SaveChangedSessionCookies();

  // The in-memory context of the UI pages.
  engine::RequestContext ForUi();

  // `root` / ("Account-" + id); the id is not checked.
  std::filesystem::path ProfileDir(const std::string& id) const;
  // Deletes the directories of removed contexts. Ids that are invalid or
  // still have a context are skipped, and nothing is deleted that is not an
  // "Account-" directory directly under the root.
  void PurgeData(const std::vector<std::string>& ids);

  // The session (space or account) whose cookies `context` carries; empty for
  // a context this object does not hold.
  std::string SessionOf(WebKitNetworkSession* context) const;

 private:
  void CopyCookies(const engine::RequestContext& from, const engine::RequestContext& to, std::function<void()> done);
  // The second half of SyncSessionCookies, once every copy's cookies are in
  // (in the order of `copies`, the asking one first).
  // A context of an id as made once: its id and generation.
  using CopyId = std::pair<std::string, uint64_t>;
  void MergeSessionCookies(const std::string& session, const std::vector<engine::RequestContext>& copies,
                           const std::vector<CopyId>& ids, std::vector<std::optional<engine::CookieList>>& cookies);
  void ApplyProxy(const engine::RequestContext& context, const ContextProxyConfig& config);
  void ApplyColorScheme(const engine::RequestContext& context);
  // How a context that became ready is reported: at once, or from the main
  // loop for a context answered ready to its first caller.
  enum class ReadyReport { kNow, kSoon };
  void MarkReady(const std::string& id, ReadyReport report = ReadyReport::kNow);
  // Reports `id` ready when it still holds `context`.
  void FinishReady(const std::string& id, WebKitNetworkSession* context, ReadyReport report = ReadyReport::kNow);
  std::string SessionFor(const std::string& id) const;
  void SaveSessionCookies(const std::string& id, const engine::RequestContext& context);
  // Saves the session cookies of `id` a little later, once for all the
  // changes made until then.
  void SaveSessionCookiesSoon(const std::string& id);
  // A closure that runs `body` only while this object lives.
  std::function<void()> WhileAlive(std::function<void()> body);

  std::filesystem::path root_;
  ReadyCallback on_ready_;
  std::map<std::string, engine::RequestContext> contexts_;
  std::map<std::string, std::string> sources_;
  std::map<std::string, ContextProxyConfig> proxies_;
  std::set<std::string> ready_;
  std::set<std::string> pending_ready_;
  engine::RequestContext ui_context_;
  std::string color_scheme_ = "system";

  // Contexts the engine reported initialised that wait for their session's
  // cookies before they are reported ready.
  std::set<std::string> awaiting_cookies_;
  // Which engine context of an id its initialisation report belongs to, so a
  // late report of a released context never marks its successor.
  std::map<std::string, uint64_t> generations_;
  uint64_t next_generation_ = 1;
  // Session cookie saves still under way; shared with their callbacks, which
  // may outlive this object.
  std::shared_ptr<int> saves_in_flight_ = std::make_shared<int>(0);
  // What each session-cookie file was last written with (empty: removed).
  std::shared_ptr<std::map<std::string, std::string>> saved_cookies_ =
      std::make_shared<std::map<std::string, std::string>>();
  // The watch on each held context's cookies, and the contexts whose save
  // after a change is already on its way.
  std::map<std::string, engine::SignalConnection> cookie_watches_;
  std::set<std::string> cookie_saves_due_;
  // Damaged session-cookie files whose text could not be kept aside when
  // they were read (a full disk): no save replaces one until its text is
  // kept. Shared with the save callbacks.
  std::shared_ptr<std::map<std::string, std::string>> unkept_damage_ =
      std::make_shared<std::map<std::string, std::string>>();
  // By session: the cookies (name, domain and path, with their values) its
  // copies held after their last sync, and which copies those were; this
  // tells a cookie one copy deleted from one another copy never had.
  using CookieKey = std::tuple<std::string, std::string, std::string>;
  struct SyncedCookies {
    std::map<CookieKey, std::string> cookies;
    std::set<CopyId> copies;
  };
  std::map<std::string, SyncedCookies> synced_cookies_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zelto
