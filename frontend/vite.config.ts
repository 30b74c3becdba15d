import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// Three builds of one page, told apart by the gateway set behind an alias, so
// no build's graph holds another's modules: the desktop one (embedded in the
// executable), "web" (HTTP and one socket, served by the remote-access server)
// and "fakes" (the test build over the in-memory backend).
// Each page names its build in a `kavo-build` meta tag: the remote-access
// server serves only the web one.
const BUILDS: Record<string, { gateways: string; outDir: string; name: string }> = {
  production: { gateways: "./src/transport/buildGateways.ts", outDir: "dist", name: "desktop" },
  web: { gateways: "./src/transport/remote/buildGateways.ts", outDir: "dist-web", name: "web" },
  fakes: { gateways: "./src/test-support/buildGateways.ts", outDir: "dist-test", name: "test" },
};

const nameBuild = (name: string): Plugin => ({
  name: "kavo-build-name",
  transformIndexHtml: () => [{ tag: "meta", attrs: { name: "kavo-build", content: name }, injectTo: "head" }],
});

export default defineConfig(({ mode }) => {
  const build = BUILDS[mode] ?? BUILDS.production!;
  return {
    plugins: [react(), tailwindcss(), nameBuild(build.name)],
    resolve: {
      alias: {
        "#build-gateways": here(build.gateways),
      },
    },
    build: {
      outDir: build.outDir,
      emptyOutDir: true,
      // The page stays one entry script and one style sheet (the chunks import
      // no CSS of their own); what the first screen does not show (the
      // terminal emulator, Markdown, the remote shell) comes in chunks the
      // entry imports when first needed, fetched as the import runs.
      modulePreload: false,
      chunkSizeWarningLimit: 1024,
    },
    test: {
      environment: "jsdom",
      include: ["src/**/*.test.{ts,tsx}"],
      setupFiles: ["./src/test-support/setup.ts"],
      restoreMocks: true,
      // Each file runs in a fresh VM context (its own window and modules) in
      // a lasting worker, so jsdom loads once per worker instead of once per
      // file, which cost more than the tests themselves.
      pool: "vmForks",
      // The default leaves a CPU to the main process, which is mostly idle:
      // on two CPUs that was one worker. At most four, as `make test` runs
      // them beside the sanitized C++ build, whose compilers need the memory.
      maxWorkers: Math.min(availableParallelism(), 4),
      // A worker's contexts are not all freed; past this it is replaced.
      vmMemoryLimit: "1536MB",
      // A guard against hangs, not a timing: rendering tests take seconds on
      // a loaded two-CPU machine sharing it with the C++ build.
      testTimeout: 30_000,
    },
  };
});
