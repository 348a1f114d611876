// The proxy model: nodes, subscriptions and the global proxy settings kept in
// proxy.json, route selection, node regions, and import of the formats that
// proxy providers hand out. Plain values and pure functions; the ProxyManager
// of the browser process owns the live data and decides when it is saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace zelto::core {

// One outbound proxy server. How each protocol uses the fields is decided by
// the share-link readers and writers and by the proxy core's configuration;
// the record only stores them.
struct ProxyNode {
  std::string id;
  std::string name;  // As imported or typed, emoji and flags included.
  std::string type = "socks5";
  std::string server;
  int32_t port = 0;
  std::string username;
  std::string password;
  std::string uuid;
  int32_t alter_id = 0;
  std::string cipher;
  std::string flow;
  std::string plugin;
  std::string plugin_opts;
  std::string network = "tcp";
  std::string ws_host;
  std::string ws_path;
  std::string grpc_service_name;
  bool tls = false;
  std::string sni;
  std::string alpn;  // Comma-separated.
  std::string fingerprint;
  bool insecure = false;
  std::string reality_public_key;
  std::string reality_short_id;
  std::string server_ports;  // Port-hopping ranges, "low:high" joined by ','.
  std::string obfs;
  std::string obfs_password;
  int32_t up_mbps = 0;
  int32_t down_mbps = 0;
  std::string congestion_control;
  std::string udp_relay_mode;
  std::string subscription_id;  // Empty for a node of no subscription.
  std::string region;           // Two-letter code, empty when unknown.
  // -1 until tested, 0 after a failed test, else the delay in milliseconds.
  int32_t latency_ms = -1;
  int64_t tested_at = 0;  // Unix seconds of the last test.

  bool operator==(const ProxyNode&) const = default;
};

// A subscription URL that nodes are fetched from, or (with an empty URL) a
// named group of imported nodes.
struct ProxySubscription {
  std::string id;
  std::string name;
  std::string url;
  bool enabled = true;
  int64_t updated_at = 0;
  int64_t upload_bytes = 0;
  int64_t download_bytes = 0;
  int64_t total_bytes = 0;
  int64_t expire_at = 0;
  int32_t auto_update_hours = 24;
  std::string last_error;
  std::vector<std::string> proxy_dns;  // Resolvers for the proxy servers' names.
  std::string bootstrap_dns;

  bool operator==(const ProxySubscription&) const = default;
};

inline constexpr char kDefaultProxyBypass[] = "localhost, 127.0.0.1, ::1, *.local, <local>";

// Everything the proxy subsystem persists.
struct ProxyData {
  std::vector<ProxyNode> nodes;  // The user's order, also the tie-break order of selection.
  std::vector<ProxySubscription> subscriptions;
  std::string default_proxy = "direct";  // Route selector of every space without its own.
  bool webrtc_protect = true;
  bool kill_switch = true;
  std::string bypass = kDefaultProxyBypass;

  bool operator==(const ProxyData&) const = default;
};

// ---- proxy.json ------------------------------------------------------------

// The complete text of proxy.json: indent 2, keys sorted, non-ASCII unescaped,
// invalid UTF-8 written as U+FFFD, no final newline.
std::string SerializeProxyData(const ProxyData& data);

// Reads proxy.json, repairing what it can: records without a usable id,
// server or port are dropped, ill-typed members take their defaults, missing
// regions are detected. Text that is not a JSON object gives the defaults.
ProxyData ParseProxyData(std::string_view text);

// Outcome of reading proxy.json from disk.
enum class ProxyFileStatus {
  kMissing,   // No file (or unreadable): the defaults.
  kLoaded,    // Parsed, with the reader's repairs.
  kCorrupt,   // Not a JSON object: the defaults; the text was kept aside.
};

struct ProxyFileLoad {
  ProxyData data;
  ProxyFileStatus status = ProxyFileStatus::kMissing;
  std::string corrupt_copy_path;  // Where a corrupt file's text was kept, if anywhere.
};

// Reads the proxy file at `path`. A file that exists but does not hold a JSON
// object is copied byte for byte beside it (KeepCorruptCopy) before the defaults
// are used, so that the next save cannot wipe the user's nodes and passwords
// for good.
ProxyFileLoad LoadProxyFile(const std::string& path);

// Writes `data` to `path` atomically, readable and writable by the owner only.
bool SaveProxyFile(const std::string& path, const ProxyData& data);

// ---- Route selection and names ----------------------------------------------

// The node a route selector stands for: a node id, "auto", "auto:" + region
// code or "auto:sub:" + subscription id. Null for "", "direct", "inherit", an
// unknown id or an automatic choice without candidates. The pointer is into
// `data.nodes` and valid until the list changes.
const ProxyNode* SelectProxyNode(const ProxyData& data, std::string_view selector);

// Dummy entries of subscriptions (a non-plain protocol "served" on a loopback
// or unspecified address) that automatic choice skips.
bool IsPlaceholderNode(const ProxyNode& node);

// True for the 11 protocol names the proxy core is configured for.
bool IsSupportedProxyType(std::string_view type);

// The name without emoji, pictographs, flags, VS16 and zero-width joiners, for
// native menus; the name unchanged when nothing else is left.
std::string CleanNodeName(std::string_view name);

// ---- Regions ----------------------------------------------------------------

// The two-letter region code that a node's name or server suggests, from
// flags, Chinese and English place names and codes; empty when none matches.
std::string DetectNodeRegion(std::string_view name, std::string_view server);

// The flag of a two-letter code, or the globe U+1F310 for anything else.
std::string RegionFlag(std::string_view code);

// ---- Import -----------------------------------------------------------------

// Turns pasted text or a subscription body (sing-box JSON, Base64, Clash YAML
// or share-link lines) into nodes, in the order they appear, each with a fresh
// id and `subscription_id` set when one is given. `skipped`, when given,
// receives the number of entries of a known protocol that cannot be run, so
// that callers can tell "nothing usable" from "only unsupported kinds".
std::vector<ProxyNode> ParseProxyNodes(std::string_view text, const std::string& subscription_id,
                                       int* skipped = nullptr);

// ---- Subscriptions ----------------------------------------------------------

// Traffic and expiry as providers announce them in the
// "subscription-userinfo" response header.
struct SubscriptionUsage {
  int64_t upload = 0;    // Bytes.
  int64_t download = 0;  // Bytes.
  int64_t total = 0;     // Allowance in bytes.
  int64_t expire = 0;    // Unix seconds.
  // At least one of the four keys was present.
  bool valid = false;

  bool operator==(const SubscriptionUsage&) const = default;
};

// Reads "upload=1; download=2; total=30; expire=40": keys in any case,
// values read as strtoll reads them, unknown keys ignored. Never fails.
SubscriptionUsage ParseSubscriptionUserInfo(std::string_view header);

// The name a subscription added without one gets: the URL's host alone.
// User information, port, path, query and fragment are left out, since
// providers put account tokens there and the name is shown everywhere.
std::string SubscriptionNameFromUrl(std::string_view url);

// Replaces the nodes of subscription `subscription_id` in `nodes` with
// `fresh` (appended at the end, in their order), handing each old id on to
// the first fresh node of the same name, else of the same server and port,
// so that routes naming a node keep it across a refresh. Every old id goes to
// at most one fresh node; the other nodes keep their order.
void MergeSubscriptionNodes(std::vector<ProxyNode>& nodes, const std::string& subscription_id,
                            std::vector<ProxyNode> fresh);

// ---- Exit address -----------------------------------------------------------

// The reply for one IP-information service's JSON answer: {"ok": true,
// "ip", "countryCode", "flag", "location", "isp"}, or nothing when the
// answer is not an object or names no address.
std::optional<json::Value> ReadExitIpAnswer(std::string_view body);

// ---- Export -----------------------------------------------------------------

// The node as a one-line share link of its protocol, credentials included;
// types without a link format of their own are written as SOCKS5 links.
// Reading the link back with ParseProxyNodes gives the same node, apart from
// the id and the bookkeeping fields (subscription, region, latency).
std::string FormatProxyUri(const ProxyNode& node);
// The node's share link when it reads back as that node, and none when it
// does not, as for a Trojan node without a password (which a Clash file may
// hold): such a node cannot be shared as a link.
std::optional<std::string> ShareableProxyUri(const ProxyNode& node);

}  // namespace zelto::core
