// window.__TESSELLARY__: the page's one way into the program, injected at document start by both
// transports (the window and `tessellary --serve`), with the same behaviour in each.
//
//   invoke(command, args = {}) -> Promise
//     resolves with the command's JSON result (null for an empty result);
//     rejects with the AppError object {kind, message, detail?, recovery?} when the command fails;
//     rejects with a plain string when the shell refuses the call: "Command <name> not found",
//     "command <name> missing required key <key>", "invalid args `<key>` for command `<name>`: ...".
//   listen(event, handler) -> Promise<unlisten>
//     handler(payload) runs for every event of that name the program emits; unlisten() stops it.
//
// Names beginning with "plugin:" are the shell's own facilities and never reach the commands:
// "plugin:dialog|open" answers the chosen folder's path, or null when the user cancelled; any
// other "plugin:" name is refused with a string.
//
// The transport object (put in place of __TRANSPORT__ by the shell) has
//   send(command, args) -> Promise<{ok: value} | {error: AppError} | {refusal: string}>
//   subscribe(event, fn) -> unsubscribe function; fn(payload) per event.
(function (transport) {
  'use strict';
  function invoke(command, args) {
    return transport.send(String(command), args === undefined || args === null ? {} : args).then(function (answer) {
      if (answer && Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      if (answer && Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
      throw answer && typeof answer.refusal === 'string' ? answer.refusal : 'The shell gave no answer.';
    });
  }
  function listen(event, handler) {
    var unsubscribe = transport.subscribe(String(event), function (payload) {
      handler(payload);
    });
    return Promise.resolve(function unlisten() {
      if (unsubscribe) unsubscribe();
      unsubscribe = null;
    });
  }
  Object.defineProperty(window, '__TESSELLARY__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})(__TRANSPORT__);
