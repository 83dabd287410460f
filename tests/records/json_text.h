#pragma once

#include <string>

#include "json/writer.h"

namespace hv::records::testing {

// The record as the front end receives it (or as the settings file holds it, with Style::Pretty).
template <class T>
std::string to_json(const T& record, json::Style style = json::Style::Compact) {
  std::string out;
  json::Writer w(out, style);
  write_value(w, record);
  return out;
}

}  // namespace hv::records::testing
