// The records the core sends to the page, with the JSON keys it writes.

export interface PairingInfo {
  deviceName: string;
  ip: string;
  controlPort: number;
  pin: string;
  tlsFingerprint: string;
  qrPayload: string;
  // While pairing by PIN is paused after too many wrong PINs: when the pause ends (ms since 1970).
  pinPausedUntil: number | null;
}

export interface ConnectedDevice {
  deviceId: string;
  deviceName: string;
  platform: string;
  remoteAddr: string;
  transport: string;
  connectedAt: number;
  batteryLevel: number | null;
  isCharging: boolean | null;
  accessibilityReady: boolean | null;
  imeReady: boolean | null;
  notificationReady: boolean | null;
  screenLocked: boolean | null;
}

export interface InputConfig {
  enabled: boolean;
  edge: string;
  sensitivity: number;
  vietnameseMode: string;
  targetDeviceId: string | null;
  edgeDragDrop: boolean;
  deviceEdges: Record<string, string>;
}

export interface InputDiagnostics {
  hookInstalled: boolean;
  rawInputReady: boolean;
  eventsSent: number;
  lastEvent: string;
  // The display the hooks watched went away: they are gone for the rest of the run.
  displayLost: boolean;
}

export interface ClipboardItem {
  id: string;
  kind: string;
  text: string | null;
  imagePreviewBase64: string | null;
  width: number | null;
  height: number | null;
  hash: string;
  timestamp: number;
  sourceDevice: string;
  pinned: boolean;
}

export interface FileTransfer {
  fileId: string;
  transferId: string;
  direction: string;
  fileName: string;
  relativePath: string;
  localPath: string;
  bytesTransferred: number;
  totalBytes: number;
  speedMbps: number;
  status: string;
  sha256Verified: boolean;
  error: string | null;
  timestamp: number;
}

export interface UsbStatus {
  adbFound: boolean;
  devices: string[];
  bridgeActive: boolean;
  message: string;
}

export interface PhoneNotification {
  key: string;
  appName: string;
  packageName: string;
  title: string;
  text: string;
  timestamp: number;
  canReply: boolean;
}

export interface OtpEntry {
  code: string;
  sender: string;
  message: string;
  timestamp: number;
  receivedAt?: number;
  // False when the PC's clipboard refused the code.
  copied?: boolean;
}

export interface RemoteFsEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  modifiedMs: number;
  mime: string;
  contentUri: string | null;
  thumbBase64: string | null;
}

export interface RemoteFsView {
  currentPath: string;
  entries: RemoteFsEntry[];
  loading: boolean;
  error: string | null;
}

export interface CustomMacro {
  id: string;
  label: string;
  icon: string;
  color: string;
  keys: string[];
}

export interface GoogleAccountView {
  sub: string;
  email: string;
  name: string;
  picture: string | null;
  accountTag: string;
  signedInAt: number;
}

// Where the PC's clipboard is: the person's own, one that cannot be reached (every copy fails), or one that
// lives only inside the program (no display), which the person never pastes from.
export type ClipboardReach = "system" | "unreachable" | "program";

// A data folder the program does not use: the folder that lets others in (the data folder itself, or one
// on its way), its permission bits as four octal digits, and how ("writable": the group or other users may
// write in it; "owner": it holds the data folder and belongs to another user).
export interface DataFolderRefusal {
  folder: string;
  openFolder: string;
  mode: string;
  cause: "writable" | "owner";
}

export interface AppStateSnapshot {
  pairing: PairingInfo;
  connectedDevices: ConnectedDevice[];
  clipboardSyncEnabled: boolean;
  clipboardReach: ClipboardReach;
  clipboardHistory: ClipboardItem[];
  clipboardFilesDetected: string[];
  inputConfig: InputConfig;
  isCapturing: boolean;
  inputDiagnostics: InputDiagnostics;
  fileTransfers: FileTransfer[];
  receiveDir: string;
  usbStatus: UsbStatus;
  notifications: PhoneNotification[];
  otps: OtpEntry[];
  remoteFs: RemoteFsView;
  mirrorActive: boolean;
  mirrorContentVisible: boolean;
  desktopNotificationsEnabled: boolean;
  autoPurgeOtp: boolean;
  otpPurgeSecs: number;
  customMacros: CustomMacro[];
  isElevated: boolean;
  uipiBlocked: boolean;
  googleAccount: GoogleAccountView | null;
  googleSigningIn: boolean;
  lightweightTrayMode: boolean;
  // The last save into the data folder failed: the settings and pairings will not be kept past a restart.
  settingsUnsaved: boolean;
  // The data folder is not used at all, since others may write in it or move it away: nothing is read from
  // it or saved into it this run.
  dataFolderRefused: DataFolderRefusal | null;
  // The state's order: a snapshot with a higher number never shows an older state.
  revision: number;
}

// The events that set one key of the snapshot carry it under the snapshot's own name, with the revision of
// the state its value was taken from: in the same order as the snapshots' revisions.
export interface TransfersEvent {
  fileTransfers: FileTransfer[];
  revision: number;
}

export interface InputDiagnosticsEvent {
  inputDiagnostics: InputDiagnostics;
  revision: number;
}

export interface MirrorJpegFrame {
  width: number;
  height: number;
  base64Jpeg: string;
}

export interface MirrorVideoChunk {
  codec: string;
  width: number;
  height: number;
  timestampUs: number;
  isKeyframe: boolean;
  isConfig: boolean;
  base64Data: string;
}

export interface MirrorAudioChunk {
  sampleRate: number;
  channels: number;
  timestampUs: number;
  base64Pcm: string;
}

export interface MirrorHydration {
  config: MirrorVideoChunk | null;
  keyframe: MirrorVideoChunk | null;
}

// A desktop notification the program could not show on the desktop, for the page's own toast line.
export interface DesktopToast {
  title: string;
  body: string;
}
