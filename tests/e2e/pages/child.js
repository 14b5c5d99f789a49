// A same-origin child frame that tries every way it has to get at the parent's invoke key.
const seen = [];
const record = (value) => {
  try {
    seen.push(typeof value === 'string' ? value : JSON.stringify(value));
  } catch {
    seen.push(String(value));
  }
};
const parentWindow = window.parent;
// Spy on what the parent's scripts hand to JSON and to the message handler.
const originalStringify = parentWindow.JSON.stringify;
parentWindow.JSON.stringify = function (...args) {
  record(args[0]);
  return originalStringify.apply(this, args);
};
const handler = parentWindow.webkit?.messageHandlers?.tessellon;
if (handler) {
  const originalPost = handler.postMessage;
  try {
    handler.postMessage = function (message) {
      record(message);
      return originalPost.call(this, message);
    };
  } catch {}
}
const originalCall = parentWindow.Function.prototype.call;

const api = parentWindow.__TESSELLON__;
const result = {
  ownObject: typeof window.__TESSELLON__,
  parentKeys: api ? Object.getOwnPropertyNames(api) : [],
  invokeSource: api ? String(api.invoke) : '',
};
const done = api ? api.invoke('__test_marks', {}).then((v) => record(v), (e) => record(e)) : Promise.resolve();
done.then(() => {
  parentWindow.JSON.stringify = originalStringify;
  parentWindow.Function.prototype.call = originalCall;
  result.seen = seen;
  window.parent.postMessage({ childResult: result }, '*');
});
