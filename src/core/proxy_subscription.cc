// Subscriptions' usage header, derived names and the merge that keeps node
// ids across a refresh; and the reading of IP-information answers.
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>

#include "core/proxy.h"
#include "core/proxy_text.h"

namespace zelto::core {
namespace {

using proxy_text::Lower;
using proxy_text::Trim;

// The protocol is not part of the key, so a node that changes type on the same server and port
// still matches its old entry.
std::string EndpointKey(const ProxyNode& node) { return node.server + ":" + std::to_string(node.port); }

// A missing member and one of another type both read as empty, which lets FirstString move on to
// the next key.
std::string StringMember(const json::Value& object, const char* key) {
  const json::Value* member = json::Get(object, key);
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

// The first of `keys` that holds a non-empty string.
std::string FirstString(const json::Value& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    std::string value = StringMember(object, key);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

SubscriptionUsage ParseSubscriptionUserInfo(std::string_view header) {
  SubscriptionUsage usage;
  size_t start = 0;
  // The bound is inclusive because start moves to one past each separator; after the last segment
  // it is size + 1 and the loop ends. An empty header makes one pass and finds nothing.
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view segment = Trim(header.substr(start, end - start));
    start = end + 1;
    const size_t equals = segment.find('=');
    if (segment.empty() || equals == std::string_view::npos) continue;
    const std::string key = Lower(Trim(segment.substr(0, equals)));
    // strtoll needs a terminated string, which a view into the header does not provide.
    const std::string value(Trim(segment.substr(equals + 1)));
    int64_t* field = key == "upload"     ? &usage.upload
                     : key == "download" ? &usage.download
                     : key == "total"    ? &usage.total
                     : key == "expire"   ? &usage.expire
                                         : nullptr;
    // Unknown keys do not make the result valid; at least one of the four known ones must occur.
    if (!field) continue;
    errno = 0;
    *field = std::strtoll(value.c_str(), nullptr, 10);
    usage.valid = true;
  }
  return usage;
}

std::string SubscriptionNameFromUrl(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme_end + 3);
  // The path is cut off before the search for '@', which may also occur in a path or query. For
  // user:pw@host:8443/list after the scheme, the result is host.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  // The colons inside a bracketed IPv6 address are not port separators, so the text is kept up to
  // and including the closing bracket.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return std::string(close == std::string_view::npos ? authority : authority.substr(0, close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

// Selectors refer to nodes by id, so a refreshed node takes over the id of its old counterpart,
// matched by name first and by server and port second. Only the id is carried over; other fields,
// such as latency, come from the fresh node.
void MergeSubscriptionNodes(std::vector<ProxyNode>& nodes, const std::string& subscription_id,
                            std::vector<ProxyNode> fresh) {
  // Later old nodes win a shared key, as they overwrite the earlier entry.
  std::map<std::string, std::string> by_name;
  std::map<std::string, std::string> by_endpoint;
  for (const ProxyNode& node : nodes) {
    if (node.subscription_id != subscription_id) continue;
    by_name[node.name] = node.id;
    by_endpoint[EndpointKey(node)] = node.id;
  }
  // Each old id is handed out at most once. If two fresh nodes share a name, the first takes the
  // id and the second must match by endpoint or keep its own.
  std::set<std::string> claimed;
  auto claim = [&](const std::map<std::string, std::string>& index, const std::string& key, ProxyNode& node) {
    auto found = index.find(key);
    if (found == index.end() || claimed.count(found->second)) return false;
    claimed.insert(found->second);
    node.id = found->second;
    return true;
  };
  for (ProxyNode& node : fresh) {
    if (!claim(by_name, node.name, node)) claim(by_endpoint, EndpointKey(node), node);
  }
  // The old nodes can go only now that the maps hold copies of their ids. The refreshed ones are
  // appended, so they end up behind the nodes of other origins.
  std::erase_if(nodes, [&](const ProxyNode& node) { return node.subscription_id == subscription_id; });
  for (ProxyNode& node : fresh) nodes.push_back(std::move(node));
}

std::optional<json::Value> ReadExitIpAnswer(std::string_view body) {
  const json::Value answer = json::Parse(body);
  if (!answer.is_object()) return std::nullopt;
  // The key lists cover the differing spellings of several lookup services. The address is the one
  // required field; the rest may stay empty.
  const std::string address = FirstString(answer, {"ip", "query"});
  if (address.empty()) return std::nullopt;
  const std::string code = FirstString(answer, {"country_code", "countryCode"});
  const std::string country = StringMember(answer, "country");
  const std::string city = FirstString(answer, {"city", "regionName"});
  std::string provider = FirstString(answer, {"isp", "organization", "org"});
  // Some answers nest the provider in a "connection" object, which is tried only when the top
  // level has none.
  if (provider.empty()) {
    const json::Value& connection = json::Obj(answer, "connection");
    if (!connection.empty()) provider = FirstString(connection, {"isp", "org"});
  }
  std::string location = country;
  // Germany and Berlin are joined with a middle dot, while Singapore in Singapore appears once. A
  // city without a country stands alone.
  if (!city.empty() && city != country) location = country.empty() ? city : country + " \u00B7 " + city;
  return json::Value{{"ok", true},
                     {"ip", address},
                     {"countryCode", code},
                     {"flag", RegionFlag(code)},
                     {"location", location},
                     {"isp", provider}};
}

}  // namespace zelto::core
