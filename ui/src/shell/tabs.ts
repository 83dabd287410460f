import { Bell, Cast, Clipboard, FolderSearch, FolderUp, MousePointer2, QrCode, type LucideIcon } from "lucide-react";
import { files_tab_label, notifications_tab_label } from "../state/helpers";
import type { AppStateSnapshot } from "../state/types";

export type TabKey = "connect" | "control" | "files" | "browser" | "notifications" | "mirror" | "clipboard";

export interface TabEntry {
  key: TabKey;
  icon: LucideIcon;
  title: string;
  label(state: AppStateSnapshot): string;
}

// The sidebar's tabs, in order.
export const TABS: TabEntry[] = [
  { key: "connect", title: "Kết nối & USB", icon: QrCode, label: () => "Kết nối & USB" },
  { key: "control", title: "Chuột & Bàn phím", icon: MousePointer2, label: () => "Chuột & Bàn phím" },
  { key: "files", title: "Truyền File", icon: FolderUp, label: (s) => files_tab_label(s.fileTransfers) },
  { key: "browser", title: "Duyệt File ĐT", icon: FolderSearch, label: () => "Duyệt File ĐT" },
  {
    key: "notifications",
    title: "Thông báo & OTP",
    icon: Bell,
    label: (s) => notifications_tab_label(s.notifications.length),
  },
  { key: "mirror", title: "Phản chiếu & Tiện ích", icon: Cast, label: () => "Phản chiếu & Tiện ích" },
  { key: "clipboard", title: "Clipboard", icon: Clipboard, label: (s) => `Clipboard (${s.clipboardHistory.length})` },
];
