/*
 * Classifies disk errors for what the user is told. is_folder_failure picks out the errors that
 * come from the folder as a whole. folder_failure_cause turns an error into the user's words
 * through a table of generic conditions. FolderWarnings remembers which folder and cause pairs
 * were already reported, so each is shown only once per run.
 */
#include "transfer/folder_warnings.h"

#include <fmt/format.h>

#include <cerrno>
#include <string_view>

#include "platform/files.h"
#include "transfer/upload_copy.h"

namespace hv::transfer {

bool FolderWarnings::first_time(const std::string& folder, const std::string& cause) {
  // The lock lets transfers on several threads ask at once. emplace's second is true only when the
  // pair was not yet in the set.
  std::lock_guard lock(mutex_);
  return told_.emplace(folder, cause).second;
}

bool is_folder_failure(const std::error_code& error) {
  if (!error) return false;
  // Comparing default conditions rather than raw values lets a system-specific code match its
  // errno equivalent.
  const std::error_condition condition = error.default_error_condition();
  return condition == std::errc::read_only_file_system || condition == std::errc::no_space_on_device ||
         condition == std::errc::permission_denied || condition == std::errc::operation_not_permitted ||
         condition == std::error_condition(EDQUOT, std::generic_category());
}

std::string folder_failure_cause(const std::error_code& error) {
  struct Cause {
    int code;
    std::string_view words;
  };
  static constexpr Cause kCauses[] = {
      {ENOTDIR, "không phải là thư mục"},
      {EISDIR, "là một thư mục"},
      {EACCES, "không có quyền truy cập"},
      {EPERM, "không có quyền truy cập"},
      {EROFS, "ổ đĩa chỉ cho phép đọc"},
      {ENOSPC, "ổ đĩa đã đầy"},
      {EDQUOT, "đã vượt hạn mức dung lượng"},
      {ENOENT, "không tồn tại"},
      {ENAMETOOLONG, "đường dẫn quá dài"},
      {EIO, "lỗi đọc/ghi ổ đĩa"},
      {EFBIG, "tệp vượt quá kích thước ổ đĩa cho phép"},
      {EMFILE, "đang mở quá nhiều tệp"},
      {ENFILE, "đang mở quá nhiều tệp"},
      {ENOMEM, "không đủ bộ nhớ"},
      // What the copy to another disk and the moves can meet as well.
      {ELOOP, "vướng một liên kết tượng trưng (symlink) lặp vòng hoặc chắn đường"},
      {EEXIST, "đã có tệp cùng tên"},
      {EXDEV, "nằm trên một ổ đĩa khác"},
      {EMLINK, "tệp hoặc thư mục có quá nhiều liên kết"},
      {EOVERFLOW, "tệp vượt quá kích thước ổ đĩa cho phép"},
      {EINVAL, "ổ đĩa không hỗ trợ thao tác này"},
      {ENOTSUP, "ổ đĩa không hỗ trợ thao tác này"},
      {EBUSY, "tệp hoặc thư mục đang được sử dụng"},
      {ETXTBSY, "tệp hoặc thư mục đang được sử dụng"},
      {EAGAIN, "tệp đang bị khoá, hãy thử lại"},
      {ENODEV, "ổ đĩa đã bị ngắt kết nối"},
      {ENXIO, "ổ đĩa đã bị ngắt kết nối"},
      {ESTALE, "tệp trên ổ mạng không còn hợp lệ"},
      {ETIMEDOUT, "ổ mạng không phản hồi"},
      {ECANCELED, "Halvorantis đang thoát"},
  };
  // These two are compared as whole codes before the table, which only matches generic conditions.
  if (error == platform::not_regular_file_error()) return "không phải là tệp thường";
  if (error == copy_size_changed_error()) return "tệp đã nhận bị thay đổi trong khi sao chép";
  const std::error_condition condition = error.default_error_condition();
  // The first matching entry wins, and several codes share the same words; a code missing from the
  // table falls through to the numbered text below.
  for (const Cause& cause : kCauses)
    if (condition == std::error_condition(cause.code, std::generic_category()))
      return std::string(cause.words);
  // The system's text stays in the log; the user is told that the system refused, and its number.
  return fmt::format("lỗi hệ thống (mã {})", error.value());
}

}  // namespace hv::transfer
