// RIL_REGISTRY: the file is loaded before the first registry use and changes are written back to it. This
// test runs in its own process because the file is read only once per process.
#include "platform/plat.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace plat;

TEST(RegistryFileFromEnvironment, IsLoadedBeforeFirstUseAndWrittenBackOnFlush) {
    const std::string path = "/tmp/ceplat_env_" + std::to_string(::getpid()) + ".reg";
    {
        std::ofstream f(path);
        f << "; integrator's file\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\RIL]\n\"ComPort\"=\"COM6:\"\n"
             "\"BaudRate\"=dword:0001c200\n";
    }
    ASSERT_EQ(::setenv("RIL_REGISTRY", path.c_str(), 1), 0);
    DWORD baud = 0;
    ASSERT_TRUE(RegGetDword(RegRoot::LocalMachine, u"Software\\Microsoft\\RIL", u"BaudRate", &baud));
    EXPECT_EQ(baud, 115200u);
    EXPECT_EQ(RegBoundFile(), path);
    Handle k = nullptr;
    ASSERT_EQ(RegCreateKey(RegRoot::LocalMachine, u"Software\\OEM\\RIL", &k), kErrorSuccess);
    ASSERT_EQ(RegSetValue(k, u"DisH", kRegDword, "\1\0\0\0", 4), kErrorSuccess);
    ASSERT_EQ(RegFlushKey(k), kErrorSuccess);
    CloseHandle(k);
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_NE(text.str().find("[HKEY_LOCAL_MACHINE\\Software\\OEM\\RIL]\n\"DisH\"=dword:00000001"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("\"ComPort\"=\"COM6:\""), std::string::npos);
    EXPECT_TRUE(test::JournalContains("registry-write: HKLM\\Software\\OEM\\RIL flush"));
    test::Reset();   // unbinds the file before it is removed
    std::remove(path.c_str());
}

}  // namespace
