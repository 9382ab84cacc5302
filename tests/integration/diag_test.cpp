// Diagnostics end to end: the AT trace of a client's requests and the AT log header, with a PIN that never
// shows in either.
#include <cstring>
#include <string>
#include <vector>

#include "integration/harness.h"
#include "ril/ceplat_test.h"
#include "ril/ril.h"
#include "ril/rilsim.h"

namespace {

using rilit::DriverTest;
using simmodem::Match;

// The one PIN value that the simulated SIM, the ENTERPIN request and both leak checks share, so a
// search for it cannot miss through a mismatch.
constexpr char kPin[] = "8642";

// Drains the journal: it takes chunks until a take returns 0, so a second call yields only what
// was written after the first. The test relies on that to check the PIN against fresh entries.
std::string Journal()
{
    std::string all;
    std::vector<char> buf(1 << 16);
    for (;;) {
        size_t n = CePlat_JournalTake(buf.data(), buf.size());
        if (n == 0) break;
        all.append(buf.data(), std::strlen(buf.data()));
    }
    return all;
}

class DiagTest : public DriverTest {
protected:
    // Runs after the simulator starts and before the driver does, so the log setting and the
    // locked SIM are already in place during the driver's start-up.
    void BeforeStart() override
    {
        SetRegDword("HKLM\\Software\\VYK\\ATDbgLog", "Enable", 1);
        Modem().SetPins(kPin, "13572468");
        Modem().SetPinRequired(true);
        Modem().SetSimState(simmodem::SimState::SimPin);
    }
    // An accepted request returns a positive command id, which becomes the key for the completion.
    // Zero or a negative HRESULT is reported as a failure and gives nullopt, so callers assert the
    // result before using it.
    std::optional<rilhost::Record> Run(DWORD code, const void* in, DWORD len)
    {
        rilhost::RequestResult r = Issue(code, in, len);
        EXPECT_TRUE(r.accepted);
        EXPECT_GT(r.value, 0) << rilit::HresultText(r.value);
        if (!r.accepted || r.value <= 0) return std::nullopt;
        return AwaitCompletion(static_cast<DWORD>(r.value));
    }
    // Texts of every AT-trace record received so far.
    std::vector<std::string> TraceTexts()
    {
        std::vector<std::string> out;
        for (const rilhost::Record& r : Host().Received()) {
            // A completion's code is a result, not a notification number, so completions are ruled
            // out before the codes are compared.
            if (r.IsCompletion() || r.code != RIL_NOTIFY_ATTRACE) continue;
            EXPECT_EQ(r.data.size(), sizeof(RILATTRACERECORD));
            // EXPECT_EQ records a mismatch but carries on, so a short record must be skipped here
            // or the memcpy would read past its data.
            if (r.data.size() < sizeof(RILATTRACERECORD)) continue;
            RILATTRACERECORD rec;
            std::memcpy(&rec, r.data.data(), sizeof(rec));
            EXPECT_EQ(rec.cbSize, 268u);
            // The length comes from dwLength, not from a terminator in szText.
            out.emplace_back(rec.szText, rec.dwLength);
        }
        return out;
    }
    static bool Has(const std::vector<std::string>& v, const std::string& s)
    {
        for (const auto& t : v) {
            if (t == s) return true;
        }
        return false;
    }
};

TEST_F(DiagTest, TraceClientSeesRequestsButNeverThePin)
{
    const std::string journal = Journal();
    EXPECT_NE(journal.find("atlog 0xAAAA567A \"RIL Ver   : 08121800"), std::string::npos) << journal;

    const DWORD on = 1;
    auto done = Run(RIL_IOCTL_SETATTRACECLIENT, &on, sizeof(on));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);

    done = Run(RIL_IOCTL_GETPINSTATE, nullptr, 0);
    ASSERT_TRUE(done);
    std::vector<std::string> texts = TraceTexts();
    EXPECT_TRUE(Has(texts, "AT+CPIN?<cr>")) << ::testing::PrintToString(texts);
    bool answered = false;
    for (const auto& t : texts) answered = answered || t.find("+CPIN: SIM PIN") != std::string::npos;
    EXPECT_TRUE(answered) << ::testing::PrintToString(texts);

    RILENTERPININPUT in{};
    std::strncpy(in.szPin, kPin, sizeof(in.szPin) - 1);
    done = Run(RIL_IOCTL_ENTERPIN, &in, sizeof(in));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    texts = TraceTexts();
    // Has compares whole texts, so the command name and the placeholder must arrive as two
    // separate records, with the placeholder standing where the PIN would be.
    EXPECT_TRUE(Has(texts, "AT+CPIN")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(Has(texts, "<Suppressed>")) << ::testing::PrintToString(texts);
    // TraceTexts starts again from the first record received, so this covers the whole trace and
    // not just the ENTERPIN exchange.
    for (const auto& t : texts) EXPECT_EQ(t.find(kPin), std::string::npos) << t;
    EXPECT_EQ(Journal().find(std::string("atlog 0xAAAA567A \"") + kPin), std::string::npos);

    const DWORD off = 0;
    done = Run(RIL_IOCTL_SETATTRACECLIENT, &off, sizeof(off));
    ASSERT_TRUE(done);
    // The same GETPINSTATE request produced trace records earlier, so an unchanged count after it
    // shows that tracing has stopped.
    const size_t before = TraceTexts().size();
    ASSERT_TRUE(Run(RIL_IOCTL_GETPINSTATE, nullptr, 0));
    EXPECT_EQ(TraceTexts().size(), before);
}

}  // namespace
