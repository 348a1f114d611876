/*
 * Recognizes new-tab addresses by prefix and keeps one text per id in a mutex-guarded map, where a
 * later SetData replaces the earlier text.
 */
#include "browser/newtab.h"

#include <map>
#include <mutex>

#include "common/schemes.h"

namespace zelto::newtab {
namespace {

std::mutex data_mutex;
// Callers hold data_mutex while using the returned reference.
std::map<std::string, std::string>& DataMap() {
  static std::map<std::string, std::string> data;
  return data;
}

}  // namespace

bool IsNewTabUrl(const std::string& url) { return url.size() >= 16 && url.rfind(kNewTabOrigin, 0) == 0; }

void SetData(const std::string& id, const std::string& text) {
  std::lock_guard lock(data_mutex);
  DataMap()[id] = text;
}

std::string GetData(const std::string& id) {
  std::lock_guard lock(data_mutex);
  auto it = DataMap().find(id);
  // The result is copied before the lock is released, so a concurrent SetData cannot alter it
  // midway.
  return it == DataMap().end() ? "{}" : it->second;
}

}  // namespace zelto::newtab
