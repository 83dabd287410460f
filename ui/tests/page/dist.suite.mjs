// The build's output: exactly the four files the program embeds, and a page with no inline script.
import assert from "node:assert/strict";
import { readFile, readdir } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const DIST = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../dist");

test("dist holds the four embedded files and no other", async () => {
  const files = (await readdir(DIST, { recursive: true, withFileTypes: true }))
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(DIST, path.join(entry.parentPath ?? entry.path, entry.name)))
    .sort();
  assert.deepEqual(files, [
    "assets/index-BA1bOVjK.css",
    "assets/index-GhpYHt1_.js",
    "assets/logo-B2jTBi5y.png",
    "index.html",
  ]);
  const logo = await readFile(path.join(DIST, "assets/logo-B2jTBi5y.png"));
  // PNG signature, then IHDR: 128 x 128, 8-bit RGBA.
  assert.equal(logo.subarray(1, 4).toString(), "PNG");
  assert.deepEqual([logo.readUInt32BE(16), logo.readUInt32BE(20), logo[24], logo[25]], [128, 128, 8, 6]);
});

test("the page loads one module script and one style sheet and holds only the root element", async () => {
  const html = await readFile(path.join(DIST, "index.html"), "utf8");
  assert.match(html, /<html lang="vi">/);
  assert.match(html, /<meta charset="UTF-8" \/>/);
  assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
  assert.match(html, /<title>Halvorantis<\/title>/);
  assert.deepEqual(html.match(/<script[^>]*>/g), [
    '<script type="module" crossorigin src="/assets/index-GhpYHt1_.js">',
  ]);
  assert.match(html, /<script[^>]*><\/script>/, "the script element is empty");
  assert.deepEqual(html.match(/<link[^>]*>/g), [
    '<link rel="stylesheet" crossorigin href="/assets/index-BA1bOVjK.css">',
  ]);
  assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  assert.doesNotMatch(html, /\sstyle=|\son[a-z]+=/i);
});
