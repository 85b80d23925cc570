import { defineConfig } from "vitest/config";

/**
 * The files that hold the loopback port the test build's teaching service lives on (3000): the journeys
 * with the fake service, and a listener of their own. Only one of them can run at a time; the others
 * start their servers on free ports, so scripts/test runs them beside these (see `servicePort` in
 * e2e/fake-service/service.ts, which refuses the port to a file missing here).
 */
const servicePortFiles = [
  "e2e/bridges.e2e.ts",
  "e2e/cacheLarge.e2e.ts",
  "e2e/firstuse.e2e.ts",
  "e2e/handin.e2e.ts",
  "e2e/journey.e2e.ts",
  "e2e/local-safety.e2e.ts",
  "e2e/screen-truth.e2e.ts",
  "e2e/screens.e2e.ts",
  "e2e/services.e2e.ts",
  "e2e/sync-limits.e2e.ts",
  "e2e/sync-odd-records.e2e.ts",
  "e2e/sync-odd-run.e2e.ts",
  "e2e/sync-unreadable.e2e.ts",
  "e2e/workbench-handin.e2e.ts",
  "e2e/week/**/*.e2e.ts",
];

// Browser and wire tests against the native development server (see e2e/support/server.ts).
export default defineConfig({
  test: {
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // The page may take seconds to draw what an action changed on a busy machine: a check of the page
    // polls for ten seconds, as long as a test waits for a native dialog.
    expect: { poll: { timeout: 10_000, interval: 50 } },
    projects: [
      {
        extends: true,
        test: { name: "service-port", include: servicePortFiles, env: { TAVELORN_E2E_SERVICE_PORT: "held" } },
      },
      { extends: true, test: { name: "free-ports", include: ["e2e/**/*.e2e.ts"], exclude: servicePortFiles } },
    ],
  },
});
