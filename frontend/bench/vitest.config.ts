import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: ".",
    include: ["bench/**/*.run.ts"],
    environment: "node",
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
