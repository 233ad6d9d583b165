// The window tests run in one widget application, as the program does.
#include "ADOQuery.h"
#include "Forms.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    InitVclUnit(argc, argv);
    RegisterAdoClasses();
    int result = RUN_ALL_TESTS();
    DoneVclUnit();
    return result;
}
