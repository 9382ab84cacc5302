// RIL_IOControl: driver-level codes, the request table and its input rules, and the stream entry points that
// take an open context.
#include "driver/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/framehooks.h"
#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "engine/cmdthread.h"
#include "platform/plat.h"
#include "ril/ril.h"

namespace {

// Drives the control entry point the way a client would and checks its return value, its byte
// count, the output and the side effects. Codes fall into two groups: driver-level codes answer
// directly, while request codes go through a table whose rows state what input they accept, and
// their result arrives as a word in the output. The fixture opens two registered clients on one
// driver, so that one can act while the other observes broadcasts or is shut out by exclusive
// mode. Output buffers carry guard bytes, so a write behind the stated size fails the test. Queues
// are created only by the tests that need them, and teardown undoes the global state.
struct Call {
    BOOL ok = FALSE;
    // A pattern no call here is expected to report, so a byte count that was not written is
    // noticed.
    DWORD actual = 0xDEADBEEF;
    std::vector<BYTE> out;
};

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset();
        // The page may hold values from an earlier test, so it is cleared before the driver is
        // created.
        g_pSharedPage = plat::MapSharedPage();
        std::memset(g_pSharedPage.load(), 0, SHAREDPAGE_SIZE);
        g_frameHooks = DefaultFrameHooks();
        FrameDefaultMarksReset();
        FrameClearReenterPin();
        m_driver = new CRilDriver;
        g_pRilDriver = m_driver;
        // Both clients register as well as open, since the tests read broadcasts from m_other's
        // notification queue.
        m_client = Open();
        m_other = Open();
        Register(m_client, u"dispatch-a");
        Register(m_other, u"dispatch-b");
    }
    // Takes things down in dependency order: queues first, then the clients, and the driver last
    // because the handles were opened on it. Hooks and global words go back to their defaults so
    // that later tests do not inherit them.
    void TearDown() override
    {
        if (m_queues) {
            DestroyCommandQueues();
            plat::CloseHandle(m_stop);
        }
        for (DWORD_PTR h : m_open) {
            RIL_Close(h);
        }
        g_pRilDriver = nullptr;
        delete m_driver;
        g_frameHooks = DefaultFrameHooks();
        g_bRadioOff = FALSE;
        g_dwLastError = 0;
        g_pSharedPage = nullptr;
    }

    // Called only by tests whose commands reach the queue. m_queues is set only after creation
    // succeeded, and it tells TearDown to destroy the queues and close the stop event.
    void CreateQueues()
    {
        m_stop = plat::CreateEvent(true, false);
        ASSERT_TRUE(CreateCommandQueues(m_stop));
        m_queues = true;
    }

    CRilClientHandle* Open()
    {
        // The returned context is the client object's address, or 0 when the open is refused; only
        // real handles are remembered for closing.
        DWORD_PTR h = RIL_Open(reinterpret_cast<DWORD_PTR>(m_driver), 0, 0);
        if (h != 0) {
            m_open.push_back(h);
        }
        return reinterpret_cast<CRilClientHandle*>(h);
    }

    void Register(CRilClientHandle* c, const char16_t* name)
    {
        std::u16string n(name);
        n.push_back(0);
        // An odd address: the name need not be aligned.
        std::vector<BYTE> in(n.size() * 2 + 1);
        std::memcpy(in.data() + 1, n.data(), n.size() * 2);
        // The length is in bytes and includes the terminator, hence two per character.
        Call r = Io(c, RIL_IOCTL_REGISTERNOTIFICATIONS, in.data() + 1, static_cast<DWORD>(n.size() * 2), 128);
        ASSERT_TRUE(r.ok);
    }

    // Sends one control code with an output buffer that is four bytes longer than stated and
    // filled with 0xCC. The extra bytes must survive the call and are then removed, so tests see
    // exactly outLen bytes. With nullOut the pointer is null while the stated length stays.
    Call Io(CRilClientHandle* c, DWORD code, const void* in, DWORD inLen, DWORD outLen, bool nullOut = false)
    {
        Call r;
        r.out.assign(outLen + 4, 0xCC);
        r.ok = RIL_IOControl(reinterpret_cast<DWORD_PTR>(c), code, static_cast<const BYTE*>(in), inLen,
                             nullOut ? nullptr : r.out.data(), outLen, &r.actual);
        for (DWORD i = outLen; i < outLen + 4; ++i) {
            EXPECT_EQ(r.out[i], 0xCC) << "write behind the output, code " << std::hex << code;
        }
        r.out.resize(outLen);
        return r;
    }

    static DWORD Word(const std::vector<BYTE>& b, size_t offset)
    {
        DWORD v = 0;
        // Copied byte by byte because the offset need not be aligned; the caller must make sure
        // four bytes exist there.
        std::memcpy(&v, b.data() + offset, 4);
        return v;
    }

    // Fetches the next record of c: code and the first data word.
    bool Next(CRilClientHandle* c, DWORD* code, DWORD* word)
    {
        // The buffer begins with its own size, which the fetch expects. It is otherwise zero, so a
        // record without data gives 0 as its first data word. When nothing is waiting, the
        // caller's two outputs are left unchanged.
        std::vector<BYTE> buf(256, 0);
        DWORD size = 256;
        std::memcpy(buf.data(), &size, 4);
        DWORD actual = 0;
        if (!RIL_IOControl(reinterpret_cast<DWORD_PTR>(c), RIL_IOCTL_GETNEXTNOTIFICATION, nullptr, 0, buf.data(), 256,
                           &actual)) {
            return false;
        }
        *code = Word(buf, 8);
        *word = Word(buf, 16);
        return true;
    }

    CRilDriver* m_driver = nullptr;
    CRilClientHandle* m_client = nullptr;
    CRilClientHandle* m_other = nullptr;
    std::vector<DWORD_PTR> m_open;
    plat::Handle m_stop = nullptr;
    bool m_queues = false;
};

// Every row of the table answers as its input rule says, whatever it is given, and never crashes.
TEST_F(DispatchTest, EveryRowFollowsItsInputRule)
{
    // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
    std::mt19937 rng(1234);
    std::vector<BYTE> big(4096);
    for (BYTE& b : big) {
        b = static_cast<BYTE>(rng());
    }
    // Pins the number of rows, so that adding or dropping one is a deliberate change here too.
    ASSERT_EQ(RequestTableSize(), 146u);
    for (size_t i = 0; i < RequestTableSize(); ++i) {
        const RilRequestRow& row = RequestTable()[i];
        SCOPED_TRACE(row.name);
        // Comparing addresses also catches duplicates: if two rows had the same code, the lookup
        // could return only one of them.
        EXPECT_EQ(FindRequestRow(row.code), &row);
        EXPECT_FALSE(IsDriverLevelCode(row.code));
        std::vector<DWORD> lengths = {0, 1, 3, 4, 5, 8, 1000, 4096};
        // A row with a fixed size is probed one byte below, at and above it. Size zero is left out
        // because subtracting one would wrap to 0xFFFFFFFF.
        if (row.size != 0) {
            lengths.push_back(row.size - 1);
            lengths.push_back(row.size);
            lengths.push_back(row.size + 1);
        }
        for (int k = 0; k < 3; ++k) {
            // The remainder stays below 4096, so the length never exceeds the bytes that big
            // really holds.
            lengths.push_back(rng() % 4096);
        }
        for (DWORD len : lengths) {
            Call r = Io(m_client, row.code, big.data(), len, 4);
            bool want = InputRuleMet(row.rule, row.size, big.data(), len);
            EXPECT_EQ(r.ok != FALSE, want) << "len " << len;
            // Success here means that the request reached its handler; the 4 bytes are the
            // HRESULT, which may itself be an error.
            EXPECT_EQ(r.actual, want ? 4u : 0u) << "len " << len;
            if (want && (row.fn == &RILDrv_NotImplemented || row.fn == &RILDrv_NotImplementedValidated)) {
                EXPECT_EQ(static_cast<HRESULT>(Word(r.out, 0)), E_NOTIMPL);
            }
        }
        // A null input passes only the rule that asks for nothing.
        Call n = Io(m_client, row.code, nullptr, row.size, 4);
        // The input pointer is null while the length claims the row's size, so the length alone
        // must not satisfy a rule.
        EXPECT_EQ(n.ok != FALSE, row.rule == RilInputRule::Any);
        // A request code needs 4 bytes of output before anything else.
        EXPECT_FALSE(Io(m_client, row.code, big.data(), row.size, 3).ok);
        EXPECT_FALSE(Io(m_client, row.code, big.data(), row.size, 4, true).ok);
    }
}

// Driver-level codes given any input and any output size never write behind the output and never crash.
TEST_F(DispatchTest, DriverLevelCodesSurviveAnyBuffers)
{
    // Some of these codes queue commands, so the queues must exist before the loop.
    CreateQueues();
    std::mt19937 rng(99);
    std::vector<BYTE> in(5000);
    for (BYTE& b : in) {
        b = static_cast<BYTE>(rng());
    }
    for (size_t i = 0; i < DriverLevelCodeCount(); ++i) {
        DWORD code = DriverLevelCode(i);
        SCOPED_TRACE(code);
        for (DWORD inLen : {0u, 1u, 3u, 4u, 5u, 600u, 5000u}) {
            // The sizes sit on both sides of limits used by single codes: 12 bytes for a port
            // name, 16 for the throughput record and 4220 for the driver information.
            for (DWORD outLen : {0u, 3u, 4u, 11u, 12u, 15u, 16u, 4219u, 4220u}) {
                Call r = Io(m_other, code, inLen == 0 ? nullptr : in.data(), inLen, outLen, outLen == 0);
                EXPECT_LE(r.ok ? r.actual : 0u, std::max<DWORD>(outLen, 5u));
                if (!r.ok) {
                    // A refused call must report zero bytes, whatever the buffers were.
                    EXPECT_EQ(r.actual, 0u);
                }
            }
        }
    }
}

TEST_F(DispatchTest, CodesOutsideTheTablesAnswerFalse)
{
    std::set<DWORD> known;
    for (size_t i = 0; i < RequestTableSize(); ++i) {
        known.insert(RequestTable()[i].code);
    }
    for (size_t i = 0; i < DriverLevelCodeCount(); ++i) {
        known.insert(DriverLevelCode(i));
    }
    // The set drops duplicates, so equal sizes prove that no code occurs twice within a table or
    // in both.
    EXPECT_EQ(known.size(), RequestTableSize() + DriverLevelCodeCount());
    BYTE in[64] = {};
    std::vector<DWORD> codes = {0x00000000, 0xFFFFFFFF, 0x010303FE, 0x01030400, 0x03000000, 0x03002808, 0x03000400};
    // Steps by one rather than by four, so the values between neighbouring codes are tried as
    // well.
    for (DWORD c = 0x03000000; c < 0x03000360; ++c) {
        codes.push_back(c);
    }
    for (DWORD c : codes) {
        if (known.count(c) != 0) {
            continue;
        }
        Call r = Io(m_client, c, in, 4, 64);
        EXPECT_FALSE(r.ok) << std::hex << c;
        EXPECT_EQ(r.actual, 0u);
    }
    // These codes lie within the range above, where known ones are skipped. Naming them makes the
    // test fail if one is ever added to a table.
    for (DWORD c : {0x03000040u, 0x0300009Cu, 0x03000300u}) {
        EXPECT_EQ(known.count(c), 0u);
        EXPECT_FALSE(Io(m_client, c, in, 4, 64).ok);
    }
}

TEST_F(DispatchTest, ReadMsgNeedsExactlyFourBytes)
{
    CreateQueues();
    DWORD index = 3;
    // The first four bytes hold the same valid index as the good call, so only the length can
    // cause the refusal.
    BYTE eight[8] = {3, 0, 0, 0, 0, 0, 0, 0};
    Call bad = Io(m_client, RIL_IOCTL_READMSG, eight, 8, 4);
    EXPECT_FALSE(bad.ok);
    Call good = Io(m_client, RIL_IOCTL_READMSG, &index, 4, 4);
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.actual, 4u);
    // A command id once messaging is built; until then the row's placeholder answer.
    const HRESULT answer = static_cast<HRESULT>(Word(good.out, 0));
    if (answer != E_NOTIMPL) {
        // Positive results are command ids, while failures have the top bit set and are negative.
        EXPECT_GT(answer, 0) << std::hex << answer;
    }
}

TEST_F(DispatchTest, ReservedRowAnswersNotImplementedWhateverTheInput)
{
    BYTE in[300] = {};
    for (DWORD len : {0u, 1u, 4u, 300u}) {
        Call r = Io(m_client, 0x030000B8, len == 0 ? nullptr : in, len, 4);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(static_cast<HRESULT>(Word(r.out, 0)), E_NOTIMPL);
    }
    // The validated variant refuses a client shut out by exclusive mode.
    ASSERT_TRUE(Io(m_client, RIL_IOCTL_ENTEREXCLUSIVE, nullptr, 0, 0).ok);
    Call refused = Io(m_other, 0x03000270, in, 1, 4);
    // The call itself succeeds and the refusal is in the output word; callers have to check both.
    EXPECT_TRUE(refused.ok);
    EXPECT_EQ(static_cast<HRESULT>(Word(refused.out, 0)), E_FAIL);
    // The owner gets past the exclusive check and reaches the placeholder answer.
    Call owner = Io(m_client, 0x03000270, in, 1, 4);
    EXPECT_EQ(static_cast<HRESULT>(Word(owner.out, 0)), E_NOTIMPL);
}

TEST_F(DispatchTest, DriverInformationRecord)
{
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_GETDRIVERINFO, nullptr, 0, 4219).ok);
    // 4220 bytes are the size word (4), the version text (520) and seven entries of 528: 4 + 520 +
    // 3696.
    Call r = Io(m_client, RIL_IOCTL_GETDRIVERINFO, nullptr, 0, 4220);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.actual, 4220u);
    EXPECT_EQ(Word(r.out, 0), 4220u);
    std::u16string version(reinterpret_cast<const char16_t*>(r.out.data() + 4));
    EXPECT_EQ(version, u"Microsoft Windows CE: Major version (0x0005) Minor version (0x0002) Build (20769) "
                       u"(Mar  6 2009 02:32:25)");
    struct Want {
        const char16_t* name;
        DWORD a, b;
    } want[7] = {{u"VersioningEx", 1, 1}, {u"API Routines", 4, 1}, {u"Notification Classes", 1, 1},
                 {u"Result Codes", 1, 1}, {u"Notification Codes", 2, 1}, {u"Error Classes", 1, 1},
                 {u"Error Codes", 3, 1}};
    for (int i = 0; i < 7; ++i) {
        // Entry i starts behind the 524-byte head, so entry 1 is at 1052. The name takes 520
        // bytes, followed by two words at 520 and 524.
        size_t at = 524 + 528 * i;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.out.data() + at)), want[i].name);
        EXPECT_EQ(Word(r.out, at + 520), want[i].a);
        EXPECT_EQ(Word(r.out, at + 524), want[i].b);
        // Zero padding behind the name.
        EXPECT_EQ(r.out[at + 518], 0);
    }
}

TEST_F(DispatchTest, AudioSetQueuesItsCommandAndAnswersFalse)
{
    CreateQueues();
    // The hook supplies the level: 100 belongs to class 2, which becomes the last number of the
    // command, while the client's 7 becomes the first.
    g_frameHooks.GetMappedDownVolume = [] { return DWORD{100}; };
    DWORD v = 7;
    // False is the normal answer even though the command was queued, so the return value does not
    // tell a caller whether it worked.
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_SETAUDIOGAINX, &v, 4, 4).ok);
    CAtCommand* cmd = nullptr;
    // A command taken from the queue belongs to the taker, which is why the test deletes it.
    ASSERT_EQ(CommandQueue()->Get(cmd, 0), CMDQ_OK);
    ASSERT_NE(cmd, nullptr);
    EXPECT_STREQ(cmd->GetCmd(), "AT@AUDIOSET=7,0,0,2\r");
    EXPECT_TRUE(cmd->FOption(CMDOPT_INTERNAL));
    // An internal command has no client waiting for its result, and so carries -1 instead of an
    // API id.
    EXPECT_EQ(cmd->GetApiId(), -1);
    delete cmd;

    // A level outside the table is traced and uses class 3.
    g_frameHooks.GetMappedDownVolume = [] { return DWORD{77}; };
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_SETAUDIOGAINX, &v, 4, 4).ok);
    ASSERT_EQ(CommandQueue()->Get(cmd, 0), CMDQ_OK);
    EXPECT_STREQ(cmd->GetCmd(), "AT@AUDIOSET=7,0,0,3\r");
    delete cmd;
    EXPECT_TRUE(plat::test::TraceContains("RIL_IOControl: IOCTL_RIL_SETAUDIOGAINx invalid params: 77."));

    // Too short an input queues nothing.
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_SETAUDIOGAINX, &v, 3, 4).ok);
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_SETAUDIOGAINX, nullptr, 0, 4).ok);
    EXPECT_TRUE(CommandQueue()->IsEmpty());
    EXPECT_TRUE(plat::test::TraceContains("RIL_IOControl: IOCTL_RIL_SETAUDIOGAINx invalid params."));
}

TEST_F(DispatchTest, AudioSetClasses)
{
    struct {
        DWORD level, cls;
        // Needed because class 3 is ambiguous: it is both the proper answer for 150 and the
        // fallback for levels outside the table, such as 51.
        bool valid;
    } cases[] = {{0, 0, true},    {49, 0, true},   {50, 1, true},  {51, 3, false}, {100, 2, true},
                 {150, 3, true},  {200, 4, true},  {250, 5, true}, {251, 3, false}, {0xFFFFFFFF, 3, false}};
    for (auto& c : cases) {
        // Preset to the opposite of what is expected, so the function has to write the flag in
        // each case.
        bool valid = !c.valid;
        EXPECT_EQ(AudioSetClass(c.level, &valid), c.cls) << c.level;
        EXPECT_EQ(valid, c.valid) << c.level;
    }
}

TEST_F(DispatchTest, DataPortNames)
{
    struct {
        // Types 1 to 3 have fixed names and ignore the setting. Other types use the setting if it
        // fits: "SMD10:" has six characters and falls back to "SMD1:".
        DWORD type;
        const char16_t* setting;  // "DataPort", null: missing
        const char16_t* want;
    } cases[] = {
        {1, u"SMD7:", u"SMD1:"}, {2, nullptr, u"SMD2:"}, {3, nullptr, u"SMD3:"},   {0, nullptr, u"SMD1:"},
        {0, u"SMD7:", u"SMD7:"}, {9, u"SMD7:", u"SMD7:"}, {9, u"SMD10:", u"SMD1:"},
    };
    for (auto& c : cases) {
        // Removes the value left by the previous row, since a null setting means that none is
        // stored.
        plat::RegDeleteValue(plat::RegRoot::LocalMachine, u"Software\\Microsoft\\RIL", u"DataPort");
        if (c.setting != nullptr) {
            plat::RegSetString(plat::RegRoot::LocalMachine, u"Software\\Microsoft\\RIL", u"DataPort", c.setting);
        }
        Call r = Io(m_client, RIL_IOCTL_GETDATAPORTNAME, &c.type, 4, 12);
        ASSERT_TRUE(r.ok) << c.type;
        // The count is in characters without the terminator, although the name fills 12 bytes of
        // output.
        EXPECT_EQ(r.actual, 5u);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.out.data())), c.want);
    }
    DWORD type = 2;
    // The name needs (5 + 1) * 2 = 12 bytes, so 11 is one short.
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_GETDATAPORTNAME, &type, 4, 11).ok);
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_GETDATAPORTNAME, &type, 4, 12, true).ok);
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_GETDATAPORTNAME, nullptr, 4, 12).ok);
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_GETDATAPORTNAME, &type, 2, 12).ok);

    Call aux = Io(m_client, RIL_IOCTL_GETAUXDATAPORTNAME, nullptr, 0, 12);
    ASSERT_TRUE(aux.ok);
    EXPECT_EQ(aux.actual, 5u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(aux.out.data())), u"SMD9:");
    // Ten bytes would hold the five characters but not their terminator.
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_GETAUXDATAPORTNAME, nullptr, 0, 10).ok);
}

TEST_F(DispatchTest, ConstantAndStateWords)
{
    Call v = Io(m_client, RIL_IOCTL_GETVERSIONWORD, nullptr, 0, 4);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.actual, 4u);
    EXPECT_EQ(Word(v.out, 0), 0x00020002u);
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_GETVERSIONWORD, nullptr, 0, 3).ok);

    g_dwLastError = 0x0002000A;
    Call e = Io(m_client, RIL_IOCTL_GETLASTERROR, nullptr, 0, 4);
    EXPECT_EQ(Word(e.out, 0), 0x0002000Au);

    g_frameHooks.GetCurrentPlmn = [] { return DWORD{26201}; };
    Call p = Io(m_client, RIL_IOCTL_GETCURRENTOPERATORCODE, nullptr, 0, 8);
    EXPECT_TRUE(p.ok);
    // The count is that of the word written, not the 8 bytes offered.
    EXPECT_EQ(p.actual, 4u);
    EXPECT_EQ(Word(p.out, 0), 26201u);

    Call nop = Io(m_client, RIL_IOCTL_NOP, nullptr, 0, 0, true);
    EXPECT_TRUE(nop.ok);
    EXPECT_EQ(nop.actual, 0u);
}

TEST_F(DispatchTest, Throughput)
{
    Call r = Io(m_client, RIL_IOCTL_GETDATATHROUGHPUT, nullptr, 0, 16);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.actual, 16u);
    // The first word keeps the 0xCC filler although it is included in the reported 16 bytes, so a
    // caller must not rely on it.
    EXPECT_EQ(Word(r.out, 0), 0xCCCCCCCCu);
    EXPECT_EQ(Word(r.out, 4), 3u);
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_GETDATATHROUGHPUT, nullptr, 0, 15).ok);
    ASSERT_TRUE(Io(m_client, RIL_IOCTL_ENTEREXCLUSIVE, nullptr, 0, 0).ok);
    // This query is closed to other clients during exclusive mode, unlike fetching notifications.
    EXPECT_FALSE(Io(m_other, RIL_IOCTL_GETDATATHROUGHPUT, nullptr, 0, 16).ok);
}

TEST_F(DispatchTest, RadioAndPhoneStateCodes)
{
    // Set to 1 first, so the 0 read below must come from the call.
    SetSharedPageByte(SHAREDPAGE_RADIOON, 1);
    EXPECT_TRUE(Io(m_client, RIL_IOCTL_RADIOMAINTENANCEOFF, nullptr, 0, 0).ok);
    EXPECT_EQ(SharedPageByte(SHAREDPAGE_RADIOON), 0);
    EXPECT_TRUE(g_bRadioOff.load());
    EXPECT_TRUE(plat::test::JournalContains("led: phone-indicator off"));
    DWORD code = 0;
    DWORD word = 0;
    // Records come out in the order they were broadcast and each Next removes one, so these checks
    // have to follow the order of the calls.
    ASSERT_TRUE(Next(m_other, &code, &word));
    EXPECT_EQ(code, 0x00800002u);
    EXPECT_EQ(word, 0u);

    EXPECT_TRUE(Io(m_client, RIL_IOCTL_REENTERPIN, nullptr, 0, 0).ok);
    EXPECT_TRUE(FrameReenterPinArmed());
    ASSERT_TRUE(Next(m_other, &code, &word));
    EXPECT_EQ(code, 0x00800002u);
    // The same code as the radio-off broadcast above, told apart by its data word: 1 here, 0
    // there.
    EXPECT_EQ(word, 1u);

    EXPECT_TRUE(Io(m_client, RIL_IOCTL_BROADCASTPHONEVALUE, nullptr, 0, 0).ok);
    ASSERT_TRUE(Next(m_other, &code, &word));
    EXPECT_EQ(code, 0x00400008u);
    EXPECT_EQ(word, 0xFFFFFFFFu);

    EXPECT_TRUE(Io(m_client, RIL_IOCTL_BROADCASTDISCONNECT, nullptr, 0, 0).ok);
    ASSERT_TRUE(Next(m_other, &code, &word));
    EXPECT_EQ(code, 0x00010003u);
    EXPECT_EQ(word, 2u);
}

TEST_F(DispatchTest, MarksOfOtherFeatures)
{
    BYTE one = 1;
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_SETSIMTOOLKITCALL, nullptr, 0, 0).ok);
    // A valid pointer with length zero is refused as well; these marks need at least one byte of
    // input.
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_SETSIMTOOLKITCALL, &one, 0, 0).ok);
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_SETSIMTOOLKITHANGUP, nullptr, 0, 0).ok);
    // Checked before the accepted calls, to show that the refused ones left no mark.
    EXPECT_FALSE(FrameDefaultMarksSnapshot().fToolkitDialPending);
    EXPECT_TRUE(Io(m_client, RIL_IOCTL_SETSIMTOOLKITCALL, &one, 1, 0).ok);
    EXPECT_TRUE(Io(m_client, RIL_IOCTL_SETSIMTOOLKITHANGUP, &one, 1, 0).ok);
    EXPECT_TRUE(Io(m_client, RIL_IOCTL_SETUSSDMARK, nullptr, 0, 0).ok);
    EXPECT_TRUE(Io(m_client, RIL_IOCTL_SIMTOOLKITREADY, nullptr, 0, 0).ok);
    FrameDefaultMarks m = FrameDefaultMarksSnapshot();
    EXPECT_TRUE(m.fToolkitDialPending);
    EXPECT_TRUE(m.fToolkitHangupPending);
    EXPECT_TRUE(m.fUssdOneShotMark);
    EXPECT_TRUE(m.fToolkitClientReady);
}

TEST_F(DispatchTest, ExclusiveModeShutsOthersOutOfStateChanges)
{
    ASSERT_TRUE(Io(m_client, RIL_IOCTL_ENTEREXCLUSIVE, nullptr, 0, 0).ok);
    EXPECT_FALSE(Io(m_other, RIL_IOCTL_ENTEREXCLUSIVE, nullptr, 0, 0).ok);
    // Exclusive mode does not nest: even its owner is refused a second entry.
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_ENTEREXCLUSIVE, nullptr, 0, 0).ok);
    // No new client can be opened either, not just the existing one restricted.
    EXPECT_EQ(RIL_Open(reinterpret_cast<DWORD_PTR>(m_driver), 0, 0), 0u);
    SetSharedPageByte(SHAREDPAGE_RADIOON, 1);
    EXPECT_FALSE(Io(m_other, RIL_IOCTL_RADIOMAINTENANCEOFF, nullptr, 0, 0).ok);
    // The byte is unchanged, so the refusal came before the state change.
    EXPECT_EQ(SharedPageByte(SHAREDPAGE_RADIOON), 1);
    EXPECT_FALSE(Io(m_other, RIL_IOCTL_BROADCASTDISCONNECT, nullptr, 0, 0).ok);
    DWORD v = 1;
    EXPECT_FALSE(Io(m_other, RIL_IOCTL_SETAUDIOGAINX, &v, 4, 4).ok);
    // Fetching stays open to everyone.
    DWORD code = 0;
    DWORD word = 0;
    ASSERT_TRUE(Next(m_other, &code, &word));
    // The notice about exclusive mode is the first record waiting; the refused calls above put
    // nothing ahead of it.
    EXPECT_EQ(code, RIL_NOTIFY_EXCLUSIVE_ON);
    EXPECT_TRUE(Io(m_client, RIL_IOCTL_RADIOMAINTENANCEOFF, nullptr, 0, 0).ok);
}

TEST_F(DispatchTest, ExclusiveModeCancelsClientCommandsAndKeepsInternalOnes)
{
    CreateQueues();
    HRESULT id = 0;
    // One command belongs to the client about to be shut out and the other to the driver itself;
    // only the first may be cancelled.
    ASSERT_TRUE(QueueCmd(m_other, "AT+CREG?\r", CMDOPT_NONE, 8, nullptr, nullptr, id));
    ASSERT_TRUE(QueueInternalCmd(APIID_NONE, "AT+CNMI=1,2,2,2,0\r", CMDOPT_INIT, 1000));
    ASSERT_TRUE(Io(m_client, RIL_IOCTL_ENTEREXCLUSIVE, nullptr, 0, 0).ok);
    EXPECT_EQ(m_other->PendingCount(), 0u);
    DWORD code = 0;
    DWORD word = 0;
    // The cancel result arrives before the notice of exclusive mode, so the client learns the fate
    // of its command first.
    ASSERT_TRUE(Next(m_other, &code, &word));
    EXPECT_EQ(code, RIL_RESULT_ERROR);
    EXPECT_EQ(word, RIL_E_CANCELLED);
    ASSERT_TRUE(Next(m_other, &code, &word));
    EXPECT_EQ(code, RIL_NOTIFY_EXCLUSIVE_ON);
    CAtCommand* left = nullptr;
    ASSERT_EQ(CommandQueue()->Get(left, 0), CMDQ_OK);
    EXPECT_STREQ(left->GetCmd(), "AT+CNMI=1,2,2,2,0\r");
    delete left;
    EXPECT_TRUE(CommandQueue()->IsEmpty());
}

TEST_F(DispatchTest, NotificationCodesThroughTheDispatcher)
{
    EXPECT_TRUE(Io(m_client, RIL_IOCTL_SETCLIENTEVENT, nullptr, 0, 0).ok);
    // The event carries the name given at registration, which is how the test finds it.
    EXPECT_EQ(plat::test::NamedEventState(u"dispatch-a"), 1);

    BroadcastNotification(m_driver, 0x00020001, nullptr, 0);
    // A record without data still needs its 16-byte header. The refused fetch leaves the record in
    // place, and the next one returns it.
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_GETNEXTNOTIFICATION, nullptr, 0, 15).ok);
    std::vector<BYTE> buf(16, 0);
    DWORD sz = 16;
    std::memcpy(buf.data(), &sz, 4);
    DWORD actual = 0;
    ASSERT_TRUE(RIL_IOControl(reinterpret_cast<DWORD_PTR>(m_client), RIL_IOCTL_GETNEXTNOTIFICATION, nullptr, 0,
                              buf.data(), 16, &actual));
    EXPECT_EQ(actual, 16u);
    EXPECT_EQ(Word(buf, 8), 0x00020001u);
    // The only record has been taken, so the same call now fails and sets the count to 0.
    EXPECT_FALSE(RIL_IOControl(reinterpret_cast<DWORD_PTR>(m_client), RIL_IOCTL_GETNEXTNOTIFICATION, nullptr, 0,
                               buf.data(), 16, &actual));
    EXPECT_EQ(actual, 0u);

    // Registration needs an input.
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_REGISTERNOTIFICATIONS, nullptr, 0, 128).ok);
}

TEST_F(DispatchTest, BadContextsTouchNothing)
{
    DWORD v = 0;
    DWORD actual = 7;
    EXPECT_FALSE(RIL_IOControl(0, RIL_IOCTL_GETVERSIONWORD, nullptr, 0, reinterpret_cast<BYTE*>(&v), 4, &actual));
    EXPECT_EQ(v, 0u);
    // A real object that was not opened through RIL_Open: control and close calls must turn it
    // away, not just null contexts.
    CRilClientHandle stranger;
    actual = 7;
    SetSharedPageByte(SHAREDPAGE_RADIOON, 1);
    EXPECT_FALSE(RIL_IOControl(reinterpret_cast<DWORD_PTR>(&stranger), RIL_IOCTL_RADIOMAINTENANCEOFF, nullptr, 0,
                               nullptr, 0, &actual));
    EXPECT_EQ(SharedPageByte(SHAREDPAGE_RADIOON), 1);
    EXPECT_EQ(RIL_Close(reinterpret_cast<DWORD_PTR>(&stranger)), FALSE);
    EXPECT_EQ(RIL_Close(0), FALSE);
    EXPECT_EQ(RIL_Open(0, 0, 0), 0u);
    // A second driver object that g_pRilDriver does not point to, so opening on it is refused.
    CRilDriver other;
    EXPECT_EQ(RIL_Open(reinterpret_cast<DWORD_PTR>(&other), 0, 0), 0u);
}

TEST_F(DispatchTest, OsServicesCheckRefusesEveryCode)
{
    // Blocks driver-level and table codes alike, even the one that does nothing.
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Platform", u"OsServicesCheck", 0xFFFFFFFFu);
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_NOP, nullptr, 0, 0).ok);
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_GETVERSIONWORD, nullptr, 0, 4).ok);
    EXPECT_FALSE(Io(m_client, RIL_IOCTL_GETSUBSCRIBERNUMBERS, nullptr, 0, 4).ok);
    // The already open handle works again at once, so the setting takes effect without reopening.
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Platform", u"OsServicesCheck", 0);
    EXPECT_TRUE(Io(m_client, RIL_IOCTL_NOP, nullptr, 0, 0).ok);
}

TEST_F(DispatchTest, RequestTraceWhenTheDebugBitIsSet)
{
    SetSharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS, RADIODEBUG_TRACEIOCTL);
    Io(m_client, RIL_IOCTL_GETVERSIONWORD, nullptr, 0, 4);
    // The code is printed in hex without its leading zero, so 0x03000224 appears as 0x3000224.
    EXPECT_TRUE(plat::test::TraceContains("dwCode = 0x3000224."));
    EXPECT_TRUE(plat::test::TraceContains("RIL_IOControl: RIL hand = 0x"));
}

TEST(StreamEntries, NoOpEntryPoints)
{
    char buf[4] = {};
    EXPECT_EQ(RIL_Read(0, buf, 4), 0u);
    // An invented context, a null buffer and the largest length together show that the arguments
    // are not used.
    EXPECT_EQ(RIL_Read(1234, nullptr, 0xFFFFFFFF), 0u);
    EXPECT_EQ(RIL_Write(0, buf, 4), 0u);
    EXPECT_EQ(RIL_Seek(0, 5, 1), 0xFFFFFFFFu);
    EXPECT_EQ(RIL_Seek(99, -1, 2), 0xFFFFFFFFu);
    RIL_PowerUp(0);
    RIL_PowerDown(0);
    DWORD mode = 0;
    EXPECT_EQ(RILExt_GetCurrentMode(&mode), 0u);
    EXPECT_EQ(mode, 1u);
    // A null output is tolerated and gives the same return value as a valid one.
    EXPECT_EQ(RILExt_GetCurrentMode(nullptr), 0u);
}

}  // namespace
