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
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
