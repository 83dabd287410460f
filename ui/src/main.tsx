import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { install_drag_regions } from "./bridge";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { UiRoot } from "./UiRoot";
import "./styles.css";

install_drag_regions();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <UiRoot />
    </ErrorBoundary>
  </StrictMode>,
);
