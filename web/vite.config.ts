import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The build is embedded into the native executable, which serves it under a page policy that
// allows no inline script: keep every script in its own file.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  server: {
    port: 5183,
    strictPort: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
