// The AT engine end to end on a real pty: a request becomes AT text, the modem's answer is cut, classified
// and parsed into the client's completion record; an unsolicited result reaches every registered client.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "integration/harness.h"
#include "platform/plat.h"
#include "ril/ril.h"
#include "ril/rilcall.h"
#include "ril/rilmsg.h"

namespace {

using rilit::DriverTest;
using simmodem::Match;

// Reads four bytes in host byte order. An offset too near the end gives 0 instead of an overrun:
// with 32 bytes of data, offset 28 is the last one that reads.
DWORD Dword(const std::vector<uint8_t>& data, size_t offset)
{
    DWORD v = 0;
    if (data.size() >= offset + 4) {
        std::memcpy(&v, data.data() + offset, 4);
    }
    return v;
}

// ---------------------------------------------------------------------------------------------------------------
// A request completing with its parsed record.

struct CallListCase {
    const char* name;
    bool splitBetweenCrAndLf;   // the modem writes the answer in two pieces, cut between a CR and its LF
};

class CallListRecordTest : public DriverTest, public ::testing::WithParamInterface<CallListCase> {};

TEST_P(CallListRecordTest, CompletesWithTheParsedCalls)
{
    // The second line stops at its CR. Both shapes then add the same "\n0\r", an LF and the
    // numeric OK result, so the modem sends identical bytes and only the timing of the writes
    // differs.
    const std::string lines =
        "+CLCC: 1,1,0,0,0,\"+441234567\",145\r\n"
        "+CLCC: 2,0,1,0,0,\"0123456\",129\r";
    if (GetParam().splitBetweenCrAndLf) {
        // The information lines end on CR in the first write; their LF and the final result follow later.
        Modem().ScriptAnswer("AT+CLCC", lines, 1, Match::Exact);
    } else {
        Modem().ScriptAnswer("AT+CLCC", lines + "\n0\r", 1, Match::Exact);
    }
    // RIL_SEND declares id, the command id that the completion is matched against below.
    RIL_SEND(id, RIL_IOCTL_GETCALLLIST);
    ASSERT_TRUE(ExpectAt("AT+CLCC", Match::Exact));
    if (GetParam().splitBetweenCrAndLf) {
        // The first piece has left the modem before the rest is queued.
        ASSERT_TRUE(Modem().WaitDrained(rilit::kDefaultAtWait));
        Modem().SendRaw("\n0\r");
    }
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    // The completion data is a bare array of records with no count in front, so its size gives the
    // number of calls. This is an ASSERT because the memcpy below reads two full records.
    ASSERT_EQ(done->data.size(), 2 * sizeof(RILCALLINFO));

    RILCALLINFO calls[2];
    std::memcpy(calls, done->data.data(), sizeof(calls));
    EXPECT_EQ(calls[0].cbSize, sizeof(RILCALLINFO));
    // Traced from "1,1,0,0,0" and type 145: id 1, direction 1 is incoming, status 0 is active,
    // mode 0 is voice. Type 145 marks an international number, and the leading "+" is dropped from
    // the stored address.
    EXPECT_EQ(calls[0].dwID, 1u);
    EXPECT_EQ(calls[0].dwDirection, RIL_CALLDIR_INCOMING);
    EXPECT_EQ(calls[0].dwStatus, RIL_CALLSTAT_ACTIVE);
    EXPECT_EQ(calls[0].dwType, RIL_CALLTYPE_VOICE);
    EXPECT_EQ(calls[0].raAddress.dwType, RIL_ADDRTYPE_INTERNATIONAL);
    EXPECT_EQ(std::u16string(calls[0].raAddress.wszAddress), u"441234567");
    // From "2,0,1,0,0": direction 0 is outgoing and status 1 is on hold. The number of type 129
    // has no "+" and is kept digit for digit.
    EXPECT_EQ(calls[1].dwID, 2u);
    EXPECT_EQ(calls[1].dwDirection, RIL_CALLDIR_OUTGOING);
    EXPECT_EQ(calls[1].dwStatus, RIL_CALLSTAT_ONHOLD);
    EXPECT_EQ(std::u16string(calls[1].raAddress.wszAddress), u"0123456");

    // Exactly one completion, and no notification made of the information lines.
    size_t completions = 0;
    for (const rilhost::Record& r : Host().Received()) {
        completions += r.id == id ? 1 : 0;
    }
    EXPECT_EQ(completions, 1u);
}

const CallListCase kCallListCases[] = {
    {"WholeAnswer", false},
    {"SplitBetweenCrAndLf", true},
};
INSTANTIATE_TEST_SUITE_P(Shapes, CallListRecordTest, ::testing::ValuesIn(kCallListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// Extended errors: the completion carries the mapped RIL error, the last-error code the class and the code.

struct ErrorCase {
    const char* name;
    // Raw bytes as the modem sends them, closing CR included, since ScriptAnswer gets them
    // unchanged.
    const char* answer;
    // Expected in the completion's data, which for an error is a single DWORD.
    DWORD rilError;
    // The class sits in the high word and the code in the low word: CME error 10 is class 2 and
    // code 0x000A, giving 0x0002000A.
    DWORD lastError;
};

class ExtendedErrorTest : public DriverTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ExtendedErrorTest, CompletesWithTheMappedErrorAndRecordsTheLastError)
{
    const ErrorCase& c = GetParam();
    Modem().ScriptAnswer("AT+CLCC", c.answer, 1, Match::Exact);
    RIL_SEND(id, RIL_IOCTL_GETCALLLIST);
    ASSERT_TRUE(ExpectAt("AT+CLCC", Match::Exact));
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_ERROR);
    ASSERT_EQ(done->data.size(), 4u);
    EXPECT_EQ(done->FirstDword(), c.rilError) << std::hex << done->FirstDword();

    DWORD last = 0;
    DWORD got = 0;
    // The last error is answered directly in the output buffer, with no command id to wait for. It
    // is read after the completion, when the failed command has already been processed.
    ASSERT_TRUE(Host().IoControl(RIL_IOCTL_GETLASTERROR, nullptr, 0, &last, sizeof(last), &got));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(last, c.lastError) << std::hex << last;
}

// CMS 330 is 0x014A under class 3. The EXT code -1 keeps only its low 16 bits, 0xFFFF, so its sign
// does not spill into class 1. It shares RIL error 0x81000704 with CME 3, and only the last error
// tells them apart. In the final case an information line precedes the error, yet the completion
// must still hold just the four-byte error and no call record.
const ErrorCase kErrorCases[] = {
    {"CmeSimNotInserted", "+CME ERROR: 10\r", 0x81000209u, 0x0002000Au},
    {"CmsUnknownError", "+CMS ERROR: 330\r", 0x81000A3Eu, 0x0003014Au},
    {"ExtNegativeCode", "+EXT ERROR: -1\r", 0x81000704u, 0x0001FFFFu},
    {"CmeBehindInformationLine", "+CLCC: 1,0,0,0,0\r\n+CME ERROR: 3\r", 0x81000704u, 0x00020003u},
};
INSTANTIATE_TEST_SUITE_P(Codes, ExtendedErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// An unsolicited RING reaches every registered client.

// A second client of the driver that rilhost loaded, with its own notification queue.
class SecondClient {
public:
    // Close may run twice, once from the fixture's TearDown and once here; the second run finds
    // everything already cleared.
    ~SecondClient() { Close(); }

    // Returns false at the first step that fails and leaves whatever it has acquired in the
    // members, where Close releases it.
    bool Open(DWORD_PTR device, const std::u16string& eventName)
    {
        // RTLD_NOLOAD succeeds only if the library is already loaded, so the host must have
        // started first. Both clients then share one driver instance and its state. The call still
        // takes a reference, which Close gives back with dlclose.
        m_module = dlopen(rilhost::Host::DefaultLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (m_module == nullptr) {
            return false;
        }
        m_open = reinterpret_cast<PFN_Open>(dlsym(m_module, "RIL_Open"));
        m_close = reinterpret_cast<PFN_Close>(dlsym(m_module, "RIL_Close"));
        m_io = reinterpret_cast<PFN_IOControl>(dlsym(m_module, "RIL_IOControl"));
        if (m_open == nullptr || m_close == nullptr || m_io == nullptr) {
            return false;
        }
        m_client = m_open(device, 0xC0000000u, 0x3u);
        if (m_client == 0) {
            return false;
        }
        // The terminator is made part of the string so that the byte count includes it: the 18
        // characters of "engine_test_second" are passed as 38 bytes.
        std::u16string name = eventName;
        name.push_back(0);
        char16_t wake[64] = {};
        DWORD got = 0;
        if (!m_io(m_client, RIL_IOCTL_REGISTERNOTIFICATIONS, reinterpret_cast<const BYTE*>(name.data()),
                  static_cast<DWORD>(name.size() * sizeof(char16_t)), reinterpret_cast<BYTE*>(wake), sizeof(wake),
                  &got)) {
            return false;
        }
        // Registration writes the name of this client's wake event into the output buffer; opening
        // it gives Next something to wait on.
        m_wake = plat::OpenEvent(std::u16string(wake));
        return m_wake != nullptr;
    }

    // The next record of this client (code, command id, data), waiting up to timeoutMs of driver time.
    bool Next(DWORD timeoutMs, DWORD& code, DWORD& id, std::vector<uint8_t>& data)
    {
        for (;;) {
            std::vector<uint8_t> buf(2048, 0);
            DWORD size = static_cast<DWORD>(buf.size());
            // The first DWORD tells the driver the buffer's capacity. On return, the DWORDs at
            // offsets 4, 8 and 12 hold the needed size, the code and the command id.
            std::memcpy(buf.data(), &size, 4);
            DWORD got = 0;
            // Fetching comes before waiting, so a record that is already queued is returned at
            // once, and after a wake-up the loop comes back here to collect it.
            if (m_io(m_client, RIL_IOCTL_GETNEXTNOTIFICATION, nullptr, 0, buf.data(), size, &got)) {
                DWORD needed = Dword(buf, 4);
                code = Dword(buf, 8);
                id = Dword(buf, 12);
                // The needed size counts from the start of the buffer, header included, so it
                // marks the end of the data directly. It is capped at the buffer's 2048 bytes.
                data.assign(buf.begin() + RILDRVNOTIFICATION_HEADER,
                            buf.begin() + std::min<DWORD>(needed, size));
                return true;
            }
            if (plat::WaitForOne(m_wake, timeoutMs) != plat::kWaitObject0) {
                return false;
            }
        }
    }

    // The client handle is closed first because m_close points into the library, which must stay
    // loaded until that call returns. Each member is cleared once released, so repeated calls do
    // nothing.
    void Close()
    {
        if (m_client != 0) {
            m_close(m_client);
            m_client = 0;
        }
        if (m_wake != nullptr) {
            plat::CloseHandle(m_wake);
            m_wake = nullptr;
        }
        if (m_module != nullptr) {
            dlclose(m_module);
            m_module = nullptr;
        }
    }

private:
    using PFN_Open = DWORD_PTR (*)(DWORD_PTR, DWORD, DWORD);
    using PFN_Close = BOOL (*)(DWORD_PTR);
    using PFN_IOControl = BOOL (*)(DWORD_PTR, DWORD, const BYTE*, DWORD, BYTE*, DWORD, DWORD*);

    void* m_module = nullptr;
    PFN_Open m_open = nullptr;
    PFN_Close m_close = nullptr;
    PFN_IOControl m_io = nullptr;
    DWORD_PTR m_client = 0;
    plat::Handle m_wake = nullptr;
};

class TwoClientTest : public DriverTest {
protected:
    // The second client has to let go while the host still runs the driver. Left to its
    // destructor, it would close only after the base TearDown had stopped the host.
    void TearDown() override
    {
        m_second.Close();
        DriverTest::TearDown();
    }
    SecondClient m_second;
};

TEST_F(TwoClientTest, NumericRingReachesBothClients)
{
    ASSERT_TRUE(m_second.Open(Host().Device(), u"engine_test_second"));
    // Notifications from start-up must not count, since the test ends by expecting exactly one
    // ring after this point.
    Mark();
    // 2 is the numeric form of the RING result code.
    Modem().SendRaw("2\r");

    auto first = AwaitNotification(RIL_NOTIFY_RING);
    ASSERT_TRUE(first);
    // Command id 0 marks a notification that belongs to no request.
    EXPECT_EQ(first->id, 0u);
    ASSERT_EQ(first->data.size(), 32u);
    EXPECT_EQ(Dword(first->data, 0), 32u);
    EXPECT_EQ(Dword(first->data, 4), 0x1u);

    DWORD code = 0;
    DWORD id = 0;
    std::vector<uint8_t> data;
    bool ring = false;
    // Other notifications may be queued ahead of the ring, so they are read and passed over. The
    // loop ends at the ring or when a wait times out, and the assertion below separates the two.
    while (!ring && m_second.Next(rilit::kDefaultAwaitMs, code, id, data)) {
        ring = code == RIL_NOTIFY_RING;
    }
    ASSERT_TRUE(ring) << "the second client never received the ring";
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(data, first->data);
    EXPECT_EQ(CountNotifications(RIL_NOTIFY_RING), 1u);
}

TEST_F(TwoClientTest, CompletionGoesOnlyToTheIssuingClient)
{
    ASSERT_TRUE(m_second.Open(Host().Device(), u"engine_test_second"));
    RIL_SEND(id, RIL_IOCTL_GETCALLLIST);
    ASSERT_TRUE(AwaitCompletion(id));
    // A ring behind the completion marks the end of what the second client can have received.
    Modem().SendRaw("2\r");
    DWORD code = 0;
    DWORD recId = 0;
    std::vector<uint8_t> data;
    bool ring = false;
    // Each record up to the ring is checked against the first client's command id. A timeout also
    // ends the loop, and the final check on ring then fails, so silence does not pass for success.
    while (!ring && m_second.Next(rilit::kDefaultAwaitMs, code, recId, data)) {
        EXPECT_NE(recId, id) << "the second client received the first client's completion";
        ring = code == RIL_NOTIFY_RING;
    }
    EXPECT_TRUE(ring);
}

}  // namespace
