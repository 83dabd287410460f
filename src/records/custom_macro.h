#pragma once

#include <string>
#include <vector>

namespace hv::records {

// One button of the macro pad. The same form is stored in the settings file, shown in the front end and
// sent to the phones inside "macro_deck_sync".
struct CustomMacro {
  std::string id{};
  std::string label{};
  std::string icon{};
  std::string color{};
  std::vector<std::string> keys{};  // key names pressed together

  bool operator==(const CustomMacro&) const = default;
};

}  // namespace hv::records
