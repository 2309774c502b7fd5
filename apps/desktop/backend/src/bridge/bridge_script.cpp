#include "bridge/bridge.hpp"

namespace orvane::shell {

namespace {

// Runs before any page script. Calls and replies are JSON texts; a reply rejects with the
// error text itself. A reply the shell gives at once resolves the message's promise; one it
// gives later rejects it with the reply text as the error's message, so a rejection carrying a
// reply text is a reply like any other. Events reach the page through __deliver, called by the
// shell with the event object as a JSON text argument.
constexpr std::string_view kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__ORVANE__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane;
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallback = 1;

  function transformCallback(fn) {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function invoke(cmd, args) {
    if (!channel) return Promise.reject('The shell bridge is not available');
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return channel.postMessage(message).then(settle, (e) => {
      const text = e && typeof e.message === 'string' ? e.message : String(e);
      if (text.startsWith('{"ok":')) return settle(text);
      throw text;
    });
  }

  function settle(text) {
    const reply = JSON.parse(text);
    if (reply.ok) return reply.value;
    throw reply.error;
  }

  async function listen(event, handler) {
    const callbackId = transformCallback(handler);
    try {
      const eventId = await invoke('shell:event.listen', { event, handler: callbackId });
      listeners.set(eventId, callbackId);
      return eventId;
    } catch (e) {
      unregisterCallback(callbackId);
      throw e;
    }
  }

  function unlisten(event, eventId) {
    const callbackId = listeners.get(eventId);
    listeners.delete(eventId);
    if (callbackId !== undefined) unregisterCallback(callbackId);
    return invoke('shell:event.unlisten', { event, eventId });
  }

  function deliver(callbackId, eventText) {
    const fn = callbacks.get(callbackId);
    if (fn) fn(JSON.parse(eventText));
  }

  // Outside links open in the system's handler instead of the web view.
  const openable = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const anchor = e.composedPath().find((el) => el instanceof Element && el.localName === 'a');
    if (!anchor) return;
    const href = anchor.href && typeof anchor.href === 'object' ? anchor.href.baseVal : anchor.href;
    if (!href) return;
    const target = anchor.target && typeof anchor.target === 'object' ? anchor.target.baseVal : anchor.target;
    if (target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch (_) {
      return;
    }
    if (!openable.has(url.protocol)) return;
    e.preventDefault();
    invoke('shell:opener.open_url', { url: url.href }).catch(() => {});
  });

  Object.defineProperty(window, '__ORVANE__', {
    value: Object.freeze({ invoke, listen, unlisten, transformCallback, unregisterCallback, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

}  // namespace

std::string_view bridge_script() { return kBridgeScript; }

}  // namespace orvane::shell
