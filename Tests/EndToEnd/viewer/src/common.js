// What both viewers' page code shares: a bound on every load, and typed
// arrays sent back to the test as base64.

// A load that never settles must fail the test, not hang it.
export const LOAD_TIMEOUT_MS = 45000;

export function WithTimeout(promise, ms = LOAD_TIMEOUT_MS) {
  return Promise.race([promise, new Promise((resolve, reject) => setTimeout(
    () => reject(new Error("no answer within " + ms + " ms")), ms))]);
}

export function Base64(typed) {
  const bytes = new Uint8Array(typed.buffer, typed.byteOffset, typed.byteLength);
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}
