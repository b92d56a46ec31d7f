// The platform's side of the HTTP module: a client is its agent text and time-outs alone, and
// the module is loaded for the first transfer and let go after the last.

#include "http_module.h"

#include "platform/library.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform {

struct HttpClientState {
    std::string agent;
    HttpTimeouts timeouts;
};

namespace posix {
namespace {

// Anything of this library's own, for the loader to tell where it was loaded from.
const char kWhereThisLibraryIs = 0;

// The module sits beside this library, in the build tree as in an installation; named by its
// full path, it is never searched for where another file of its name could stand.
Result<std::string> modulePath()
{
    Dl_info info{};
    if (::dladdr(&kWhereThisLibraryIs, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return Result<std::string>::failure("the folder of the platform library is unknown");
    }
    return (std::filesystem::path(info.dli_fname).parent_path() / HALVORAN_HTTP_MODULE_FILE).string();
}

// A module of another build may lead its table with anything; only a text that is this build's,
// byte for byte up to its end, is taken, and no byte beyond it is read.
bool sameBuild(const char* build)
{
    constexpr std::string_view ours = HALVORAN_HTTP_MODULE_BUILD;
    if (build == nullptr) {
        return false;
    }
    for (std::size_t at = 0; at < ours.size(); ++at) {
        if (build[at] != ours[at]) {
            return false;
        }
    }
    return build[ours.size()] == '\0';
}

class HttpModule {
public:
    // The module loaded now, or the one that is, shared.
    static Result<std::shared_ptr<HttpModule>> acquire();

    HttpModule(LibraryHandle library, const HttpModuleEntries& entries) : library_(library), entries_(entries) {}
    ~HttpModule();
    HttpModule(const HttpModule&) = delete;
    HttpModule& operator=(const HttpModule&) = delete;

    const HttpModuleEntries& entries() const { return entries_; }
    // For a module whose code a thread of the library may still run: it stays for the process.
    static void keepForGood(const std::shared_ptr<HttpModule>& module);

private:
    struct Shared {
        // Serialises loading with letting go, so that each initialise meets its own finish.
        std::mutex mutex;
        std::weak_ptr<HttpModule> current;
        std::shared_ptr<HttpModule> keptForGood;
    };
    // Never destroyed: a module kept for good is never unloaded, not even at exit, when a
    // thread of the library may still run.
    static Shared& shared()
    {
        static auto* const state = new Shared;
        return *state;
    }

    LibraryHandle library_;
    const HttpModuleEntries& entries_;
};

Result<std::shared_ptr<HttpModule>> HttpModule::acquire()
{
    Shared& state = shared();
    const std::lock_guard lock(state.mutex);
    if (auto module = state.current.lock()) {
        return module;
    }
    const auto path = modulePath();
    if (!path) {
        return Result<std::shared_ptr<HttpModule>>::failure("the HTTP module cannot be loaded: " + path.error());
    }
    const auto library = loadLibrary(path.value());
    if (!library) {
        return Result<std::shared_ptr<HttpModule>>::failure("the HTTP module cannot be loaded: " +
                                                            describe(library.why()));
    }
    using Entry = const HttpModuleEntries* (*)();
    const auto entry = reinterpret_cast<Entry>(findExport(library.value(), kHttpModuleEntry));
    const HttpModuleEntries* entries = entry != nullptr ? entry() : nullptr;
    std::string why;
    if (entries == nullptr) {
        why = " has no entry " + std::string(kHttpModuleEntry);
    } else if (!sameBuild(entries->build)) {
        why = " is not of this program's build (" HALVORAN_HTTP_MODULE_BUILD "): the program was changed while it "
              "ran, and downloads again once it is started anew";
    } else if (!entries->initialise()) {
        why = " failed to set up libcurl";
    }
    if (!why.empty()) {
        freeLibrary(library.value());
        return Result<std::shared_ptr<HttpModule>>::failure("the HTTP module " + path.value() + why);
    }
    auto module = std::make_shared<HttpModule>(library.value(), *entries);
    state.current = module;
    return module;
}

HttpModule::~HttpModule()
{
    const std::lock_guard lock(shared().mutex);
    entries_.finish();
    freeLibrary(library_);
}

void HttpModule::keepForGood(const std::shared_ptr<HttpModule>& module)
{
    Shared& state = shared();
    const std::lock_guard lock(state.mutex);
    state.keptForGood = module;
}

// A transfer of the module, holding the module for as long as it lives.
class LoadedTransfer final : public HttpTransport {
public:
    LoadedTransfer(std::shared_ptr<HttpModule> module, const HttpClientState& client)
        : module_(std::move(module)), transfer_(module_->entries().newTransfer(client.agent, client.timeouts))
    {
    }
    ~LoadedTransfer() override
    {
        const bool mayLeaveWork = module_->entries().mayLeaveWork(*transfer_);
        transfer_.reset();
        if (mayLeaveWork) {
            HttpModule::keepForGood(module_);
        }
    }
    LoadedTransfer(const LoadedTransfer&) = delete;
    LoadedTransfer& operator=(const LoadedTransfer&) = delete;

    bool start(const std::string& url, OpenedUrl& opened, const HttpWaiting& whileWaiting) override
    {
        return transfer_->start(url, opened, whileWaiting);
    }
    Result<std::uint32_t> read(std::span<std::uint8_t> buffer, const HttpWaiting& whileWaiting) override
    {
        return transfer_->read(buffer, whileWaiting);
    }
    std::optional<int> status() const override { return transfer_->status(); }

private:
    // Declared first, so that it goes last: the transfer's code is the module's.
    std::shared_ptr<HttpModule> module_;
    std::unique_ptr<HttpTransport> transfer_;
};

// The transfer when the module cannot be had: it fails as a connection that cannot be made.
class UnloadedTransfer final : public HttpTransport {
public:
    explicit UnloadedTransfer(std::string why) : why_(std::move(why)) {}

    bool start(const std::string&, OpenedUrl& opened, const HttpWaiting&) override
    {
        opened.failure = HttpFailure::CannotConnect;
        opened.error = Error{0, why_, ErrorSource::None};
        return false;
    }
    Result<std::uint32_t> read(std::span<std::uint8_t>, const HttpWaiting&) override
    {
        return Result<std::uint32_t>::failure(why_);
    }
    std::optional<int> status() const override { return std::nullopt; }

private:
    std::string why_;
};

} // namespace
} // namespace posix

std::shared_ptr<const HttpClientState> openHttpClientState(const std::string& agent, const HttpTimeouts& timeouts)
{
    return std::make_shared<const HttpClientState>(HttpClientState{agent, timeouts});
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the Windows transfer keeps the client; this one copies what it needs
std::shared_ptr<HttpTransport> newHttpTransport(std::shared_ptr<const HttpClientState> client)
{
    auto module = posix::HttpModule::acquire();
    if (!module) {
        return std::make_shared<posix::UnloadedTransfer>(module.error());
    }
    return std::make_shared<posix::LoadedTransfer>(module.value(), *client);
}

} // namespace platform
