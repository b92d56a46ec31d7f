#pragma once

// Sentences for support about why something failed, each said once by the code that knows its
// context ("the download of http://host/path failed: ..."). Never the request's salt, token or
// query. The program routes them into its --verbose trace; later into a log file.

#include <functional>
#include <string>

namespace platform {

using DetailSink = std::function<void(const std::string& sentence)>;

// Replaces where details go; an empty sink drops them. Unlike a notice, a detail is nothing the
// user can act on, so by default it stays out of a run that did not ask for a trace.
void setDetailSink(DetailSink sink);

// Safe from any thread.
void reportDetail(const std::string& sentence);

} // namespace platform
