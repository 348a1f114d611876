// The generated proxy-core configuration, run by the stand-in core: it is
// accepted, and traffic through each local inbound leaves by the node's
// outbound, here real SOCKS5 and HTTP proxies (microsocks, tinyproxy) in
// front of a loopback site.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/files.h"
#include "core/proxy_config.h"
#include "support/process_support.h"
#include "support/proxy_builders.h"
#include "support/test_support.h"

namespace zelto::core {
namespace {

using json::Value;
using zelto::testing::MakeProxyNode;
using zelto::testing::ChildProcess;
using zelto::testing::FakeProxyCorePath;
using zelto::testing::FreeLoopbackPort;
using zelto::testing::LoopbackSite;
using zelto::testing::RunCommand;
using zelto::testing::TempDir;
using zelto::testing::WaitForTcpPort;

// One HTTP exchange with 127.0.0.1:`port`; the whole response, or empty.
std::string Exchange(int port, const std::string& request) {
  int fd = zelto::testing::ConnectLoopback(port);
  if (fd < 0) return {};
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string response;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) response.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return response;
}

// The stand-in core running one configuration, with its log.
class StandIn {
 public:
  StandIn(const TempDir& dir, const Value& config, const std::map<std::string, std::string>& knobs = {})
      : StandIn(dir, SerializeSingBoxConfig(config), knobs) {}
  StandIn(const TempDir& dir, const std::string& config_text, const std::map<std::string, std::string>& knobs = {})
      : log_(dir.Child("proxy-core.log")) {
    std::string path = dir.Child("proxy-runtime.json");
    EXPECT_TRUE(WriteFileAtomic(path, config_text));
    std::vector<std::string> argv = {FakeProxyCorePath()};
    for (const std::string& arg : ProxyCoreArguments(path)) argv.push_back(arg);
    process_ = std::make_unique<ChildProcess>(argv, knobs, log_);
  }
  ChildProcess& process() { return *process_; }
  std::string log() const { return ReadFile(log_).value_or(""); }

 private:
  std::string log_;
  std::unique_ptr<ChildProcess> process_;
};

std::string Curl(const std::string& arguments) {
  return RunCommand("curl -s --max-time 10 " + arguments + " 2>/dev/null");
}

TEST(StandInCore, RefusesMalformedConfigurations) {
  const char* direct = R"({"type":"direct","tag":"direct"})";
  struct Case {
    const char* label;
    std::string config;
  };
  const Case cases[] = {
      {"outbound without type", std::string(R"({"inbounds":[],"outbounds":[)") + direct +
                                    R"(,{"tag":"node-x","server":"192.0.2.1","server_port":1}]})"},
      {"duplicate tag", std::string(R"({"inbounds":[],"outbounds":[)") + direct + "," + direct + "]}"},
      {"dangling rule", std::string(R"({"inbounds":[{"type":"mixed","tag":"in-a","listen":"127.0.0.1",)"
                                    R"("listen_port":1}],"outbounds":[)") +
                            direct + R"(],"route":{"rules":[{"inbound":["in-a"],"outbound":"node-a"}]}})"},
      {"listener off loopback", std::string(R"({"inbounds":[{"type":"mixed","tag":"in-a","listen":"0.0.0.0",)"
                                            R"("listen_port":1}],"outbounds":[)") +
                                    direct + "]}"},
      {"dangling resolver", std::string(R"({"inbounds":[],"outbounds":[)") + direct +
                                R"(,{"type":"socks","tag":"n","server":"a.example.com","server_port":1,)"
                                R"("domain_resolver":"dns-sub-x"}]})"},
      {"unknown vless flow", std::string(R"({"inbounds":[],"outbounds":[)") + direct +
                                 R"(,{"type":"vless","tag":"n","server":"192.0.2.1","server_port":1,)"
                                 R"("uuid":"u","flow":"xtls-rprx-splice"}]})"},
      {"not JSON", "{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    StandIn core(dir, c.config);
    EXPECT_EQ(core.process().WaitForExit(5000), 1) << core.log();
  }
}

// Every supported type, an odd one, and subscriptions with DNS servers.
std::vector<ProxyNode> FixtureNodes() {
  std::vector<ProxyNode> nodes;
  for (const char* type : {"ss", "vmess", "vless", "trojan", "hysteria2", "hysteria", "tuic", "anytls", "socks5",
                           "http", "https", "wireguard"}) {
    ProxyNode node = MakeProxyNode(std::string("n-") + type, type, std::string(type) + ".example.com", 443);
    node.password = "pw";
    node.uuid = "a3482e88-686a-4a58-8126-99c9df64b7bf";
    node.subscription_id = "s1";
    nodes.push_back(node);
  }
  nodes[2].reality_public_key = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA";
  nodes[1].network = "ws";
  nodes.push_back(MakeProxyNode("n-ip", "socks5", "192.0.2.7", 1080));
  // Values the core does not know: left out, so the rest still run.
  ProxyNode odd_flow = MakeProxyNode("n-odd-flow", "vless", "vless.example.com", 443);
  odd_flow.flow = "xtls-rprx-splice";
  ProxyNode odd_transport = MakeProxyNode("n-odd-transport", "vmess", "vmess.example.com", 443);
  odd_transport.network = "kcp";
  nodes.push_back(odd_flow);
  nodes.push_back(odd_transport);
  return nodes;
}

TEST(StandInCore, AcceptsWhatTheBuilderMakes) {
  std::vector<ProxyNode> nodes = FixtureNodes();
  std::map<std::string, int32_t> ports;
  for (const ProxyNode& node : nodes) ports[node.id] = FreeLoopbackPort();
  ProxySubscription sub;
  sub.id = "s1";
  sub.proxy_dns = {"tls://dns.example.net"};
  sub.bootstrap_dns = "192.0.2.53";
  int controller = FreeLoopbackPort();
  for (bool with_dns : {false, true}) {
    SCOPED_TRACE(with_dns ? "with subscription DNS" : "without subscription DNS");
    std::vector<std::string> left_out;
    Value config = BuildSingBoxConfig(nodes, ports, controller, with_dns ? std::vector{sub} : std::vector<ProxySubscription>{},
                                      NewControllerSecret(), &left_out);
    EXPECT_EQ(left_out, (std::vector<std::string>{"n-wireguard", "n-odd-flow", "n-odd-transport"}));
    EXPECT_EQ(config.contains("dns"), with_dns);
    TempDir dir;
    StandIn core(dir, config);
    ASSERT_TRUE(WaitForTcpPort(controller, 5000)) << core.log();
    EXPECT_EQ(core.process().WaitForExit(0), -1);
    for (const ProxyNode& node : nodes) {
      if (std::find(left_out.begin(), left_out.end(), node.id) != left_out.end()) continue;
      EXPECT_TRUE(WaitForTcpPort(ports[node.id], 1000)) << node.id;
    }
  }
}

class StandInRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    socks_port_ = FreeLoopbackPort();
    microsocks_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port_), "-u", "alice",
                                 "-P", "s3cret"},
        std::map<std::string, std::string>{}, dir_.Child("microsocks.log"));
    http_port_ = FreeLoopbackPort();
    zelto::testing::WriteFileForTest(dir_.Child("tinyproxy.conf"),
                                     "Port " + std::to_string(http_port_) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                                         dir_.Child("tinyproxy.log") +
                                         "\"\nLogLevel Connect\nMaxClients 20\nBasicAuth bob hunter2\n");
    tinyproxy_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", dir_.Child("tinyproxy.conf")},
        std::map<std::string, std::string>{}, dir_.Child("tinyproxy.out"));
    ASSERT_TRUE(WaitForTcpPort(socks_port_, 5000));
    ASSERT_TRUE(WaitForTcpPort(http_port_, 5000));
  }

  std::string Log(const char* name) const { return ReadFile(dir_.Child(name)).value_or(""); }

  TempDir dir_;
  LoopbackSite site_;
  int socks_port_ = 0;
  int http_port_ = 0;
  std::unique_ptr<ChildProcess> microsocks_;
  std::unique_ptr<ChildProcess> tinyproxy_;
};

TEST_F(StandInRouting, EachInboundLeavesByItsNodesOutbound) {
  ProxyNode socks = MakeProxyNode("sx", "socks5", "127.0.0.1", socks_port_);
  socks.username = "alice";
  socks.password = "s3cret";
  ProxyNode http = MakeProxyNode("hx", "http", "127.0.0.1", http_port_);
  http.username = "bob";
  http.password = "hunter2";
  ProxyNode wrong = MakeProxyNode("wx", "socks5", "127.0.0.1", socks_port_);
  wrong.username = "alice";
  wrong.password = "wrong";
  ProxyNode vless = MakeProxyNode("vx", "vless", "127.0.0.1", 443);
  vless.uuid = "u";
  std::map<std::string, int32_t> ports = {
      {"sx", FreeLoopbackPort()}, {"hx", FreeLoopbackPort()}, {"wx", FreeLoopbackPort()}, {"vx", FreeLoopbackPort()}};
  int controller = FreeLoopbackPort();
  std::string secret = NewControllerSecret();
  TempDir core_dir;
  StandIn core(core_dir, BuildSingBoxConfig({socks, http, wrong, vless}, ports, controller, {}, secret));
  ASSERT_TRUE(WaitForTcpPort(controller, 5000)) << core.log();

  std::string url = "http://127.0.0.1:" + std::to_string(site_.port());
  for (const char* id : {"sx", "hx"}) {
    SCOPED_TRACE(id);
    std::string inbound = "127.0.0.1:" + std::to_string(ports[id]);
    EXPECT_EQ(Curl("-x socks5h://" + inbound + " " + url + "/socks"), "site:/socks");
    EXPECT_EQ(Curl("-x http://" + inbound + " " + url + "/absolute"), "site:/absolute");
    EXPECT_EQ(Curl("-p -x http://" + inbound + " " + url + "/tunnel"), "site:/tunnel");
  }
  EXPECT_EQ(site_.requests(), 6);
  // The upstreams saw the traffic, with the node's credentials.
  EXPECT_NE(Log("microsocks.log").find("connected to 127.0.0.1:" + std::to_string(site_.port())), std::string::npos);
  EXPECT_NE(Log("tinyproxy.log").find("CONNECT 127.0.0.1:" + std::to_string(site_.port())), std::string::npos);
  // Wrong upstream credentials, or an outbound only a real core speaks: no traffic.
  EXPECT_EQ(Curl("-x socks5h://127.0.0.1:" + std::to_string(ports["wx"]) + " " + url + "/wrong"), "");
  EXPECT_EQ(Curl("-x socks5h://127.0.0.1:" + std::to_string(ports["vx"]) + " " + url + "/vless"), "");
  EXPECT_EQ(site_.requests(), 6);
  std::string log = core.log();
  EXPECT_NE(log.find(R"("inbound":"in-sx")"), std::string::npos);
  EXPECT_NE(log.find(R"("outbound":"node-hx")"), std::string::npos);
  EXPECT_NE(log.find(R"("outbound":"node-vx","outbound_type":"vless","protocol":"socks5","result":"refused")"),
            std::string::npos)
      << log;

  // Delay calls need the secret and a known outbound.
  std::string check = url + "/generate_204";
  EXPECT_GT(ParseDelayResponse(Exchange(controller, FormatDelayRequest(NodeOutboundTag("sx"), check, 5000, secret))), 0);
  EXPECT_EQ(site_.requests(), 7);
  EXPECT_EQ(ParseDelayResponse(Exchange(controller, FormatDelayRequest(NodeOutboundTag("wx"), check, 5000, secret))), 0);
  std::string unauthorised = Exchange(controller, FormatDelayRequest(NodeOutboundTag("sx"), check, 5000, ""));
  EXPECT_EQ(unauthorised.rfind("HTTP/1.1 401", 0), 0u) << unauthorised;
  std::string wrong_secret = Exchange(controller, FormatDelayRequest(NodeOutboundTag("sx"), check, 5000, "guess"));
  EXPECT_EQ(wrong_secret.rfind("HTTP/1.1 401", 0), 0u);
  std::string unknown = Exchange(controller, FormatDelayRequest(NodeOutboundTag("nope"), check, 5000, secret));
  EXPECT_EQ(unknown.rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(site_.requests(), 7);
}

TEST_F(StandInRouting, UnroutedInboundGoesDirect) {
  int port = FreeLoopbackPort();
  Value config = BuildSingBoxConfig({}, {}, 0, {});
  config["inbounds"].push_back({{"type", "mixed"}, {"tag", "in-plain"}, {"listen", "127.0.0.1"}, {"listen_port", port}});
  TempDir core_dir;
  StandIn core(core_dir, config);
  ASSERT_TRUE(WaitForTcpPort(port, 5000));
  EXPECT_EQ(Curl("-x socks5h://127.0.0.1:" + std::to_string(port) + " http://127.0.0.1:" +
                 std::to_string(site_.port()) + "/direct"),
            "site:/direct");
  EXPECT_NE(core.log().find(R"("outbound":"direct")"), std::string::npos);
}

TEST(StandInCore, Knobs) {
  int controller = FreeLoopbackPort();
  Value config = BuildSingBoxConfig({}, {}, controller, {}, "k");
  {
    TempDir dir;
    StandIn core(dir, config);
    ASSERT_TRUE(WaitForTcpPort(controller, 5000));
    core.process().Signal(SIGTERM);
    EXPECT_EQ(core.process().WaitForExit(5000), 128 + SIGTERM);
  }
  {
    TempDir dir;
    StandIn core(dir, config, {{"ZELTO_FAKE_CORE_IGNORE_SIGTERM", "1"}});
    ASSERT_TRUE(WaitForTcpPort(controller, 5000));
    core.process().Signal(SIGTERM);
    // Still serving after the signal, until it is killed.
    EXPECT_TRUE(WaitForTcpPort(controller, 1000));
    EXPECT_EQ(core.process().WaitForExit(100), -1);
    core.process().Signal(SIGKILL);
    EXPECT_EQ(core.process().WaitForExit(5000), 128 + SIGKILL);
  }
  {
    TempDir dir;
    StandIn core(dir, config, {{"ZELTO_FAKE_CORE_EXIT_AFTER_S", "0.2"}, {"ZELTO_FAKE_CORE_START_DELAY_MS", "100"}});
    EXPECT_EQ(core.process().WaitForExit(5000), 3);
    EXPECT_NE(core.log().find(R"("event":"started")"), std::string::npos);
  }
  {
    TempDir dir;
    StandIn core(dir, config, {{"ZELTO_FAKE_CORE_NO_ANSWER", "1"}});
    ASSERT_TRUE(WaitForTcpPort(controller, 5000));
    int fd = zelto::testing::ConnectLoopback(controller);
    ASSERT_GE(fd, 0);
    std::string request = FormatDelayRequest("direct", "http://127.0.0.1:1/", 100, "k");
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    timeval timeout{0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), -1);  // Nothing comes back.
    close(fd);
  }
}

}  // namespace
}  // namespace zelto::core
