// Test main for the window tests: virtual capture devices instead of the sound card, and one
// application object for the whole run.
#include "Application.h"
#include "AuSoundCard.h"
#include "GuiApplication.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    setenv("ZS_VIRTUAL_CAPTURE", "tone:freq=1000,speed=0", 1);
    RefreshInputDevices();
    TGuiApplication app(argc, argv);
    Application().SetTitle("Registratore audio mp3 e wav");
    return RUN_ALL_TESTS();
}
