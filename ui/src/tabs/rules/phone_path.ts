// Where "up" leads from a phone folder: null when already at the top, "ROOT" from a collection, a storage
// root or a folder just below "/", else the parent folder.
export function parent_phone_path(current: string): string | null {
  const path = current.replace(/\/+$/, "");
  if (path === "" || path === "ROOT") return null;
  if (path.startsWith("MEDIA:") || path === "/storage/emulated/0" || path === "/sdcard") return "ROOT";
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "ROOT" : path.slice(0, cut);
}
