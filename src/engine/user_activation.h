// User activations of a web view: each press of a mouse button, a key or a
// touch point into the view is one. WebKit lets a page open windows while it
// handles such an input, but as many as it asks for; a popup, a new tab or
// a window is allowed once per activation here, as a person's one click or
// key can only mean one new page.
#pragma once

#include <webkit/webkit.h>

namespace zelto::engine {

// Counts the activations of `view` from now on, for its whole life.
void WatchUserActivations(WebKitWebView* view);

// Counts one activation made otherwise than by input into the view: an
// agent's mouse press, which the page gets as made-up events.
void AddUserActivation(WebKitWebView* view);

// True, once, when `view` has had an activation that opened nothing yet;
// false for every later call until the next activation.
bool ConsumeUserActivation(WebKitWebView* view);

}  // namespace zelto::engine
