// Bundles the test page's script and cornerstone's decoding worker, lays
// the codecs' WebAssembly files out where the worker asks for them, and
// dwv's decoding workers where dwv asks for them.
import { build } from "esbuild";
import { copyFileSync, cpSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] || join(here, "bundle");
const modules = join(here, "node_modules");

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

const loaderRoot = join(modules, "@cornerstonejs", "dicom-image-loader");
// The codecs' Emscripten glue names Node's modules on a path the browser
// never takes; left external, they stay out of the bundle.
const common = {
  bundle: true, format: "esm", platform: "browser", target: "es2020",
  logLevel: "warning", external: ["fs", "path", "module", "worker_threads", "crypto"],
};
await build({ ...common, entryPoints: [join(here, "src", "viewer.js")],
              outfile: join(out, "viewer.js") });
// The loader starts its worker from "./decodeImageFrameWorker.js" beside itself.
await build({ ...common, entryPoints: [join(loaderRoot, "dist", "esm", "decodeImageFrameWorker.js")],
              outfile: join(out, "decodeImageFrameWorker.js") });

// The decoders name their WebAssembly by package export, relative to the worker.
const wasmExports = {
  "@cornerstonejs/codec-charls": "decodewasm",
  "@cornerstonejs/codec-libjpeg-turbo-8bit": "decodewasm",
  "@cornerstonejs/codec-openjpeg": "decodewasm",
  "@cornerstonejs/codec-openjph": "wasm",
  "@cornerstonejs/codec-libjxl": "decodewasm",
};
for (const [name, entry] of Object.entries(wasmExports)) {
  const root = join(modules, name);
  const target = JSON.parse(readFileSync(join(root, "package.json"), "utf8")).exports["./" + entry];
  mkdirSync(join(out, name), { recursive: true });
  copyFileSync(join(root, target), join(out, name, entry));
}
// dwv starts its workers from "assets/workers/" under the page's base URL.
cpSync(join(modules, "dwv", "dist", "assets", "workers"), join(out, "assets", "workers"), { recursive: true });
copyFileSync(join(here, "src", "index.html"), join(out, "index.html"));
