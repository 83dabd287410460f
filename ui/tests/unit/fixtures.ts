import type { AppStateSnapshot, ConnectedDevice, FileTransfer } from "../../src/state/types";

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

export function snapshot(overrides: Partial<AppStateSnapshot> = {}): AppStateSnapshot {
  return {
    pairing: {
      deviceName: "PC",
      ip: "10.0.0.2",
      controlPort: 45871,
      pin: "123456",
      tlsFingerprint: "",
      qrPayload: "{}",
    },
    connectedDevices: [],
    clipboardSyncEnabled: true,
    clipboardHistory: [],
    clipboardFilesDetected: [],
    inputConfig: {
      enabled: true,
      edge: "right",
      sensitivity: 1,
      vietnameseMode: "telex",
      targetDeviceId: null,
      edgeDragDrop: true,
      deviceEdges: {},
    },
    isCapturing: false,
    inputDiagnostics: { hookInstalled: false, rawInputReady: false, eventsSent: 0, lastEvent: "" },
    fileTransfers: [],
    receiveDir: "/tmp",
    usbStatus: { adbFound: false, devices: [], bridgeActive: false, message: "" },
    notifications: [],
    otps: [],
    remoteFs: { currentPath: "", entries: [], loading: false, error: null },
    mirrorActive: false,
    mirrorContentVisible: false,
    desktopNotificationsEnabled: true,
    autoPurgeOtp: true,
    otpPurgeSecs: 60,
    customMacros: [],
    isElevated: false,
    uipiBlocked: false,
    googleAccount: null,
    googleSigningIn: false,
    lightweightTrayMode: true,
    ...overrides,
  };
}
