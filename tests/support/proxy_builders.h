// Proxy nodes for tests.
#pragma once

#include <string>

#include "core/proxy.h"

namespace zelto::testing {

inline core::ProxyNode MakeProxyNode(const std::string& id, const std::string& type, const std::string& server,
                                     int port) {
  core::ProxyNode node;
  node.id = id;
  node.type = type;
  node.server = server;
  node.port = port;
  return node;
}

// Every field of `node` as text (the id set aside), so that a failed
// comparison of two nodes shows which field differs.
inline std::string DescribeProxyNode(core::ProxyNode node) {
  node.id = "id";
  core::ProxyData data;
  data.nodes.push_back(std::move(node));
  return core::SerializeProxyData(data);
}

}  // namespace zelto::testing
