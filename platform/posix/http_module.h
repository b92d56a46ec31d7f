#pragma once

// The HTTP client over libcurl is a module of its own, loaded at the first request and let go
// once no client or transfer needs it, so that a program that only waits maps neither libcurl
// nor the TLS libraries. The module and the platform library are built and shipped together:
// the table below is the whole of what passes between them.

#include "http_transport.h"

#include <string>

namespace platform::posix {

struct HttpModuleEntries {
    // The build the module comes from (its version and a digest of what lays this table out);
    // first, in every build to come. A program that waited through an upgrade finds another
    // build's module beside it, made for another platform library than the one it has loaded.
    const char* build;
    // curl_global_init, counted: false when it failed.
    bool (*initialise)();
    // curl_global_cleanup, once for each initialise that succeeded.
    void (*finish)();
    HttpTransport* (*newTransfer)(const std::string& agent, const HttpTimeouts& timeouts);
    // Whether a thread of the library may still run the module's code once the transfer is
    // deleted: libcurl leaves a name lookup that is not done to finish on its own.
    bool (*mayLeaveWork)(const HttpTransport& transfer);
};

} // namespace platform::posix

// The module's one export.
extern "C" const platform::posix::HttpModuleEntries* halvoranHttpModule();

inline constexpr const char* kHttpModuleEntry = "halvoranHttpModule";
