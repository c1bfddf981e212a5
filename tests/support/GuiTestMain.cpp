// Test main for the Qt tests: one TGuiApplication for the whole run (Qt allows only one).
#include "GuiApplication.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    TGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
