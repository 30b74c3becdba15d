import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  resolve: {
    // The client runs here over the in-memory gateways, as in its tests.
    alias: { "#build-gateways": fileURLToPath(new URL("../src/test-support/buildGateways.ts", import.meta.url)) },
  },
  test: {
    root: ".",
    include: ["bench/**/*.run.ts"],
    environment: "node",
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
