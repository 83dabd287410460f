#pragma once

#include <string>
#include <string_view>

namespace hv::records {

// The text a command gives back when one of its arguments cannot be read:
// "invalid args `{argument}` for command `{command}`: {reader's text}".
std::string invalid_args_message(std::string_view argument, std::string_view command,
                                 std::string_view reason);

}  // namespace hv::records
