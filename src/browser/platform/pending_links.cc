#include "browser/platform/pending_links.h"

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace zelto {

bool IsOpenableLink(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url.rfind("file://", 0) == 0;
}

std::string FileUrlOfPath(const std::string& path) {
  const std::string normal = std::filesystem::path(path).lexically_normal().string();
  g_autofree char* uri = g_filename_to_uri(normal.c_str(), nullptr, nullptr);
  return uri ? uri : "";
}

std::vector<std::string> LinksFromCommandLine(const engine::CommandLine& command_line,
                                              const std::string& current_directory) {
  std::vector<std::string> links;
  for (const std::string& argument : command_line.GetArguments()) {
    std::string link = argument;
    if (!link.empty() && link.find("://") == std::string::npos) {
      if (link[0] == '/') {
        link = FileUrlOfPath(link);
      } else if (!current_directory.empty() && current_directory[0] == '/') {
        const std::string path = (std::filesystem::path(current_directory) / link).string();
        std::error_code error;
        // The error overload keeps a failed lookup from throwing; a missing file leaves an empty
        // link, which the prefix test below drops.
        link = std::filesystem::exists(path, error) ? FileUrlOfPath(path) : "";
      }
    }
    if (IsOpenableLink(link)) links.push_back(link);
  }
  return links;
}

std::vector<std::string>& PendingLinks() {
  // Never deleted, so no destructor runs at exit and returned references stay valid.
  static std::vector<std::string>* links = new std::vector<std::string>();
  return *links;
}

}  // namespace zelto
