// Builds the installer's page into the ten files the installer embeds:
// index.html, one script bundle, one style sheet and seven fonts.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { createLogger, defineConfig, type Plugin } from "vite";

const geistFonts = fileURLToPath(new URL("./node_modules/geist/dist/fonts", import.meta.url));

// Served name -> file of the geist package. Weight 800 is the family's
// heaviest upright cut shipped as a single file, "Black".
const fonts: Record<string, string> = {
  "fonts/Geist-Regular.woff2": "geist-sans/Geist-Regular.woff2",
  "fonts/Geist-Medium.woff2": "geist-sans/Geist-Medium.woff2",
  "fonts/Geist-SemiBold.woff2": "geist-sans/Geist-SemiBold.woff2",
  "fonts/Geist-Bold.woff2": "geist-sans/Geist-Bold.woff2",
  "fonts/Geist-Black.woff2": "geist-sans/Geist-Black.woff2",
  "fonts/GeistMono-Regular.woff2": "geist-mono/GeistMono-Regular.woff2",
  "fonts/GeistMono-Medium.woff2": "geist-mono/GeistMono-Medium.woff2",
};

// The style sheet names the fonts by their served path; the files come
// straight from the package into the output, never through the source tree.
function geistFontFiles(): Plugin {
  return {
    name: "geist-font-files",
    apply: "build",
    generateBundle() {
      for (const [fileName, source] of Object.entries(fonts)) {
        this.emitFile({ type: "asset", fileName, source: readFileSync(join(geistFonts, source)) });
      }
    },
  };
}

// The page is served by the installer's own scheme from one origin, so the
// tags need no CORS mode of their own.
function plainTags(): Plugin {
  return {
    name: "plain-tags",
    apply: "build",
    transformIndexHtml: { order: "post", handler: (html) => html.replace(/ crossorigin(?=[\s>])/g, "") },
  };
}

// The fonts are emitted by the plugin above, so their absolute paths in the
// style sheet are meant to stay as written.
const logger = createLogger();
const fontPathNote = (message: string) => message.includes("/fonts/") && message.includes("didn't resolve at build time");
const { warn, warnOnce } = logger;
logger.warn = (message, options) => void (fontPathNote(message) || warn(message, options));
logger.warnOnce = (message, options) => void (fontPathNote(message) || warnOnce(message, options));

export default defineConfig({
  customLogger: logger,
  base: "/",
  publicDir: false,
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  // What a development build of the installer opens (TAVRO_INSTALLER_DEV):
  // the loopback interface, port 1490, the page at "/".
  server: { host: "127.0.0.1", port: 1490, strictPort: true },
  plugins: [geistFontFiles(), plainTags()],
  build: {
    outDir: process.env.TAVRO_INSTALLER_UI_OUT || "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: "es2020",
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
});
