import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// "fakes" is the test build: same page, the in-memory gateway set instead of
// the desktop one. The swap is an alias, so the production graph never sees
// the fake's modules at all.
export default defineConfig(({ mode }) => {
  const fakes = mode === "fakes";
  return {
    plugins: [react(), tailwindcss()],
    resolve: {
      alias: {
        "#build-gateways": fakes
          ? here("./src/test-support/buildGateways.ts")
          : here("./src/transport/buildGateways.ts"),
      },
    },
    build: {
      outDir: fakes ? "dist-test" : "dist",
      emptyOutDir: true,
      // One entry without dynamic imports: the page stays one script and one style sheet.
      modulePreload: false,
      chunkSizeWarningLimit: 1024,
    },
    test: {
      environment: "jsdom",
      include: ["src/**/*.test.{ts,tsx}"],
      setupFiles: ["./src/test-support/setup.ts"],
      restoreMocks: true,
    },
  };
});
