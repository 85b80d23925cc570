#include "host/page_runtime.hpp"

namespace tavelorn::host {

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

  // Arguments and answers cross as text: JSON keeps key order, base64 keeps raw bytes.
  function message(name, args) {
    if (args instanceof ArrayBuffer) return { name, base64: toBase64(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args)) {
      return { name, base64: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    }
    return { name, json: JSON.stringify(args === undefined ? {} : args) };
  }

  function invoke(name, args) {
    let posted;
    try {
      posted = handler.postMessage(message(String(name), args));
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return posted.then((text) => {
      const answer = typeof text === "string" ? JSON.parse(text) : null;
      if (answer && answer.ok === true) return "bytes" in answer ? fromBase64(answer.bytes) : answer.value;
      throw answer && typeof answer.error === "string" ? answer.error : "the host gave no answer";
    });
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

  Object.defineProperty(window, "__TAVELORN_IPC__", {
    value: Object.freeze({ transport: "webkit", invoke, listen, emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";

}  // namespace tavelorn::host
