import type { ConnectedDevice, FileTransfer } from "../../src/state/types";

export { snapshot } from "../snapshot.mjs";

export function device(deviceId: string, transport = "wifi"): ConnectedDevice {
  return {
    deviceId,
    deviceName: `Phone ${deviceId}`,
    platform: "android",
    remoteAddr: "192.168.1.20",
    transport,
    connectedAt: 0,
    batteryLevel: null,
    isCharging: null,
    accessibilityReady: null,
    imeReady: null,
    notificationReady: null,
    screenLocked: null,
  };
}

export function transfer(fileId: string, status: string): FileTransfer {
  return {
    fileId,
    transferId: "t1",
    direction: "send",
    fileName: `${fileId}.bin`,
    relativePath: "",
    localPath: `/tmp/${fileId}.bin`,
    bytesTransferred: 0,
    totalBytes: 10,
    speedMbps: 0,
    status,
    sha256Verified: false,
    error: null,
    timestamp: 0,
  };
}
