import { describe, expect, it, vi } from "vitest";

const calls: Array<[string, unknown]> = [];
vi.mock("../../src/bridge", () => ({
  invoke: (cmd: string, args: unknown = {}) => {
    calls.push([cmd, args]);
    return Promise.resolve(null);
  },
  listen: () => Promise.resolve(() => {}),
}));

const commands = await import("../../src/ipc/commands");
type Wrappers = typeof commands;

// Each wrapper, the arguments it is called with here, and the argument object the core must receive.
const table: Array<[keyof Wrappers, unknown[], Record<string, unknown>]> = [
  ["get_app_state", [], {}],
  ["regenerate_pin", [], {}],
  ["sign_in_google", [], {}],
  ["cancel_google_sign_in", [], {}],
  ["sign_out_google", [], {}],
  ["set_lightweight_tray_mode", [true], { enabled: true }],
  ["hydrate_mirror_video", [], {}],
  ["set_clipboard_sync_enabled", [false], { enabled: false }],
  ["copy_history_item", ["h1"], { id: "h1" }],
  ["toggle_pin_history_item", ["h1"], { id: "h1" }],
  ["delete_history_item", ["h1"], { id: "h1" }],
  ["clear_unpinned_history", [], {}],
  ["send_manual_text", ["chào"], { text: "chào" }],
  ["disconnect_device", ["d1"], { deviceId: "d1" }],
  ["update_input_config", [{ enabled: true }], { config: { enabled: true } }],
  ["toggle_remote_control", [], {}],
  ["direct_mouse_move", [1.5, -2], { dx: 1.5, dy: -2 }],
  ["direct_mouse_button", ["middle", true], { button: "middle", down: true }],
  ["direct_mouse_scroll", [0, -120, true], { deltaX: 0, deltaY: -120, ctrl: true }],
  ["direct_text_input", ["ă"], { text: "ă" }],
  ["direct_key_action", ["enter"], { action: "enter" }],
  ["pick_and_send_files", [], {}],
  ["pick_and_send_folder", [], {}],
  ["send_clipboard_files", [], {}],
  ["copy_file_to_clipboard", ["/a"], { path: "/a" }],
  ["reveal_in_explorer", ["/a"], { path: "/a" }],
  ["open_receive_folder", [], {}],
  ["clear_finished_transfers", [], {}],
  ["setup_usb_bridge", [], {}],
  ["set_desktop_notifications_enabled", [true], { enabled: true }],
  ["relaunch_as_admin", [], {}],
  ["ocr_clipboard_image", ["h2"], { id: "h2" }],
  ["dial_phone_number", ["0901"], { number: "0901" }],
  ["set_auto_purge_otp", [false], { enabled: false }],
  ["save_custom_macros", [[]], { macros: [] }],
  ["set_device_edge", ["d1", "left"], { deviceId: "d1", edge: "left" }],
  ["toggle_dropzone_window", [], {}],
  ["reply_notification", ["k", "ok"], { key: "k", replyText: "ok" }],
  ["dismiss_notification", ["k"], { key: "k" }],
  ["clear_notifications", [], {}],
  ["copy_otp_code", ["123456"], { code: "123456" }],
  ["open_url_on_phone", ["https://x"], { url: "https://x" }],
  ["request_camera_scan", [], {}],
  ["browse_phone_dir", ["/sdcard"], { path: "/sdcard" }],
  ["pull_phone_file", ["/sdcard/a", null, true], { path: "/sdcard/a", contentUri: null, copyToClipboard: true }],
  ["set_mirror_active", [true], { active: true }],
  ["send_mirror_tap", [0.5, 0.25], { normX: 0.5, normY: 0.25, durationMs: null }],
  ["send_mirror_swipe", [0, 0.1, 1, 0.9], { startX: 0, startY: 0.1, endX: 1, endY: 0.9 }],
];

describe("command wrappers", () => {
  it("cover the 48 commands the page uses and no other", () => {
    expect(Object.keys(commands).sort()).toEqual(table.map(([name]) => name).sort());
    expect(table).toHaveLength(48);
  });

  it.each(table)("%s sends its own argument keys", async (name, args, expected) => {
    calls.length = 0;
    await (commands[name] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(calls).toEqual([[name, expected]]);
    expect(JSON.stringify(calls[0][1])).toBe(JSON.stringify(expected));
  });
});
