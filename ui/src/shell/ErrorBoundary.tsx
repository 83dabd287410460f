import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  error: unknown;
  failed: boolean;
}

// A render failure anywhere below replaces the whole view with a panel that offers a reload.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Halvorantis UI ErrorBoundary:", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const message = this.state.error instanceof Error ? this.state.error.message : "";
    return (
      <div className="error-panel">
        <div className="error-card">
          <h2>Giao diện gặp sự cố tạm thời</h2>
          <p>{message || "Đã xảy ra lỗi giao diện không mong muốn."}</p>
          <div>
            <button className="btn btn-primary" onClick={() => window.location.reload()}>
              Tải lại giao diện
            </button>
          </div>
        </div>
      </div>
    );
  }
}
