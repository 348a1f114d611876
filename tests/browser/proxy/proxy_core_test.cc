// The proxy core's process, run by the stand-in core: ports, routes through
// the core to real proxies in front of a loopback site, the stop sequence, the
// watchdog, and what happens without a core. The whole binary runs in a
// private network namespace, so the fixed port range is ours alone.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "browser/proxy/proxy_manager.h"
#include "core/files.h"
#include "engine/logging.h"
#include "support/process_support.h"
#include "support/proxy_builders.h"
#include "support/proxy_servers.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::ChildProcess;
using testing::FreeLoopbackPort;
using testing::MakeProxyNode;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WaitForTcpPort;

std::vector<std::string> log_lines;
void CollectLog(engine::LogSeverity, const std::string& line) { log_lines.push_back(line); }

bool LogHas(const std::string& text) {
  for (const std::string& line : log_lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool PortOpen(int port) {
  const int fd = testing::ConnectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Whether `port` stops accepting connections within `timeout_ms`.
bool WaitForPortClosed(int port, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!PortOpen(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !PortOpen(port);
}

std::string Curl(const std::string& arguments) {
  return testing::RunCommand("curl -s --max-time 10 " + arguments + " 2>/dev/null");
}

class ProxyCoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::PrivateNetworkNamespaceError(); }

  void SetUp() override {
    ASSERT_EQ(testing::PrivateNetworkNamespaceError(), "") << "the tests need a private network namespace (run as root)";
    env_.Set(kProxyCoreEnv, testing::FakeProxyCorePath());
    log_lines.clear();
    engine::SetLogSinkForTesting(&CollectLog);
  }
  void TearDown() override { engine::SetLogSinkForTesting(nullptr); }

  // Writes proxy.json with `nodes` into the data directory.
  void StoreNodes(const std::vector<core::ProxyNode>& nodes) {
    core::ProxyData data;
    data.nodes = nodes;
    ASSERT_TRUE(core::SaveProxyFile(dir_.Child("proxy.json"), data));
  }

  ScopedEnv env_;
  TempDir dir_;
};

TEST_F(ProxyCoreTest, RoutesThroughTheCoreOnePortPerNode) {
  testing::LoopbackSite site;
  const int socks_port = FreeLoopbackPort();
  ChildProcess microsocks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port), "-u", "alice", "-P",
                           "s3cret"},
                          {}, dir_.Child("microsocks.log"));
  ASSERT_TRUE(WaitForTcpPort(socks_port, 5000));
  core::ProxyNode socks = MakeProxyNode("socks", "socks5", "127.0.0.1", socks_port);
  socks.username = "alice";
  socks.password = "s3cret";
  core::ProxyNode vmess = MakeProxyNode("vmess", "vmess", "192.0.2.1", 443);
  vmess.uuid = "a3482e88-686a-4a58-8126-99c9df64b7bf";
  StoreNodes({socks, vmess, MakeProxyNode("third", "socks5", "192.0.2.2", 1080)});

  // The first port is taken by another program.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kFirstCorePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(taken, 1), 0);

  ProxyManager manager(dir_.path(), {});
  close(taken);
  ASSERT_TRUE(manager.CoreRunning());
  EXPECT_EQ(manager.controller_port(), kFirstCorePort + 1);
  EXPECT_EQ(manager.local_ports(), (std::map<std::string, int32_t>{
                                       {"socks", kFirstCorePort + 2}, {"vmess", kFirstCorePort + 3},
                                       {"third", kFirstCorePort + 4}}));
  // Ready when the constructor returns.
  EXPECT_TRUE(PortOpen(manager.controller_port()));
  EXPECT_EQ(testing::FileMode(dir_.Child("proxy-runtime.json")), 0600);
  EXPECT_EQ(testing::FileMode(dir_.Child("proxy-core.log")), 0600);

  // Every node, the one only the core can speak included, goes to its port.
  for (const char* id : {"socks", "vmess", "third"}) {
    EXPECT_EQ(manager.ResolveContextConfig(id).server,
              "socks5://127.0.0.1:" + std::to_string(manager.local_ports().at(id)));
  }
  json::Value state = manager.ToJson();
  EXPECT_EQ(state["coreAvailable"], true);
  EXPECT_EQ(state["coreRunning"], true);
  EXPECT_EQ(state["nodes"][1]["localPort"], kFirstCorePort + 3);

  // Through the core and the node's login to the site.
  const std::string url = "http://127.0.0.1:" + std::to_string(site.port()) + "/through-core";
  EXPECT_EQ(Curl("-x " + manager.ResolveContextConfig("socks").server + " " + url), "site:/through-core");
  EXPECT_NE(core::ReadFile(dir_.Child("microsocks.log")).value_or("").find("connected to 127.0.0.1"),
            std::string::npos);

  // A change restarts the core on fresh ports, and its log holds only that run.
  manager.RemoveNode("third");
  ASSERT_TRUE(manager.CoreRunning());
  EXPECT_EQ(manager.local_ports().size(), 2u);
  EXPECT_EQ(core::ReadFile(dir_.Child("proxy-core.log")).value_or("").find("through-core"), std::string::npos);
  EXPECT_EQ(Curl("-x " + manager.ResolveContextConfig("socks").server + " " + url), "site:/through-core");

  manager.StopCore();
  EXPECT_FALSE(manager.CoreRunning());
  EXPECT_TRUE(WaitForPortClosed(manager.controller_port(), 1000));
  manager.StopCore();
  // Without the core a plain node is used directly and the rest are blocked.
  EXPECT_EQ(manager.ResolveContextConfig("socks").server,
            "socks5://alice:s3cret@127.0.0.1:" + std::to_string(socks_port));
  EXPECT_EQ(manager.ResolveContextConfig("vmess").server, engine::kUnreachableProxy);
}

// A site whose one answer comes in two halves: the first at once, the second
// only once the file named by its second argument exists.
constexpr char kTwoHalvesSite[] = R"PY(
import os, socket, sys, threading, time
def answer(client):
    if not client.recv(65536):
        return client.close()
    client.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 20480\r\nConnection: close\r\n\r\n' + b'a' * 3072)
    while not os.path.exists(sys.argv[2]):
        time.sleep(0.02)
    try:
        client.sendall(b'b' * 17408)
    except OSError:
        pass
    client.close()
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', int(sys.argv[1])))
server.listen(8)
while True:
    threading.Thread(target=answer, args=(server.accept()[0],), daemon=True).start()
)PY";

TEST_F(ProxyCoreTest, EditsTheCoreNeverSeesKeepItsTransfersRunning) {
  const int socks_port = FreeLoopbackPort();
  ChildProcess microsocks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port)}, {},
                          dir_.Child("microsocks.log"));
  ASSERT_TRUE(WaitForTcpPort(socks_port, 5000));
  const int site_port = FreeLoopbackPort();
  ChildProcess site({"python3", "-c", kTwoHalvesSite, std::to_string(site_port), dir_.Child("release")});
  ASSERT_TRUE(WaitForTcpPort(site_port, 10000));
  core::ProxyNode socks = MakeProxyNode("socks", "socks5", "127.0.0.1", socks_port);
  socks.name = "Office";
  StoreNodes({socks, MakeProxyNode("other", "socks5", "192.0.2.2", 1080)});
  ProxyManager manager(dir_.path(), {});
  ASSERT_TRUE(manager.CoreRunning());
  const std::string through = manager.ResolveContextConfig("socks").server;

  struct Case {
    const char* what;
    json::Value edit;
    bool survives;
  } cases[] = {
      {"a rename", {{"id", "socks"}, {"name", "Office (renamed)"}, {"server", "127.0.0.1"}, {"port", socks_port}}, true},
      {"another node's rename", {{"id", "other"}, {"name", "Spare"}, {"server", "192.0.2.2"}, {"port", 1080}}, true},
      // A change the core does see starts it anew, which cuts the transfer.
      {"another node's new port", {{"id", "other"}, {"server", "192.0.2.2"}, {"port", 1081}}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::filesystem::remove(dir_.Child("release"));
    const std::string body = dir_.Child("body");
    std::filesystem::remove(body);
    ChildProcess curl({"curl", "-sS", "-N", "--max-time", "60", "-x", manager.ResolveContextConfig("socks").server, "-o", body,
                       "http://127.0.0.1:" + std::to_string(site_port) + "/long"},
                      {}, dir_.Child("curl.log"));
    // The first half has come through the core.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code unread;
    while (std::filesystem::file_size(body, unread) < 3072 || unread) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the first half never came: " << core::ReadFile(dir_.Child("curl.log")).value_or("");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(manager.UpsertNode(test.edit)["ok"], true);
    testing::WriteFileForTest(dir_.Child("release"), "");
    const int status = curl.WaitForExit(60000);
    const size_t received = std::filesystem::file_size(body, unread);
    if (test.survives) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(received, 20480u);
      EXPECT_EQ(manager.ResolveContextConfig("socks").server, through);
    } else {
      EXPECT_NE(status, 0);
      EXPECT_LT(received, 20480u);
    }
    ASSERT_TRUE(manager.CoreRunning());
  }
  EXPECT_EQ(manager.data().nodes[0].name, "Office (renamed)");
}

TEST_F(ProxyCoreTest, ANodeTheCoreCannotRunIsLeftOutAndTheOthersRun) {
  core::ProxyNode odd = MakeProxyNode("odd", "vless", "192.0.2.3", 443);
  odd.flow = "xtls-rprx-splice";
  StoreNodes({odd, MakeProxyNode("fine", "socks5", "192.0.2.4", 1080)});
  ProxyManager manager(dir_.path(), {});
  ASSERT_TRUE(manager.CoreRunning());
  EXPECT_EQ(manager.nodes_left_out(), std::vector<std::string>{"odd"});
  EXPECT_TRUE(LogHas("left out: odd"));
  EXPECT_TRUE(PortOpen(manager.local_ports().at("fine")));
  // Not sent to a port where nothing listens.
  EXPECT_EQ(manager.local_ports().count("odd"), 0u);
  EXPECT_EQ(manager.ResolveContextConfig("odd").server, engine::kUnreachableProxy);
}

TEST_F(ProxyCoreTest, NoNodesNoCore) {
  ProxyManager manager(dir_.path(), {});
  EXPECT_FALSE(manager.CoreRunning());
  manager.ImportNodes("socks5://192.0.2.1:1080#A", "");
  EXPECT_TRUE(manager.CoreRunning());
  const int controller = manager.controller_port();
  manager.ClearNodes("");
  EXPECT_FALSE(manager.CoreRunning());
  EXPECT_TRUE(manager.local_ports().empty());
  EXPECT_EQ(manager.controller_port(), 0);
  EXPECT_TRUE(WaitForPortClosed(controller, 1000));
}

TEST_F(ProxyCoreTest, ACoreThatIgnoresSigtermIsKilled) {
  env_.Set("ZELTO_FAKE_CORE_IGNORE_SIGTERM", "1");
  StoreNodes({MakeProxyNode("a", "socks5", "192.0.2.1", 1080)});
  ProxyManager manager(dir_.path(), {});
  ASSERT_TRUE(manager.CoreRunning());
  const int port = manager.local_ports().at("a");
  ASSERT_TRUE(PortOpen(port));
  const auto start = std::chrono::steady_clock::now();
  manager.StopCore();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_TRUE(WaitForPortClosed(port, 500));
}

TEST_F(ProxyCoreTest, ACoreThatDiesIsNoticedAndRoutesFallBack) {
  env_.Set("ZELTO_FAKE_CORE_EXIT_AFTER_S", "1");
  core::ProxyNode plain = MakeProxyNode("plain", "http", "2001:db8::5", 3128);
  StoreNodes({plain, MakeProxyNode("vless", "vless", "192.0.2.3", 443)});
  ProxyManager manager(dir_.path(), {});
  ASSERT_TRUE(manager.CoreRunning());
  ASSERT_TRUE(WaitForPortClosed(manager.controller_port(), 5000));
  // The watchdog follows its core within about a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (manager.CoreRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(manager.CoreRunning());
  EXPECT_EQ(manager.ToJson()["coreRunning"], false);
  EXPECT_EQ(manager.ResolveContextConfig("plain").server, "http://[2001:db8::5]:3128");
  EXPECT_EQ(manager.ResolveContextConfig("vless").server, engine::kUnreachableProxy);
  manager.SetConfig("killSwitch", false);
  EXPECT_EQ(manager.ResolveContextConfig("vless").server, "");
}

TEST_F(ProxyCoreTest, KillingTheBrowserEndsTheCore) {
  StoreNodes({MakeProxyNode("a", "socks5", "192.0.2.1", 1080)});
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The browser: a process that runs the manager until it is killed.
  const pid_t browser = fork();
  ASSERT_GE(browser, 0);
  if (browser == 0) {
    close(ready[0]);
    ProxyManager manager(dir_.path(), {});
    const int32_t port = manager.CoreRunning() ? manager.local_ports().at("a") : 0;
    (void)!write(ready[1], &port, sizeof(port));
    pause();
    _exit(0);
  }
  close(ready[1]);
  int32_t port = 0;
  ASSERT_EQ(read(ready[0], &port, sizeof(port)), static_cast<ssize_t>(sizeof(port)));
  close(ready[0]);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(PortOpen(port));
  kill(browser, SIGKILL);
  waitpid(browser, nullptr, 0);
  EXPECT_TRUE(WaitForPortClosed(port, 2500));
}

TEST_F(ProxyCoreTest, WithoutACorePlainNodesStillWork) {
  env_.Set(kProxyCoreEnv, dir_.Child("no-such-core"));
  if (std::filesystem::exists("/usr/bin/sing-box") || std::filesystem::exists("/usr/local/bin/sing-box")) {
    GTEST_SKIP() << "a proxy core is installed on this machine";
  }
  core::ProxyNode socks = MakeProxyNode("socks", "socks5", "10.0.0.2", 1080);
  StoreNodes({socks, MakeProxyNode("ss", "ss", "10.0.0.3", 8388)});
  ProxyManager manager(dir_.path(), {});
  EXPECT_TRUE(LogHas("sing-box binary not found; direct HTTP/SOCKS5 proxies will still work"));
  EXPECT_EQ(manager.core_executable(), "");
  EXPECT_EQ(manager.ToJson()["coreAvailable"], false);
  EXPECT_TRUE(manager.local_ports().empty());
  EXPECT_EQ(manager.ResolveContextConfig("socks").server, "socks5://10.0.0.2:1080");
  EXPECT_EQ(manager.ResolveContextConfig("ss").server, engine::kUnreachableProxy);
  // Searched for again at every restart, so one installed later is found.
  log_lines.clear();
  env_.Set(kProxyCoreEnv, testing::FakeProxyCorePath());
  manager.RemoveNode("socks");
  EXPECT_FALSE(LogHas("binary not found"));
  EXPECT_TRUE(manager.CoreRunning());
  EXPECT_EQ(manager.ResolveContextConfig("ss").server,
            "socks5://127.0.0.1:" + std::to_string(manager.local_ports().at("ss")));
}

TEST_F(ProxyCoreTest, AFailedStartSendsNoContextToADeadPort) {
  StoreNodes({MakeProxyNode("a", "socks5", "10.0.0.2", 1080)});
  // The configuration cannot be written where a folder stands.
  std::filesystem::create_directory(dir_.Child("proxy-runtime.json"));
  ProxyManager manager(dir_.path(), {});
  EXPECT_TRUE(LogHas("failed to write proxy-runtime.json"));
  EXPECT_FALSE(manager.CoreRunning());
  EXPECT_TRUE(manager.local_ports().empty());
  EXPECT_EQ(manager.ResolveContextConfig("a").server, "socks5://10.0.0.2:1080");
}

TEST_F(ProxyCoreTest, FindsTheCoreWhereItIsLookedFor) {
  TempDir install;
  const std::string ui_dir = install.Child("ui");
  std::filesystem::create_directories(ui_dir);
  std::filesystem::create_directories(install.Child("proxy-core"));
  testing::WriteFileForTest(install.Child("proxy-core/sing-box"), "#!/bin/sh\n");
  std::filesystem::create_symlink(install.Child("proxy-core/sing-box"), install.Child("core-link"));
  const std::string bundled = std::filesystem::canonical(install.Child("proxy-core/sing-box")).string();
  const struct {
    const char* label;
    std::string env;
    std::string found;
  } cases[] = {
      {"a link named by the variable is used as named", install.Child("core-link"), install.Child("core-link")},
      {"a folder named by the variable is passed over", install.path(), bundled},
      {"a missing file named by the variable is passed over", install.Child("missing"), bundled},
      {"no variable", "", bundled},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    env_.Set(kProxyCoreEnv, test.env);
    ProxyManager manager("", {}, ui_dir);
    EXPECT_EQ(manager.FindCoreBinary(), test.found);
  }
}

// The program the user names in the settings is the core from then on, also
// after a restart, until the choice is forgotten; what is not a program is
// refused, and a program the user put in place by hand is left alone.
TEST_F(ProxyCoreTest, TheChosenCoreProgramIsUsedUntilItIsForgotten) {
  env_.Set(kProxyCoreEnv, "");
  StoreNodes({MakeProxyNode("a", "socks5", "10.0.0.2", 1080)});
  TempDir elsewhere;
  testing::WriteFileForTest(elsewhere.Child("not-a-program"), "text");
  const std::string program = std::filesystem::canonical(testing::FakeProxyCorePath()).string();
  {
    ProxyManager manager(dir_.path(), {});
    ASSERT_EQ(manager.core_executable(), "") << "a core is installed on this machine";
    EXPECT_EQ(manager.SetCorePath("relative/sing-box"), "proxy.coreNotProgram");
    EXPECT_EQ(manager.SetCorePath(elsewhere.Child("not-a-program")), "proxy.coreNotProgram");
    EXPECT_EQ(manager.SetCorePath(elsewhere.Child("missing")), "proxy.coreNotProgram");
    EXPECT_EQ(manager.core_executable(), "");
    EXPECT_EQ(manager.SetCorePath(program), "");
    EXPECT_EQ(manager.core_executable(), program);
    EXPECT_TRUE(manager.CoreRunning());
    EXPECT_EQ(json::Str(manager.ToJson(), "corePath", ""), program);
    manager.Shutdown();
  }
  {
    ProxyManager again(dir_.path(), {});
    EXPECT_EQ(again.core_executable(), program);
    EXPECT_EQ(again.SetCorePath(""), "");
    EXPECT_EQ(again.core_executable(), "");
    EXPECT_FALSE(std::filesystem::exists(dir_.Child("ProxyCore/sing-box")));
  }
  testing::WriteFileForTest(dir_.Child("ProxyCore/sing-box"), "#!/bin/sh\n");
  ProxyManager by_hand(dir_.path(), {});
  EXPECT_EQ(by_hand.SetCorePath(program), "proxy.coreInPlace");
  EXPECT_EQ(core::ReadFile(dir_.Child("ProxyCore/sing-box")).value_or(""), "#!/bin/sh\n");
}

}  // namespace
}  // namespace zelto
