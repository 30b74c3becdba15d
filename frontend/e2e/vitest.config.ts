import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { BOUND } from "./bounds.mjs";

export default defineConfig({
  // Its own cache, so that it may run beside the unit tests, which keep
  // their results in the default one.
  cacheDir: fileURLToPath(new URL("../node_modules/.vite-e2e", import.meta.url)),
  test: {
    root: ".",
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: BOUND.test,
    hookTimeout: BOUND.test,
    fileParallelism: false,
  },
});
