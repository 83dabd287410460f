import type { FileTransfer } from "../../state/types";

// A row's progress in whole percent. Without a known size a finished row is full; the drop zone shows 0
// for any row of unknown size.
export function row_percent(row: FileTransfer, drop_zone = false): number {
  if (row.totalBytes > 0) return Math.min(100, Math.round((row.bytesTransferred / row.totalBytes) * 100));
  return !drop_zone && row.status === "completed" ? 100 : 0;
}

// "12.3 MB/s", or nothing while the speed is unknown.
export function speed_text(speed_mbps: number): string | null {
  return speed_mbps > 0 ? `${speed_mbps.toFixed(1)} MB/s` : null;
}

export function is_running(row: FileTransfer): boolean {
  return row.status === "pending" || row.status === "transferring";
}

// The drop zone follows the first running row in list order.
export function first_running(rows: FileTransfer[]): FileTransfer | null {
  return rows.find(is_running) ?? null;
}
