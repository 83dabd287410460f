// @ts-check
// The program's state snapshot as a test starts from: one phone-less, idle PC. Shared by the unit tests
// (which check it against the page's own types) and the page tests (plain node, no TypeScript step).

/**
 * @param {Partial<import("../src/state/types").AppStateSnapshot>} [overrides]
 * @returns {import("../src/state/types").AppStateSnapshot}
 */
export function snapshot(overrides = {}) {
  return {
    pairing: {
      deviceName: "PC",
      ip: "10.0.0.2",
      controlPort: 45871,
      pin: "123456",
      tlsFingerprint: "",
      qrPayload: "{}",
      pinPausedUntil: null,
    },
    connectedDevices: [],
    clipboardSyncEnabled: true,
    clipboardReach: "system",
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
    inputDiagnostics: { hookInstalled: false, rawInputReady: false, eventsSent: 0, lastEvent: "", displayLost: false },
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
    settingsUnsaved: false,
    dataFolderRefused: null,
    revision: 1,
    ...overrides,
  };
}
