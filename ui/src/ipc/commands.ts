// One wrapper per program command the page uses; the argument keys are the command's own.
import { invoke } from "../bridge";
import type { AppStateSnapshot, CustomMacro, InputConfig, MirrorHydration } from "../state/types";

type Snapshot = Promise<AppStateSnapshot>;

export const get_app_state = (): Snapshot => invoke("get_app_state");
export const regenerate_pin = (): Snapshot => invoke("regenerate_pin");
export const sign_in_google = (): Snapshot => invoke("sign_in_google");
export const cancel_google_sign_in = (): Snapshot => invoke("cancel_google_sign_in");
export const sign_out_google = (): Snapshot => invoke("sign_out_google");
export const set_lightweight_tray_mode = (enabled: boolean): Snapshot =>
  invoke("set_lightweight_tray_mode", { enabled });
export const hydrate_mirror_video = (): Promise<MirrorHydration> => invoke("hydrate_mirror_video");
export const set_clipboard_sync_enabled = (enabled: boolean): Snapshot =>
  invoke("set_clipboard_sync_enabled", { enabled });
export const copy_history_item = (id: string): Promise<unknown> => invoke("copy_history_item", { id });
export const toggle_pin_history_item = (id: string): Snapshot => invoke("toggle_pin_history_item", { id });
export const delete_history_item = (id: string): Snapshot => invoke("delete_history_item", { id });
export const clear_unpinned_history = (): Snapshot => invoke("clear_unpinned_history");
export const send_manual_text = (text: string): Snapshot => invoke("send_manual_text", { text });
export const disconnect_device = (deviceId: string): Snapshot => invoke("disconnect_device", { deviceId });
export const update_input_config = (config: InputConfig): Promise<unknown> => invoke("update_input_config", { config });
export const toggle_remote_control = (): Snapshot => invoke("toggle_remote_control");
export const direct_mouse_move = (dx: number, dy: number): Promise<unknown> => invoke("direct_mouse_move", { dx, dy });
export const direct_mouse_button = (button: "left" | "middle" | "right", down: boolean): Promise<unknown> =>
  invoke("direct_mouse_button", { button, down });
export const direct_mouse_scroll = (deltaX: number, deltaY: number, ctrl: boolean): Promise<unknown> =>
  invoke("direct_mouse_scroll", { deltaX, deltaY, ctrl });
export const direct_text_input = (text: string): Promise<unknown> => invoke("direct_text_input", { text });
export const direct_key_action = (action: string): Promise<unknown> => invoke("direct_key_action", { action });
export const pick_and_send_files = (): Promise<number> => invoke("pick_and_send_files");
export const pick_and_send_folder = (): Promise<number> => invoke("pick_and_send_folder");
export const send_clipboard_files = (): Promise<number> => invoke("send_clipboard_files");
export const copy_file_to_clipboard = (path: string): Promise<unknown> => invoke("copy_file_to_clipboard", { path });
export const reveal_in_explorer = (path: string): Promise<unknown> => invoke("reveal_in_explorer", { path });
export const open_receive_folder = (): Promise<unknown> => invoke("open_receive_folder");
export const clear_finished_transfers = (): Snapshot => invoke("clear_finished_transfers");
export const setup_usb_bridge = (): Snapshot => invoke("setup_usb_bridge");
export const set_desktop_notifications_enabled = (enabled: boolean): Snapshot =>
  invoke("set_desktop_notifications_enabled", { enabled });
export const relaunch_as_admin = (): Promise<unknown> => invoke("relaunch_as_admin");
export const ocr_clipboard_image = (id: string): Promise<string> => invoke("ocr_clipboard_image", { id });
export const dial_phone_number = (number: string): Promise<unknown> => invoke("dial_phone_number", { number });
export const set_auto_purge_otp = (enabled: boolean): Snapshot => invoke("set_auto_purge_otp", { enabled });
export const save_custom_macros = (macros: CustomMacro[]): Snapshot => invoke("save_custom_macros", { macros });
export const set_device_edge = (deviceId: string, edge: string): Snapshot =>
  invoke("set_device_edge", { deviceId, edge });
export const toggle_dropzone_window = (): Promise<unknown> => invoke("toggle_dropzone_window");
export const reply_notification = (key: string, replyText: string): Promise<unknown> =>
  invoke("reply_notification", { key, replyText });
export const dismiss_notification = (key: string): Snapshot => invoke("dismiss_notification", { key });
export const clear_notifications = (): Snapshot => invoke("clear_notifications");
export const copy_otp_code = (code: string): Promise<unknown> => invoke("copy_otp_code", { code });
export const open_url_on_phone = (url: string): Promise<unknown> => invoke("open_url_on_phone", { url });
export const request_camera_scan = (): Promise<unknown> => invoke("request_camera_scan");
export const browse_phone_dir = (path: string): Snapshot => invoke("browse_phone_dir", { path });
export const pull_phone_file = (path: string, contentUri: string | null, copyToClipboard: boolean): Promise<unknown> =>
  invoke("pull_phone_file", { path, contentUri, copyToClipboard });
export const set_mirror_active = (active: boolean): Snapshot => invoke("set_mirror_active", { active });
export const send_mirror_tap = (normX: number, normY: number, durationMs: number | null = null): Promise<unknown> =>
  invoke("send_mirror_tap", { normX, normY, durationMs });
export const send_mirror_swipe = (startX: number, startY: number, endX: number, endY: number): Promise<unknown> =>
  invoke("send_mirror_swipe", { startX, startY, endX, endY });
