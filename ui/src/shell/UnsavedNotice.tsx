// Shown while the program's last save into its data folder failed (a read-only or full disk, a folder it may
// not write): what is changed or paired now holds only until the program ends.
export function UnsavedNotice() {
  return (
    <div className="capture-banner unsaved-banner" role="alert">
      <div>
        <b>⚠ Không lưu được cài đặt vào thư mục dữ liệu:</b>
        {" cài đặt và các điện thoại đã ghép sẽ không được giữ sau khi khởi động lại."}
      </div>
    </div>
  );
}
