#pragma once

// A benchmark's command line of "--name value" pairs, read in order.

#include <functional>
#include <map>
#include <string>

namespace hv::bench {

// What each name does with its value.
using OptionSetters = std::map<std::string, std::function<void(const std::string& value)>, std::less<>>;

// Hands each "--name value" of the command line to its setter; a name with no value after it, or one no
// setter takes, goes to `fail` with what is wrong (`fail` does not return).
inline void read_options(int argc, char** argv, const OptionSetters& setters,
                         const std::function<void(const std::string& what)>& fail) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const auto setter = setters.find(name);
    if (setter == setters.end()) fail("unknown option " + name);
    if (i + 1 >= argc) fail("missing value for " + name);
    setter->second(argv[++i]);
  }
}

}  // namespace hv::bench
