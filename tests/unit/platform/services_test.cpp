// System services: each effect is journalled, nothing acts on the host unless configured, and the defaults
// come from HKLM "Platform".
#include "platform/plat.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace plat;
// The tests below set their registry values under this root; the helpers read them from the keys
// "Platform", "Platform\Processes", "Platform\PlugIns" and "Platform\Config".
const RegRoot HKLM = RegRoot::LocalMachine;

// The fixture resets the simulated platform before and after a test, so armed failures and journal
// lines do not pass from one test to the next. Exact checks rely on this, such as the one that
// expects two journal lines.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override { test::Reset(); }
    void TearDown() override { test::Reset(); }
};

TEST_F(ServicesTest, EventLogPostsUseTheFixedJournalFormat) {
    DWORD channel = 0;
    ASSERT_EQ(EventLogOpen("85e0b100-04fa-11d1-b7da-00a0c90348d6", &channel), 0);
    // Opening, setting a level and closing succeed without a journal line: the size check below
    // finds just the two posts.
    EXPECT_EQ(EventLogSetLevel(channel, -5), 0);
    EXPECT_EQ(EventLogPost(channel, 2, 0x4003, 0, nullptr, 0), 0);
    const uint8_t payload[] = {'A', 'T', 0x0D, 0x00, 0x01, 0x00, 0x00, 0x00};
    // The top bit in the severity checks that the value is printed as unsigned hex, giving
    // 0x80000000 and not a negative number. The kind stays decimal (19), and payload bytes become
    // two upper-case digits, so 0x0D prints as 0D.
    EXPECT_EQ(EventLogPost(channel, 0x80000000u, 0x6002, 19, payload, sizeof payload), 0);
    EXPECT_EQ(EventLogClose(channel), 0);
    auto lines = test::JournalLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "eventlog: id=0x4003 severity=0x2 kind=0 payload=");
    EXPECT_EQ(lines[1], "eventlog: id=0x6002 severity=0x80000000 kind=19 payload=41540D0001000000");
    test::FailNext("eventlog-open");
    EXPECT_LT(EventLogOpen(nullptr, &channel), 0);
}

TEST_F(ServicesTest, DefaultsComeFromPlatformValues) {
    // Starting from 9 shows that the call really wrote the default 0 into the output.
    DWORD cold = 9, n = 0;
    ASSERT_TRUE(KernelIoControl(kIoctlHalColdBoot, nullptr, 0, &cold, 4, &n));
    EXPECT_EQ(cold, 0u);
    EXPECT_EQ(OsServicesCheck(u"ZELMAR", u"IOControl", 2), 0);
    EXPECT_TRUE(IsApiReady(21));
    std::u16string state;
    DWORD flags = 0;
    ASSERT_TRUE(GetSystemPowerState(&state, &flags));
    EXPECT_EQ(state, u"on");
    EXPECT_EQ(flags, kPowerStateOn);

    // The same calls are repeated without a reset in between, so this also checks that registry
    // values are read at the time of the call and not cached from the first answers.
    RegSetDword(HKLM, u"Platform", u"ColdBoot", 1);
    // All bits set is -1 as a signed 32-bit result, which is what makes the check below negative.
    RegSetDword(HKLM, u"Platform", u"OsServicesCheck", 0xFFFFFFFFu);
    RegSetDword(HKLM, u"Platform", u"ShellReady", 0);
    ASSERT_TRUE(KernelIoControl(kIoctlHalColdBoot, nullptr, 0, &cold, 4, &n));
    EXPECT_EQ(cold, 1u);
    EXPECT_LT(OsServicesCheck(u"ZELMAR", u"IOControl", 2), 0);
    EXPECT_FALSE(IsApiReady(21));
    EXPECT_FALSE(KernelIoControl(0x12345678, nullptr, 0, nullptr, 0, nullptr));
    // The failure name carries the control code as 0x and eight hex digits. It has to match the
    // code of the next call, or that call would succeed with the ColdBoot value set above.
    test::FailNext("kernel:0x01013D2C");
    EXPECT_FALSE(KernelIoControl(kIoctlHalColdBoot, nullptr, 0, &cold, 4, &n));
}

TEST_F(ServicesTest, ProcessStartIsRecordedAndRunsNothingByDefault) {
    // Success means the start was recorded; callers cannot conclude from TRUE that a program ran.
    EXPECT_TRUE(CreateProcess(u"netmsgui.exe", u"81"));
    EXPECT_TRUE(test::JournalContains("process: start \"netmsgui.exe\" args=\"81\""));
    // Allowed but unmapped programs still do not run.
    RegSetDword(HKLM, u"Platform\\Processes", u"Allow", 1);
    EXPECT_TRUE(CreateProcess(u"\\Windows\\simlockui.exe", u"3"));
    // A "host=" part in a start line marks a program that was mapped to one on the host. Its
    // absence from all lines so far covers both the default case and the case with Allow set but
    // no mapping.
    for (const auto& l : test::JournalLines()) EXPECT_EQ(l.find("host="), std::string::npos) << l;
    // The value name is the program name as passed to CreateProcess and the data is the host path.
    // Together with Allow this is what lets the next call reach the host.
    RegSetString(HKLM, u"Platform\\Processes", u"true.exe", u"/bin/true");
    EXPECT_TRUE(CreateProcess(u"true.exe", u"-x \"two words\""));
    EXPECT_TRUE(test::JournalContains("host=\"/bin/true\""));
    // The failure name includes the program, and a failed start is still journalled, with "
    // failed" at the end of the line.
    test::FailNext("process:netmsgui.exe");
    EXPECT_FALSE(CreateProcess(u"netmsgui.exe", u"1"));
    EXPECT_TRUE(test::JournalContains("process: start \"netmsgui.exe\" args=\"1\" failed"));
}

// A stand-alone export for the plug-in test: a number starting with '1' gives 0x00010002, while a
// null, empty or other number gives 0. The null test comes first, so the pointer is not read when
// absent.
extern "C" uint32_t TestRejectIncomingCall(const char16_t* number) { return number && number[0] == u'1' ? 0x00010002u : 0; }

TEST_F(ServicesTest, PlugInsComeFromTheTableOrTheConfiguredDirectoryOnly) {
    EXPECT_EQ(LoadLibrary(u"callfilter.dll"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorModNotFound);
    RegisterPlugin(u"callfilter.dll", {{"RejectIncomingCall", reinterpret_cast<void*>(&TestRejectIncomingCall)}});
    // The table entry was registered as "callfilter.dll", so finding it here requires the lookup
    // to ignore both the directory and the letter case.
    Handle m = LoadLibrary(u"\\Windows\\CALLFILTER.DLL");
    ASSERT_NE(m, nullptr);
    // The table holds plain pointers without type information, so this cast must repeat the exact
    // signature of the registered function; calling through another type is undefined behaviour.
    auto fn = reinterpret_cast<uint32_t (*)(const char16_t*)>(GetProcAddress(m, "RejectIncomingCall"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(u"123"), 0x00010002u);
    EXPECT_EQ(GetProcAddress(m, "Missing"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorProcNotFound);
    EXPECT_TRUE(FreeLibrary(m));
    // The journal keeps the path as the caller wrote it, not the table's name, and doubles its
    // backslashes.
    EXPECT_TRUE(test::JournalContains("plugin: load \"\\\\Windows\\\\CALLFILTER.DLL\" built-in"));
    EXPECT_TRUE(test::JournalContains("plugin: export \"\\\\Windows\\\\CALLFILTER.DLL\" \"Missing\" missing"));
    EXPECT_TRUE(test::JournalContains("plugin: unload"));
    // Host libraries: only with a directory, and only by a plain base name.
    RegSetString(HKLM, u"Platform\\PlugIns", u"Directory", u"/nonexistent");
    // With a directory configured, a name containing path parts is refused with access denied. The
    // plain name below gets past that rule and reports module not found, so callers can tell the
    // two cases apart.
    EXPECT_EQ(LoadLibrary(u"../../lib/libc.so.6"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    EXPECT_EQ(LoadLibrary(u"simguard.dll"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorModNotFound);
}

TEST_F(ServicesTest, PowerNotificationsArriveInTheRequestersQueue) {
    Handle q = CreateMsgQueue({}, 3, 216, true);
    ASSERT_NE(q, nullptr);
    // The request has its own handle beside the queue's. It is stopped further down while the
    // queue is still open, so that the queue can show that nothing more arrives.
    Handle req = RequestPowerNotifications(q, kPowerNotifyAll);
    ASSERT_NE(req, nullptr);
    PostPowerNotification(kPbtTransition, kPowerStateUnattended, u"unattended");
    uint8_t buf[648];
    DWORD n = 0, flags = 0;
    ASSERT_TRUE(ReadMsgQueue(q, buf, sizeof buf, &n, 0, &flags));
    ASSERT_GE(n, 16u);
    // Messages are padded to whole 32-bit words: a 12-byte header and 22 bytes of name make 34,
    // which rounds up to 36.
    EXPECT_EQ(n % 4, 0u);
    PowerBroadcastHeader h;
    // The header is copied out because a byte buffer need not be aligned for its fields.
    std::memcpy(&h, buf, sizeof h);
    EXPECT_EQ(h.message, kPbtTransition);
    EXPECT_EQ(h.flags, kPowerStateUnattended);
    // The length is in bytes and includes the terminating NUL: (10 + 1) characters of 2 bytes make
    // 22.
    EXPECT_EQ(h.length, 22u);
    std::u16string name(reinterpret_cast<const char16_t*>(buf + 12), 10);
    EXPECT_EQ(name, u"unattended");
    std::u16string state;
    DWORD stateFlags = 0;
    // Posting a notification also changes the current state, so a later query agrees with what the
    // queue delivered.
    GetSystemPowerState(&state, &stateFlags);
    EXPECT_EQ(state, u"unattended");
    // This bypasses the header building, and the 3 bytes arrive as they are. A reader must
    // therefore check the size it got before it looks at the header.
    test::PostPowerMessage("\1\0\0", 3);   // a short message, as a faulty sender would post
    ASSERT_TRUE(ReadMsgQueue(q, buf, sizeof buf, &n, 0, &flags));
    EXPECT_EQ(n, 3u);
    EXPECT_TRUE(StopPowerNotifications(req));
    PostPowerNotification(kPbtResume, 0, u"");
    // The zero timeout makes the read return at once; its failure shows that the resume posted
    // after the stop was not queued.
    EXPECT_FALSE(ReadMsgQueue(q, buf, sizeof buf, &n, 0, &flags));
    CloseHandle(q);
    test::FailNext("powernotify");
    Handle q2 = CreateMsgQueue({}, 3, 216, true);
    EXPECT_EQ(RequestPowerNotifications(q2, kPowerNotifyAll), nullptr);
    CloseHandle(q2);
}

TEST_F(ServicesTest, UserInterfaceEffectsAreJournalled) {
    EXPECT_TRUE(PowerPolicyNotify(6, 0));
    SystemIdleTimerReset();
    EXPECT_TRUE(PlaySound(u"notify.wav", 1));
    EXPECT_TRUE(SetNotificationLed(1, true));
    // Notification LED 1 appears in the journal as the vibrator, hence the "vibrate" lines below.
    EXPECT_TRUE(SetNotificationLed(1, false));
    LedPhoneIndicatorOff();
    KeybdEvent(0x72, 0, 4, 0);
    // The text comes before the caption here, but the journal prints the caption first. Unless
    // boxes are held, the call answers OK at once and does not block.
    EXPECT_EQ(MessageBox(u"Radio is fatal", u"Radio Fatal", 0), kIdOk);
    StatusStoreSet(0x60013, 0, 0x400, 0x400);
    const std::vector<std::string> expected = {
        "power: policy-notify 6 0",
        "idle: reset",
        "sound: play \"notify.wav\" flags=0x1",
        "vibrate: on",
        "vibrate: off",
        "led: phone-indicator off",
        "key: vk=0x72 scan=0x0 flags=0x4 extra=0x0",
        "msgbox: caption=\"Radio Fatal\" text=\"Radio is fatal\" type=0x0",
        "status: id=0x60013 reserved=0x0 mask=0x400 value=0x400",
    };
    // Comparing the whole list checks the order as well and rules out extra lines. Taking the
    // journal also empties it, unlike JournalLines, as the next check shows.
    EXPECT_EQ(test::JournalTake(), expected);
    EXPECT_TRUE(test::JournalLines().empty());
}

TEST_F(ServicesTest, AHeldMessageBoxWaitsForItsAnswer) {
    test::HoldMessageBoxes(true);
    // A held box blocks its caller until it is dismissed, so it has to be shown from another
    // thread while this one supplies the answer.
    Handle t = CreateThread([]() -> DWORD { return static_cast<DWORD>(MessageBox(u"t", u"c", 0)); });
    EXPECT_EQ(WaitForOne(t, 20), kWaitTimeout);
    while (!test::DismissMessageBox(2)) Sleep(1);
    // Dismissing is retried above because the thread may not have reached its message box yet. The
    // answer 2 then travels through MessageBox into the thread's exit code.
    EXPECT_EQ(WaitForOne(t, 10000), kWaitObject0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 2u);
    CloseHandle(t);
}

TEST_F(ServicesTest, ConfigurationManagerAnswersQueriesAndAppliesSettings) {
    const std::u16string query =
        u"<wap-provisioningdoc><characteristic type=\"Sync\"><characteristic type=\"Connection\">"
        u"<parm-query name=\"Server\"/></characteristic><characteristic type=\"Settings\">"
        u"<parm-query name=\"PeakFrequency\"/><parm-query name=\"OffPeakFrequency\"/></characteristic>"
        u"</characteristic></wap-provisioningdoc>";
    ASSERT_EQ(ComInitialize(), 0);
    std::u16string answer;
    ASSERT_EQ(ConfigManagerProcess(query, 1, &answer), 0);
    // A setting that has no value yet is answered with an empty value; the query as a whole still
    // succeeds.
    EXPECT_NE(answer.find(u"<parm name=\"Server\" value=\"\"/>"), std::u16string::npos);
    const std::u16string set =
        u"<wap-provisioningdoc><characteristic type=\"Sync\"><characteristic type=\"Settings\">"
        u"<parm name=\"PeakFrequency\" value=\"-1\"/></characteristic></characteristic></wap-provisioningdoc>";
    ASSERT_EQ(ConfigManagerProcess(set, 1, &answer), 0);
    // Nested characteristics map to subkeys and the parameter name to a value: Sync, Connection,
    // Server is read from Platform\Config\Sync\Connection, value Server.
    RegSetString(HKLM, u"Platform\\Config\\Sync\\Connection", u"Server", u"mail.example");
    ASSERT_EQ(ConfigManagerProcess(query, 1, &answer), 0);
    EXPECT_NE(answer.find(u"<parm name=\"Server\" value=\"mail.example\"/>"), std::u16string::npos);
    EXPECT_NE(answer.find(u"<parm name=\"PeakFrequency\" value=\"-1\"/>"), std::u16string::npos);
    // The expected text stops before the first attribute, since quotes within a journalled string
    // are escaped.
    EXPECT_TRUE(test::JournalContains("config: flags=0x1 document=\"<wap-provisioningdoc>"));
    EXPECT_NE(ConfigManagerProcess(u"<characteristic type=\"Sync\">", 1, &answer), 0);
    ComUninitialize();
    test::FailNext("com-init");
    EXPECT_NE(ComInitialize(), 0);
}

TEST_F(ServicesTest, DataProtectionIsReversibleAndHidesThePlainText) {
    const char pin[] = "1234";
    std::vector<uint8_t> blob, back;
    // The length 4 leaves out the terminating NUL, so the round trip must return exactly four
    // bytes.
    ASSERT_TRUE(ProtectData(pin, 4, 0x20000000, &blob));
    EXPECT_EQ(std::string(blob.begin(), blob.end()).find("1234"), std::string::npos);
    ASSERT_TRUE(UnprotectData(blob.data(), static_cast<DWORD>(blob.size()), 0x20000000, &back));
    EXPECT_EQ(std::string(back.begin(), back.end()), "1234");
    // Flipping a single bit must make the call fail instead of returning altered data. The same
    // XOR later restores the blob, so the last failure is not due to this change.
    blob[17] ^= 1;
    EXPECT_FALSE(UnprotectData(blob.data(), static_cast<DWORD>(blob.size()), 0, &back));
    blob[17] ^= 1;
    test::FailNext("unprotect");
    EXPECT_FALSE(UnprotectData(blob.data(), static_cast<DWORD>(blob.size()), 0, &back));
}

TEST_F(ServicesTest, SharedPageIsZeroedAndItsMappingCanFail) {
    uint8_t* page = MapSharedPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page, SharedPage());
    for (size_t i = 0; i < kSharedPageSize; ++i) ASSERT_EQ(page[i], 0) << i;
    page[0x18E] = 1;
    test::Reset();
    // The page is fetched again after the reset instead of reading through the old pointer; the
    // byte set above must be zero.
    EXPECT_EQ(SharedPage()[0x18E], 0);
    test::FailNext("sharedpage");
    EXPECT_EQ(MapSharedPage(), nullptr);
}

TEST_F(ServicesTest, PushRouterAndBluetoothQueries) {
    PushMessage m{u"Content-Type: application/vnd.wap.emn+wbxml", {0x01, 0x02}, u"+441234"};
    EXPECT_EQ(PushRouterSubmit(m), 0);
    EXPECT_TRUE(test::JournalContains("push: header=\"Content-Type: application/vnd.wap.emn+wbxml\" source=\"+441234\" body=0102"));
    RegSetDword(HKLM, u"Platform", u"PushRouter", 0);
    // Setting PushRouter to 0 turns submission into the failure E_UNEXPECTED. The cast is needed
    // because HRESULT is signed and the literal is not.
    EXPECT_EQ(PushRouterSubmit(m), static_cast<HRESULT>(0x8000FFFFu));
    std::u16string dev;
    // Without a configured device name the query returns false, which is an ordinary answer and
    // not an injected failure.
    EXPECT_FALSE(BluetoothActiveAudioDevice(&dev));
    RegSetString(HKLM, u"Platform", u"BluetoothAudioDevice", u"NOKIA 616");
    EXPECT_TRUE(BluetoothActiveAudioDevice(&dev));
    EXPECT_EQ(dev, u"NOKIA 616");
}

}  // namespace
