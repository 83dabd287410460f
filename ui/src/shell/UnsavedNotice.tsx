import type { DataFolderRefusal } from "../state/types";

// Why the data folder is not used at all, and what to do: its words, the commands set apart.
function Refused({ refused }: { refused: DataFolderRefusal }) {
  const open = <span className="mono">{refused.openFolder}</span>;
  return (
    <div>
      <b>⚠ Không dùng thư mục dữ liệu </b>
      <span className="mono">{refused.folder}</span>
      {refused.cause === "owner" ? (
        <>
          {": nó nằm trong "}
          {open}
          {` (quyền ${refused.mode}), thư mục của một người dùng khác, người đó có thể dời nó đi.`}
        </>
      ) : (
        <>
          {": người dùng khác có thể ghi vào "}
          {open}
          {` (quyền ${refused.mode}).`}
        </>
      )}
      {" Lần chạy này không đọc và không lưu gì ở đó: cài đặt mặc định và một danh tính TLS mới, nên cài đặt và"}
      {" các điện thoại đã ghép sẽ không được giữ sau khi khởi động lại. "}
      {refused.cause === "owner" ? (
        "Hãy dùng một thư mục dữ liệu của riêng bạn, rồi khởi động lại."
      ) : (
        <>
          {"Hãy chạy "}
          <span className="mono">{`chmod go-w ${refused.openFolder}`}</span>
          {", hoặc dùng một thư mục dữ liệu của riêng bạn, rồi khởi động lại."}
        </>
      )}
    </div>
  );
}

// Shown while the program's last save into its data folder failed (a read-only or full disk, a folder it may
// not write): what is changed or paired now holds only until the program ends. When the data folder is not
// used at all (others may write in it), it says which folder lets them, and what to do.
export function UnsavedNotice({ refused }: { refused: DataFolderRefusal | null }) {
  return (
    <div className="capture-banner unsaved-banner" role="alert">
      {refused ? (
        <Refused refused={refused} />
      ) : (
        <div>
          <b>⚠ Không lưu được cài đặt vào thư mục dữ liệu:</b>
          {" cài đặt và các điện thoại đã ghép sẽ không được giữ sau khi khởi động lại."}
        </div>
      )}
    </div>
  );
}
