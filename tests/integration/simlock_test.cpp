// SIM security end to end: the driver on the simulator's pty. PIN state, PIN entry unlocking the SIM, a wrong
// PIN and its error, the PUK with a new PIN, facility locks, call barring, and secrets that are refused before
// anything reaches the modem or the journal.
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

constexpr DWORD kErrIncorrectPassword = 0x8100010Fu;   // +CME ERROR: 16
constexpr char kPin[] = "8642";
constexpr char kPuk[] = "13572468";

// Returns a changed copy and leaves the caller's record alone; the member pointer picks which
// 256-byte field to fill. At most 255 characters are copied, so the cleared last byte terminates
// the text. A shorter text leaves nothing of an older one behind, which matters where a record is
// filled twice.
template <class T>
T WithText(T rec, char (T::*field)[256], const char* text)
{
    std::memset(rec.*field, 0, 256);
    std::strncpy(rec.*field, text, 255);
    return rec;
}

// Without newPin the record is a plain PIN entry and fNewPin stays 0. With it, pin carries the PUK
// and newPin the PIN to set.
RILENTERPININPUT PinInput(const char* pin, const char* newPin = nullptr)
{
    RILENTERPININPUT in{};
    in = WithText(in, &RILENTERPININPUT::szPin, pin);
    if (newPin != nullptr) {
        in.fNewPin = 1;
        in = WithText(in, &RILENTERPININPUT::szNewPin, newPin);
    }
    return in;
}

std::string Hex(const std::string& text)
{
    static const char* d = "0123456789ABCDEF";
    std::string s;
    // Taken as unsigned so that a byte above 0x7F cannot give a negative index. "AT" becomes
    // "4154".
    for (unsigned char c : text) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Taking empties the journal, so each call returns only what was added since the last one. It
// loops until nothing is left because the text may exceed one buffer.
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

class SimLockTest : public DriverTest {
protected:
    // Each test starts from a locked SIM with known codes; tests that need an open SIM enter the
    // PIN first.
    void BeforeStart() override
    {
        Modem().SetPins(kPin, kPuk);
        Modem().SetPinRequired(true);
        Modem().SetSimState(simmodem::SimState::SimPin);
    }

    // Issues a request, waits for its completion and returns it.
    std::optional<rilhost::Record> Run(DWORD code, const void* in, DWORD len)
    {
        // A positive value is the id of the pending request. Zero or a negative value means that
        // no completion will come, so waiting is skipped and the caller gets nullopt.
        rilhost::RequestResult r = Issue(code, in, len);
        EXPECT_TRUE(r.accepted);
        EXPECT_GT(r.value, 0) << rilit::HresultText(r.value);
        if (!r.accepted || r.value <= 0) return std::nullopt;
        return AwaitCompletion(static_cast<DWORD>(r.value));
    }
    // Sends a real query each time, which also adds an AT+CPIN? to the modem's command log. 0xDEAD
    // is returned in place of a state when no completion came.
    DWORD PinState()
    {
        auto done = Run(RIL_IOCTL_GETPINSTATE, nullptr, 0);
        EXPECT_TRUE(done);
        if (!done) return 0xDEAD;
        EXPECT_EQ(done->code, RIL_RESULT_OK);
        EXPECT_EQ(done->data.size(), 4u);
        return done->FirstDword();
    }
    static DWORD RegDword(const char* key, const char* name)
    {
        // Preset so that a value left unwritten does not look like one of the states 1, 2 or 3
        // that the tests expect.
        uint32_t v = 0xDEAD;
        CePlat_RegGetDword(key, name, &v);
        return v;
    }
};

TEST_F(SimLockTest, PinEntryUnlocksTheSimAndTheSecretStaysOutOfTheJournal)
{
    // Throws away what startup has logged, so the later search covers this test alone.
    Journal();
    EXPECT_EQ(PinState(), RIL_LOCKEDSTATE_SIM_PIN);
    EXPECT_EQ(RegDword(rilit::kBuiltInKey, "SIMState"), 2u);

    RILENTERPININPUT in = PinInput(kPin);
    RIL_SEND(id, RIL_IOCTL_ENTERPIN, &in, sizeof(in));
    ASSERT_TRUE(ExpectAt(std::string("AT+CPIN=\"") + kPin + "\"", Match::Exact));
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    EXPECT_EQ(Modem().GetSimState(), simmodem::SimState::Ready);
    EXPECT_EQ(PinState(), RIL_LOCKEDSTATE_READY);
    EXPECT_EQ(RegDword(rilit::kBuiltInKey, "SIMState"), 1u);

    // Kept in a string because it is searched three times, and a second take would return only
    // newer text.
    const std::string journal = Journal();
    // Event-log payloads are journaled as hexadecimal: the plain query is there, the PIN in neither form.
    EXPECT_NE(journal.find(Hex("AT+CPIN?")), std::string::npos);
    EXPECT_EQ(journal.find(kPin), std::string::npos) << "the PIN reached the journal";
    // The PIN "8642" would appear in the event log as "38363432", which the plain search above
    // would miss.
    EXPECT_EQ(journal.find(Hex(kPin)), std::string::npos) << "the PIN reached the event log";
}

TEST_F(SimLockTest, WrongPinIsAnIncorrectPasswordAndThePukSetsANewPin)
{
    // The first two tries leave 2 and then 1. The third only has to fail, and the checks after the
    // loop show that the SIM now wants the PUK.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        RILENTERPININPUT in = PinInput("1111");
        auto done = Run(RIL_IOCTL_ENTERPIN, &in, sizeof(in));
        ASSERT_TRUE(done);
        EXPECT_EQ(done->code, RIL_RESULT_ERROR);
        if (attempt < 3) {
            EXPECT_EQ(done->FirstDword(), kErrIncorrectPassword);
            EXPECT_EQ(Modem().PinAttemptsLeft(), 3 - attempt);
        }
    }
    EXPECT_EQ(Modem().GetSimState(), simmodem::SimState::SimPuk);
    EXPECT_EQ(PinState(), RIL_LOCKEDSTATE_SIM_PUK);
    EXPECT_EQ(RegDword(rilit::kBuiltInKey, "SIMState"), 3u);

    // The PUK travels through the same request as a PIN, with the new PIN in the second field.
    RILENTERPININPUT puk = PinInput(kPuk, "2468");
    RIL_SEND(id, RIL_IOCTL_ENTERPIN, &puk, sizeof(puk));
    ASSERT_TRUE(ExpectAt(std::string("AT+CPIN=\"") + kPuk + "\",\"2468\"", Match::Exact));
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    EXPECT_EQ(Modem().Pin(), "2468");
    EXPECT_EQ(PinState(), RIL_LOCKEDSTATE_READY);
}

TEST_F(SimLockTest, FacilityLockQueryAndChange)
{
    RILENTERPININPUT in = PinInput(kPin);
    auto unlocked = Run(RIL_IOCTL_ENTERPIN, &in, sizeof(in));
    ASSERT_TRUE(unlocked);
    ASSERT_EQ(unlocked->code, RIL_RESULT_OK);

    RILGETFACILITYLOCKINPUT get{RIL_LOCKFACILITY_SIM, 0, {}};
    auto state = Run(RIL_IOCTL_GETFACILITYLOCK, &get, sizeof(get));
    ASSERT_TRUE(state);
    ASSERT_EQ(state->code, RIL_RESULT_OK);
    // The lock has to be on at this point, or switching it off below would prove nothing.
    EXPECT_EQ(state->FirstDword(), RIL_LOCKSTATUS_ENABLED);

    RILSETFACILITYLOCKINPUT off{RIL_LOCKFACILITY_SIM, 1, {}, RIL_LOCKSTATUS_DISABLED};
    off = WithText(off, &RILSETFACILITYLOCKINPUT::szPassword, "0000");
    auto refused = Run(RIL_IOCTL_SETFACILITYLOCK, &off, sizeof(off));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, RIL_RESULT_ERROR);
    EXPECT_EQ(refused->FirstDword(), kErrIncorrectPassword);
    // Asks the modem directly, so a lock that was changed despite the error would be noticed.
    EXPECT_TRUE(Modem().FacilityLock("SC"));

    // Only the password differs from the refused request, so it alone explains the other outcome.
    off = WithText(off, &RILSETFACILITYLOCKINPUT::szPassword, kPin);
    auto changed = Run(RIL_IOCTL_SETFACILITYLOCK, &off, sizeof(off));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->code, RIL_RESULT_OK);
    EXPECT_FALSE(Modem().FacilityLock("SC"));
    state = Run(RIL_IOCTL_GETFACILITYLOCK, &get, sizeof(get));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->FirstDword(), RIL_LOCKSTATUS_DISABLED);
}

TEST_F(SimLockTest, PinChangeWithTheOldPin)
{
    RILENTERPININPUT in = PinInput(kPin);
    auto unlocked = Run(RIL_IOCTL_ENTERPIN, &in, sizeof(in));
    ASSERT_TRUE(unlocked);
    ASSERT_EQ(unlocked->code, RIL_RESULT_OK);

    RILCHANGEPININPUT change{RIL_LOCKFACILITY_SIM, RIL_PASSWORDTYPE_PASSWORD, {}, {}};
    change = WithText(change, &RILCHANGEPININPUT::szOldPassword, kPin);
    change = WithText(change, &RILCHANGEPININPUT::szNewPassword, "1357");
    auto done = Run(RIL_IOCTL_CHANGEPIN, &change, sizeof(change));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    // By now the completion has arrived, so the command being matched has already been sent.
    ASSERT_TRUE(ExpectAt(std::string("AT+CPWD=\"SC\",\"") + kPin + "\",\"1357\"", Match::Exact));
    EXPECT_EQ(Modem().Pin(), "1357");
}

TEST_F(SimLockTest, CallBarringSetAndQuery)
{
    RILENTERPININPUT in = PinInput(kPin);
    auto unlocked = Run(RIL_IOCTL_ENTERPIN, &in, sizeof(in));
    ASSERT_TRUE(unlocked);
    ASSERT_EQ(unlocked->code, RIL_RESULT_OK);

    RILSETCALLBARRINGINPUT set{RIL_BARRTYPE_ALLOUTGOING, RIL_INFOCLASS_VOICE, 1, {}, RIL_LOCKSTATUS_ENABLED};
    // The barring password is separate from the PIN: "0000" works here although the SIM lock
    // refuses it.
    set = WithText(set, &RILSETCALLBARRINGINPUT::szPassword, "0000");
    auto done = Run(RIL_IOCTL_SETCALLBARRINGSTATUS, &set, sizeof(set));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    // After the facility come mode 1 to set the lock, the password, and class 1 for voice.
    ASSERT_TRUE(ExpectAt("AT+CLCK=\"AO\",1,\"0000\",1", Match::Exact));

    RILGETCALLBARRINGINPUT get{RIL_BARRTYPE_ALLOUTGOING, RIL_INFOCLASS_VOICE, 0, {}};
    auto state = Run(RIL_IOCTL_GETCALLBARRINGSTATUS, &get, sizeof(get));
    ASSERT_TRUE(state);
    ASSERT_EQ(state->code, RIL_RESULT_OK);
    EXPECT_EQ(state->FirstDword(), RIL_LOCKSTATUS_ENABLED);
    // Mode 2 asks for the status. No password is needed, but its empty place stays so that the
    // class remains the fourth argument.
    ASSERT_TRUE(ExpectAt("AT+CLCK=\"AO\",2,,1", Match::Exact));
}

TEST_F(SimLockTest, InjectedSecretsAreRefusedAndNothingIsWritten)
{
    // Commands are logged in order, so this count is also the index of the first command sent from
    // here on.
    const size_t before = Modem().CommandCount();
    // Unchecked, the quote would end the argument and the line break would start a dial command of
    // its own.
    RILENTERPININPUT pin = PinInput("8642\"\r\nATD+4412345;");
    rilhost::RequestResult r = Issue(RIL_IOCTL_ENTERPIN, &pin, sizeof(pin));
    if (r.accepted && r.value == E_NOTIMPL) GTEST_SKIP() << "PIN entry not built";
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.value, E_INVALIDARG);

    RILSETFACILITYLOCKINPUT lock{RIL_LOCKFACILITY_SIM, 1, {}, RIL_LOCKSTATUS_DISABLED};
    // The text is the right PIN plus one control character, so only that character can be the
    // reason for the refusal.
    lock = WithText(lock, &RILSETFACILITYLOCKINPUT::szPassword, "8642\x1A");
    EXPECT_EQ(Issue(RIL_IOCTL_SETFACILITYLOCK, &lock, sizeof(lock)).value, E_INVALIDARG);

    RILCHANGEBARRINGPASSWORDINPUT pw{RIL_BARRTYPE_ALLBARRING, {}, {}};
    pw = WithText(pw, &RILCHANGEBARRINGPASSWORDINPUT::szOldPassword, "0000");
    // Has neither a quote nor a control character; the semicolon and what follows must be refused
    // too.
    pw = WithText(pw, &RILCHANGEBARRINGPASSWORDINPUT::szNewPassword, "1;+CFUN=0");
    EXPECT_EQ(Issue(RIL_IOCTL_CHANGEBARRINGPASSWORD, &pw, sizeof(pw)).value, E_INVALIDARG);

    // The next command the modem sees is the PIN-state query issued now.
    EXPECT_EQ(PinState(), RIL_LOCKEDSTATE_SIM_PIN);
    std::vector<std::string> log = Modem().Commands();
    // Being fatal, this protects the index below. Anything written by a refused request would sit
    // at that index in place of the query.
    ASSERT_GT(log.size(), before);
    EXPECT_EQ(log[before], "AT+CPIN?");
    for (size_t i = before; i < log.size(); ++i) {
        EXPECT_EQ(log[i].find("ATD"), std::string::npos) << log[i];
        EXPECT_EQ(log[i].find("CFUN"), std::string::npos) << log[i];
    }
    EXPECT_EQ(Modem().GetSimState(), simmodem::SimState::SimPin);
    // A full count shows that none of the refused secrets was tried as a PIN.
    EXPECT_EQ(Modem().PinAttemptsLeft(), 3);
}

}  // namespace
