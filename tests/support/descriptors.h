#pragma once

// What a process has open, as /proc shows it: which descriptors a program started from this one would
// inherit, and which processes hold a given socket.

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hv::testing {

// The descriptors of process `pid` (this one by default): number, and what it names ("socket:[1234]", a
// path). Empty for a process that is gone or not ours to read.
inline std::map<int, std::string> open_descriptors(const std::string& pid = "self") {
  std::map<int, std::string> result;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(std::filesystem::path("/proc") / pid / "fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unread;
    const auto target = std::filesystem::read_symlink(it->path(), unread);
    if (!unread) result.emplace(std::stoi(name), target.string());
  }
  return result;
}

// The descriptors of this process, opened since `before` was taken, that a started program would inherit,
// as "number -> target"; those naming one of `except` (the test's own) left out.
inline std::vector<std::string> inheritable_since(const std::map<int, std::string>& before,
                                                  const std::set<std::string>& except = {}) {
  std::vector<std::string> result;
  for (const auto& [fd, target] : open_descriptors()) {
    if (auto it = before.find(fd); (it != before.end() && it->second == target) || except.contains(target)) {
      continue;
    }
    const int flags = ::fcntl(fd, F_GETFD);
    // A descriptor closed since the listing is not inherited either.
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) result.push_back(std::to_string(fd) + " -> " + target);
  }
  return result;
}

// The "socket:[inode]" of each socket of this network namespace whose local port is `port`, of `protocol`
// ("tcp" or "udp"): for TCP the listener and every connection on that port.
inline std::set<std::string> sockets_on_local_port(const std::string& protocol, std::uint16_t port) {
  std::set<std::string> result;
  for (const std::string& table : {protocol, protocol + "6"}) {
    std::ifstream in("/proc/thread-self/net/" + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || inode.empty() || inode == "0") continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) result.insert("socket:[" + inode + "]");
    }
  }
  return result;
}

// The "socket:[inode]" of each Unix socket without a name: the ends of socket pairs and of connections to a
// named socket.
inline std::set<std::string> unnamed_unix_sockets() {
  std::set<std::string> result;
  std::ifstream in("/proc/net/unix");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, path;
    fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path;
    if (!inode.empty() && path.empty()) result.insert("socket:[" + inode + "]");
  }
  return result;
}

// The processes other than `owner` that hold one of `sockets`, as "pid (name): target".
inline std::vector<std::string> other_holders(pid_t owner, const std::set<std::string>& sockets) {
  std::vector<std::string> result;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(owner)) continue;
    for (const auto& [fd, target] : open_descriptors(pid)) {
      if (!sockets.contains(target)) continue;
      std::ifstream comm(it->path() / "comm");
      std::string name;
      std::getline(comm, name);
      result.push_back(pid + " (" + name + "): " + target);
    }
  }
  return result;
}

}  // namespace hv::testing
