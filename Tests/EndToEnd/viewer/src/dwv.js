// dwv, through its App API, loads one URL and hands back the decoded
// buffer of the image it made, or shows it in the page's layer group.
import "./orderedWorkers.js";
import { App, AppOptions, ViewConfig } from "dwv";

import { Base64, WithTimeout } from "./common.js";

// dwv's loads of these small files end within a second, but a busy machine
// may take far longer; the test names a shorter time for the objects whose
// decoder never reports back.
const DWV_LOAD_TIMEOUT_MS = 60000;

let app = null;

// A fresh app for every load: dwv keeps every loaded object otherwise.
function NewApp() {
  if (app !== null) {
    app.abortAllLoads();
    app.reset();
  }
  app = new App();
  app.init(new AppOptions({ "*": [new ViewConfig("layerGroup0")] }));
  return app;
}

function Loaded(current, url, headers) {
  return new Promise((resolve, reject) => {
    let failure = null;
    current.addEventListener("error", (event) => {
      failure = event.error ? String(event.error.message || event.error) : "load error";
      if (event.target && event.target.status !== undefined) {
        failure = "request failed with status " + event.target.status + ": " + failure;
      }
    });
    current.addEventListener("abort", () => { failure = failure || "load aborted"; });
    current.addEventListener("loadend", () => (failure === null ? resolve() : reject(new Error(failure))));
    const requestHeaders = Object.entries(headers || {}).map(([name, value]) => ({ name, value }));
    current.loadURLs([url], { requestHeaders });
  });
}

// The one image of the load, as rows x columns x frames x components in
// dwv's buffer order, with what tells how to read it.
function Decoded(current) {
  const ids = current.getDataIds();
  if (ids.length !== 1) {
    throw new Error(ids.length + " data sets loaded");
  }
  const image = current.getData(ids[0]).image;
  if (!image) {
    throw new Error("no image in the loaded data");
  }
  const size = image.getGeometry().getSize();
  const values = size.getValues();
  const buffer = image.getBuffer();
  return {
    columns: values[0],
    rows: values[1],
    frames: values.slice(2).reduce((product, value) => product * value, 1),
    components: image.getNumberOfComponents(),
    planar: image.getPlanarConfiguration ? image.getPlanarConfiguration() : 0,
    photometric: image.getPhotometricInterpretation(),
    type: buffer.constructor.name,
    pixels: Base64(buffer),
  };
}

export async function Load(url, headers, timeoutMs = DWV_LOAD_TIMEOUT_MS) {
  const current = NewApp();
  try {
    await WithTimeout(Loaded(current, url, headers), timeoutMs);
    return Decoded(current);
  } catch (failure) {
    return { error: String(failure && failure.message ? failure.message : failure) };
  }
}

// Loads url and lets dwv draw it; resolves to the size of what it drew and
// whether the drawing holds anything but one colour.
export async function Show(url) {
  const decoded = await Load(url);
  if (decoded.error !== undefined) {
    return decoded;
  }
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const canvases = Array.from(document.querySelectorAll("#layerGroup0 canvas"));
  const drawn = canvases.filter((canvas) => canvas.width > 0 && canvas.height > 0);
  if (drawn.length === 0) {
    return { error: "dwv drew no canvas" };
  }
  const canvas = drawn[0];
  const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  let varied = false;
  for (let i = 4; i < pixels.length && !varied; i += 4) {
    varied = pixels[i] !== pixels[0] || pixels[i + 1] !== pixels[1] || pixels[i + 2] !== pixels[2];
  }
  return { columns: decoded.columns, rows: decoded.rows, canvasWidth: canvas.width,
           canvasHeight: canvas.height, varied };
}
