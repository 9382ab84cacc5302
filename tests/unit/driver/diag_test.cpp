// AT-trace texts and records, printable copies, the trace-client request.
#include "driver/atlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "platform/plat.h"

namespace {

// Checks how modem traffic is turned into trace text and who gets to see it. Raw bytes become
// printable text, sensitive parts are cut or replaced, and the result reaches the registered trace
// client as a fixed-size record that the fixture reads back through the notification queue. Table
// tests cover the text building alone; the fixture adds a driver with two clients, so that
// delivery to one and silence towards the other can be compared. The registry switch that permits
// tracing is checked on its own, for the client request and for the log.
std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

struct PrintableCase {
    // A std::string because some inputs contain a NUL, which a plain C string could not carry with
    // its true length.
    std::string in;
    BOOL hex;
    const char* want;
};

TEST(MakePrintableTest, Table)
{
    const PrintableCase cases[] = {
        {Bytes("A\r\n\0", 4), TRUE, "A<cr><lf>[00]"},
        {Bytes("A\r\n\0", 4), FALSE, "A<cr><lf>?"},
        {"OK", TRUE, "OK"},
        {"", TRUE, ""},
        {"\x7f\x1b", TRUE, "[7f][1b]"},
        // High bytes are shown whole and the tail behind them is kept.
        {"\xe9\xff" "end", TRUE, "[e9][ff]end"},
        {"\xe9" "end", FALSE, "?end"},
    };
    for (const auto& c : cases) {
        // The last two arguments name the bytes shown as <cr> and <lf>. The result belongs to the
        // caller and is released with LocalFree.
        char* p = MakePrintable(c.in.data(), static_cast<DWORD>(c.in.size()), c.hex, '\r', '\n');
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, c.want) << c.in;
        plat::LocalFree(p);
    }
    EXPECT_EQ(MakePrintable(nullptr, 3, TRUE, '\r', '\n'), nullptr);
    // A CR argument with bit 7 set matches nothing.
    char* p = MakePrintable("A\r", 2, TRUE, static_cast<char>(0x8D), '\n');
    ASSERT_NE(p, nullptr);
    // 0x0D does not equal the given 0x8D, so the carriage return falls back to its hex form.
    EXPECT_STREQ(p, "A[0d]");
    plat::LocalFree(p);
}

struct TraceCase {
    std::string in;
    // The rows use 0 for text sent to the modem and 1 for text received from it.
    DWORD direction;
    bool sensitive;
    std::string want;
};

TEST(AtTraceTextTest, Table)
{
    // Sensitive commands lose everything from the '=' on, and one without '=' is shown whole. A
    // sensitive answer is replaced entirely, since it has no such cutting point.
    const TraceCase cases[] = {
        {"AT\r", 0, false, "AT<cr>"},
        {"\r\nOK\r\n", 1, false, "<cr><lf>OK<cr><lf>"},
        {"AT+CPIN=\"1234\"\r", 0, true, "AT+CPIN"},
        {"AT+CIMI\r", 0, true, "AT+CIMI<cr>"},
        {"\r\n+CPIN: READY\r\n", 1, true, "<Suppressed>"},
        {std::string(300, 'x'), 1, false, std::string(251, 'x')},
        // The character that reaches 251 is written whole.
        {std::string(250, 'x') + "\r\n", 1, false, std::string(250, 'x') + "<cr>"},
    };
    for (const auto& c : cases) {
        char out[256];
        // Input is taken until the text has reached 251 characters. With 250 already present, the
        // CR adds its four and gives 254, which still fits the 256-byte buffer; the LF after it is
        // dropped.
        DWORD n = BuildAtTraceText(c.in.data(), static_cast<DWORD>(c.in.size()), c.direction, c.sensitive, out);
        EXPECT_EQ(std::string(out, n), c.want) << c.in;
        EXPECT_EQ(out[n], '\0');
    }
}

class TraceClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset();
        g_pRilDriver = &m_driver;
        m_tracer = Open("tracer");
        m_other = Open("other");
    }
    void TearDown() override
    {
        // The clients are closed and deleted here because m_driver, which they were opened on, is
        // a member and outlives this call.
        for (CRilClientHandle* c : {m_tracer, m_other}) {
            if (c->FOpen()) c->Close();
            delete c;
        }
        g_pRilDriver = nullptr;
    }
    // Opens a client and registers it under the given name, terminator included. It uses EXPECT
    // because the ASSERT macros need a function that returns void.
    CRilClientHandle* Open(const char* name)
    {
        auto* c = new CRilClientHandle;
        EXPECT_TRUE(c->Open(&m_driver));
        std::u16string w(name, name + std::strlen(name));
        w.push_back(0);
        BYTE out[600] = {};
        DWORD actual = 0;
        EXPECT_TRUE(c->RegisterForNotifications(w.data(), static_cast<DWORD>(w.size()), out, sizeof(out), &actual));
        return c;
    }
    // The text of the next AT-trace record of c, or "<none>".
    std::string NextText(CRilClientHandle* c)
    {
        BYTE out[1024] = {};
        const DWORD cb = sizeof(out);
        // The caller states the size of its buffer in the buffer's own first word before fetching.
        std::memcpy(out, &cb, sizeof(cb));
        DWORD actual = 0;
        if (!c->GetNextNotification(out, sizeof(out), &actual) || actual < sizeof(RILATTRACERECORD)) return "<none>";
        RILATTRACERECORD rec;
        std::memcpy(&rec, out + RILDRVNOTIFICATION_HEADER, sizeof(rec));
        EXPECT_EQ(rec.cbSize, 268u);
        EXPECT_LE(rec.dwLength, 255u);
        // The text area behind the used length must be zero, so no leftover bytes reach the
        // client.
        for (DWORD i = rec.dwLength; i < sizeof(rec.szText); ++i) EXPECT_EQ(rec.szText[i], 0);
        return std::string(rec.szText, rec.dwLength);
    }

    CRilDriver m_driver;
    CRilClientHandle* m_tracer = nullptr;
    CRilClientHandle* m_other = nullptr;
};

TEST_F(TraceClientTest, OnlyTheTraceClientReceivesAndSecretsStayHidden)
{
    // Text traced before a client is set is dropped, not stored: only one record is found after
    // the second call.
    TraceAtText(&m_driver, "AT\r", 3, 0);   // nobody listens yet
    m_driver.SetATTraceClient(m_tracer);
    TraceAtText(&m_driver, "AT\r", 3, 0);
    EXPECT_EQ(NextText(m_tracer), "AT<cr>");
    EXPECT_EQ(NextText(m_tracer), "<none>");
    EXPECT_EQ(m_other->Notifications().Count(), 0u);

    // A PIN command that lacks the sensitive option is still cut before its '='.
    TraceAtText(&m_driver, "AT+CPIN=\"4321\"\r", 15, 0);
    EXPECT_EQ(NextText(m_tracer), "AT+CPIN");

    CAtCommand cmd;
    // While this command is current, even a bare OK is suppressed; once it is cleared, the same
    // bytes appear in full.
    m_driver.SetCurrentCommand(&cmd, true);
    TraceAtText(&m_driver, "AT+CLCK=\"SC\",1,\"1111\"\r", 22, 0);
    TraceAtText(&m_driver, "\r\nOK\r\n", 6, 1);
    EXPECT_EQ(NextText(m_tracer), "AT+CLCK");
    EXPECT_EQ(NextText(m_tracer), "<Suppressed>");
    m_driver.ClearCurrentCommand();
    TraceAtText(&m_driver, "\r\nOK\r\n", 6, 1);
    EXPECT_EQ(NextText(m_tracer), "<cr><lf>OK<cr><lf>");
    std::string big(400, 'y');
    TraceAtText(&m_driver, big.data(), static_cast<DWORD>(big.size()), 1);
    EXPECT_EQ(NextText(m_tracer), std::string(251, 'y'));

    m_driver.SetATTraceClient(nullptr);
    TraceAtText(&m_driver, "AT\r", 3, 0);
    EXPECT_EQ(NextText(m_tracer), "<none>");
}

TEST_F(TraceClientTest, RequestIsRefusedWithoutTheDebugSwitch)
{
    const DWORD on = 1;
    const BYTE* in = reinterpret_cast<const BYTE*>(&on);
    // 2 shows that a non-zero switch is not enough to allow the request.
    for (DWORD sw : {0u, 2u}) {
        plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\VYK\\ATDbgLog", u"Enable", sw);
        EXPECT_EQ(RILDrv_SetATTraceClient(m_tracer, in, 4), E_FAIL);
        EXPECT_EQ(m_driver.ATTraceClient(), nullptr);
    }
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\VYK\\ATDbgLog", u"Enable", 1);
    // The switch is now 1, so this refusal is due to the null client.
    EXPECT_EQ(RILDrv_SetATTraceClient(nullptr, in, 4), E_FAIL);
    EXPECT_EQ(m_driver.ATTraceClient(), nullptr);
}

TEST(AtLogTest, SwitchOtherThanOneKeepsTheLogOff)
{
    plat::test::Reset();
    // The first round runs with no value in the registry, the second with a value other than 1.
    for (bool seed : {false, true}) {
        if (seed) plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\VYK\\ATDbgLog", u"Enable", 2);
        DbgLogInit();
        EXPECT_FALSE(g_bRILDbgLogEnable.load());
    }
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\VYK\\ATDbgLog", u"Enable", 1);
    DbgLogInit();
    EXPECT_TRUE(g_bRILDbgLogEnable.load());
    EXPECT_TRUE(plat::test::TraceContains("[D:RIL] DbgLogInit: AT log Enabled. g_bRILDbgLogEnable:1"));
    // No driver record: writing is a no-op.
    WriteAtLog("x\r\n");
    // The flag is global to the process and would otherwise keep the log on for later tests.
    g_bRILDbgLogEnable.store(FALSE);
}

}  // namespace
