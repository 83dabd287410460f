#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hv::json {

// Conversions of a JSON number literal (already checked against the JSON grammar).

// Nearest float, rounded once from the decimal text; beyond the float range the infinity of the literal's
// sign, below it a zero of that sign.
float number_to_f32(std::string_view literal);
// Same at double width.
double number_to_f64(std::string_view literal);

// The integer value of an integer literal (no fraction or exponent), or nullopt when it is outside the type.
std::optional<std::int64_t> number_to_i64(std::string_view literal);
std::optional<std::uint64_t> number_to_u64(std::string_view literal);

}  // namespace hv::json
