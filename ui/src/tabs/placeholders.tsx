import type { TabProps } from "./shared";

// Stays mounted while mirroring runs behind other tabs, hidden while another tab is open. Its view comes with
// the mirror features.
export function MirrorTab({ visible }: TabProps & { visible: boolean }) {
  return (
    <div style={{ display: visible ? undefined : "none" }}>
      <div className="header-row">
        <h2>Phản chiếu & Tiện ích</h2>
      </div>
    </div>
  );
}
