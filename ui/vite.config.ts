/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The program embeds exactly these four files and looks them up by these names, so the build gives every
// output a fixed name: one script bundle, one style sheet, the logo, and the page itself.
const SCRIPT_NAME = "assets/index-GhpYHt1_.js";
const STYLE_NAME = "assets/index-BA1bOVjK.css";
const LOGO_NAME = "assets/logo-B2jTBi5y.png";

export default defineConfig({
  publicDir: false,
  esbuild: { jsx: "automatic" },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      // The icon library marks its modules "use client", which means nothing in one browser bundle.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
      output: {
        entryFileNames: SCRIPT_NAME,
        chunkFileNames: SCRIPT_NAME,
        inlineDynamicImports: true,
        assetFileNames: (asset) => {
          const name = asset.names[0] ?? "";
          if (name.endsWith(".css")) return STYLE_NAME;
          if (name === "logo.png") return LOGO_NAME;
          throw new Error(`unexpected build asset: ${name}`);
        },
      },
    },
  },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
  },
});
