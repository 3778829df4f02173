// The page's side of the viewer test: two viewers, each loading what the
// test names from another origin.
import * as cornerstone from "./cornerstone.js";
import * as dwv from "./dwv.js";

window.viewer = { ready: cornerstone.ready.then(() => true), Load: cornerstone.Load };
window.dwvViewer = { Load: dwv.Load, Show: dwv.Show };
