// Runs the widget tests inside the platform's runtime (offscreen under CTest).
#include "Forms.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    InitVclUnit(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    DoneVclUnit();
    return result;
}
