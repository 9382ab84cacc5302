// Calls end to end: the driver on the simulator's pty. Outgoing and incoming calls with their AT texts and
// notification records, call management, DTMF, the call list records, the dial watcher and the refused dial
// strings.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "integration/harness.h"
#include "ril/ceplat_test.h"
#include "ril/ril.h"
#include "ril/rilcall.h"

namespace {

using rilit::DriverTest;
using simmodem::Match;
using namespace std::chrono_literals;

constexpr char kPhoneInfoKey[] = "HKCU\\ControlPanel\\Phone\\VYKPhoneInfo";
constexpr char kDialApiKey[] = "HKLM\\Software\\Microsoft\\RIL\\APIInfo\\25";

RILDIALINPUT Dial(const char* number, DWORD type = RIL_CALLTYPE_VOICE, DWORD options = 0)
{
    RILDIALINPUT in{};
    std::memcpy(in.szAddress, number, std::min(std::strlen(number), sizeof(in.szAddress) - 1));
    in.dwCallType = type;
    in.dwOptions = options;
    return in;
}

std::u16string Wide(const char* s)
{
    std::u16string w;
    for (; *s != 0; ++s) w.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
    return w;
}

std::u16string Text(const WCHAR* s, size_t n)
{
    size_t len = 0;
    while (len < n && s[len] != 0) ++len;
    return std::u16string(s, len);
}

template <class T>
T As(const rilhost::Record& r)
{
    T v{};
    EXPECT_EQ(r.data.size(), sizeof(T));
    std::memcpy(&v, r.data.data(), std::min(r.data.size(), sizeof(T)));
    return v;
}

std::vector<RILCALLINFO> CallRecords(const rilhost::Record& r)
{
    std::vector<RILCALLINFO> out;
    EXPECT_EQ(r.data.size() % sizeof(RILCALLINFO), 0u);
    for (size_t off = 0; off + sizeof(RILCALLINFO) <= r.data.size(); off += sizeof(RILCALLINFO)) {
        RILCALLINFO c;
        std::memcpy(&c, r.data.data() + off, sizeof(c));
        out.push_back(c);
    }
    return out;
}

uint32_t PhoneInfo(const char* name)
{
    uint32_t v = 0xDEAD;
    CePlat_RegGetDword(kPhoneInfoKey, name, &v);
    return v;
}

// The address record AddressFromAt builds from a number and its type of address.
AddressRecord Address(const char* digits, DWORD type, DWORD plan)
{
    AddressRecord a{};
    a.cbSize = sizeof(a);
    a.dwParams = RIL_PARAM_A_TYPE | RIL_PARAM_A_NUMPLAN | RIL_PARAM_A_ADDRESS;
    a.dwType = type;
    a.dwNumPlan = plan;
    for (size_t i = 0; digits[i] != 0; ++i) a.wszAddress[i] = static_cast<WCHAR>(digits[i]);
    return a;
}

class CallsTest : public DriverTest {
protected:
    void BeforeStart() override
    {
        // A dial that the modem never answers waits until the test ends it.
        SetRegDword(kDialApiKey, "Timeout", 600000);
    }
    void SetUp() override
    {
        DriverTest::SetUp();
        m_base = Modem().CommandCount();
        Modem().SetRingInterval(200ms);
    }

    // The modem received exactly this command line since the test began (in any order with the others).
    ::testing::AssertionResult Sent(const std::string& text, std::chrono::milliseconds timeout = 5000ms)
    {
        if (Modem().AwaitCommand(text, timeout, m_base, Match::Exact)) {
            return ::testing::AssertionSuccess();
        }
        auto failure = ::testing::AssertionFailure();
        failure << "the modem did not receive \"" << text << "\"; it received:";
        std::vector<std::string> log = Modem().Commands();
        for (size_t i = m_base; i < log.size(); ++i) failure << "\n  " << log[i];
        return failure;
    }
    // How many command lines since the test began start with prefix.
    size_t CountSent(const std::string& prefix)
    {
        size_t n = 0;
        std::vector<std::string> log = Modem().Commands();
        for (size_t i = m_base; i < log.size(); ++i) n += log[i].rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // Runs a request that completes with OK and returns its completion.
    std::optional<rilhost::Record> RunOk(DWORD code, const void* in = nullptr, DWORD inLen = 0)
    {
        rilhost::RequestResult r = Issue(code, in, inLen);
        EXPECT_TRUE(r.Pending()) << std::hex << r.value;
        if (!r.Pending()) return std::nullopt;
        auto done = AwaitCompletion(static_cast<DWORD>(r.value));
        EXPECT_TRUE(done);
        if (done) {
            EXPECT_EQ(done->code, RIL_RESULT_OK) << "code 0x" << std::hex << code;
        }
        return done;
    }
    std::vector<RILCALLINFO> CallList()
    {
        auto done = RunOk(RIL_IOCTL_GETCALLLIST);
        return done ? CallRecords(*done) : std::vector<RILCALLINFO>{};
    }
    void Manage(DWORD command, DWORD id = 0)
    {
        RILMANAGECALLSINPUT in{command, id};
        RunOk(RIL_IOCTL_MANAGECALLS, &in, sizeof(in));
    }
    // Call-progress records since the last Mark() with this id and progress status.
    std::optional<RILCALLINFO> Progress(DWORD id, DWORD status, DWORD timeoutMs = rilit::kDefaultAwaitMs)
    {
        size_t from = 0;
        for (;;) {
            size_t index = 0;
            auto rec = Host().AwaitNotification(RIL_NOTIFY_CALLPROGRESSINFO, timeoutMs, from, &index);
            if (!rec) {
                ADD_FAILURE() << "no call progress for call " << id << " with status " << status;
                return std::nullopt;
            }
            from = index + 1;
            RILCALLINFO c = As<RILCALLINFO>(*rec);
            if (index >= m_progressFrom && c.dwID == id && c.dwStatus == status) return c;
        }
    }
    void MarkProgress()
    {
        m_progressFrom = Host().ReceivedCount();
        Mark();
    }

    size_t m_base = 0;
    size_t m_progressFrom = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Outgoing call: dial, alerting, connect, hang-up.

TEST_F(CallsTest, OutgoingCallDialAlertConnectHangup)
{
    simmodem::DialBehaviour b;
    b.alertAfter = 20ms;
    b.answerAfter = -1ms;  // keeps alerting until the remote party answers
    Modem().SetDialBehaviour(b);
    MarkProgress();

    RILDIALINPUT dial = Dial("+44 (20) 7946-0000");
    RIL_SEND(id, RIL_IOCTL_DIAL, &dial, sizeof(dial));
    ASSERT_TRUE(Sent("ATD+442079460000;"));
    ASSERT_TRUE(Sent("AT+CLCC"));  // the call table is refreshed for the dial
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    // The connect notification of a voice dial.
    auto connect = AwaitNotification(RIL_NOTIFY_CONNECT);
    ASSERT_TRUE(connect);
    RILCONNECTINFO ci = As<RILCONNECTINFO>(*connect);
    EXPECT_EQ(ci.cbSize, 16u);
    EXPECT_EQ(ci.dwParams, RIL_PARAM_CNI_CALLTYPE);
    EXPECT_EQ(ci.dwCallType, RIL_CALLTYPE_VOICE);
    EXPECT_EQ(ci.dwBaudRate, 0u);

    // "%CPI: 1,9,...": a new outgoing call, with its number and type.
    auto setup = Progress(1, RIL_CPISTAT_NEW_OUTGOING);
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->cbSize, sizeof(RILCALLINFO));
    EXPECT_EQ(setup->dwParams, RIL_PARAM_CI_ID | RIL_PARAM_CI_CPISTATUS | RIL_PARAM_CI_DIRECTION |
                                   RIL_PARAM_CI_TYPE | RIL_PARAM_CI_ADDRESS);
    EXPECT_EQ(setup->dwDirection, RIL_CALLDIR_OUTGOING);
    EXPECT_EQ(setup->dwType, RIL_CALLTYPE_VOICE);
    EXPECT_EQ(setup->dwDisconnectCode, RIL_RESULT_CODE_ABORTED);
    AddressRecord want = Address("442079460000", RIL_ADDRTYPE_INTERNATIONAL, RIL_NUMPLAN_TELEPHONE);
    EXPECT_EQ(std::memcmp(&setup->raAddress, &want, sizeof(want)), 0)
        << std::string(Text(setup->raAddress.wszAddress, 256).begin(), Text(setup->raAddress.wszAddress, 256).end());

    // Alerting: the call list says so, and the shell's ring-out mark is on.
    std::vector<RILCALLINFO> calls;
    for (int i = 0; i < 200; ++i) {
        calls = CallList();
        if (calls.size() == 1 && calls[0].dwStatus == RIL_CALLSTAT_ALERTING) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dwStatus, RIL_CALLSTAT_ALERTING);
    EXPECT_EQ(PhoneInfo("RingOut"), 1u);
    EXPECT_EQ(PhoneInfo("VoiceCallCount"), 0u);

    // The remote party answers: "%CPI: 1,6,..." connected.
    ASSERT_TRUE(Modem().RemoteAnswer(1));
    auto connected = Progress(1, RIL_CPISTAT_CONNECTED);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->dwParams & RIL_PARAM_CI_DISCONNECTCODE, 0u);
    calls = CallList();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dwStatus, RIL_CALLSTAT_ACTIVE);
    EXPECT_EQ(PhoneInfo("RingOut"), 0u);
    EXPECT_EQ(PhoneInfo("VoiceCallCount"), 1u);
    EXPECT_EQ(PhoneInfo("VoiceOutCallCount"), 1u);
    EXPECT_EQ(PhoneInfo("VoiceActiveCallCount"), 1u);

    // Hang-up: "ATH", the local disconnect, the release reports and the call-end cause.
    MarkProgress();
    RIL_SEND(hang, RIL_IOCTL_HANGUP);
    ASSERT_TRUE(Sent("ATH"));
    auto hung = AwaitCompletion(hang);
    ASSERT_TRUE(hung);
    EXPECT_EQ(hung->code, RIL_RESULT_OK);
    auto disc = AwaitNotification(RIL_NOTIFY_DISCONNECT);
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->FirstDword(), RIL_DISCINIT_LOCAL);
    // "%CPI: 1,7,...,16": released with normal clearing.
    auto released = Progress(1, RIL_CPISTAT_DISCONNECTED);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->dwDisconnectCode, RIL_RESULT_CODE_ABORTED);
    auto cause = AwaitNotification(RIL_NOTIFY_CALLENDCAUSE);
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->FirstDword(), 16u);
    EXPECT_TRUE(CallList().empty());
    EXPECT_EQ(PhoneInfo("VoiceCallCount"), 0u);
}

// ---------------------------------------------------------------------------------------------------------------
// Incoming call with caller identity, answer, a waiting call, hold, swap, join, release.

TEST_F(CallsTest, IncomingCallAnswerHoldSwapJoinRelease)
{
    MarkProgress();
    ASSERT_EQ(Modem().IncomingCall("+441234", 145), 1);
    auto incoming = Progress(1, RIL_CPISTAT_NEW_INCOMING);
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->dwDirection, RIL_CALLDIR_INCOMING);

    // "+CRING: VOICE": a voice ring on line 0.
    auto ring = AwaitNotification(RIL_NOTIFY_RING);
    ASSERT_TRUE(ring);
    RILRINGINFO ri = As<RILRINGINFO>(*ring);
    EXPECT_EQ(ri.cbSize, 32u);
    EXPECT_EQ(ri.dwParams, RIL_PARAM_RI_CALLTYPE | RIL_PARAM_RI_ADDRESSID);
    EXPECT_EQ(ri.dwCallType, RIL_CALLTYPE_VOICE);
    EXPECT_EQ(ri.dwAddressId, 0u);
    // "+CLIP: "+441234",145,,,,0": the caller's number, valid.
    auto clip = AwaitNotification(RIL_NOTIFY_CALLERID);
    ASSERT_TRUE(clip);
    RILREMOTEPARTYINFO rp = As<RILREMOTEPARTYINFO>(*clip);
    EXPECT_EQ(rp.cbSize, 1576u);
    EXPECT_EQ(rp.dwParams, RIL_PARAM_RPI_ADDRESS | RIL_PARAM_RPI_VALIDITY);
    EXPECT_EQ(Text(rp.raAddress.wszAddress, 256), Wide("441234"));
    EXPECT_EQ(rp.raAddress.dwType, RIL_ADDRTYPE_INTERNATIONAL);
    EXPECT_EQ(rp.dwValidity, RIL_REMOTEPARTYINFO_VALID);

    // Answer: "ATA" and the connect record.
    Mark();
    auto answered = RunOk(RIL_IOCTL_ANSWER);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(Sent("ATA"));
    auto connect = AwaitNotification(RIL_NOTIFY_CONNECT);
    ASSERT_TRUE(connect);
    EXPECT_EQ(As<RILCONNECTINFO>(*connect).dwCallType, RIL_CALLTYPE_VOICE);
    std::vector<RILCALLINFO> calls = CallList();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dwStatus, RIL_CALLSTAT_ACTIVE);
    EXPECT_EQ(calls[0].dwDirection, RIL_CALLDIR_INCOMING);
    EXPECT_EQ(PhoneInfo("VoiceInCallCount"), 1u);

    // A second caller while the first call is active: "+CCWA: ...".
    Mark();
    ASSERT_EQ(Modem().IncomingCall("0207946111", 129), 2);
    auto waiting = AwaitNotification(RIL_NOTIFY_CALLWAITING);
    ASSERT_TRUE(waiting);
    RILCALLWAITINGINFO cw = As<RILCALLWAITINGINFO>(*waiting);
    EXPECT_EQ(cw.cbSize, 1592u);
    EXPECT_EQ(cw.dwParams, RIL_PARAM_CWI_CALLTYPE | RIL_PARAM_CWI_CALLERINFO);
    EXPECT_EQ(cw.dwCallType, RIL_CALLTYPE_VOICE);
    EXPECT_EQ(Text(cw.rrpiCallerInfo.raAddress.wszAddress, 256), Wide("0207946111"));
    calls = CallList();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].dwStatus, RIL_CALLSTAT_WAITING);
    EXPECT_EQ(PhoneInfo("VoiceWaitingCallCount"), 1u);

    // Hold the active call and accept the waiting one: "AT+CHLD=2".
    Mark();
    Manage(RIL_CALLCMD_HOLDACTIVE_ACCEPTHELD);
    EXPECT_TRUE(Sent("AT+CHLD=2"));
    EXPECT_TRUE(AwaitNotification(RIL_NOTIFY_CALLSTATECHANGED));
    calls = CallList();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].dwStatus, RIL_CALLSTAT_ONHOLD);
    EXPECT_EQ(calls[1].dwStatus, RIL_CALLSTAT_ACTIVE);
    EXPECT_EQ(PhoneInfo("VoiceCallOnHoldCount"), 1u);
    EXPECT_EQ(PhoneInfo("VoiceActiveCallCount"), 1u);

    // Swap: the same command again.
    Manage(RIL_CALLCMD_HOLDACTIVE_ACCEPTHELD);
    EXPECT_EQ(CountSent("AT+CHLD=2"), 2u);
    calls = CallList();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].dwStatus, RIL_CALLSTAT_ACTIVE);
    EXPECT_EQ(calls[1].dwStatus, RIL_CALLSTAT_ONHOLD);

    // Join: "AT+CHLD=3", both calls active in a conference.
    Manage(RIL_CALLCMD_ADDHELDTOCONF);
    EXPECT_TRUE(Sent("AT+CHLD=3"));
    calls = CallList();
    ASSERT_EQ(calls.size(), 2u);
    for (const RILCALLINFO& c : calls) {
        EXPECT_EQ(c.dwStatus, RIL_CALLSTAT_ACTIVE);
        EXPECT_EQ(c.dwMultiparty, 1u);
    }
    EXPECT_EQ(PhoneInfo("VoiceActiveCallCount"), 2u);

    // Release the second call only: "AT+CHLD=12" (it is in the last call list).
    Manage(RIL_CALLCMD_RELEASECALL, 2);
    EXPECT_TRUE(Sent("AT+CHLD=12"));
    calls = CallList();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dwID, 1u);
    EXPECT_EQ(calls[0].dwMultiparty, 0u);

    RunOk(RIL_IOCTL_HANGUP);
    EXPECT_TRUE(CallList().empty());
}

// A waiting call rejected with "AT+CHLD=0": the caller hears busy, the active call stays.
TEST_F(CallsTest, WaitingCallIsRejected)
{
    ASSERT_EQ(Modem().IncomingCall("+441234", 145), 1);
    ASSERT_TRUE(AwaitNotification(RIL_NOTIFY_RING));
    RunOk(RIL_IOCTL_ANSWER);
    ASSERT_EQ(Modem().IncomingCall("+445678", 145), 2);
    ASSERT_TRUE(AwaitNotification(RIL_NOTIFY_CALLWAITING));
    Manage(RIL_CALLCMD_RELEASEHELD);
    EXPECT_TRUE(Sent("AT+CHLD=0"));
    std::vector<RILCALLINFO> calls = CallList();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dwID, 1u);
    EXPECT_EQ(calls[0].dwStatus, RIL_CALLSTAT_ACTIVE);
}

// ---------------------------------------------------------------------------------------------------------------
// DTMF during a call.

TEST_F(CallsTest, DtmfDigitsGoOutOnOneCommandLine)
{
    ASSERT_EQ(Modem().IncomingCall("+441234", 145), 1);
    ASSERT_TRUE(AwaitNotification(RIL_NOTIFY_RING));
    RunOk(RIL_IOCTL_ANSWER);

    const char digits[] = "12#*A";
    auto done = RunOk(RIL_IOCTL_SENDDTMF, digits, sizeof(digits));
    ASSERT_TRUE(done);
    EXPECT_TRUE(Sent("AT+VTS=1;+VTS=2;+VTS=#;+VTS=*;+VTS=A"));
    EXPECT_EQ(Modem().DtmfDigits(), "12#*A");

    // Digits that would end or split the command line never reach the modem.
    const char* bad[] = {"1\r", "1;+CFUN=0", "1\n2", "\"1"};
    for (const char* b : bad) {
        rilhost::RequestResult r = Issue(RIL_IOCTL_SENDDTMF, b, static_cast<DWORD>(std::strlen(b) + 1));
        ASSERT_TRUE(r.accepted);
        EXPECT_EQ(r.value, E_INVALIDARG) << b;
    }
    EXPECT_EQ(CountSent("AT+VTS"), 1u);
    EXPECT_EQ(Modem().DtmfDigits(), "12#*A");
}

// ---------------------------------------------------------------------------------------------------------------
// The call list: the records of several "+CLCC: " answers, malformed ones included.

struct ExpectedCall {
    DWORD id, params, direction, status, type, multiparty;
    const char* number;  // address text, null: no address
    DWORD addrType;
    const char* alpha;   // description, null: none
};

struct CallListCase {
    const char* name;
    const char* answer;
    DWORD kind;          // completion result kind
    std::vector<ExpectedCall> calls;
};

class CallListAnswerTest : public CallsTest, public ::testing::WithParamInterface<CallListCase> {};

constexpr DWORD kBasic = RIL_PARAM_CI_ID | RIL_PARAM_CI_DIRECTION | RIL_PARAM_CI_STATUS | RIL_PARAM_CI_TYPE |
                         RIL_PARAM_CI_MULTIPARTY;

TEST_P(CallListAnswerTest, RecordBytes)
{
    const CallListCase& c = GetParam();
    Modem().ScriptAnswer("AT+CLCC", c.answer, 1, Match::Exact);
    RIL_SEND(id, RIL_IOCTL_GETCALLLIST);
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->code, c.kind);
    if (c.kind == RIL_RESULT_ERROR) {
        ASSERT_EQ(done->data.size(), 4u);
        EXPECT_EQ(done->FirstDword(), static_cast<DWORD>(E_FAIL));
        return;
    }
    ASSERT_EQ(done->data.size(), c.calls.size() * sizeof(RILCALLINFO));
    std::vector<RILCALLINFO> got = CallRecords(*done);
    for (size_t i = 0; i < c.calls.size(); ++i) {
        SCOPED_TRACE(i);
        const ExpectedCall& e = c.calls[i];
        RILCALLINFO want{};
        want.cbSize = sizeof(RILCALLINFO);
        want.dwParams = e.params;
        want.dwID = e.id;
        want.dwDirection = e.direction;
        want.dwStatus = e.status;
        want.dwType = e.type;
        want.dwMultiparty = e.multiparty;
        want.raAddress.cbSize = sizeof(AddressRecord);
        if (e.number != nullptr) {
            want.raAddress = Address(e.number, e.addrType, RIL_NUMPLAN_TELEPHONE);
        }
        if (e.alpha != nullptr) {
            for (size_t k = 0; e.alpha[k] != 0; ++k) want.wszDescription[k] = static_cast<WCHAR>(e.alpha[k]);
        }
        EXPECT_EQ(std::memcmp(&got[i], &want, sizeof(want)), 0)
            << "id " << got[i].dwID << " params 0x" << std::hex << got[i].dwParams << " dir " << got[i].dwDirection
            << " stat " << got[i].dwStatus << " type " << got[i].dwType << " mpty " << got[i].dwMultiparty
            << " addr type " << got[i].raAddress.dwType << " plan " << got[i].raAddress.dwNumPlan;
    }
}

const CallListCase kCallLists[] = {
    {"Empty", "0\r", RIL_RESULT_OK, {}},
    {"OneActiveInternational",
     "+CLCC: 1,0,0,0,0,\"+441234\",145\r\n0\r",
     RIL_RESULT_OK,
     {{1, kBasic | RIL_PARAM_CI_ADDRESS, RIL_CALLDIR_OUTGOING, RIL_CALLSTAT_ACTIVE, RIL_CALLTYPE_VOICE, 0, "441234",
       RIL_ADDRTYPE_INTERNATIONAL, nullptr}}},
    {"HeldAndWaitingWithAlpha",
     "+CLCC: 1,1,1,0,1,\"0123\",129,\"Bob\"\r\n+CLCC: 2,1,5,0,0,\"0456\",129\r\n0\r",
     RIL_RESULT_OK,
     {{1, kBasic | RIL_PARAM_CI_ADDRESS | RIL_PARAM_CI_DESCRIPTION, RIL_CALLDIR_INCOMING, RIL_CALLSTAT_ONHOLD,
       RIL_CALLTYPE_VOICE, 1, "0123", RIL_ADDRTYPE_UNKNOWN, "Bob"},
      {2, kBasic | RIL_PARAM_CI_ADDRESS, RIL_CALLDIR_INCOMING, RIL_CALLSTAT_WAITING, RIL_CALLTYPE_VOICE, 0, "0456",
       RIL_ADDRTYPE_UNKNOWN, nullptr}}},
    {"NoNumberAndDataCall",
     "+CLCC: 3,1,4,1,0\r\n+CLCC: 4,0,3,9,0,,129\r\n0\r",
     RIL_RESULT_OK,
     {{3, kBasic, RIL_CALLDIR_INCOMING, RIL_CALLSTAT_INCOMING, RIL_CALLTYPE_DATA, 0, nullptr, 0, nullptr},
      {4, kBasic, RIL_CALLDIR_OUTGOING, RIL_CALLSTAT_ALERTING, RIL_CALLTYPE_UNKNOWN, 0, nullptr, 0, nullptr}}},
    {"IdentifierAboveTheTable",
     "+CLCC: 12,0,2,0,0\r\n0\r",
     RIL_RESULT_OK,
     {{12, kBasic, RIL_CALLDIR_OUTGOING, RIL_CALLSTAT_DIALING, RIL_CALLTYPE_VOICE, 0, nullptr, 0, nullptr}}},
    {"IdentifierAlone", "+CLCC: 5\r\n0\r", RIL_RESULT_OK, {}},
    {"TruncatedLine", "+CLCC: 1,0\r\n0\r", RIL_RESULT_ERROR, {}},
    {"StatusOutOfRange", "+CLCC: 1,0,6,0,0\r\n0\r", RIL_RESULT_ERROR, {}},
    {"DirectionOutOfRange", "+CLCC: 1,2,0,0,0\r\n0\r", RIL_RESULT_ERROR, {}},
    {"UnquotedAlpha", "+CLCC: 1,0,0,0,0,\"1\",129,Bob\r\n0\r", RIL_RESULT_ERROR, {}},
    {"TypeOutOfRange", "+CLCC: 1,0,0,0,0,\"1\",256\r\n0\r", RIL_RESULT_ERROR, {}},
    {"GoodLineThenBrokenOne", "+CLCC: 1,0,0,0,0\r\n+CLCC: 2,x\r\n0\r", RIL_RESULT_ERROR, {}},
};
INSTANTIATE_TEST_SUITE_P(Answers, CallListAnswerTest, ::testing::ValuesIn(kCallLists),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// The dial watcher and the final results of a dial.

// How long the modem takes to answer a slow dial (real time; far below the dial's time-out).
constexpr auto kSlowDial = 400ms;

TEST_F(CallsTest, DialWhileADialWaitsCompletesTheSecondAtOnce)
{
    // The modem takes its time over the first dial.
    Modem().ScriptAnswer("ATD", "0\r", 1, Match::Prefix, kSlowDial);
    RILDIALINPUT first = Dial("1111");
    RIL_SEND(id1, RIL_IOCTL_DIAL, &first, sizeof(first));
    ASSERT_TRUE(Sent("ATD1111;"));

    RILDIALINPUT second = Dial("2222");
    RIL_SEND(id2, RIL_IOCTL_DIAL, &second, sizeof(second));
    auto done2 = AwaitCompletion(id2);
    ASSERT_TRUE(done2);
    EXPECT_EQ(done2->code, RIL_RESULT_NOCARRIER);
    EXPECT_TRUE(done2->data.empty());
    EXPECT_TRUE(NoAt("ATD2222"));

    // The first one still waits; a hang-up queued meanwhile turns its answer into an abort.
    RIL_SEND(hang, RIL_IOCTL_HANGUP);
    auto done1 = AwaitCompletion(id1);
    ASSERT_TRUE(done1);
    EXPECT_EQ(done1->code, RIL_RESULT_ABORTED);
    auto hung = AwaitCompletion(hang);
    ASSERT_TRUE(hung);
    EXPECT_EQ(hung->code, RIL_RESULT_OK);
    EXPECT_TRUE(NoAt("ATD2222"));
}

TEST_F(CallsTest, HangupDuringADialAbortsIt)
{
    Modem().ScriptAnswer("ATD", "0\r", 1, Match::Prefix, kSlowDial);
    RILDIALINPUT dial = Dial("+441234");
    RIL_SEND(id, RIL_IOCTL_DIAL, &dial, sizeof(dial));
    ASSERT_TRUE(Sent("ATD+441234;"));
    RIL_SEND(hang, RIL_IOCTL_HANGUP);
    auto aborted = AwaitCompletion(id);
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->code, RIL_RESULT_ABORTED);
    EXPECT_TRUE(aborted->data.empty());
    // The hang-up itself goes out behind the aborted dial and completes.
    EXPECT_TRUE(Sent("ATH"));
    std::vector<std::string> log = Modem().Commands();
    auto dialAt = std::find(log.begin() + m_base, log.end(), "ATD+441234;");
    auto hangAt = std::find(log.begin() + m_base, log.end(), "ATH");
    EXPECT_LT(dialAt, hangAt);
    auto hung = AwaitCompletion(hang);
    ASSERT_TRUE(hung);
    EXPECT_EQ(hung->code, RIL_RESULT_OK);
    // The connect notification of the aborted dial is not sent.
    EXPECT_EQ(CountNotifications(RIL_NOTIFY_CONNECT), 0u);
}

struct DialResultCase {
    const char* name;
    const char* answer;
    DWORD kind;
};

class DialResultTest : public CallsTest, public ::testing::WithParamInterface<DialResultCase> {};

TEST_P(DialResultTest, CompletesTheDial)
{
    Modem().ScriptAnswer("ATD", GetParam().answer, 1);
    Mark();
    RILDIALINPUT dial = Dial("0123456");
    RIL_SEND(id, RIL_IOCTL_DIAL, &dial, sizeof(dial));
    ASSERT_TRUE(Sent("ATD0123456;"));
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, GetParam().kind);
    EXPECT_TRUE(done->data.empty());
    // Only a dial that succeeded announces the connection.
    EXPECT_EQ(CountNotifications(RIL_NOTIFY_CONNECT), 0u);
    // The driver goes on: a call list afterwards completes.
    EXPECT_TRUE(CallList().empty());
}

const DialResultCase kDialResults[] = {
    {"Busy", "7\r", RIL_RESULT_BUSY},
    {"NoAnswer", "8\r", RIL_RESULT_NOANSWER},
    {"NoCarrier", "3\r", RIL_RESULT_NOCARRIER},
};
INSTANTIATE_TEST_SUITE_P(Results, DialResultTest, ::testing::ValuesIn(kDialResults),
                         [](const auto& info) { return std::string(info.param.name); });

// The simulator's busy network: the dial's OK comes first, then the release reports say busy.
TEST_F(CallsTest, BusyRemotePartyIsReportedAsABusyRelease)
{
    simmodem::DialBehaviour b;
    b.alertAfter = 20ms;
    b.busy = true;
    Modem().SetDialBehaviour(b);
    MarkProgress();
    RILDIALINPUT dial = Dial("0123456");
    auto done = RunOk(RIL_IOCTL_DIAL, &dial, sizeof(dial));
    ASSERT_TRUE(done);
    // "%CPI: 1,1,0,1,...,17": disconnected, user busy.
    auto busy = Progress(1, RIL_CPISTAT_DISCONNECTED);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->dwDisconnectCode, RIL_RESULT_CODE_BUSY);
    EXPECT_NE(busy->dwParams & RIL_PARAM_CI_DISCONNECTCODE, 0u);
    auto cause = AwaitNotification(RIL_NOTIFY_CALLENDCAUSE);
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->FirstDword(), 17u);
}

// ---------------------------------------------------------------------------------------------------------------
// SIM-toolkit call set-up: the user's answer replaces the next dial or hang-up.

TEST_F(CallsTest, ToolkitCallSetUpIsConfirmedOrRejected)
{
    DWORD one = 1;
    DWORD got = 0;
    ASSERT_TRUE(Host().IoControl(RIL_IOCTL_SETSIMTOOLKITCALL, &one, sizeof(one), nullptr, 0, &got));
    RILDIALINPUT dial = Dial("0123456");
    RunOk(RIL_IOCTL_DIAL, &dial, sizeof(dial));
    EXPECT_TRUE(Sent("AT+GTKD=1"));
    EXPECT_TRUE(NoAt("ATD0123456;"));
    // One-shot: the next dial is an ordinary one.
    RunOk(RIL_IOCTL_DIAL, &dial, sizeof(dial));
    EXPECT_TRUE(Sent("ATD0123456;"));
    RunOk(RIL_IOCTL_HANGUP);

    ASSERT_TRUE(Host().IoControl(RIL_IOCTL_SETSIMTOOLKITHANGUP, &one, sizeof(one), nullptr, 0, &got));
    RunOk(RIL_IOCTL_HANGUP);
    EXPECT_TRUE(Sent("AT+GTKD=0"));
    EXPECT_EQ(CountSent("ATH"), 1u);
}

// ---------------------------------------------------------------------------------------------------------------
// Dial strings that would end or split the command line are refused before anything is written.

TEST_F(CallsTest, InjectedDialStringIsRefusedWithNothingWritten)
{
    const char* bad[] = {"123\rAT+CFUN=0", "123;+CFUN=0", "123\n", "12\"3", "1\x1A"};
    const size_t before = Modem().CommandCount();
    for (const char* b : bad) {
        RILDIALINPUT dial = Dial(b);
        rilhost::RequestResult r = IssueRecord(RIL_IOCTL_DIAL, dial);
        ASSERT_TRUE(r.accepted);
        EXPECT_EQ(r.value, E_INVALIDARG) << "dial string " << ::testing::PrintToString(std::string(b));
    }
    // Not even the call-list refresh of a dial goes out.
    RunOk(RIL_IOCTL_GETCALLLIST);  // a round trip behind the refusals
    std::vector<std::string> log = Modem().Commands();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back(), "AT+CLCC");
    EXPECT_TRUE(NoAt("ATD"));
    EXPECT_TRUE(NoAt("AT+CFUN=0"));

    // A transfer subaddress that would leave its quotes is refused the same way.
    RILTRANSFERINPUT tr{};
    tr.raAddress = Address("441234", RIL_ADDRTYPE_INTERNATIONAL, RIL_NUMPLAN_TELEPHONE);
    tr.rsaSubAddress.cbSize = sizeof(RILSUBADDRESS);
    tr.rsaSubAddress.dwParams = RIL_PARAM_SUBADDR_TYPE | RIL_PARAM_SUBADDR_TEXT;
    tr.rsaSubAddress.dwType = 128;
    const char sub[] = "12\";+CFUN=0;\"";
    for (size_t i = 0; sub[i] != 0; ++i) tr.rsaSubAddress.wszSubAddress[i] = static_cast<WCHAR>(sub[i]);
    rilhost::RequestResult r = IssueRecord(RIL_IOCTL_TRANSFERCALL, tr);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.value, E_INVALIDARG);
    EXPECT_TRUE(NoAt("AT+CTFR"));
}

}  // namespace
