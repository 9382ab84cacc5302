// The trace sink and the journal files. Runs in its own process: RIL_TRACE and RIL_JOURNAL are read at the
// first trace and the first journal line.
#include "platform/plat.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace plat;

// Sends trace and journal to temporary files named after the process, then compares the whole
// files while the program is still running, which shows that each line is flushed as it is
// written.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(TraceAndJournal, GoToTheirFilesOneLineEachFlushedAtOnce) {
    const std::string trace = "/tmp/ceplat_trace_" + std::to_string(::getpid()) + ".txt";
    const std::string journal = "/tmp/ceplat_journal_" + std::to_string(::getpid()) + ".txt";
    ASSERT_EQ(::setenv("RIL_TRACE", trace.c_str(), 1), 0);
    ASSERT_EQ(::setenv("RIL_JOURNAL", journal.c_str(), 1), 0);

    // Parts add no line end, so both prefixes share a line with the DebugPrint that follows.
    DebugPrintPart(u"12:00:00.000 ");
    DebugPrintPart(u"[RIL] ");
    DebugPrint(u"RIL_Init: It's Cold boot\r\n");
    // Carriage returns are dropped, the missing final newline is added, and the two wide
    // characters come out as UTF-8.
    DebugPrint(u"first\r\nsecond \u00e9\u20ac");
    EXPECT_EQ(ReadAll(trace), "12:00:00.000 [RIL] RIL_Init: It's Cold boot\nfirst\nsecond \xc3\xa9\xe2\x82\xac\n");
    EXPECT_TRUE(test::TraceContains("It's Cold boot"));

    PowerPolicyNotify(6, 0);
    LedPhoneIndicatorOff();
    EXPECT_EQ(ReadAll(journal), "power: policy-notify 6 0\nled: phone-indicator off\n");
    // Taking the lines empties only the copy in memory.
    EXPECT_EQ(test::JournalTake().size(), 2u);
    EXPECT_EQ(ReadAll(journal), "power: policy-notify 6 0\nled: phone-indicator off\n")
        << "taking lines from memory leaves the file alone";
    std::remove(trace.c_str());
    std::remove(journal.c_str());
}

}  // namespace
