#include "browser/platform/pending_links.h"

namespace zelto {

bool IsOpenableLink(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url.rfind("file://", 0) == 0;
}

std::vector<std::string> LinksFromCommandLine(const engine::CommandLine& command_line) {
  std::vector<std::string> links;
  for (const std::string& argument : command_line.GetArguments()) {
    std::string link = argument;
    if (!link.empty() && link[0] == '/' && link.find("://") == std::string::npos) link = "file://" + link;
    if (IsOpenableLink(link)) links.push_back(link);
  }
  return links;
}

std::vector<std::string>& PendingLinks() {
  static std::vector<std::string>* links = new std::vector<std::string>();
  return *links;
}

}  // namespace zelto
