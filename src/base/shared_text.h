#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace hv::base {

// A text that never changes once made, whose copies share its bytes: a copy costs a reference count, not
// the text. For large values that records carry and that are copied often, such as a picture's preview in
// every snapshot of the state. Equal by content, like the string it holds.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  std::size_t size() const { return text_ ? text_->size() : 0; }
  // The text itself, to keep beyond this value without a copy; never null.
  std::shared_ptr<const std::string> shared() const {
    if (text_) return text_;
    static const auto empty = std::make_shared<const std::string>();
    return empty;
  }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.view() == b.view();
  }

 private:
  std::shared_ptr<const std::string> text_;
};

}  // namespace hv::base
