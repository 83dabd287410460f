#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace hv::json {

// Where reading stopped: line counted from 1; column is the number of bytes consumed on that line. For a
// syntax error the offending byte counts as consumed; at the end of the text the column is the line's length.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A reading error. Errors met while JSON text itself is read carry a position; errors met while a record is
// filled from an already parsed Value do not.
struct Error {
  std::string message;
  std::optional<Position> position;

  // The message, followed by " at line {} column {}" when a position is known.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace hv::json
