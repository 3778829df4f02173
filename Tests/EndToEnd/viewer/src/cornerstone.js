// cornerstone's WADO-URI loader decodes an object fetched from another
// origin and hands back its raw pixels. The page's query string picks the
// loader's metadata path: "?metadata=legacy" takes the loader's own
// provider (useLegacyMetadataProvider), anything else the default one of
// @cornerstonejs/metadata.
import { cache, init as initCore, imageLoader } from "@cornerstonejs/core";
import { init as initLoader, wadouri } from "@cornerstonejs/dicom-image-loader";
import pako from "pako";

import { Base64, WithTimeout } from "./common.js";

// dicom-parser inflates deflated files only with a pako it finds on the page.
window.pako = pako;

const legacy = new URLSearchParams(window.location.search).get("metadata") === "legacy";
let extraHeaders = {};

export const ready = (async () => {
  await initCore();
  // One decoding worker keeps the order of frames and the browser small.
  initLoader({ maxWebWorkers: 1, beforeSend: () => extraHeaders,
               useLegacyMetadataProvider: legacy });
})();

function Describe(failure) {
  if (failure instanceof XMLHttpRequest) {
    return "request failed with status " + failure.status;
  }
  if (failure && failure.error !== undefined) {
    return Describe(failure.error);
  }
  // dicom-parser rejects with {exception, dataSet}.
  if (failure && failure.exception !== undefined) {
    return String(failure.exception);
  }
  return String(failure && failure.message ? failure.message : failure);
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
export async function Load(url, frames, headers) {
  await ready;
  extraHeaders = headers || {};
  const imageId = "wadouri:" + url;
  try {
    if (legacy) {
      // The file is fetched once, as viewers do; a frame's first load
      // without a cached file would take the next frame.
      await WithTimeout(wadouri.dataSetCacheManager.load(url, undefined, imageId));
    }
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
    cache.purgeCache();
  }
}
