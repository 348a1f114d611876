// The memory and processor time of this process and every engine process
// below it, read from /proc, for the benchmarks that start engine views.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zelto::bench {

// This process and every process below it.
inline std::vector<int> ProcessTree() {
  std::map<int, int> parents;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const int pid = atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      int parent = 0;
      rest >> state >> parent;
      parents[pid] = parent;
    }
    closedir(proc);
  }
  std::vector<int> tree{getpid()};
  std::set<int> seen{getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (seen.count(parent) && seen.insert(pid).second) {
        tree.push_back(pid);
        grew = true;
      }
    }
  }
  return tree;
}

struct Usage {
  double rss_mb = 0;
  // Proportional set size: shared pages split among the processes that map
  // them, so the sum over processes counts each page once.
  double pss_mb = 0;
  double cpu_seconds = 0;
};

inline Usage MeasureTree() {
  Usage usage;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (int pid : ProcessTree()) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) usage.rss_mb += std::stod(line.substr(6)) / 1024.0;
    }
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Pss:", 0) == 0) usage.pss_mb += std::stod(line.substr(4)) / 1024.0;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    // utime and stime are the 14th and 15th fields of the line, the 12th and
    // 13th after the state.
    if (fields.size() > 12) usage.cpu_seconds += (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
  }
  return usage;
}

}  // namespace zelto::bench
