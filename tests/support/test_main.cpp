#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
void setenv(const char* name, const char* value, int overwrite)
{
    if (overwrite || std::getenv(name) == nullptr) {
        ::_putenv_s(name, value);
    }
}
void unsetenv(const char* name)
{
    ::_putenv_s(name, "");
}
#else
using ::setenv;
using ::unsetenv;
#endif

} // namespace

int main(int argc, char** argv)
{
    // Named mutexes are visible machine-wide; test processes that run side by side must not
    // see each other's.
    const std::string scope = "halvoran-test-" + std::to_string(::getpid()) + "-";
    setenv("HALVORAN_MUTEX_SCOPE", scope.c_str(), 0);
    // A unit that happens to be on the machine's USB must not wander into the tests; those of
    // the USB backend attach their own.
    setenv("HALVORAN_USB_ID", "none", 0);
    // Nor may a test's programming hold off the machine's own sleep: a test that wants a logind
    // starts a mock and names its bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/halvoran-test-system-bus", 1);
    // Tests count the designed times, or choose a time scale for the program they run; a scale
    // exported for a run by hand must not change either.
    unsetenv("HALVORAN_TIME_SCALE");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
