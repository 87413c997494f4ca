// The command bridge: a script message handler with replies. Commands and their answers travel as JSON; bytes
// go through the channel of the app's scheme, so a file never becomes a JSON array of numbers.
#include <atomic>
#include <memory>
#include <string>

#include "host/shell/gtk_runtime.h"

namespace selvane::shell {

namespace {

// The same name is spelled out in the script's messageHandlers.selvane and in the signal detail in
// connectBridge; all three must agree.
constexpr const char* kHandler = "selvane";

// Placed on the page's global object before the page's script runs.
constexpr const char* kBridgeScript = R"JS((() => {
  const post = (m) => window.webkit.messageHandlers.selvane.postMessage(m);
  const channel = location.origin + '/.channel';
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const listeners = new Map();
  const asText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  // A failed command: the host's text as message (and as the error's text), its code beside it.
  class HostError extends Error {
    constructor(message, code) {
      super(message);
      this.name = 'HostError';
      this.code = code;
    }
    toString() { return this.message; }
  }
  async function invoke(operation, args) {
    const sent = Object.assign({}, args || {});
    for (const key of Object.keys(sent)) {
      if (!isBytes(sent[key])) continue;
      const res = await fetch(channel, { method: 'POST', body: sent[key] });
      if (!res.ok) throw new HostError('could not hand the bytes to the host', 'failed');
      sent[key] = { __channel: await res.text() };
    }
    let answer;
    try {
      answer = await post({ operation, args: sent });
    } catch (e) {
      throw new HostError(asText(e), 'failed');
    }
    if (answer && typeof answer === 'object' && typeof answer.__error === 'string') {
      throw new HostError(answer.__error, String(answer.__code || 'failed'));
    }
    if (answer && typeof answer === 'object' && typeof answer.__channel === 'string') {
      const res = await fetch(channel + '/' + answer.__channel);
      if (!res.ok) throw new HostError('the bytes of the answer were not found', 'failed');
      return new Uint8Array(await res.arrayBuffer());
    }
    return answer;
  }
  async function listen(event, callback) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    try {
      await invoke('event.listen', { event });
    } catch (e) {
      listeners.get(event).delete(callback);
      throw e;
    }
    return () => { listeners.get(event).delete(callback); };
  }
  function emit(event, payload) {
    for (const cb of Array.from(listeners.get(event) || [])) {
      try { cb({ event, payload }); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, '__SELVANE_HOST__', {
    value: Object.freeze({ label: __LABEL__, invoke, listen, __emit: emit }),
    enumerable: false, configurable: false, writable: false,
  });
})();)JS";

// A reply still owed to the page. Every copy of the respond function and the task that sends the
// answer share it, so it lives until the last of them is gone. It owns one reference to the reply
// and one to the context.
struct Pending {
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the message's: replies are built in it
  // Atomic because a handler may answer from a worker thread.
  std::atomic<bool> done{false};
  // Released on the UI thread once answered; only a call nobody answered lets go here.
  void release() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
    // Cleared so that the destructor, which calls this again after an answered call, finds nothing
    // left to drop.
    reply = nullptr;
    context = nullptr;
  }
  ~Pending() { release(); }
};

// Sends an answer back in the form the page's invoke expects. An error becomes an object with
// __error and __code, which invoke throws as a HostError; bytes are put in the channel and only
// their id travels, as __channel, for invoke to fetch; any other value goes as it is.
void finish(GtkRuntime& rt, const std::shared_ptr<Pending>& p, Answer a) {
  // The exchange returns the old value, so only the first answer passes. If a handler answers and
  // then throws inside dispatch, the catch in onMessage answers a second time and that answer ends
  // here.
  if (p->done.exchange(true)) return;
  // The reply object belongs to the UI thread.
  rt.onMain([&rt, p, a = std::move(a)]() mutable {
    // A failure travels as a value, not as the reply's error message, which carries no code.
    nlohmann::json value = a.kind == Answer::Kind::Error
                               ? nlohmann::json{{"__error", a.error}, {"__code", codeName(a.code)}}
                           : a.kind == Answer::Kind::Bytes
                               ? nlohmann::json{{"__channel", rt.channel().put(std::move(a.bytes))}}
                               : std::move(a.value);
    // Ill-formed UTF-8 in a text is replaced by U+FFFD. The default handler would throw instead,
    // inside a task that has no catch, before the reply was sent.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* v = jsc_value_new_from_json(p->context, text.c_str());
    webkit_script_message_reply_return_value(p->reply, v);
    g_object_unref(v);
    // Another thread may still hold a copy of the respond function, so the references are dropped
    // here rather than by whichever owner happens to be last.
    p->release();
  });
}

// Turns a page's message into a Call and dispatches it. The page supplies only the operation and
// the arguments; the label comes from the window and the origin from the address its view shows,
// so a message cannot claim either. Returning TRUE tells WebKit that the reply is taken care of,
// even if it is sent later.
gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  GtkRuntime& rt = *w->runtime;
  auto pending = std::make_shared<Pending>();
  // The signal's own hold on the reply ends when this function returns, so an answer given later
  // needs a reference of its own.
  pending->reply = webkit_script_message_reply_ref(reply);
  // The getter lends the context without a reference, hence the extra one, which release gives
  // back.
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  Respond respond = [&rt, pending](Answer a) { finish(rt, pending, std::move(a)); };
  try {
    // A message without a JSON form is parsed as null; value() then throws on it and the catch
    // below answers with a failure.
    std::unique_ptr<char, GFreeDeleter> json(jsc_value_to_json(message, 0));
    nlohmann::json m = nlohmann::json::parse(json ? json.get() : "null");
    Call call;
    call.operation = m.value("operation", "");
    call.windowLabel = w->label;
    const char* uri = webkit_web_view_get_uri(w->view);
    // The slash belongs to the prefix: without it an address whose host merely begins with the
    // same text would count as local. A view with no address counts as remote.
    call.origin = uri && std::string(uri).rfind(std::string(kOrigin) + "/", 0) == 0 ? context::Origin::Local
                                                                                    : context::Origin::Remote;
    if (m.contains("args") && m["args"].is_object()) call.args = m["args"];
    // Every parked argument is taken out before anything can fail, so none is left behind by a refused call.
    bool missing = false;
    for (auto it = call.args.begin(); it != call.args.end(); ++it) {
      if (!it->is_object() || !it->contains("__channel") || !(*it)["__channel"].is_string()) continue;
      // The argument is set to null once its id is used, so the handler still finds the name but
      // gets the content from call.bytes.
      auto bytes = rt.channel().take((*it)["__channel"].get<std::string>());
      *it = nullptr;
      if (!bytes) {
        missing = true;
        continue;
      }
      call.bytes = std::move(*bytes);
      call.hasBytes = true;
    }
    if (missing) {
      respond(Answer::fail("the page's bytes were not found"));
      return TRUE;
    }
    rt.commands().dispatch(std::move(call), respond);
  } catch (const std::exception& e) {
    respond(Answer::fail(e.what()));
  }
  return TRUE;
}

}  // namespace

// Fills the window's label into the script. dump() adds quotes and escapes, so main becomes the
// script text "main". The 9 is the length of __LABEL__, which must stay in the script: if it were
// not found, replace would throw.
std::string bridgeScript(const std::string& label) {
  std::string s = kBridgeScript;
  s.replace(s.find("__LABEL__"), 9, nlohmann::json(label).dump());
  return s;
}

// Connects a window to its two message handlers. The window is passed as a plain pointer, so it
// must stay alive as long as the content manager can deliver messages.
void connectBridge(GtkRuntime&, ShellWindow* w, WebKitUserContentManager* ucm) {
  g_signal_connect(ucm, "script-message-with-reply-received::selvane", G_CALLBACK(onMessage), w);
  // Registered after the signal is connected, so no message can arrive before there is a receiver.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, nullptr);
  // The file-input script says whether the chooser about to open is for a folder.
  g_signal_connect(ucm, "script-message-with-reply-received::selvaneFileInput",
                   reinterpret_cast<GCallback>(+[](WebKitUserContentManager*, JSCValue* message,
                                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     // A message without this property reads as undefined, which converts to false
                     // and means a chooser for files.
                     JSCValue* dir = jsc_value_object_get_property(message, "directory");
                     static_cast<ShellWindow*>(data)->nextChooserIsFolder = jsc_value_to_boolean(dir);
                     g_object_unref(dir);
                     // The page's postMessage promise settles with this null. The flag is already
                     // set by then, so a script that waits for the reply can open the chooser
                     // afterwards.
                     JSCValue* none = jsc_value_new_null(jsc_value_get_context(message));
                     webkit_script_message_reply_return_value(reply, none);
                     g_object_unref(none);
                     return TRUE;
                   }),
                   w);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "selvaneFileInput", nullptr);
}

}  // namespace selvane::shell
