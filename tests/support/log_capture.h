#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hv::testing {

// Registers the named logger with a sink that keeps every line as "<level> <text>" (levels "info",
// "warning", "error", ...), for as long as the capture lives. Units look their logger up by name, so
// they write here.
class LogCapture {
 public:
  explicit LogCapture(std::string name) : name_(std::move(name)) {
    spdlog::drop(name_);
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>(name_, std::move(sink));
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop(name_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  void clear() { stream_.str({}); }

 private:
  std::string name_;
  std::ostringstream stream_;
};

}  // namespace hv::testing
