// dwv decodes the frames of an object in parallel workers, but ends the load
// when the last frame's answer comes, and makes the object's data when the
// first frame's does: where the last frame finishes first (a busy machine,
// now and then), dwv marks data complete that does not exist yet, throws in
// its handler and never ends the load. Its decoders' answers are handed on
// here in the order the frames were sent, as they come on an idle machine,
// so that whether a load ends does not depend on the scheduler.
const NativeWorker = window.Worker;
const dwvDecoders = /^(jpegbaseline|jpegloss|jpeg2000|rle)\.worker$/;

let sent = 0;
let delivered = 0;
const held = new Map();

function Deliver(ticket, handOn) {
  held.set(ticket, handOn);
  while (held.has(delivered)) {
    const next = held.get(delivered);
    held.delete(delivered);
    delivered++;
    next();
  }
}

function Ordered(worker) {
  const tickets = [];
  let handler = null;
  Object.defineProperty(worker, "onmessage", {
    get: () => handler,
    set: (value) => { handler = value; },
  });
  worker.addEventListener("message", (event) => {
    Deliver(tickets.shift(), () => handler && handler.call(worker, event));
  });
  const post = worker.postMessage.bind(worker);
  worker.postMessage = (message, transfer) => {
    tickets.push(sent++);
    post(message, transfer);
  };
  // A task that ends without an answer (an error, an abort) holds no one up.
  const Release = () => { while (tickets.length > 0) Deliver(tickets.shift(), () => {}); };
  worker.addEventListener("error", Release);
  const terminate = worker.terminate.bind(worker);
  worker.terminate = () => {
    Release();
    terminate();
  };
  return worker;
}

window.Worker = function Worker(url, options) {
  const worker = new NativeWorker(url, options);
  return options && dwvDecoders.test(options.name || "") ? Ordered(worker) : worker;
};
window.Worker.prototype = NativeWorker.prototype;
