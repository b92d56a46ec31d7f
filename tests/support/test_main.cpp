#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Named mutexes are visible machine-wide; test processes that run side by side must not
    // see each other's.
    const std::string scope = "halvoran-test-" + std::to_string(::getpid()) + "-";
    ::setenv("HALVORAN_MUTEX_SCOPE", scope.c_str(), 0);
    // A unit that happens to be on the machine's USB must not wander into the tests; those of
    // the USB backend attach their own.
    ::setenv("HALVORAN_USB_ID", "none", 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
