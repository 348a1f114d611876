// A stand-in for the proxy core in tests. The real core is a separate program
// that users install; this one takes the same command line ("run -c CONFIG")
// and the same configuration document, refuses the documents the real core
// would refuse for their shape, and serves what the browser relies on:
//  - every "mixed" inbound as a SOCKS5 and HTTP (CONNECT and absolute-URI)
//    proxy on loopback, routed by the route rules to a "direct", "socks" or
//    "http" outbound (with the upstream's credentials); traffic routed to any
//    other outbound type is refused, since only a real core can speak those;
//  - refusing, as the real core does, outbounds with values it does not know
//    (a vless flow, a vmess security, a transport, a uTLS fingerprint, a
//    REALITY key or short id);
//  - the controller's "GET /proxies/TAG/delay" call, guarded by the secret.
// Every connection is logged on standard output as one JSON line.
//
// Knobs (environment):
//  ZELTO_FAKE_CORE_START_DELAY_MS  wait this long before listening
//  ZELTO_FAKE_CORE_IGNORE_SIGTERM  "1": ignore SIGTERM (only SIGKILL ends it)
//  ZELTO_FAKE_CORE_EXIT_AFTER_S    exit with status 3 after this many seconds
//  ZELTO_FAKE_CORE_NO_ANSWER       "1": accept connections but never answer
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// One entry of the configuration's outbound list. A "direct" outbound needs just the tag and type;
// server, port and credentials are read by SocksConnect and HttpConnect, and both credentials
// being empty means the upstream is asked for no login.
struct Outbound {
  std::string tag;
  std::string type;
  std::string server;
  int port = 0;
  std::string username;
  std::string password;
};

struct Inbound {
  std::string tag;
  int port = 0;
};

// Filled once by LoadConfig and constant afterwards, which is why the connection threads read it
// without a lock. LoadConfig ends the process rather than return a document whose rules or final
// outbound name a missing tag, so ServeInbound can look outbounds up with at().
struct Config {
  std::vector<Inbound> inbounds;
  std::map<std::string, Outbound> outbounds;
  std::map<std::string, std::string> rules;  // Inbound tag to outbound tag.
  // This is a tag, not a type: a document that sets no route final must still contain an outbound
  // tagged "direct", or LoadConfig rejects it.
  std::string final_outbound = "direct";
  // Zero means no controller was configured, and main then opens no port for it.
  int controller_port = 0;
  std::string secret;
};

bool g_no_answer = false;
std::mutex g_log_mutex;
std::mutex g_held_mutex;
// Keeping the descriptors open is the point: a client then sees an established connection that
// stays silent, where a closed socket would tell it at once that something failed. Guarded by
// g_held_mutex, since each listener has its own accepting thread.
std::vector<int> g_held_sockets;  // Accepted but never answered.

[[noreturn]] void Fatal(const std::string& message) {
  std::fprintf(stderr, "FATAL: %s\n", message.c_str());
  std::exit(1);
}

// Called from many connection threads, so the lock keeps lines whole. The flush matters because
// stdout is fully buffered when it is a pipe, and a parent process waiting for a line would not
// see it until the buffer filled.
void Log(const Json& line) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::string text = line.dump();
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

// An exact text comparison with no address parsing, so other spellings, such as the bracketed
// "[::1]", count as off loopback.
bool IsLoopback(const std::string& host) { return host == "127.0.0.1" || host == "::1" || host == "localhost"; }

// A missing member, a member of another type and an empty string all come back as empty. Callers
// use that to treat "absent" and "unusable" alike.
std::string StringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---- Configuration ----------------------------------------------------------

bool Known(const std::string& value, std::initializer_list<const char*> known) {
  for (const char* name : known) {
    if (value == name) return true;
  }
  return false;
}

// Empty text passes, so callers that need a value must check the length themselves.
bool AllOf(const std::string& text, const char* alphabet) {
  return text.find_first_not_of(alphabet) == std::string::npos;
}

// What the real core refuses in an outbound, as its documentation lists the
// values; empty when the outbound is acceptable.
std::string UnknownValue(const Json& outbound) {
  const std::string type = StringMember(outbound, "type");
  const std::string flow = StringMember(outbound, "flow");
  if (type == "vless" && !flow.empty() && flow != "xtls-rprx-vision") return "unknown vless flow";
  // The contains() test separates an absent security, which is accepted, from one that is present
  // but empty or not a string, which StringMember turns into "" and the list then refuses.
  if (type == "vmess" && outbound.contains("security") &&
      !Known(StringMember(outbound, "security"),
             {"auto", "none", "zero", "aes-128-gcm", "chacha20-poly1305", "aes-128-ctr"})) {
    return "unknown vmess security";
  }
  // A transport that is present must name a listed type; one without a type, or one that is not an
  // object, yields "" and is refused as unknown.
  if (auto transport = outbound.find("transport"); transport != outbound.end()) {
    if (!Known(StringMember(*transport, "type"), {"http", "ws", "quic", "grpc", "httpupgrade"})) {
      return "unknown transport";
    }
  }
  if (auto tls = outbound.find("tls"); tls != outbound.end() && tls->is_object()) {
    if (auto utls = tls->find("utls"); utls != tls->end() && utls->is_object()) {
      const std::string fingerprint = StringMember(*utls, "fingerprint");
      if (!fingerprint.empty() && !Known(fingerprint, {"chrome", "firefox", "edge", "safari", "360", "qq", "ios",
                                                       "android", "random", "randomized"})) {
        return "unknown uTLS fingerprint";
      }
    }
    if (auto reality = tls->find("reality"); reality != tls->end() && reality->is_object()) {
      const std::string key = StringMember(*reality, "public_key");
      const std::string short_id = StringMember(*reality, "short_id");
      // An exact length and the URL-safe Base64 alphabet without padding: 32 bytes are 256 bits,
      // which at 6 bits a character take 43 characters. A key ending in "=" is therefore refused.
      // The check is on shape alone.
      if (key.size() != 43 || !AllOf(key, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")) {
        return "bad REALITY public key";
      }
      // Hex digits must pair up into whole bytes, at most 8 of them: "ab12" passes and "abc" does
      // not. An empty short id passes all three tests.
      if (short_id.size() > 16 || short_id.size() % 2 != 0 || !AllOf(short_id, "0123456789abcdefABCDEF")) {
        return "bad REALITY short id";
      }
    }
  }
  return {};
}

// Reads the document in dependency order: dns tags first, then outbounds (which may name a dns
// tag), then inbounds, then the route, which names both outbounds and inbounds. Moving a section
// ahead of one it refers to would make valid references look dangling. The first problem found
// ends the process through Fatal.
Config LoadConfig(const std::string& path) {
  std::ifstream file(path);
  if (!file) Fatal("cannot read " + path);
  std::stringstream buffer;
  buffer << file.rdbuf();
  // With exceptions turned off, broken JSON comes back as a discarded value, so bad syntax and a
  // non-object root end in the same message.
  Json root = Json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) Fatal("configuration is not a JSON object");

  Config config;
  std::set<std::string> dns_tags;
  if (auto dns = root.find("dns"); dns != root.end()) {
    for (const Json& server : dns->value("servers", Json::array())) {
      // insert() reports in `second` whether the tag was new, so one call both records the tag and
      // detects a duplicate.
      std::string tag = StringMember(server, "tag");
      if (StringMember(server, "type").empty()) Fatal("dns server without type");
      if (tag.empty() || !dns_tags.insert(tag).second) Fatal("missing or duplicate dns tag " + tag);
    }
    // A second pass over the same list, because a server may name a resolver that is listed after
    // it; by now every tag has been collected.
    for (const Json& server : dns->value("servers", Json::array())) {
      std::string resolver = StringMember(server, "domain_resolver");
      if (!resolver.empty() && !dns_tags.count(resolver)) Fatal("dangling dns resolver " + resolver);
    }
    std::string final_server = StringMember(*dns, "final");
    if (!final_server.empty() && !dns_tags.count(final_server)) Fatal("dangling dns final " + final_server);
  }

  const Json& outbounds = root.value("outbounds", Json::array());
  if (!outbounds.is_array()) Fatal("outbounds is not a list");
  for (const Json& item : outbounds) {
    Outbound outbound;
    outbound.type = StringMember(item, "type");
    outbound.tag = StringMember(item, "tag");
    if (outbound.type.empty()) Fatal("outbound without type: " + item.dump());
    // Tags are the key of the outbound map, so a repeated one would silently replace the earlier
    // entry if it were let through.
    if (outbound.tag.empty() || config.outbounds.count(outbound.tag)) Fatal("missing or duplicate tag " + outbound.tag);
    std::string resolver = StringMember(item, "domain_resolver");
    if (!resolver.empty() && !dns_tags.count(resolver)) Fatal("dangling dns resolver " + resolver);
    if (std::string problem = UnknownValue(item); !problem.empty()) Fatal(problem + ": " + item.dump());
    outbound.server = StringMember(item, "server");
    outbound.port = item.value("server_port", 0);
    outbound.username = StringMember(item, "username");
    outbound.password = StringMember(item, "password");
    config.outbounds[outbound.tag] = outbound;
  }

  std::set<std::string> inbound_tags;
  const Json& inbounds = root.value("inbounds", Json::array());
  if (!inbounds.is_array()) Fatal("inbounds is not a list");
  for (const Json& item : inbounds) {
    Inbound inbound;
    inbound.tag = StringMember(item, "tag");
    if (StringMember(item, "type") != "mixed") Fatal("inbound type is not mixed: " + item.dump());
    if (inbound.tag.empty() || !inbound_tags.insert(inbound.tag).second) Fatal("duplicate inbound " + inbound.tag);
    if (!IsLoopback(StringMember(item, "listen"))) Fatal("listener off loopback: " + item.dump());
    inbound.port = item.value("listen_port", 0);
    // An absent listen_port reads as 0 and is refused here, so Listen never gets a port from an
    // inbound that would make the system pick one at random.
    if (inbound.port < 1 || inbound.port > 65535) Fatal("bad listen_port: " + item.dump());
    config.inbounds.push_back(inbound);
  }

  const Json& route = root.value("route", Json::object());
  for (const Json& rule : route.value("rules", Json::array())) {
    std::string outbound = StringMember(rule, "outbound");
    if (!config.outbounds.count(outbound)) Fatal("rule names a missing outbound " + outbound);
    for (const Json& tag : rule.value("inbound", Json::array())) {
      if (!tag.is_string() || !inbound_tags.count(tag.get<std::string>())) Fatal("rule names a missing inbound");
      // emplace() leaves an existing key alone, so when two rules name the same inbound the
      // earlier rule wins, as in a first-match rule list.
      config.rules.emplace(tag.get<std::string>(), outbound);
    }
  }
  if (std::string final_tag = StringMember(route, "final"); !final_tag.empty()) config.final_outbound = final_tag;
  // Checked after the override above, so it covers both a configured final tag and the built-in
  // default.
  if (!config.outbounds.count(config.final_outbound)) Fatal("route final names a missing outbound");
  std::string default_resolver = StringMember(route, "default_domain_resolver");
  if (!default_resolver.empty() && !dns_tags.count(default_resolver)) Fatal("dangling default resolver");

  if (auto experimental = root.find("experimental"); experimental != root.end()) {
    const Json& api = experimental->value("clash_api", Json::object());
    std::string address = StringMember(api, "external_controller");
    // The last colon parts host from port: for "localhost:9090" the colon is at index 9, the host
    // is the first 9 characters and the port is parsed from index 10. An experimental section
    // without a controller address has no colon and is fatal too.
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || !IsLoopback(address.substr(0, colon))) Fatal("controller off loopback");
    config.controller_port = std::atoi(address.c_str() + colon + 1);
    config.secret = StringMember(api, "secret");
  }
  return config;
}

// ---- Sockets ----------------------------------------------------------------

int Listen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  // Lets a restarted process take the port again while connections of the previous run still
  // linger in TIME_WAIT; without it a quick restart on the same port could fail to bind.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 64) != 0) {
    Fatal("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  return fd;
}

// Resolves the host and tries its addresses in order until one connects. The caller owns the
// returned socket; -1 covers both a failed lookup and a host where no address answered.
int ConnectTcp(const std::string& host, int port) {
  // The zeroed family field means "unspecified", so both IPv4 and IPv6 addresses are tried.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* it = found; it != nullptr; it = it->ai_next) {
    fd = socket(it->ai_family, it->ai_socktype, it->ai_protocol);
    if (fd >= 0 && connect(fd, it->ai_addr, it->ai_addrlen) == 0) break;
    if (fd >= 0) close(fd);
    // Resetting to -1 after a failed attempt makes the function return -1, not a closed
    // descriptor, when the last address fails as well.
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

// send() may take just part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed peer into a false result instead of a SIGPIPE.
bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Collects a field of known size however the stream splits it. It never reads past `size`, which
// leaves the following bytes in the socket for the next step of the handshake or for Relay. A size
// of zero succeeds without touching the socket.
bool ReadExactly(int fd, void* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = recv(fd, static_cast<char*>(buffer) + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to the blank line that ends an HTTP head; `rest` gets what came
// after it.
bool ReadHttpHead(int fd, std::string& head, std::string& rest) {
  std::string data;
  char buffer[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    // Bounds the memory a peer that never sends a blank line can use. The test comes before each
    // read, so the data can exceed the limit by at most one buffer.
    if (data.size() > 65536) return false;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  // The 4 keeps the blank line inside `head`. Since recv() takes whatever has arrived, bytes after
  // it may already be here, and a caller that goes on to relay has to deal with `rest` or they are
  // lost.
  size_t end = data.find("\r\n\r\n") + 4;
  head = data.substr(0, end);
  rest = data.substr(end);
  return true;
}

// Copies bytes both ways until both sides have finished, a send fails, or poll reports an error or
// 30 seconds without an event. It closes neither socket; the callers do.
void Relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  bool open[2] = {true, true};
  char buffer[16384];
  while (open[0] || open[1]) {
    for (int i = 0; i < 2; ++i) fds[i].events = open[i] ? POLLIN : 0;
    if (poll(fds, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        open[i] = false;
        // End of input on one side is passed on as a half-close, and the other direction stays
        // open. A client that sends its request and shuts down its writing side can thus still
        // receive the whole answer.
        shutdown(fds[1 - i].fd, SHUT_WR);
      } else if (!SendAll(fds[1 - i].fd, std::string(buffer, static_cast<size_t>(n)))) {
        return;
      }
    }
  }
}

// Packs three bytes into 24 bits and emits four 6-bit characters, with "=" for those that have no
// input byte: "a:b" gives "YTpi", and "a" alone gives "YQ==". The casts to unsigned char stop
// bytes above 127 from being sign-extended over the rest of the group.
std::string Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// ---- Outbounds --------------------------------------------------------------

int SocksConnect(const Outbound& upstream, const std::string& host, int port) {
  int fd = ConnectTcp(upstream.server, upstream.port);
  if (fd < 0) return -1;
  bool with_password = !upstream.username.empty() || !upstream.password.empty();
  // Offers a single method, 2 (username and password) or 0 (none). The explicit length is needed
  // because a string built from the bare literal would stop at its zero byte.
  std::string greeting = with_password ? std::string("\x05\x01\x02", 3) : std::string("\x05\x01\x00", 3);
  unsigned char choice[2];
  if (!SendAll(fd, greeting) || !ReadExactly(fd, choice, 2) || choice[0] != 5) return close(fd), -1;
  if (choice[1] == 2) {
    std::string auth = "\x01";
    auth += static_cast<char>(upstream.username.size());
    auth += upstream.username;
    auth += static_cast<char>(upstream.password.size());
    auth += upstream.password;
    unsigned char status[2];
    if (!SendAll(fd, auth) || !ReadExactly(fd, status, 2) || status[1] != 0) return close(fd), -1;
  } else if (choice[1] != 0) {
    return close(fd), -1;
  }
  // Address type 3 sends the host as length-prefixed text, so a name is resolved by the upstream
  // and not here.
  std::string request("\x05\x01\x00\x03", 4);
  request += static_cast<char>(host.size());
  request += host;
  // The port goes out high byte first: 443 is 0x01BB, sent as 01 then BB.
  request += static_cast<char>((port >> 8) & 0xFF);
  request += static_cast<char>(port & 0xFF);
  unsigned char reply[4];
  if (!SendAll(fd, request) || !ReadExactly(fd, reply, 4) || reply[1] != 0) return close(fd), -1;
  size_t address_size = reply[3] == 1 ? 4 : reply[3] == 4 ? 16 : 0;
  if (reply[3] == 3) {
    unsigned char length;
    if (!ReadExactly(fd, &length, 1)) return close(fd), -1;
    address_size = length;
  }
  // The upstream's bound address and its 2-byte port are of no use here but must be consumed, or
  // they would reach the client as the first bytes of the tunnel. An IPv4 reply leaves 6 bytes to
  // read.
  std::vector<unsigned char> rest(address_size + 2);
  if (!ReadExactly(fd, rest.data(), rest.size())) return close(fd), -1;
  return fd;
}

int HttpConnect(const Outbound& upstream, const std::string& host, int port) {
  int fd = ConnectTcp(upstream.server, upstream.port);
  if (fd < 0) return -1;
  // An IPv6 host contains colons, so it needs brackets to keep the port distinguishable: "::1"
  // with port 443 becomes "[::1]:443".
  std::string target = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!upstream.username.empty() || !upstream.password.empty()) {
    request += "Proxy-Authorization: Basic " + Base64(upstream.username + ":" + upstream.password) + "\r\n";
  }
  request += "\r\n";
  std::string head;
  std::string rest;
  // Bytes after the response head count as failure, because just the socket is returned and there
  // would be no way to hand them to the caller.
  if (!SendAll(fd, request) || !ReadHttpHead(fd, head, rest) || head.find(" 200") == std::string::npos ||
      !rest.empty()) {
    return close(fd), -1;
  }
  return fd;
}

// A connection to host:port through `outbound`, or -1 (also for outbound
// types that only the real core can speak).
int OpenThrough(const Outbound& outbound, const std::string& host, int port) {
  // Here the destination is resolved locally; the two proxy types below connect to the upstream's
  // own server and pass the destination on as text. In each case the caller must close the
  // returned socket.
  if (outbound.type == "direct") return ConnectTcp(host, port);
  if (outbound.type == "socks") return SocksConnect(outbound, host, port);
  if (outbound.type == "http") return HttpConnect(outbound, host, port);
  return -1;
}

// ---- Mixed inbound ------------------------------------------------------------

// Logs the connection's outcome and only then answers the client: a test that
// reads the log as soon as its client got the refusal must find the line.
void Refuse(int client, const std::string& reply, Json& log, const char* result) {
  log["result"] = result;
  Log(log);
  // An emptied log tells ServeInbound that the connection's line has been written; otherwise it
  // would write a second one.
  log.clear();
  SendAll(client, reply);
}

// Accepts "host", "host:port" and the bracketed IPv6 form. For "[::1]:8080" the bracket closes at
// index 4, the host is the 3 characters from index 1, and the port is parsed from index 6. Text
// that is not a number parses as 0 and fails the range check at the end.
bool SplitHostPort(const std::string& text, int default_port, std::string& host, int& port) {
  if (!text.empty() && text.front() == '[') {
    size_t close_bracket = text.find(']');
    if (close_bracket == std::string::npos) return false;
    host = text.substr(1, close_bracket - 1);
    port = close_bracket + 1 < text.size() && text[close_bracket + 1] == ':'
               ? std::atoi(text.c_str() + close_bracket + 2)
               : default_port;
  } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = std::atoi(text.c_str() + colon + 1);
  } else {
    host = text;
    port = default_port;
  }
  return !host.empty() && port > 0 && port < 65536;
}

// Runs the server side of SOCKS5. The early returns leave `log` without a result, which
// ServeInbound then reports as "malformed"; the outcomes reached after the request was parsed
// write their own line.
void ServeSocks(int client, const Config& config, const Inbound& inbound, const Outbound& outbound, Json& log) {
  log["protocol"] = "socks5";
  unsigned char head[2];
  if (!ReadExactly(client, head, 2)) return;
  // The offered methods are read just to clear them from the stream, and the reply is always 0, no
  // authentication. An empty list gives a zero-length read, which succeeds.
  std::vector<unsigned char> methods(head[1]);
  if (!ReadExactly(client, methods.data(), methods.size())) return;
  if (!SendAll(client, std::string("\x05\x00", 2))) return;
  unsigned char request[4];
  if (!ReadExactly(client, request, 4)) return;
  std::string host;
  if (request[3] == 1) {
    unsigned char address[4];
    if (!ReadExactly(client, address, 4)) return;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, address, text, sizeof(text));
    host = text;
  } else if (request[3] == 4) {
    unsigned char address[16];
    if (!ReadExactly(client, address, 16)) return;
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, address, text, sizeof(text));
    host = text;
  } else if (request[3] == 3) {
    unsigned char length;
    if (!ReadExactly(client, &length, 1)) return;
    host.resize(length);
    if (!ReadExactly(client, host.data(), length)) return;
  } else {
    return;
  }
  unsigned char port_bytes[2];
  if (!ReadExactly(client, port_bytes, 2)) return;
  // Network byte order: 0x01 and 0xBB combine to 256 + 187 = 443.
  int port = port_bytes[0] << 8 | port_bytes[1];
  log["destination"] = host + ":" + std::to_string(port);
  // Tested after the address and port have been read, so that the log line for an unsupported
  // command still carries its destination. Command 1 is CONNECT; reply code 7 means "command not
  // supported".
  if (request[1] != 1) {
    Refuse(client, std::string("\x05\x07\x00\x01\0\0\0\0\0\0", 10), log, "unsupported-command");
    return;
  }
  int upstream = OpenThrough(outbound, host, port);
  if (upstream < 0) {
    // Reply code 5 is "connection refused"; it stands for every reason OpenThrough can fail,
    // including an outbound type it does not speak. The trailing zeros are an empty IPv4 address
    // and port, which the reply format requires.
    Refuse(client, std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10), log, "refused");
    return;
  }
  // The line is written when the tunnel opens, before the client hears of success, so it can be
  // read while the connection is still in use.
  log["result"] = "ok";
  Log(log);
  log.clear();
  if (SendAll(client, std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10))) Relay(client, upstream);
  close(upstream);
}

// Handles both proxy styles. CONNECT becomes a blind tunnel; a request with an absolute http URI
// has its head rewritten and sent on, after which the bytes are relayed as they are.
void ServeHttp(int client, const Outbound& outbound, Json& log) {
  std::string head;
  std::string rest;
  if (!ReadHttpHead(client, head, rest)) return;
  std::string method = head.substr(0, head.find(' '));
  size_t target_start = method.size() + 1;
  std::string target = head.substr(target_start, head.find(' ', target_start) - target_start);
  std::string host;
  int port = 0;
  if (method == "CONNECT") {
    log["protocol"] = "http-connect";
    // A target that cannot be split returns without a result, so the connection is logged as
    // "malformed" and closed with no answer.
    if (!SplitHostPort(target, 443, host, port)) return;
  } else {
    log["protocol"] = "http";
    if (target.rfind("http://", 0) != 0) {
      Refuse(client, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", log,
             "not-a-proxy-request");
      return;
    }
    std::string authority = target.substr(7, target.find('/', 7) - 7);
    std::string path = target.find('/', 7) == std::string::npos ? "/" : target.substr(target.find('/', 7));
    if (!SplitHostPort(authority, 80, host, port)) return;
    // Forward in origin form, without the proxy's own headers.
    std::string forwarded = method + " " + path + head.substr(head.find(" HTTP/"), head.find("\r\n") - head.find(" HTTP/")) + "\r\n";
    std::istringstream lines(head.substr(head.find("\r\n") + 2));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      std::string lower = line;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Compared in lower case because header names ignore case. This drops the proxy credentials
      // and the client's connection preferences, which concern the hop to this proxy and not the
      // origin server.
      if (lower.rfind("proxy-", 0) == 0 || lower.rfind("connection:", 0) == 0) continue;
      forwarded += line + "\r\n";
    }
    // Asking the server to close after one response matters because Relay does not parse later
    // requests: on a kept-alive connection a second one, perhaps for another host, would go
    // unrewritten to this same server.
    head = forwarded + "Connection: close\r\n\r\n";
  }
  log["destination"] = host + ":" + std::to_string(port);
  int upstream = OpenThrough(outbound, host, port);
  if (upstream < 0) {
    Refuse(client, "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", log, "refused");
    return;
  }
  log["result"] = "ok";
  Log(log);
  log.clear();
  // CONNECT is answered by the proxy itself, while a plain request gets its answer from the
  // server, so there just the rewritten head goes upstream.
  bool ready = method == "CONNECT" ? SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")
                                   : SendAll(upstream, head);
  // `rest` holds what arrived together with the head, such as the start of a POST body or early
  // tunnel data. It has to go upstream before relaying starts, to keep the bytes in order.
  if (ready && (rest.empty() || SendAll(upstream, rest))) Relay(client, upstream);
  close(upstream);
}

// Runs on a thread of its own for each client and owns the client socket. It picks the outbound
// from the inbound's rule or else the final one, tells the protocol from the first byte, and makes
// sure that exactly one log line is written.
void ServeInbound(int client, const Config& config, const Inbound& inbound) {
  auto rule = config.rules.find(inbound.tag);
  const Outbound& outbound = config.outbounds.at(rule != config.rules.end() ? rule->second : config.final_outbound);
  Json log = {{"event", "connection"}, {"inbound", inbound.tag}, {"outbound", outbound.tag},
              {"outbound_type", outbound.type}};
  unsigned char first = 0;
  // MSG_PEEK leaves the byte in the socket, so both handlers still read their protocol from its
  // start. A first byte of 5 is the SOCKS5 version number; no HTTP method begins with it.
  if (recv(client, &first, 1, MSG_PEEK) == 1) {
    if (first == 5) {
      ServeSocks(client, config, inbound, outbound, log);
    } else {
      ServeHttp(client, outbound, log);
    }
  }
  // A log that still has members means no handler got as far as writing an outcome: the client
  // left early or sent something unreadable.
  if (!log.empty()) {
    if (!log.contains("result")) log["result"] = "malformed";
    Log(log);
  }
  close(client);
}

// ---- Controller -----------------------------------------------------------------

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of the first header called `name` (given in lower case), trimmed.
std::string HeaderValue(const std::string& head, const std::string& name) {
  std::istringstream lines(head);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != name) continue;
    size_t start = line.find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

void Respond(int client, int status, const char* reason, const Json& body) {
  std::string text = body.dump();
  SendAll(client, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                      "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\n\r\n" + text);
}

// The delay of an outbound: the time to fetch `url` through it (for https
// addresses, to connect, since the stand-in speaks no TLS).
std::optional<int> MeasureDelay(const Outbound& outbound, const std::string& url) {
  bool https = url.rfind("https://", 0) == 0;
  if (!https && url.rfind("http://", 0) != 0) return std::nullopt;
  size_t start = https ? 8 : 7;
  size_t slash = url.find('/', start);
  std::string authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  std::string path = slash == std::string::npos ? "/" : url.substr(slash);
  std::string host;
  int port = 0;
  if (!SplitHostPort(authority, https ? 443 : 80, host, port)) return std::nullopt;
  // Started before the connection is opened, so name lookup and the upstream proxy's handshake are
  // part of the measured time.
  auto begin = std::chrono::steady_clock::now();
  int fd = OpenThrough(outbound, host, port);
  if (fd < 0) return std::nullopt;
  bool ok = true;
  if (!https) {
    std::string head;
    std::string rest;
    // Any HTTP/1.x status counts as success: what is measured is whether an answer came back
    // through the outbound, not what it said.
    ok = SendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n") &&
         ReadHttpHead(fd, head, rest) && head.rfind("HTTP/1.", 0) == 0;
  }
  close(fd);
  if (!ok) return std::nullopt;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  // A local fetch can take less than a millisecond; rounding up to 1 keeps a success from being
  // reported as a delay of 0.
  return std::max<int>(1, static_cast<int>(elapsed.count()));
}

// Serves one request per connection and closes the socket on both paths. A connection that never
// delivers a full head is dropped without a log line.
void ServeController(int client, const Config& config) {
  std::string head;
  std::string rest;
  Json log = {{"event", "controller"}};
  if (!ReadHttpHead(client, head, rest)) {
    close(client);
    return;
  }
  std::string request_line = head.substr(0, head.find("\r\n"));
  log["request"] = request_line;
  // An empty secret turns the check off. Otherwise the whole header value must match, including
  // the case of "Bearer".
  if (!config.secret.empty() && HeaderValue(head, "authorization") != "Bearer " + config.secret) {
    Respond(client, 401, "Unauthorized", {{"message", "Unauthorized"}});
    log["status"] = 401;
  } else {
    size_t target_start = request_line.find(' ') + 1;
    std::string target = request_line.substr(target_start, request_line.find(' ', target_start) - target_start);
    std::string path = target.substr(0, target.find('?'));
    std::map<std::string, std::string> query;
    if (target.find('?') != std::string::npos) {
      std::istringstream pieces(target.substr(target.find('?') + 1));
      for (std::string piece; std::getline(pieces, piece, '&');) {
        size_t equals = piece.find('=');
        // Decoded after the split at "&" and "=", so an encoded "&" inside the url value stays
        // part of it instead of starting a new parameter. Pieces without "=" are ignored.
        if (equals != std::string::npos) query[piece.substr(0, equals)] = PercentDecode(piece.substr(equals + 1));
      }
    }
    static constexpr char kPrefix[] = "/proxies/";
    static constexpr char kSuffix[] = "/delay";
    // The size test demands at least one character between prefix and suffix. For
    // "/proxies/node/delay", 19 characters, the tag is the 19 - 9 - 6 = 4 characters from index 9.
    // It is decoded after being cut out, so a tag may contain an encoded slash.
    bool is_delay = path.rfind(kPrefix, 0) == 0 && path.size() > std::strlen(kPrefix) + std::strlen(kSuffix) &&
                    path.compare(path.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0;
    std::string tag = is_delay ? PercentDecode(path.substr(std::strlen(kPrefix),
                                                           path.size() - std::strlen(kPrefix) - std::strlen(kSuffix)))
                               : std::string();
    if (!is_delay || !config.outbounds.count(tag)) {
      Respond(client, 404, "Not Found", {{"message", "resource not found"}});
      log["status"] = 404;
    } else if (std::optional<int> delay = MeasureDelay(config.outbounds.at(tag), query["url"])) {
      Respond(client, 200, "OK", {{"delay", *delay}});
      log["status"] = 200;
    } else {
      Respond(client, 504, "Gateway Timeout", {{"message", "Timeout"}});
      log["status"] = 504;
    }
  }
  Log(log);
  close(client);
}

template <typename Handler>
void AcceptLoop(int listener, Handler handler) {
  while (true) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    if (g_no_answer) {
      std::lock_guard<std::mutex> lock(g_held_mutex);
      g_held_sockets.push_back(client);
      continue;
    }
    std::thread([client, handler] { handler(client); }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exit statuses tell the failures apart: 2 for a wrong command line, 1 from Fatal, and 3 for the
  // timed exit at the end.
  if (argc != 4 || std::string(argv[1]) != "run" || std::string(argv[2]) != "-c") {
    std::fprintf(stderr, "usage: %s run -c CONFIG\n", argv[0]);
    return 2;
  }
  // Sockets already use MSG_NOSIGNAL; this also covers stdout, so a reader that closes the log
  // pipe does not end the process.
  signal(SIGPIPE, SIG_IGN);
  // Set before the configuration is loaded and before the start delay, so the signal is ignored
  // during that wait as well.
  if (const char* ignore = std::getenv("ZELTO_FAKE_CORE_IGNORE_SIGTERM"); ignore && std::string(ignore) == "1") {
    signal(SIGTERM, SIG_IGN);
  }
  const char* no_answer = std::getenv("ZELTO_FAKE_CORE_NO_ANSWER");
  g_no_answer = no_answer != nullptr && std::string(no_answer) == "1";
  // Static storage matters: the detached threads use `config` and hold references to its inbounds
  // for as long as the process runs. It is loaded before the delay below, so a bad document fails
  // at once.
  static const Config config = LoadConfig(argv[3]);
  if (const char* delay = std::getenv("ZELTO_FAKE_CORE_START_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }

  for (const Inbound& inbound : config.inbounds) {
    // Listening starts on the main thread, not in the accepting one, so a port that is taken ends
    // the process before "started" is logged, and once that line appears every port accepts
    // connections.
    int listener = Listen(inbound.port);
    std::thread([listener, &inbound] {
      AcceptLoop(listener, [&inbound](int client) { ServeInbound(client, config, inbound); });
    }).detach();
  }
  if (config.controller_port > 0) {
    int listener = Listen(config.controller_port);
    std::thread([listener] { AcceptLoop(listener, [](int client) { ServeController(client, config); }); }).detach();
  }
  Log({{"event", "started"}, {"inbounds", config.inbounds.size()}, {"controller_port", config.controller_port}});

  if (const char* exit_after = std::getenv("ZELTO_FAKE_CORE_EXIT_AFTER_S")) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(exit_after)));
    Log({{"event", "exiting"}});
    // _Exit skips static destructors, which would otherwise tear down `config` and the mutexes
    // while detached threads may still be using them. The "exiting" line is safe from this because
    // Log flushes it.
    std::_Exit(3);
  }
  while (true) pause();
}
