import logo from "../assets/logo.png";
import { connection_text, port_line } from "../state/helpers";
import type { AppStateSnapshot } from "../state/types";
import { TABS, type TabKey } from "./tabs";

interface Props {
  state: AppStateSnapshot;
  activeTab: TabKey;
  onSelect(tab: TabKey): void;
  linkLost: boolean;
}

export function Sidebar({ state, activeTab, onSelect, linkLost }: Props) {
  return (
    <aside className="sidebar">
      <div className="brand">
        <img src={logo} alt="Halvorantis" />
        <div>
          <h1>Halvorantis</h1>
          <div className="version">v1.1.0 • Stelvamor</div>
        </div>
      </div>
      <nav className="nav">
        {TABS.map(({ key, icon: Icon, label }) => (
          <button key={key} className={key === activeTab ? "nav-btn active" : "nav-btn"} onClick={() => onSelect(key)}>
            <Icon size={17} />
            {label(state)}
            {key === "mirror" && state.mirrorActive && (
              <span className="status-dot online" title="Đang phát phản chiếu màn hình" />
            )}
          </button>
        ))}
      </nav>
      <SidebarFooter state={state} linkLost={linkLost} />
    </aside>
  );
}

function SidebarFooter({ state, linkLost }: { state: AppStateSnapshot; linkLost: boolean }) {
  const online = state.connectedDevices.length > 0;
  const account = state.googleAccount;
  return (
    <div className="sidebar-footer">
      <div>
        <span className={online ? "status-dot online" : "status-dot offline"} />
        {linkLost ? "Mất kết nối tới Halvorantis" : connection_text(state)}
      </div>
      <div>
        {"IP: "}
        <span className="mono">{state.pairing.ip}</span>
      </div>
      <div>
        {"Port: "}
        <span className="mono">{port_line(state.pairing.controlPort)}</span>
      </div>
      {account && (
        <div className="account truncate" title={`Tài khoản Google: ${account.email}`}>
          {`● ${account.email}`}
        </div>
      )}
    </div>
  );
}
