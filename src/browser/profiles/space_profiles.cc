#include "browser/profiles/space_profiles.h"

#include "browser/ui/newtab_scheme.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "engine/closure_task.h"
#include "engine/color_scheme.h"
#include "engine/engine.h"
#include "engine/logging.h"
#include "engine/main_loop_callback.h"

namespace zelto {
namespace {

// How long closing waits for the engine to hand over session cookies.
constexpr int kSessionCookieSaveTimeoutMs = 5000;
// How long a change of cookies waits for more before they are saved, as long
// as the workspace waits for its next save.
constexpr int64_t kSessionCookieSaveDelayMs = 800;

// The path in quotation marks, with quotation marks and backslashes inside it
// escaped, so a log line shows exactly which directory was meant.
std::string QuotedPath(const std::filesystem::path& path) {
  std::string quoted = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// A cookie needs a host to be set at; "." alone or nothing names none.
bool HasCookieHost(std::string_view domain) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return !domain.empty();
}

std::string SerializeSessionCookies(const engine::CookieList& cookies) {
  json::Value list = json::Value::array();
  for (const engine::Cookie& cookie : cookies) {
    if (!cookie.is_session()) continue;
    const engine::CookieFields fields = cookie.fields();
    list.push_back({{"name", fields.name},
                    {"value", fields.value},
                    {"domain", fields.domain},
                    {"path", fields.path},
                    {"secure", fields.secure},
                    {"httpOnly", fields.http_only},
                    {"sameSite", fields.same_site}});
  }
  if (list.empty()) return {};
  return list.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// An entry that cannot be what a save wrote: no object, a member of the
// wrong kind, or a cookie without a host or with an unknown same-site rule.
// (A cookie without a name is written but cannot be set again; it is not
// damage.)
bool IsDamagedCookieEntry(const json::Value& item, const std::optional<engine::Cookie>& cookie) {
  if (!item.is_object()) return true;
  for (const char* key : {"name", "value", "domain", "path", "sameSite"}) {
    if (const json::Value* member = json::Get(item, key); member && !member->is_string()) return true;
  }
  for (const char* key : {"secure", "httpOnly"}) {
    if (const json::Value* member = json::Get(item, key); member && !member->is_boolean()) return true;
  }
  return !cookie && !json::Str(item, "name").empty();
}

// Nothing when the text is no JSON list; `damaged` counts the entries that
// could not be read.
std::optional<engine::CookieList> ParseSessionCookies(const std::string& text, size_t* damaged) {
  engine::CookieList cookies;
  *damaged = 0;
  const json::Value list = json::ParseRepairingUtf8(text);
  if (!list.is_array()) return std::nullopt;
  for (const json::Value& item : list) {
    engine::CookieFields fields;
    fields.name = json::Str(item, "name");
    fields.value = json::Str(item, "value");
    fields.domain = json::Str(item, "domain");
    fields.path = json::Str(item, "path", "/");
    fields.secure = json::Bool(item, "secure");
    fields.http_only = json::Bool(item, "httpOnly");
    fields.same_site = json::Str(item, "sameSite", "None");
    std::optional<engine::Cookie> cookie = engine::Cookie::FromFields(fields);
    if (IsDamagedCookieEntry(item, cookie)) ++*damaged;
    if (cookie) cookies.push_back(std::move(*cookie));
  }
  return cookies;
}

engine::ColorScheme ColorSchemeOf(const std::string& scheme) {
  if (scheme == "dark") return engine::ColorScheme::kDark;
  if (scheme == "light") return engine::ColorScheme::kLight;
  return engine::ColorScheme::kSystem;
}

}  // namespace

SpaceProfiles::SpaceProfiles(std::filesystem::path root, ReadyCallback on_ready)
    : root_(std::move(root)), on_ready_(std::move(on_ready)) {
  // "/data/" and "/data" must name the same root for the purge guard.
  root_ = root_.lexically_normal();
  if (!root_.has_filename() && root_.has_parent_path() && root_ != root_.root_path()) root_ = root_.parent_path();
}

SpaceProfiles::~SpaceProfiles() {
  // Nothing may report to this object from here on, not even while the
  // saves below let the main loop run.
  alive_.reset();
  on_ready_ = nullptr;
  for (const auto& [id, context] : contexts_) {
    if (context) SaveSessionCookies(id, context);
  }
  std::shared_ptr<int> in_flight = saves_in_flight_;
  if (!engine::RunMainLoopUntil([&] { return *in_flight == 0; }, kSessionCookieSaveTimeoutMs)) {
    LOG(WARNING) << "gave up waiting for " << *in_flight << " session cookie saves";
  }
}

std::function<void()> SpaceProfiles::WhileAlive(std::function<void()> body) {
  return [alive = std::weak_ptr<bool>(alive_), body = std::move(body)] {
    if (!alive.expired()) body();
  };
}

std::string SpaceProfiles::SessionFor(const std::string& id) const {
  auto it = sources_.find(id);
  return it != sources_.end() && !it->second.empty() ? it->second : id;
}

engine::RequestContext SpaceProfiles::ReadyContextFor(const std::string& id, const std::string& cookie_source) {
  if (!core::IsValidId(id)) {
    LOG(ERROR) << "refusing profile for invalid space id";
    return nullptr;
  }
  const std::string source = !cookie_source.empty() && core::IsValidId(cookie_source) ? cookie_source : id;
  sources_[id] = source;
  if (source != id && !contexts_.contains(source)) ReadyContextFor(source, source);

  if (auto it = contexts_.find(id); it != contexts_.end()) {
    return ready_.contains(id) ? it->second : nullptr;
  }

  const std::filesystem::path dir = ProfileDir(id);
  core::MakeDirectories(dir.string());
  engine::NetworkSessionSettings settings;
  settings.data_directory = dir.string();
  settings.cache_directory = (dir / "Cache").string();
  const std::string cookies_path = (dir / kSessionCookiesFile).string();
  if (std::optional<std::string> saved = core::ReadFile(cookies_path)) {
    size_t damaged = 0;
    std::optional<engine::CookieList> cookies = ParseSessionCookies(*saved, &damaged);
    if (!cookies || damaged > 0) {
      // The next save replaces the file; what it held stays beside it, and
      // until it does no save may replace it.
      const std::string copy = core::KeepCorruptCopy(cookies_path, *saved);
      LOG(ERROR) << "session cookies in " << QuotedPath(cookies_path) << " are damaged"
                 << (!cookies       ? std::string()
                     : damaged == 1 ? std::string(" (1 entry could not be read)")
                                    : " (" + std::to_string(damaged) + " entries could not be read)")
                 << "; "
                 << core::DescribeCorruptCopy(copy, *saved);
      if (copy.empty() && saved->find_first_not_of(" \t\r\n") != std::string::npos) {
        (*unkept_damage_)[cookies_path] = *saved;
      }
    }
    if (cookies) settings.initial_cookies = std::move(*cookies);
  } else if (std::error_code error; std::filesystem::exists(std::filesystem::symlink_status(cookies_path, error))) {
    LOG(ERROR) << "session cookies in " << QuotedPath(cookies_path) << " cannot be read; leaving the file as it is";
  }

  contexts_[id] = nullptr;
  const uint64_t generation = next_generation_++;
  generations_[id] = generation;
  std::function<void()> on_initialized = WhileAlive([this, id, generation] {
    auto it = generations_.find(id);
    if (it != generations_.end() && it->second == generation) MarkReady(id);
  });
  contexts_[id] = engine::CreateNetworkSession(settings, std::move(on_initialized));
  cookie_watches_[id] = engine::WatchCookieChanges(contexts_[id].get(), WhileAlive([this, id] {
    SaveSessionCookiesSoon(id);
  }));
  if (pending_ready_.erase(id) > 0) MarkReady(id);
  return ready_.contains(id) ? contexts_[id] : nullptr;
}

engine::RequestContext SpaceProfiles::ReadyContextNow(const std::string& id, const std::string& cookie_source) {
  const bool own_session = cookie_source.empty() || cookie_source == id || !core::IsValidId(cookie_source);
  std::error_code error;
  const bool saved_cookies =
      std::filesystem::exists(std::filesystem::symlink_status(ProfileDir(id) / kSessionCookiesFile, error));
  const bool fresh = !contexts_.contains(id);
  engine::RequestContext context = ReadyContextFor(id, cookie_source);
  if (context || !fresh || !own_session || saved_cookies || !core::IsValidId(id)) return context;
  MarkReady(id, ReadyReport::kSoon);
  return ready_.contains(id) ? contexts_[id] : nullptr;
}

void SpaceProfiles::MarkReady(const std::string& id, ReadyReport report) {
  // A context answered ready early hears from the engine again later.
  if (ready_.contains(id)) return;
  auto it = contexts_.find(id);
  if (it == contexts_.end()) return;
  if (!it->second) {
    pending_ready_.insert(id);
    return;
  }
  const engine::RequestContext context = it->second;
  const std::string session = SessionFor(id);
  // New-tab pages in this context show the data of the space or account
  // whose cookie jar the context carries.
  newtab::RegisterSession(context.get(), session);
  ApplyColorScheme(context);
  if (auto proxy = proxies_.find(id); proxy != proxies_.end()) ApplyProxy(context, proxy->second);

  if (session != id) {
    auto session_context = contexts_.find(session);
    if (session_context == contexts_.end()) {
      // The session's context was released meanwhile: nothing to copy from.
      FinishReady(id, context.get());
      return;
    }
    // Until its session is ready the context waits; the session copies its
    // cookies in when it becomes ready.
    awaiting_cookies_.insert(id);
    if (ready_.contains(session)) {
      CopyCookies(session_context->second, context,
                  WhileAlive([this, id, raw = context.get()] { FinishReady(id, raw); }));
    }
    return;
  }

  for (const auto& [other, other_source] : sources_) {
    if (other == id || other_source != id) continue;
    const bool waiting = awaiting_cookies_.contains(other);
    if (!waiting && !ready_.contains(other)) continue;
    auto other_context = contexts_.find(other);
    if (other_context == contexts_.end() || !other_context->second) continue;
    std::function<void()> done;
    if (waiting) done = WhileAlive([this, other, raw = other_context->second.get()] { FinishReady(other, raw); });
    CopyCookies(context, other_context->second, std::move(done));
  }
  FinishReady(id, context.get(), report);
}

void SpaceProfiles::FinishReady(const std::string& id, WebKitNetworkSession* context, ReadyReport report) {
  auto it = contexts_.find(id);
  if (it == contexts_.end() || it->second.get() != context) return;
  awaiting_cookies_.erase(id);
  if (!ready_.insert(id).second) return;
  // A copy that joins its session takes part in the next sync's view of
  // which cookies every copy has, so a logout in it is known as one.
  if (SessionFor(id) != id) SyncSessionCookies(id);
  if (report == ReadyReport::kSoon) {
    engine::RunSoon(WhileAlive([this, id, context] {
      auto held = contexts_.find(id);
      if (held != contexts_.end() && held->second.get() == context && ready_.contains(id) && on_ready_) on_ready_(id);
    }));
    return;
  }
  if (on_ready_) on_ready_(id);
}

engine::RequestContext SpaceProfiles::ExistingContextFor(const std::string& id) const {
  auto it = contexts_.find(id);
  return it == contexts_.end() ? nullptr : it->second;
}

std::vector<std::string> SpaceProfiles::LiveIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, context] : contexts_) ids.push_back(id);
  return ids;
}

void SpaceProfiles::Release(const std::string& id) {
  auto it = contexts_.find(id);
  if (it == contexts_.end()) return;
  if (it->second) SaveSessionCookies(id, it->second);
  contexts_.erase(it);
  cookie_watches_.erase(id);
  ready_.erase(id);
  awaiting_cookies_.erase(id);
  generations_.erase(id);
  // Contexts that waited for this session's cookies would wait forever.
  for (const std::string& waiting : std::set<std::string>(awaiting_cookies_)) {
    if (SessionFor(waiting) != id) continue;
    auto waiting_context = contexts_.find(waiting);
    if (waiting_context == contexts_.end()) continue;
    engine::RunSoon(WhileAlive([this, waiting, raw = waiting_context->second.get()] { FinishReady(waiting, raw); }));
  }
}

void SpaceProfiles::SetContextProxy(const std::string& id, const ContextProxyConfig& config) {
  auto known = proxies_.find(id);
  // The engine drops a session's open connections whenever its proxy is
  // set, so an unchanged route is left alone.
  if (known != proxies_.end() && known->second == config) return;
  proxies_[id] = config;
  auto it = contexts_.find(id);
  // A context waiting for its session's cookies has had its route applied
  // already, so a change must reach it now too.
  const bool initialised = ready_.contains(id) || awaiting_cookies_.contains(id);
  if (initialised && it != contexts_.end() && it->second) ApplyProxy(it->second, config);
}

void SpaceProfiles::SetColorScheme(const std::string& scheme) {
  color_scheme_ = scheme;
  for (const std::string& id : ready_) {
    auto it = contexts_.find(id);
    if (it != contexts_.end() && it->second) ApplyColorScheme(it->second);
  }
}

void SpaceProfiles::SyncSessionCookies(const std::string& id) {
  auto it = contexts_.find(id);
  if (!ready_.contains(id) || it == contexts_.end() || !it->second) return;
  const std::string session = SessionFor(id);
  std::vector<engine::RequestContext> copies = {it->second};
  std::vector<CopyId> ids = {{id, generations_[id]}};
  for (const std::string& other : ready_) {
    if (other == id || SessionFor(other) != session) continue;
    auto other_context = contexts_.find(other);
    if (other_context == contexts_.end() || !other_context->second) continue;
    copies.push_back(other_context->second);
    ids.push_back({other, generations_[other]});
  }
  if (copies.size() < 2) return;
  struct Gathered {
    std::vector<std::optional<engine::CookieList>> cookies;
    size_t left = 0;
  };
  auto gathered = std::make_shared<Gathered>();
  gathered->cookies.resize(copies.size());
  gathered->left = copies.size();
  for (size_t i = 0; i < copies.size(); ++i) {
    engine::GetAllCookies(copies[i].get(), [this, alive = std::weak_ptr<bool>(alive_), gathered, copies, ids, session,
                                            i](std::optional<engine::CookieList> cookies) {
      gathered->cookies[i] = std::move(cookies);
      if (--gathered->left > 0 || alive.expired()) return;
      MergeSessionCookies(session, copies, ids, gathered->cookies);
    });
  }
}

void SpaceProfiles::MergeSessionCookies(const std::string& session, const std::vector<engine::RequestContext>& copies,
                                        const std::vector<CopyId>& ids,
                                        std::vector<std::optional<engine::CookieList>>& cookies) {
  // A copy the engine could not read says nothing about what was deleted.
  for (const std::optional<engine::CookieList>& list : cookies) {
    if (!list) return;
  }
  struct Held {
    size_t copy;
    const engine::Cookie* cookie;
    std::string value;
  };
  std::map<CookieKey, std::vector<Held>> holders;
  for (size_t i = 0; i < cookies.size(); ++i) {
    for (const engine::Cookie& cookie : *cookies[i]) {
      if (!HasCookieHost(cookie.domain())) continue;
      const engine::CookieFields fields = cookie.fields();
      holders[{fields.name, fields.domain, fields.path}].push_back({i, &cookie, fields.value});
    }
  }
  const SyncedCookies& synced_state = synced_cookies_[session];
  const std::map<CookieKey, std::string>& synced = synced_state.cookies;
  // Only a copy that had every agreed cookie after the last sync can have
  // deleted one since; a copy made after it (or made again) may just never
  // have received it.
  std::vector<bool> took_part(copies.size());
  for (size_t i = 0; i < copies.size(); ++i) took_part[i] = synced_state.copies.contains(ids[i]);
  std::map<CookieKey, std::string> agreed;
  for (const auto& [key, held] : holders) {
    const auto before = synced.find(key);
    bool deleted = false;
    for (size_t i = 0; i < copies.size() && before != synced.end(); ++i) {
      const bool holds = std::any_of(held.begin(), held.end(), [&](const Held& holder) { return holder.copy == i; });
      deleted = deleted || (took_part[i] && !holds);
    }
    if (deleted) {
      // Every copy had it after the last sync, and one has let it go since.
      for (const Held& holder : held) engine::DeleteCookie(copies[holder.copy].get(), *holder.cookie, [](bool) {});
      continue;
    }
    // A value changed since the last sync is the newest; otherwise the
    // asking copy's, which comes first.
    const Held* chosen = &held.front();
    if (before != synced.end()) {
      for (const Held& holder : held) {
        if (holder.value != before->second) {
          chosen = &holder;
          break;
        }
      }
    }
    agreed[key] = chosen->value;
    const engine::CookieList copy = {*chosen->cookie};
    for (size_t i = 0; i < copies.size(); ++i) {
      const bool same = std::any_of(held.begin(), held.end(), [&](const Held& holder) {
        return holder.copy == i && holder.value == chosen->value;
      });
      if (!same) engine::AddCookies(copies[i].get(), copy, {});
    }
  }
  synced_cookies_[session] = SyncedCookies{std::move(agreed), std::set<CopyId>(ids.begin(), ids.end())};
}

void SpaceProfiles::SaveChangedSessionCookies() {
  for (const std::string& id : ready_) {
    auto it = contexts_.find(id);
    if (it != contexts_.end() && it->second) SaveSessionCookies(id, it->second);
  }
}

void SpaceProfiles::SaveSessionCookiesSoon(const std::string& id) {
  // A login made by a script loads no page and so saves no workspace: the
  // cookies' own change starts the save, once for a burst of them.
  if (!cookie_saves_due_.insert(id).second) return;
  PostUiTask(WhileAlive([this, id] {
    cookie_saves_due_.erase(id);
    auto it = contexts_.find(id);
    if (it == contexts_.end() || !it->second) return;
    // Until the saved cookies are back in the context, the file holds more
    // than the context: try again later.
    if (!ready_.contains(id)) return SaveSessionCookiesSoon(id);
    SaveSessionCookies(id, it->second);
  }), kSessionCookieSaveDelayMs);
}

engine::RequestContext SpaceProfiles::ForUi() {
  if (!ui_context_) {
    // The engine keeps one in-memory session for the UI pages; the pages'
    // scheme is served by the engine's UI web context.
    ui_context_ = engine::Retain(engine::UiNetworkSession());
    if (!ui_context_) ui_context_ = engine::CreateEphemeralNetworkSession();
  }
  return ui_context_;
}

std::filesystem::path SpaceProfiles::ProfileDir(const std::string& id) const {
  return root_ / (std::string(kProfilePrefix) + id);
}

void SpaceProfiles::PurgeData(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (!core::IsValidId(id) || contexts_.contains(id)) continue;
    const std::filesystem::path dir = ProfileDir(id);
    if (dir.parent_path() != root_ || !dir.filename().string().starts_with(kProfilePrefix)) continue;
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    if (error) LOG(WARNING) << "could not purge space data " << QuotedPath(dir) << ": " << error.message();
  }
}

std::string SpaceProfiles::SessionOf(WebKitNetworkSession* context) const {
  if (!context) return {};
  for (const auto& [id, held] : contexts_) {
    if (held.get() == context) return SessionFor(id);
  }
  return {};
}

void SpaceProfiles::CopyCookies(const engine::RequestContext& from, const engine::RequestContext& to,
                                std::function<void()> done) {
  if (!from || !to || from == to) {
    if (done) done();
    return;
  }
  engine::GetAllCookies(from.get(), [to, done = std::move(done)](std::optional<engine::CookieList> cookies) {
    engine::CookieList copied;
    if (cookies) {
      for (engine::Cookie& cookie : *cookies) {
        if (HasCookieHost(cookie.domain())) copied.push_back(std::move(cookie));
      }
    }
    engine::AddCookies(to.get(), copied, done);
  });
}

void SpaceProfiles::ApplyProxy(const engine::RequestContext& context, const ContextProxyConfig& config) {
  engine::ProxyPreference preference;
  if (!config.server.empty()) {
    preference.mode = "fixed_servers";
    preference.server = config.server;
    preference.bypass_list = config.bypass;
  }
  const std::string error = engine::SetProxyPreference(context.get(), preference);
  if (!error.empty()) LOG(WARNING) << "failed to set proxy preference: " << error;
  engine::SetWebRtcIpHandlingPolicy(context.get(), !config.server.empty() && config.webrtc_protect
                                                       ? "disable_non_proxied_udp"
                                                       : "default");
}

void SpaceProfiles::ApplyColorScheme(const engine::RequestContext& context) {
  engine::SetAppColorScheme(ColorSchemeOf(color_scheme_));
}

void SpaceProfiles::SaveSessionCookies(const std::string& id, const engine::RequestContext& context) {
  const std::string path = (ProfileDir(id) / kSessionCookiesFile).string();
  std::shared_ptr<int> in_flight = saves_in_flight_;
  ++*in_flight;
  // Runs on the UI thread like every other write of this file, so two saves
  // of one context never overlap; it needs nothing of this object.
  engine::GetAllCookies(context.get(), [path, in_flight, saved = saved_cookies_, unkept = unkept_damage_](
                                           std::optional<engine::CookieList> cookies) {
    --*in_flight;
    // An engine that could not answer says nothing about the cookies: keep
    // what the last save wrote.
    if (!cookies) return;
    const std::string text = SerializeSessionCookies(*cookies);
    if (auto last = saved->find(path); last != saved->end() && last->second == text) return;
    if (auto damage = unkept->find(path); damage != unkept->end()) {
      const std::string copy = core::KeepCorruptCopy(path, damage->second);
      if (copy.empty()) {
        LOG(ERROR) << "not saving session cookies to " << QuotedPath(path)
                   << ": its damaged text could not be kept aside yet, and the file is its only copy";
        return;
      }
      LOG(WARNING) << "kept the damaged session cookies of " << QuotedPath(path) << " as " << QuotedPath(copy);
      unkept->erase(damage);
    }
    (*saved)[path] = text;
    if (text.empty()) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    } else if (!core::WriteFileAtomic(path, text)) {
      LOG(WARNING) << "could not save session cookies to " << QuotedPath(path);
    }
  });
}

}  // namespace zelto
