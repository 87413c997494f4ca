// WebKitGTK and GTK version differences, kept out of the rest of the shell.
#pragma once

#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "the shell needs WebKitGTK 2.40 or later (message replies, request bodies of the app scheme)"
#endif

namespace selvane::shell::compat {

// Runs a script in the page's own world and ignores its result.
inline void runScript(WebKitWebView* view, const char* source) {
  webkit_web_view_evaluate_javascript(view, source, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace selvane::shell::compat
