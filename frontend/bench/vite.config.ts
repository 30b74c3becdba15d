import { fileURLToPath } from "node:url";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export const benchPageDir = join(tmpdir(), "kavo-bench-page");

export default defineConfig({
  root: fileURLToPath(new URL("./page", import.meta.url)),
  base: "./",
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: { "#build-gateways": fileURLToPath(new URL("../src/test-support/buildGateways.ts", import.meta.url)) },
  },
  mode: "production",
  logLevel: "warn",
  // No preload polyfill: the page's script also starts the socket worker, where it would touch the DOM first.
  build: { outDir: benchPageDir, emptyOutDir: true, chunkSizeWarningLimit: 4096, modulePreload: false },
});
