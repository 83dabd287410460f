import type { AppStateSnapshot } from "../state/types";

// The tabs' own views come with their features; until then each shows its heading.
export interface TabProps {
  state: AppStateSnapshot;
  setState(state: AppStateSnapshot): void;
  showToast(message: string): void;
}

export function TabPlaceholder({ title }: { title: string }) {
  return (
    <div className="header-row">
      <h2>{title}</h2>
    </div>
  );
}

export function BrowserTab(_: TabProps) {
  return <TabPlaceholder title="Duyệt File ĐT" />;
}

export function NotificationsTab(_: TabProps) {
  return <TabPlaceholder title="Thông báo & OTP" />;
}

// Stays mounted while mirroring runs behind other tabs, hidden while another tab is open.
export function MirrorTab({ visible }: TabProps & { visible: boolean }) {
  return (
    <div style={{ display: visible ? undefined : "none" }}>
      <TabPlaceholder title="Phản chiếu & Tiện ích" />
    </div>
  );
}
