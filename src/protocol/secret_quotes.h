#pragma once

// Secret fields (PIN, tokens) must not reach a log by way of an error text. A field error quotes the
// value it found only when that value is a number or a boolean, so before a record is read the readers
// note how such a quote of each secret value would read; afterwards apply() marks an error that begins
// with one of them, and log_form names the value's kind instead.

#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "protocol/frame.h"

namespace hv::protocol {

class SecretQuotes {
 public:
  void note(const json::Value& secret);
  void apply(ReadError& error) const;

 private:
  std::vector<std::pair<std::string, std::string>> quotes_;  // {"invalid type: {found}, ", kind}
};

}  // namespace hv::protocol
