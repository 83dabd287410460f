// Every tab at the main window's own sizes (the smallest it may shrink to, the one it opens at, and a larger
// one), with and without a phone, against a stand-in host: nothing may leave the window or its card
// sideways, no text may run out of its box unless it is cut with an ellipsis, no key cap may break across
// lines, and the mirror stage shows its whole frame and placeholder. With HV_SCREENSHOTS set, each view is
// saved there (and, when the tab scrolls, its bottom too).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { FakeHost, browser, serve_dist, snapshot } from "./support.mjs";

const SHOTS = process.env.HV_SCREENSHOTS;
const SIZES = [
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
    inputDiagnostics: { hookInstalled: true, rawInputReady: true, eventsSent: 123456, lastEvent: "mouse_move" },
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
  });
}

// What leaves its place in the open view, as one line each.
function layout_problems() {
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

let server;

before(async () => {
  server = await serve_dist();
});

after(async () => {
  await server?.close();
});

describe("the page at the window's own sizes", () => {
  for (const [setup, state] of [
    ["without a phone", () => snapshot()],
    ["with a phone", with_phone],
  ]) {
    for (const [w, h] of SIZES) {
      it(`keeps every tab inside the window and its cards at ${w}×${h} ${setup}`, async () => {
        const current = state();
        const host = new FakeHost(
          new Proxy(
            {
              hydrate_mirror_video: () => ({ ok: { config: null, keyframe: null } }),
            },
            { get: (answers, cmd) => answers[cmd] ?? (() => ({ ok: current })) },
          ),
        );
        const page = await (await browser()).newPage({ viewport: { width: w, height: h } });
        const errors = [];
        page.on("pageerror", (error) => errors.push(error.message));
        await host.attach(page);
        await page.goto(`${server.url}/index.html#token=t0k`);
        const problems = [];
        for (const [key, label] of TABS) {
          await page.locator(".nav-btn", { hasText: label }).click();
          await page.locator(".nav-btn.active", { hasText: label }).waitFor();
          // The browser tab asks for its first folder when it opens with a phone; the answer is drawn first.
          if (key === "browser" && current.connectedDevices.length > 0) await page.locator(".fs-row").first().waitFor();
          // Two frames: the mirror stage sizes its frame to the measured viewport.
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          problems.push(...(await page.evaluate(layout_problems)).map((p) => `${key}: ${p}`));
          if (SHOTS) {
            const name = `${SHOTS}/layout-${w}x${h}-${setup.replace(/ /g, "-")}-${key}`;
            await page.screenshot({ path: `${name}.png` });
            const scrolled = await page.evaluate(() => {
              const main = document.querySelector("main");
              if (main.scrollHeight <= main.clientHeight) return false;
              main.scrollTop = main.scrollHeight;
              return true;
            });
            if (scrolled) {
              await page.screenshot({ path: `${name}-end.png` });
              await page.evaluate(() => (document.querySelector("main").scrollTop = 0));
            }
          }
        }
        await page.close();
        assert.deepEqual(errors, []);
        assert.deepEqual(problems, []);
      });
    }
  }
});
