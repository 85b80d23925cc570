import { defineConfig } from "vitest/config";

// The explorers' benchmark (bench/explorers.sh): run by hand, never by the test command.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/bench/explorers.bench.ts"],
    testTimeout: 900_000,
    hookTimeout: 300_000,
    // it runs alone and holds the service's port (see vitest.e2e.config.ts)
    env: { TAVELORN_E2E_SERVICE_PORT: "held" },
  },
});
