#pragma once

// Sentences for the person at the machine about something only they can fix (a missing udev
// rule, a setting that cannot be used). They go to standard error unless the program routes
// them elsewhere, for example into its --verbose trace.

#include <functional>
#include <string>

namespace platform {

using NoticeSink = std::function<void(const std::string& sentence)>;

// Replaces where notices go; an empty sink restores standard error.
void setNoticeSink(NoticeSink sink);

// Safe from any thread.
void notice(const std::string& sentence);

} // namespace platform
