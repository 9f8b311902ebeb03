import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The HTTP application serves the bundle from `/` and its scripts and styles
// from `/assets`, so the base and the assets folder are fixed.
// During `npm run dev`, API calls go to a `tarven serve` on TARVEN_API_PORT.
export default defineConfig({
  base: "/",
  plugins: [react()],
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 800,
  },
  server: {
    port: 5173,
    proxy: {
      "/gate": `http://127.0.0.1:${process.env.TARVEN_API_PORT ?? "8001"}`,
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
