#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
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
    sink_->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>(name_, sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop(name_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(sink_->text());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  void clear() { sink_->clear(); }

 private:
  // Other threads log while a test reads, so the text is read under the sink's own lock.
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string text() {
      std::lock_guard lock(mutex_);
      return text_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      text_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      spdlog::memory_buf_t formatted;
      formatter_->format(message, formatted);
      text_.append(formatted.data(), formatted.size());
    }
    void flush_() override {}

   private:
    std::string text_;
  };

  std::string name_;
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace hv::testing
