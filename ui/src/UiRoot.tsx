import { useState } from "react";
import { window_label } from "./bridge";
import { AppShell } from "./shell/AppShell";
import { DropZoneView } from "./tabs/DropZoneView";

// Both windows load this page; the drop-zone window adds mode=dropzone to its query.
export function UiRoot() {
  const [label] = useState(() => window_label(window.location.search));
  return label === "dropzone" ? <DropZoneView /> : <AppShell />;
}
