import { defineConfig } from "vitest/config";

// Browser and wire tests against the native development server (see e2e/support/server.ts).
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // The page may take seconds to draw what an action changed on a busy machine: a check of the page
    // polls for ten seconds, as long as a test waits for a native dialog.
    expect: { poll: { timeout: 10_000, interval: 50 } },
  },
});
