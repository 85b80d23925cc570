import { defineConfig } from "vitest/config";

// Browser and wire tests against the native development server (see e2e/support/server.ts).
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
