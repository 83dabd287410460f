// The layout walk's fixtures and measuring scripts, shared by the chromium suite (layout_routed.suite.mjs) and
// the desktop host's check in WebKitGTK (tests/app/desktop_page_test.cpp, which reads them through
// `web_view_walk`). Each script is one self-contained function, run in the page as it is written here.
import { snapshot } from "../snapshot.mjs";

// The main window's own sizes: the smallest it may shrink to, the one it opens at, and a larger one.
export const SIZES = [
  [820, 560],
  [980, 680],
  [1280, 800],
];
const TABS = [
  ["connect", "Kết nối & USB"],
  ["control", "Chuột & Bàn phím"],
  ["files", "Truyền File"],
  ["browser", "Duyệt File ĐT"],
  ["notifications", "Thông báo & OTP"],
  ["mirror", "Phản chiếu & Tiện ích"],
  ["clipboard", "Clipboard ("],
];
// The order the walk opens them in: the page opens on the first, and the first comes again at the end, so that
// every tab is opened once after another one was left scrolled.
export const WALK = [...TABS, TABS[0]];

const JPEG =
  "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0" +
  "Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8A" +
  "KgAf/9k=";

// A phone with every notice the tabs show for it, and long texts wherever a user's data can be long.
function with_phone() {
  const now = Date.now();
  const long_word = "Thôngbáo".repeat(31) + "dq";
  const long_word_notification = (key) => ({
    key,
    packageName: "com.example.long",
    text: "Nội dung",
    timestamp: now,
    canReply: true,
  });
  const long_name = "Báo cáo tổng hợp doanh thu quý 3 năm 2026 - bản cuối cùng đã duyệt (1).xlsx";
  const transfer = (fileId, extra) => ({
    fileId,
    transferId: "t",
    direction: "send",
    fileName: long_name,
    relativePath: `Tài liệu/Kế toán/${long_name}`,
    localPath: `/home/an/Tài liệu/Kế toán/${long_name}`,
    bytesTransferred: 5_000_000,
    totalBytes: 12_000_000,
    speedMbps: 41.5,
    status: "transferring",
    sha256Verified: false,
    error: null,
    timestamp: now,
    ...extra,
  });
  const entry = (name, extra) => ({
    name,
    path: `/storage/emulated/0/${name}`,
    isDir: false,
    size: 2_400_000,
    modifiedMs: now,
    mime: "image/jpeg",
    contentUri: "content://media/1",
    thumbBase64: JPEG,
    ...extra,
  });
  return snapshot({
    // Pairing by PIN paused: its line under the PIN, beside the new-PIN button.
    pairing: { ...snapshot().pairing, pinPausedUntil: now + 3_540_000 },
    connectedDevices: [
      {
        deviceId: "phone-a",
        deviceName: "Samsung Galaxy S24 Ultra của Nguyễn Văn An",
        platform: "android",
        remoteAddr: "192.168.100.123",
        transport: "wifi",
        connectedAt: now,
        batteryLevel: 64,
        isCharging: true,
        accessibilityReady: false,
        imeReady: false,
        notificationReady: false,
        screenLocked: true,
      },
      {
        deviceId: "phone-b",
        deviceName: "Điện thoại của Nguyễn Thị Phương Thảo (Samsung Galaxy S24 Ultra 5G)",
        platform: "android",
        remoteAddr: "192.168.100.124",
        transport: "usb",
        connectedAt: now,
        batteryLevel: null,
        isCharging: false,
      },
    ],
    isCapturing: true,
    inputDiagnostics: { hookInstalled: true, rawInputReady: true, eventsSent: 123456, lastEvent: "mouse_move", displayLost: false },
    fileTransfers: [
      transfer("f1", {}),
      transfer("f2", { direction: "receive", status: "completed", bytesTransferred: 12_000_000, sha256Verified: true }),
      transfer("f3", { status: "failed", error: "Điện thoại đã ngắt kết nối giữa chừng khi đang gửi tệp này" }),
    ],
    receiveDir: "/home/an/Tải xuống/Halvorantis/Nhận từ điện thoại",
    usbStatus: { adbFound: true, devices: ["R5CT1234567"], bridgeActive: true, message: "Đã bật cầu USB" },
    notifications: [
      {
        key: "k1",
        appName: "Zalo",
        packageName: "com.zing.zalo",
        title: "Nhóm Gia đình thân yêu",
        text: "Tối nay cả nhà mình đi ăn lẩu ở quán quen gần nhà bà ngoại nhé, nhớ mang theo áo khoác vì trời lạnh",
        timestamp: now,
        canReply: true,
      },
      {
        key: "k2",
        appName: "Tin nhắn",
        packageName: "com.android.sms",
        title: "",
        text: "Mã xác thực của bạn là 482913. Không chia sẻ mã này với bất kỳ ai.",
        timestamp: now,
        canReply: false,
      },
      // One word of 250 characters in the app's name, then in the title and the text.
      { ...long_word_notification("k3"), appName: long_word, title: "Nhắc việc" },
      { ...long_word_notification("k4"), appName: "Lịch", title: long_word, text: long_word },
    ],
    otps: [
      {
        code: "105377",
        sender: "Ví điện tử",
        message: "Mã OTP 105377",
        timestamp: now,
        receivedAt: now,
        copied: false, // the PC's clipboard refused it: the texts say it was not copied
      },
      {
        code: "482913",
        sender: "Ngân hàng TMCP Ngoại thương",
        message: "Mã xác thực 482913",
        timestamp: now,
        receivedAt: now,
      },
    ],
    clipboardHistory: [
      {
        id: "c1",
        kind: "text",
        text: "https://example.com/mot-duong-dan-rat-dai/khong-co-cho-ngat-dong/abcdefghijklmnopqrstuvwxyz0123456789",
        imagePreviewBase64: null,
        width: null,
        height: null,
        hash: "c1",
        timestamp: now,
        sourceDevice: "Samsung Galaxy S24 Ultra của Nguyễn Văn An",
        pinned: true,
      },
      {
        id: "c2",
        kind: "image",
        text: null,
        imagePreviewBase64: JPEG,
        width: 1080,
        height: 2400,
        hash: "c2",
        timestamp: now,
        sourceDevice: "PC",
        pinned: false,
      },
    ],
    remoteFs: {
      currentPath: "/storage/emulated/0/DCIM/Camera",
      entries: [
        entry("IMG_20261214_083015_HDR_chân_dung_gia_đình_ở_Đà_Lạt_mùa_hoa_dã_quỳ.jpg", {}),
        entry("Thư mục con có tên rất dài để thử cắt dòng", { isDir: true, size: 0, mime: "", thumbBase64: null }),
      ],
      loading: false,
      error: null,
    },
    customMacros: [
      { id: "m1", label: "Build App", icon: "🚀", color: "#3b82f6", keys: ["ctrl", "shift", "b"] },
      { id: "m2", label: "Chụp màn hình vùng chọn", icon: "📸", color: "#22c55e", keys: ["win", "shift", "s"] },
    ],
    googleAccount: {
      sub: "1",
      email: "nguyen.van.an.rat.dai.de.thu@example-company-domain.com",
      name: "Nguyễn Văn An",
      picture: null,
      accountTag: "#A1B2",
      signedInAt: now,
    },
    uipiBlocked: true,
    // The PC clipboard cannot be reached: the clipboard tab says so in place of its sync switch.
    clipboardReach: "unreachable",
  });
}

// The one-time code's banner coming and going over a state: the same list of codes, whose newest arrived long
// ago (no banner) or whose clock has not started yet (the banner shows, however long the walk takes).
export function banner_states(state) {
  const code = { code: "731904", sender: "Ngân hàng TMCP Ngoại thương", message: "Mã 731904", timestamp: Date.now() };
  const with_code = (receivedAt) => ({ ...state, otps: [{ ...code, receivedAt }, ...state.otps] });
  return { gone: with_code(1), shown: with_code(Date.now() + 86_400_000) };
}

// The states each size is walked in.
export const STATES = [
  ["without a phone", () => snapshot()],
  ["with a phone", with_phone],
];

// What leaves its place in the open view, as one line each.
export function layout_problems() {
  const width = document.documentElement.clientWidth;
  const out = [];
  const describe = (el) => {
    const names = typeof el.className === "string" ? el.className.trim() : "";
    const classes = names ? `.${names.split(/\s+/).join(".")}` : "";
    const label = el.innerText || el.getAttribute("title") || el.getAttribute("placeholder") || "";
    const text = label.replace(/\s+/g, " ");
    return `${el.tagName.toLowerCase()}${classes} "${text.trim().slice(0, 48)}"`;
  };
  const span = (r) => `${Math.round(r.left)}..${Math.round(r.right)}`;
  // An ellipsis shows only on a block's own line of text, never on a flex or grid container's.
  const cut = (style) =>
    style.textOverflow === "ellipsis" &&
    style.overflowX === "hidden" &&
    style.whiteSpace === "nowrap" &&
    !/flex|grid/.test(style.display);
  const inside_cut = (el) => {
    for (let up = el.parentElement; up; up = up.parentElement) if (cut(getComputedStyle(up))) return true;
    return false;
  };
  for (const el of document.querySelectorAll("#root *")) {
    if (el.closest("svg") && el.tagName.toLowerCase() !== "svg") continue;
    // What a line cut with an ellipsis holds may run past it: the cut shows.
    if (inside_cut(el)) continue;
    const style = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || style.visibility === "hidden") continue;
    if (box.left < -0.5 || box.right > width + 0.5) {
      out.push(`${describe(el)} leaves the window: ${span(box)} of ${width}`);
    }
    const card = el.parentElement?.closest(".card");
    if (card) {
      const c = card.getBoundingClientRect();
      if (box.left < c.left - 0.5 || box.right > c.right + 0.5) {
        out.push(`${describe(el)} leaves its card: ${span(box)} in ${span(c)}`);
      }
    }
    // A text field scrolls its own value; anything else whose content is wider than its box is cut or spills.
    const field = ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName);
    if (!field && el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) {
      if (!cut(style)) out.push(`${describe(el)} is ${el.scrollWidth}px wide in ${el.clientWidth}px`);
    }
  }
  // The mirror stage does not scroll: its frame and its card show all they hold.
  for (const el of document.querySelectorAll(".mirror-stage-card, .mirror-phone-frame")) {
    if (el.clientHeight > 0 && el.scrollHeight > el.clientHeight + 1) {
      out.push(`${describe(el)} is ${el.scrollHeight}px tall in ${el.clientHeight}px`);
    }
  }
  for (const el of document.querySelectorAll(".kbd, .badge, .mini-badge")) {
    if (el.getClientRects().length > 1) out.push(`${describe(el)} breaks across lines`);
  }
  return out;
}

// Before another tab is opened: the open one scrolled to its end, in the main column and in any column of its
// own that scrolls. True when anything moved.
export function scroll_to_end() {
  const main = document.querySelector("main");
  let moved = false;
  for (const el of main ? [main, ...main.querySelectorAll("*")] : []) {
    if (el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY)) {
      el.scrollTop = el.scrollHeight;
      moved ||= el.scrollTop > 0;
    }
  }
  return moved;
}

// A tab opens at its top: every column of the main area that scrolls is at its start.
export function scrolled_from_top() {
  const main = document.querySelector("main");
  const out = [];
  for (const el of main ? [main, ...main.querySelectorAll("*")] : []) {
    if (el.scrollTop > 0) {
      const names = typeof el.className === "string" ? el.className.trim().split(/\s+/).join(".") : "";
      out.push(`${el.tagName.toLowerCase()}${names ? `.${names}` : ""} opens ${Math.round(el.scrollTop)}px down`);
    }
  }
  return out;
}

// The form controls in sight that show a text (buttons, choices, text fields), each with its box inside its
// border and the colour its text is given: the desktop check compares that colour with what the web view
// draws behind it. A control that a scrolling column or the window cuts, or that lies in part under what floats
// over the main column (the code's banner), is left for a view that shows it whole.
export function form_controls() {
  const out = [];
  const textless = /^(range|color|checkbox|radio|file|hidden|image)$/;
  const under_float = (box, el) => {
    if (el.closest(".float-dock")) return false;
    const xs = [box.left + 1, (box.left + box.right) / 2, box.right - 1];
    const ys = [box.top + 1, (box.top + box.bottom) / 2, box.bottom - 1];
    return xs.some((x) => ys.some((y) => document.elementFromPoint(x, y)?.closest(".float-dock")));
  };
  const in_sight = (box, el) => {
    if (box.top < 0 || box.left < 0 || box.bottom > innerHeight || box.right > innerWidth) return false;
    if (under_float(box, el)) return false;
    for (let up = el.parentElement; up; up = up.parentElement) {
      if (getComputedStyle(up).overflowY === "visible") continue;
      const clip = up.getBoundingClientRect();
      if (box.top < clip.top || box.bottom > clip.bottom) return false;
    }
    return true;
  };
  for (const el of document.querySelectorAll("#root button, #root select, #root textarea, #root input")) {
    if (el.tagName === "INPUT" && textless.test(el.type)) continue;
    const style = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || style.visibility === "hidden" || !in_sight(box, el)) continue;
    const shown = el.tagName === "SELECT" ? el.selectedOptions[0]?.text : el.innerText || el.value;
    const label = (shown || el.getAttribute("title") || el.getAttribute("placeholder") || "").replace(/\s+/g, " ");
    out.push({
      what: `${el.tagName.toLowerCase()} "${label.trim().slice(0, 48)}"`,
      left: box.left + parseFloat(style.borderLeftWidth),
      top: box.top + parseFloat(style.borderTopWidth),
      right: box.right - parseFloat(style.borderRightWidth),
      bottom: box.bottom - parseFloat(style.borderBottomWidth),
      rgb: style.color.match(/[\d.]+/g).slice(0, 3).map(Number),
    });
  }
  return out;
}

// The open tab a view further down: each of its columns that has more below moves by most of its height.
// True when anything moved.
export function scroll_a_page() {
  const main = document.querySelector("main");
  let moved = false;
  for (const el of main ? [main, ...main.querySelectorAll("*")] : []) {
    if (!/auto|scroll/.test(getComputedStyle(el).overflowY)) continue;
    const before = el.scrollTop;
    el.scrollTop = before + Math.max(1, Math.floor(el.clientHeight * 0.8));
    moved ||= el.scrollTop > before;
  }
  return moved;
}

// Where everything in the window is, but what floats over the main column (the code's banner, the toast
// line), as one line each: the same before and after the banner comes or goes, or a click lands elsewhere.
export function element_places() {
  const out = [];
  const main = document.querySelector("main");
  if (main) out.push(`main scrolled ${Math.round(main.scrollTop)}`);
  for (const el of document.querySelectorAll("#root *")) {
    if (el.closest(".float-dock") || (el.closest("svg") && el.tagName.toLowerCase() !== "svg")) continue;
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    const names = typeof el.className === "string" ? el.className.trim().split(/\s+/).join(".") : "";
    const where = [box.left, box.top, box.width, box.height].map((n) => Math.round(n)).join(",");
    out.push(`${el.tagName.toLowerCase()}${names ? `.${names}` : ""} at ${where}`);
  }
  return out;
}

// Whether the code's banner shows.
export function banner_shown() {
  return document.querySelector(".otp-banner") !== null;
}

// The first place that differs between two lists from element_places, as one line; none when they agree.
export function first_move(before, after) {
  for (let i = 0; i < Math.max(before.length, after.length); i++) {
    if (before[i] !== after[i]) return `${before[i] ?? "nothing"} became ${after[i] ?? "nothing"}`;
  }
  return null;
}

// What the desktop check needs, as one JSON value: the sizes, the walk, the states and the scripts' texts.
export function web_view_walk() {
  return {
    sizes: SIZES,
    walk: WALK,
    states: STATES.map(([name, state]) => {
      const current = state();
      return [name, current, banner_states(current)];
    }),
    scripts: Object.fromEntries(
      [layout_problems, scroll_to_end, scrolled_from_top, form_controls, scroll_a_page, element_places, banner_shown].map(
        (f) => [f.name, f.toString()],
      ),
    ),
  };
}
