// The page's side of the viewer test: cornerstone's WADO-URI loader decodes
// an object fetched from another origin and hands back its raw pixels.
import { init as initCore, imageLoader } from "@cornerstonejs/core";
import { init as initLoader, wadouri } from "@cornerstonejs/dicom-image-loader";
import pako from "pako";

// dicom-parser inflates deflated files only with a pako it finds on the page.
window.pako = pako;
// A load that never settles must fail the test, not hang it.
const LOAD_TIMEOUT_MS = 20000;

let extraHeaders = {};

const ready = (async () => {
  await initCore();
  // One decoding worker keeps the order of frames and the browser small.
  initLoader({ maxWebWorkers: 1, beforeSend: () => extraHeaders });
})();

function Base64(typed) {
  const bytes = new Uint8Array(typed.buffer, typed.byteOffset, typed.byteLength);
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

function Describe(failure) {
  if (failure instanceof XMLHttpRequest) {
    return "request failed with status " + failure.status;
  }
  if (failure && failure.error !== undefined) {
    return Describe(failure.error);
  }
  return String(failure && failure.message ? failure.message : failure);
}

function WithTimeout(promise) {
  return Promise.race([promise, new Promise((resolve, reject) => setTimeout(
    () => reject(new Error("no answer within " + LOAD_TIMEOUT_MS + " ms")), LOAD_TIMEOUT_MS))]);
}

function Frame(image) {
  const pixels = image.getPixelData();
  return {
    rows: image.rows,
    columns: image.columns,
    color: image.color,
    type: pixels.constructor.name,
    pixels: Base64(pixels),
  };
}

// Loads frames 1..frames of the object at url (no frame number for a
// single frame); resolves to the decoded frames or to {error} when the
// loader refuses the object.
async function Load(url, frames, headers) {
  await ready;
  extraHeaders = headers || {};
  const imageId = "wadouri:" + url;
  try {
    // The file is fetched once, as viewers do; a frame's first load
    // without a cached file would take the next frame.
    await WithTimeout(wadouri.dataSetCacheManager.load(url, undefined, imageId));
    const decoded = [];
    for (let frame = 1; frame <= frames; ++frame) {
      const frameId = frames > 1 ? imageId + "&frame=" + frame : imageId;
      const image = await WithTimeout(
        imageLoader.loadImage(frameId, { preScale: { enabled: false } }));
      decoded.push(Frame(image));
    }
    return { frames: decoded };
  } catch (failure) {
    return { error: Describe(failure) };
  } finally {
    wadouri.dataSetCacheManager.purge();
  }
}

window.viewer = { ready: ready.then(() => true), Load };
