// The entry of every test program. Whatever a test starts (the client in process, the client or
// the server as child processes, which inherit the environment) searches for LAN servers on this
// machine only, however the program is run: through ctest, scripts/test or by hand.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("HEXCAIRN_LAN_DISCOVERY_ADDRESS", "127.0.0.1", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
