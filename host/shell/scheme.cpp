// The app's own URI scheme: the asset table's files, and the byte channel of the bridge.
#include <libsoup/soup.h>

#include <exception>
#include <string>
#include <string_view>

#include "host/shell/gtk_runtime.h"

namespace selvane::shell {

namespace {

// A POST to exactly this path stores bytes; a path with a slash and an id after it fetches them.
constexpr std::string_view kChannel = "/.channel";

// Picks the type from the end of the key, case-sensitively; unknown endings count as plain bytes.
// ".mjs" needs its own test because "map.mjs" ends in "mjs", not in ".js".
const char* contentType(std::string_view key) {
  auto ends = [key](std::string_view s) { return key.size() >= s.size() && key.substr(key.size() - s.size()) == s; };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// Takes over the caller's reference to the body and drops it at the end, so callers must not use
// the body afterwards. The stream holds its own reference while WebKit reads from it.
void respond(WebKitURISchemeRequest* request, int status, GBytes* body, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// g_bytes_new copies the text, so a temporary string may be passed.
void respondText(WebKitURISchemeRequest* request, int status, const std::string& text) {
  respond(request, status, g_bytes_new(text.data(), text.size()), "text/plain; charset=utf-8");
}

// Answers 200 without copying the bytes: the vector moves to the heap, the GBytes points into it,
// and the free function deletes the vector once the last reference is gone.
void respondBytes(WebKitURISchemeRequest* request, std::vector<std::uint8_t>&& bytes, const char* type) {
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                            owned);
  respond(request, 200, body, type);
}

// Collects the body in pieces of up to 64 KiB, so 150000 bytes take at least three reads. A
// request without a body gives an empty vector.
std::vector<std::uint8_t> readBody(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> out;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return out;
  guint8 buf[65536];
  while (true) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  g_object_unref(in);
  return out;
}

}  // namespace

// Tries the channel before the asset table, so an asset can't be reached under a channel path.
// Each branch answers the request once and then leaves.
void serveScheme(GtkRuntime& rt, WebKitURISchemeRequest* request) {
  try {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    if (path == kChannel && method == "POST") {
      respondText(request, 200, rt.channel().put(readBody(request)));
      return;
    }
    // The prefix with its slash is 10 characters long: "/.channel/17" yields the id "17", while
    // "/.channelx" doesn't match and is looked up as an asset.
    if (path.substr(0, kChannel.size() + 1) == std::string(kChannel) + "/") {
      auto bytes = rt.channel().take(std::string(path.substr(kChannel.size() + 1)));
      if (!bytes) respondText(request, 404, "not found");
      else respondBytes(request, std::move(*bytes), "application/octet-stream");
      return;
    }
    // The query (view=map) does not change the key.
    auto asset = rt.config().assets.lookup(path);
    if (!asset) {
      respondText(request, 404, "not found");
      return;
    }
    respondBytes(request, std::move(*asset), contentType(path));
  } catch (const std::exception& e) {
    // Gives the page an answer even when a lookup throws, and keeps the exception from travelling
    // into the caller.
    respondText(request, 500, e.what());
  }
}

}  // namespace selvane::shell
