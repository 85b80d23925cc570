/*
 * Carries calls, native events and input counts between the page and the host, as a script held in
 * one string. Its invoke puts a promise's callbacks in `pending` before it posts the message, and
 * answer takes them out before it settles the promise, so a second answer with the same id does
 * nothing. Events go the other way: emit decodes the binary members once, then runs the callbacks
 * that listen stored, over a copy of the set so that a callback may unsubscribe while it runs. Key
 * and press listeners keep the counts that closing, keysOwed and inputOrder read.
 */
#include "host/page_runtime.hpp"

namespace tavelorn::host {

// The handler name in the script is written out and has to match kMessageHandler; without that
// handler, in a subframe or on a second run the script returns before it defines anything. The
// text must not contain the raw string's own end mark. With 5 keys announced before a press and 3
// taken, keysOwed gives 2. A mousedown with `buttons` 1 is skipped (1 & 0 is 0), as its
// pointerdown has counted; with 3 it counts (3 & 2 is 2). In closing, each key taken restarts the
// 2000 ms wait, and only a handler result of exactly false keeps the window open.
const std::string_view kPageRuntimeScript = R"js((() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__TAVELORN_IPC__")) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavelorn;
  if (!handler) return;
  const listeners = new Map();

  function toBase64(bytes) {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  function fromBase64(text) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text).buffer;
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  // Arguments and answers cross as text: JSON keeps key order, base64 keeps raw bytes. A call is
  // posted with an id that starts with this page's own key, and its answer comes back as a call of
  // `answer` with that id; an answer meant for an earlier page finds no call here and is dropped.
  const pageKey = Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, "0")).join("");
  const pending = new Map();
  let lastCall = 0;

  function message(id, name, args) {
    if (args instanceof ArrayBuffer) return { id, name, base64: toBase64(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args)) {
      return { id, name, base64: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    }
    return { id, name, json: JSON.stringify(args === undefined ? {} : args) };
  }

  function invoke(name, args) {
    const id = pageKey + ":" + ++lastCall;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        handler.postMessage(message(id, String(name), args));
      } catch (error) {
        pending.delete(id);
        reject(String(error && error.message ? error.message : error));
      }
    });
  }

  function answer(id, text) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let reply = null;
    try {
      reply = JSON.parse(text);
    } catch {
      reply = null;
    }
    if (reply && reply.ok === true) {
      call.resolve("bytes" in reply ? fromBase64(reply.bytes) : reply.value);
    } else {
      call.reject(reply && typeof reply.error === "string" ? reply.error : "the host gave no answer");
    }
  }

  function listen(event, callback) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { callback };
    listeners.get(name).add(entry);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  }

  // Binary members of an event's payload arrive as base64, named in `bytes` ("data" or "a,b");
  // listeners get them as byte arrays (Uint8Array), decoded once, never as one number object per byte.
  function withBytes(payload, bytes) {
    if (!bytes || payload === null || typeof payload !== "object") return payload;
    for (const key of String(bytes).split(",")) {
      if (typeof payload[key] === "string") payload[key] = new Uint8Array(fromBase64(payload[key]));
    }
    return payload;
  }

  function emit(name, payload, bytes) {
    const set = listeners.get(name);
    if (!set) return;
    payload = withBytes(payload, bytes);
    for (const entry of [...set]) {
      try {
        entry.callback({ event: name, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // The window's close waits for the page: the host counts the key presses it hands on, and the page
  // takes each of them (one keydown apiece) before it stores its files, so that nothing typed just
  // before the close is left out. The count gives up once no key has come for a while.
  // Keys the page plays again itself are not the window's.
  let keysTaken = 0;
  window.addEventListener("keydown", (event) => void (event.isTrusted && keysTaken++), true);
  // A mouse press comes at once, keys one at a time: before each press the host says how many keys it
  // handed on before it, and the keys of those the page has not taken yet are owed to it. The press itself
  // may still be on its way behind the mouse's events before it, and the word may as well come after the
  // press: the page pairs each press with its word by where it is on the page, keeps the presses said and
  // not come in yet, oldest first, and the count of the last that came in.
  let keysBeforePress = 0;
  let pressKeys = 0;
  const pressesDue = [];
  const pressesCame = [];
  const samePlace = (a, b) => Math.abs(a.x - b.x) <= 2 && Math.abs(a.y - b.y) <= 2;
  function pressing(keys, x, y) {
    keysBeforePress = Number(keys) || 0;
    const press = { keys: keysBeforePress, at: performance.now(), x: Number(x), y: Number(y) };
    const came = pressesCame.findIndex((other) => samePlace(other, press));
    if (came >= 0) {
      pressesCame.splice(0, came + 1);
      pressKeys = press.keys;
      return;
    }
    pressesDue.push(press);
    if (pressesDue.length > 32) pressesDue.shift();
  }
  // A press comes in as its pointerdown, or as a mousedown alone when another button is held already.
  // Presses said before the one that came and not come themselves never will.
  const pressCame = (event) => {
    if (!event.isTrusted) return;
    if (event.type === "mousedown" && (event.buttons & (event.buttons - 1)) === 0) return;
    const place = { x: event.clientX, y: event.clientY };
    const due = pressesDue.findIndex((press) => samePlace(press, place));
    if (due >= 0) {
      pressKeys = pressesDue[due].keys;
      pressesDue.splice(0, due + 1);
      return;
    }
    pressKeys = keysBeforePress;
    pressesCame.push(place);
    if (pressesCame.length > 32) pressesCame.shift();
  };
  window.addEventListener("pointerdown", pressCame, true);
  window.addEventListener("mousedown", pressCame, true);
  function keysOwed() {
    return Math.max(0, keysBeforePress - keysTaken);
  }
  function inputOrder() {
    return { keysTaken, pressKeys, pressesDue: pressesDue.map(({ keys, at }) => ({ keys, at })) };
  }
  let closeHandler = null;

  function onClose(handler) {
    closeHandler = handler;
    return () => {
      if (closeHandler === handler) closeHandler = null;
    };
  }

  async function closing(keysGiven) {
    let taken = keysTaken;
    let quietSince = Date.now();
    while (keysTaken < keysGiven && Date.now() - quietSince < 2000) {
      await new Promise((resolve) => setTimeout(resolve, 10));
      if (keysTaken !== taken) [taken, quietSince] = [keysTaken, Date.now()];
    }
    // What the last key typed reaches the page's handlers within the same turn; one more turn for those
    // that answer later.
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (!closeHandler) return "close";
    try {
      return (await closeHandler()) === false ? "stay" : "close";
    } catch (error) {
      console.error(error);
      return "close";
    }
  }

  Object.defineProperty(window, "__TAVELORN_IPC__", {
    value: Object.freeze({ transport: "webkit", invoke, listen, emit, answer, onClose, closing, pressing, keysOwed, inputOrder }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";

}  // namespace tavelorn::host
