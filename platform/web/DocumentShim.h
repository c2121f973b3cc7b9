#pragma once
// The script text that gives a page's scripts their small browser world:
// window, document (title, cookie, write, the tree of elements and text built
// from the parsed HTML, innerHTML, elements by id and tag, created elements
// whose "src" loads, the document as HTML for the renderer), location, navigator, screen, console, timers
// and load events. It is a function expression taking the global object and
// the object of native functions that ScriptEngine provides.

namespace platform::web {

const char* DocumentShimSource();

}  // namespace platform::web
