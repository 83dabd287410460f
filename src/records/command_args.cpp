/*
 * Formats the text a command returns for an unreadable argument, filling the declared pattern's
 * three parts in order.
 */
#include "records/command_args.h"

#include <fmt/format.h>

namespace hv::records {

std::string invalid_args_message(std::string_view argument, std::string_view command,
                                 std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", argument, command, reason);
}

}  // namespace hv::records
