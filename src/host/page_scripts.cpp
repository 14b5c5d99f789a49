/*
 * Builds the JavaScript that a web view runs in its pages, and records when a page first painted.
 * The channel script is a fixed text with markers between at signs; channel_script copies it and
 * fills in the key, window label, handler names, addresses and header names. In the page it turns
 * each invoke into a posted JSON message, sends long arguments beside it, and settles the promise
 * from the reply. The paint script is separate: its report is a time in text form, the form
 * record_first_paint accepts, and first_paint_file decides whether and where that is written.
 */
#include "host/page_scripts.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace host {

namespace {

// Everything the channel needs is captured before any page script runs, so later changes
// to JSON, Function.prototype or the message handlers cannot observe the key.
constexpr const char* kChannel = R"JS((() => {
  const key = "@KEY@";
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  // Bytes cross in a compact form. A short Uint8Array or ArrayBuffer argument goes as
  // {base64: text}; long ones (and long lists of byte values) go beside the call as raw bytes.
  // Lists of numbers otherwise cross as they are.
  const U8 = Uint8Array, Buffer = ArrayBuffer, isArray = Array.isArray, keys = Object.keys;
  const toBase64 = U8.prototype.toBase64;
  const fromCharCode = String.fromCharCode, btoa = window.btoa.bind(window);
  const all = Promise.all.bind(Promise);
  const startsWith = String.prototype.startsWith;
  const encode = (bytes) => {
    if (toBase64) return toBase64.call(bytes);
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };
  // A loop into a filled array of the final length is the fastest way here to a list of
  // numbers: on 16 MiB, Array.from or a loop into an unfilled array (which the engine keeps
  // as sparse storage at that length) take ten times as long.
  const fill = Array.prototype.fill;
  const toList = (bytes) => {
    const out = fill.call(new Array(bytes.length), 0);
    for (let i = 0; i < bytes.length; i++) out[i] = bytes[i];
    return out;
  };
  // Arguments, their lists and the records inside them (a packet's files) are looked at.
  const compact = (value, depth) => {
    if (value instanceof U8) return { base64: encode(value) };
    if (value instanceof Buffer) return { base64: encode(new U8(value)) };
    if (depth >= 3 || value === null || typeof value !== "object") return value;
    if (isArray(value)) {
      let out = value;
      for (let i = 0; i < value.length; i++) {
        const item = value[i];
        if (item === null || typeof item !== "object") continue;
        const changed = compact(item, depth + 1);
        if (changed !== item) {
          if (out === value) out = [...value];
          out[i] = changed;
        }
      }
      return out;
    }
    const out = {};
    for (const name of keys(value)) out[name] = compact(value[name], depth + 1);
    return out;
  };
  // A long text or byte argument (a workspace save is megabytes, an exported file too) travels
  // beside its call as the body of a request to the program's own scheme, which the host reads
  // off its UI thread; the call, posted at once, names it by a ticket chosen here. Script
  // messages are decoded on the host's UI thread, where a long one would hold up the replies
  // and events of every other call. Only the body that needs the text waits for it, so later
  // calls are not held up.
  const fetchBody = window.fetch.bind(window);
  const randomValues = window.crypto.getRandomValues.bind(window.crypto);
  const hex = "0123456789abcdef";
  const newTicket = () => {
    const bytes = randomValues(new U8(16));
    let ticket = "";
    for (let i = 0; i < bytes.length; i++) ticket += hex[bytes[i] >> 4] + hex[bytes[i] & 15];
    return ticket;
  };
  const LONG = 256 * 1024;
  const isByteList = (value) => {
    if (!isArray(value) || value.length < LONG) return false;
    for (let i = 0; i < value.length; i++) {
      const b = value[i];
      if (typeof b !== "number" || (b & 255) !== b) return false;
    }
    return true;
  };
  // What of the argument goes beside the call: the text, the bytes, or nothing. Plugin bodies
  // read their arguments as plain JSON, so bytes go beside only for the program's own commands.
  const besideForm = (cmd, value) => {
    if (typeof value === "string") return value.length >= LONG ? value : undefined;
    if (startsWith.call(cmd, "plugin:")) return undefined;
    if (value instanceof U8) return value.length >= LONG ? value : undefined;
    if (value instanceof Buffer) return value.byteLength >= LONG ? new U8(value) : undefined;
    return isByteList(value) ? new U8(value) : undefined;
  };
  // A body goes in pieces of at most a mebibyte, one after another: WebKit hands each request's
  // body to the host's UI thread at once, and megabytes at a time there hold up the replies of
  // every other call (a small command waited hundreds of milliseconds behind a 15 MB save).
  // When the text cannot be sent, the host is told, and refuses the call that waits for it.
  const PIECE = 1024 * 1024;
  const slice = String.prototype.slice, charCodeAt = String.prototype.charCodeAt, subarray = U8.prototype.subarray;
  const sendBeside = (ticket, body) => {
    const failed = () => { then.call(post(stringify({ failed: ticket, key })), null, () => {}); };
    const text = typeof body === "string";
    const send = (from) => {
      let to = from + PIECE < body.length ? from + PIECE : body.length;
      // A text is not cut between the two halves of a character outside the basic plane.
      if (text && to < body.length) {
        const unit = charCodeAt.call(body, to - 1);
        if (unit >= 0xd800 && unit <= 0xdbff) to--;
      }
      const headers = { "@BODY_KEY_HEADER@": key, "@BODY_TICKET_HEADER@": ticket };
      if (to < body.length) headers["@BODY_MORE_HEADER@"] = "1";
      const piece = text ? slice.call(body, from, to) : subarray.call(body, from, to);
      then.call(fetchBody("@BODY_URL@", { method: "POST", body: piece, headers, cache: "no-store" }),
        (response) => {
          if (!response.ok) failed();
          else if (to < body.length) send(to);
        },
        failed);
    };
    send(0);
  };
  // Long texts and bytes of a reply are fetched beside it, each once, by the ticket the reply
  // names it by; bytes are handed over as the list of byte values the records name.
  const PART_LOST = "The reply could not be handed to the page.";
  const lost = () => { throw PART_LOST; };
  const fetchPart = (part) => {
    const path = part[0], bytes = part[2] === "bytes";
    return then.call(fetchBody("@PART_URL@", { headers: { "@BODY_TICKET_HEADER@": part[1] }, cache: "no-store" }),
      (response) => {
        if (!response.ok) lost();
        return then.call(bytes ? response.arrayBuffer() : response.text(), (body) => [path, bytes ? toList(new U8(body)) : body], lost);
      },
      lost);
  };
  const place = (value, path, part) => {
    if (path.length === 0) return part;
    let holder = value;
    for (let i = 0; i < path.length - 1; i++) holder = holder[path[i]];
    holder[path[path.length - 1]] = part;
    return value;
  };
  const answer = (text) => {
    const reply = parse(text);
    if (!reply.ok) throw reply.error;
    if (!reply.parts) return reply.value;
    const fetches = [];
    for (const part of reply.parts) fetches[fetches.length] = fetchPart(part);
    return then.call(all(fetches), (fetched) => {
      let value = reply.value;
      for (const [path, part] of fetched) value = place(value, path, part);
      return value;
    });
  };
  let next = 1;
  const invoke = (cmd, args) => {
    const id = next++;
    const name = String(cmd);
    const beside = [];
    if (args != null && typeof args === "object" && !isArray(args))
      for (const arg of keys(args)) {
        const body = besideForm(name, args[arg]);
        if (body !== undefined) beside[beside.length] = [arg, body, newTicket()];
      }
    if (beside.length === 0) return then.call(post(stringify({ id, cmd: name, args: args == null ? {} : compact(args, 0), key })), answer);
    const rest = {}, bodies = {}, byteBodies = [];
    for (const arg of keys(args)) rest[arg] = args[arg];
    for (const [arg, body, ticket] of beside) {
      delete rest[arg];
      bodies[arg] = ticket;
      if (typeof body !== "string") byteBodies[byteBodies.length] = arg;
    }
    const message = { id, cmd: name, args: compact(rest, 0), bodies, key };
    if (byteBodies.length > 0) message.byteBodies = byteBodies;
    const reply = post(stringify(message));
    for (const [, body, ticket] of beside) sendBeside(ticket, body);
    return then.call(reply, answer);
  };
  const listeners = new Map();
  const on = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(handler);
    };
  };
  // Called by the host with each event for this window.
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };
  const windowLabel = "@LABEL@";
  Object.defineProperty(window, "__TESSELLON__", {
    value: Object.freeze({ invoke, on, windowLabel, __deliver: deliver }),
    writable: false,
    enumerable: false,
    configurable: false,
  });

  // Links that would open a new tab go to the system's default program instead.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const start = event.target instanceof Element ? event.target : null;
    const link = start && start.closest("a[href]");
    if (!link) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    const url = link.href;
    if (!/^(https?:|mailto:|tel:)/i.test(url)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url }).catch(() => {});
  });

  // Drag regions of frameless windows: a press on an element marked data-drag-region (or
  // inside one marked data-drag-region="deep", unless a clickable element is in between)
  // moves the window once the pointer moves; a double press toggles maximize. The move
  // waits for the pointer so that a double press still reaches the page.
  const clickable = "a[href], button, input, select, textarea, summary, label, [role=button], [contenteditable=true]";
  let pendingDrag = false;
  window.addEventListener("mousedown", (event) => {
    pendingDrag = false;
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    let drag = false;
    for (let node = event.target; node; node = node.parentElement) {
      const mark = node.getAttribute("data-drag-region");
      if (mark !== null && (node === event.target || mark === "deep")) {
        drag = true;
        break;
      }
      if (mark === null && node.matches(clickable)) break;
    }
    if (!drag) return;
    event.preventDefault();
    if (event.detail === 2) {
      invoke("plugin:window|internal_toggle_maximize", { label: windowLabel }).catch(() => {});
    } else {
      pendingDrag = true;
    }
  });
  window.addEventListener("mousemove", (event) => {
    if (!pendingDrag) return;
    pendingDrag = false;
    if ((event.buttons & 1) === 0) return;
    invoke("plugin:window|start_dragging", { label: windowLabel }).catch(() => {});
  });
  window.addEventListener("mouseup", () => {
    pendingDrag = false;
  });

  // The web view's tooltip follows the pointer's moves only. When the page moves or removes
  // the titled element under a still pointer (a bar hiding, a panel unfolding, a button
  // going), the host is told that the tooltip shown is out of date, and hides it.
  const tooltipHandler = window.webkit.messageHandlers["@TOOLTIP@"];
  const tooltipOutOfDate = tooltipHandler.postMessage.bind(tooltipHandler);
  // A control that shifts but stays under the pointer keeps its tooltip, which is still right.
  let pointer = null, titled = null, queued = false;
  const titledFrom = (node) => {
    for (; node; node = node.parentElement) if (node.title) return node;
    return null;
  };
  window.addEventListener("mousemove", (event) => {
    pointer = [event.clientX, event.clientY];
    titled = event.target instanceof Element ? titledFrom(event.target) : null;
  }, true);
  document.addEventListener("mouseleave", () => { pointer = titled = null; });
  const check = () => {
    queued = false;
    if (!pointer || !titled) return;
    if (titled.isConnected && titledFrom(document.elementFromPoint(pointer[0], pointer[1])) === titled) return;
    titled = null;
    tooltipOutOfDate("");
  };
  const soon = () => {
    if (titled && !queued) {
      queued = true;
      requestAnimationFrame(check);
    }
  };
  new MutationObserver(soon).observe(document, { subtree: true, childList: true, attributes: true });
  for (const name of ["transitionend", "animationend", "scroll", "resize"]) window.addEventListener(name, soon, true);
})();
)JS";

// Replaces matches in place, from left to right. The search text must not be empty: find would
// then succeed at every position, up to the end of the growing text, and the loop would not
// finish.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the search text is
  // not expanded again. With "x@K@y@K@", "@K@" and "ab": the match at 1 gives "xaby@K@", the
  // search goes on from 3, finds 4 and gives "xabyab"; from 6 nothing is left.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

// Fills the markers one after another, each pass reading the whole text, values already put in
// included. A value must therefore not contain a marker that a later pass replaces. Values land
// unescaped inside double-quoted JavaScript strings, so a quote, backslash or line break in one
// would break the script; only the label is filtered here. The result contains the key in plain
// text. Run it once per document: a second run throws when it defines __TESSELLON__ again, because
// that property is not configurable.
std::string channel_script(const std::string& invoke_key, const std::string& label) {
  // Each call works on its own copy, so the template keeps its markers for the next window with
  // another key or label.
  std::string script = kChannel;
  // The page holds the key in a constant local to the script and repeats it in each call message,
  // each notice of a failed body and each body request. Markers need an at sign on both sides, so
  // this pass leaves "@BODY_KEY_HEADER@" alone.
  replace_all(script, "@KEY@", invoke_key);
  // Labels are the program's own ("main", "win-<uuid>"); keep them to safe characters anyway.
  std::string safe;
  // Other characters are dropped, not replaced: a"b/c becomes abc. Dropping quotes and backslashes
  // keeps the label inside its JavaScript string, and dropping at signs keeps it from forming a
  // marker. The cast is needed because isalnum is undefined for negative values, which a plain
  // char can have for bytes above 127.
  for (char c : label)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':') safe.push_back(c);
  // The page reads this as windowLabel, and the drag and double-press calls send it to name their
  // window. A label that lost characters above would reach the host in its shortened form.
  replace_all(script, "@LABEL@", safe);
  // The handler must be registered under this name before the script runs, since the script binds
  // its postMessage at once and throws if it is absent. Posting must return a promise for JSON
  // text: with ok true, value is the result and parts lists what is still to be fetched; otherwise
  // error is thrown to the caller.
  replace_all(script, "@HANDLER@", kChannelHandler);
  // Messages to this handler expect no reply. It is looked up after __TESSELLON__ is defined, so
  // if it is absent the script stops there: calls and dragging work, but the tooltip checks are
  // never installed.
  replace_all(script, "@TOOLTIP@", kTooltipHandler);
  // Receives the long arguments by POST. A text of 262144 UTF-16 units goes this way, one of
  // 262143 stays in the message. A body of 2500000 plain letters takes three requests, of 1048576,
  // 1048576 and 402848, each sent only after the one before was answered with success.
  replace_all(script, "@BODY_URL@", kCallBodyPath);
  // Body requests do not pass through the message handler, so each piece carries the key in this
  // header. Fetches of reply parts send only their ticket.
  replace_all(script, "@BODY_KEY_HEADER@", kCallBodyKeyHeader);
  // This marker occurs twice in the template, so every match has to be replaced. Uploads send the
  // ticket the page made, 16 random bytes as 32 hex digits; fetches of reply parts send the one
  // named in the reply.
  replace_all(script, "@BODY_TICKET_HEADER@", kCallBodyTicketHeader);
  // Parts of a reply are fetched together and put in place once all have arrived; one failure
  // rejects the whole call. A part with the path ["files", 0] is stored in value.files[0], and one
  // with an empty path becomes the value itself.
  replace_all(script, "@PART_URL@", kReplyPartPath);
  // Set on each piece except the last, so a body that fits in one piece never has it. In the
  // three-request example, the first two carry it and its absence on the third ends the body.
  replace_all(script, "@BODY_MORE_HEADER@", kCallBodyMoreHeader);
  return script;
}

// Returns null when recording is off, which covers both an unset and an empty variable. The
// pointer refers to the environment's own storage: don't free it, and don't keep it across a
// change to the environment.
const char* first_paint_file() {
  const char* file = std::getenv("TESSELLON_FIRST_PAINT_FILE");
  return file != nullptr && *file != '\0' ? file : nullptr;
}

// The paint time is reported two animation frames later, when the frame holding it has been
// handed to the window, so a screenshot taken on the report shows it.
const char* first_paint_script() {
  // With buffered set, a paint that happened before the observer started is still delivered, and
  // the flag limits the page to one report. The time is computed before the two frames of waiting,
  // so the wait does not shift it: an origin of 1700000000000 and a start of 123.5 give
  // "1700000000123.5". The handler name is written out here, so it must be registered as exactly
  // tessellonPaint.
  return R"JS((() => {
  const handler = window.webkit.messageHandlers.tessellonPaint;
  let reported = false;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name !== "first-contentful-paint" || reported) continue;
      reported = true;
      const at = String(performance.timeOrigin + entry.startTime);
      requestAnimationFrame(() => requestAnimationFrame(() => handler.postMessage(at)));
    }
  }).observe({ type: "paint", buffered: true });
})();)JS";
}

// Appends one line per report, label first, then the time, such as "main 1700000000123.5". The
// label is written as passed in.
void record_first_paint(const std::string& label, const std::string& epoch_ms) {
  const char* file = first_paint_file();
  // The time arrives as text from the page, so only digits and dots are let through; a space or
  // line break would otherwise add fields or lines to the file. This checks characters, not number
  // syntax: "1.2.3" passes, while "-5" and "1e5" are dropped without notice.
  if (file == nullptr || epoch_ms.empty() ||
      epoch_ms.find_first_not_of("0123456789.") != std::string::npos)
    return;
  // The temporary stream is flushed and closed at the end of this statement, so the line is handed
  // over before the function returns. Append mode keeps earlier reports. If the file can't be
  // opened, the writes do nothing and no exception is thrown.
  std::ofstream(file, std::ios::app) << label << ' ' << epoch_ms << '\n';
}

}  // namespace host
