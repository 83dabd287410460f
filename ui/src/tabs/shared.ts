import type { ToastHow } from "../state/helpers";
import type { AppStateSnapshot, InputConfig } from "../state/types";
import type { ClipPictures } from "./clip_pictures";
import type { TouchpadLink } from "./touchpad";

// What every tab body gets from the shell.
export interface TabProps {
  state: AppStateSnapshot;
  setState(state: AppStateSnapshot): void;
  showToast(message: string, how?: ToastHow): void;
}

// The tabs the shell renders itself also merge input settings and keep their working state with the shell,
// so that it survives a tab switch.
export interface InlineTabProps extends TabProps {
  patchInputConfig(patch: Partial<InputConfig>): Promise<void>;
}

export interface ConnectWork {
  pictureFailed: boolean;
  setPictureFailed(failed: boolean): void;
}

export interface ControlWork {
  pendingSpeed: number | null;
  setSpeed(speed: number): void;
  line: string;
  setLine(line: string): void;
  touchpad: TouchpadLink;
  setSurface(surface: HTMLElement | null): void;
}

export interface ClipboardWork {
  search: string;
  setSearch(search: string): void;
  manualText: string;
  setManualText(text: string): void;
  ocrBusyId: string | null;
  // Marks the item busy and runs the scan; the mark is cleared by the scan that set it.
  runOcr(id: string): Promise<string>;
  // The history's pictures, decoded once for the page's life rather than at each opening of the tab.
  pictures: ClipPictures;
}
