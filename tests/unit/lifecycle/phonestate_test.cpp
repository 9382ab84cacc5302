// Phone state store: entries, registry mirrors, broadcasts.
#include "lifecycle/phonestate.h"

#include <gtest/gtest.h>

#include <thread>

#include "lifetest_util.h"
#include "platform/plat.h"
#include "ril/ril.h"

namespace {

using lifetest::CountJournal;
using lifetest::RegDword;
constexpr auto HKCU = plat::RegRoot::CurrentUser;
constexpr auto HKLM = plat::RegRoot::LocalMachine;

// The fixture gives each test its own store on a platform wiped before and after. The store has no
// entries until a test calls Create, and TearDown also runs Destroy for tests that never created
// it or already destroyed it.
class PhoneStateTest : public ::testing::Test {
protected:
    void SetUp() override { plat::test::Reset(); }
    void TearDown() override {
        // Destroy writes zeros to the registry, so it has to run before the reset. The other way
        // round, those values would be left behind for the next test.
        store.Destroy();
        plat::test::Reset();
    }
    // The loop reads through the pointer without a null check, so i must be below PHONEINFO_COUNT:
    // index 18 yields nullptr. The narrowing cast is correct only because the names are plain
    // ASCII.
    std::string NameOf(DWORD i) {
        std::string s;
        for (const char16_t* p = PhoneInfoValueName(i); *p; ++p) s.push_back(static_cast<char>(*p));
        return s;
    }
    // Counts write records of the form "Name"= since the journal was last taken. The quotes make
    // the whole name match. Counting does not empty the journal, so later calls give running
    // totals.
    size_t Writes(DWORD i) {
        return CountJournal(plat::test::JournalLines(), "\"" + NameOf(i) + "\"=");
    }
    CPhoneInfoStore store;
};

TEST_F(PhoneStateTest, EntryTable) {
    const char* names[] = {"RingCount", "VoiceCallCount", "VoiceInCallCount", "VoiceOutCallCount",
                           "VoiceActiveCallCount", "VoiceCallOnHoldCount", "ActivatedCID", "VTCallCount",
                           "VTInCallCount", "VTOutCallCount", "SignalQuality", "NetworkType", "PCDStatus",
                           "Searching", "TxPower", "RingOut", "VTInCallFlash", "VoiceWaitingCallCount"};
    // Indexes 10 to 14, SignalQuality to TxPower, live in memory only. Index 9 (VTOutCallCount)
    // and index 15 (RingOut) are the mirrored neighbours on either side.
    for (DWORD i = 0; i < PHONEINFO_COUNT; ++i) {
        EXPECT_EQ(NameOf(i), names[i]);
        EXPECT_EQ(PhoneInfoIsMirrored(i), i < 10 || i > 14) << i;
    }
    EXPECT_EQ(PhoneInfoValueName(18), nullptr);
    EXPECT_FALSE(PhoneInfoIsMirrored(18));
}

TEST_F(PhoneStateTest, CreateWritesZeroForMirroredEntriesOnly) {
    // Stale values are planted in one mirrored and one memory-only entry before Create. The
    // journal is then taken so that these two writes are not counted.
    plat::RegSetDword(HKCU, phonekeys::kPhoneInfo, u"VoiceCallCount", 7);
    plat::RegSetDword(HKCU, phonekeys::kPhoneInfo, u"SignalQuality", 3);
    plat::test::JournalTake();
    store.Create();
    EXPECT_TRUE(store.Exists());
    for (DWORD i = 0; i < PHONEINFO_COUNT; ++i) {
        SCOPED_TRACE(NameOf(i));
        EXPECT_EQ(Writes(i), PhoneInfoIsMirrored(i) ? 1u : 0u);
        // Starting from 99 proves that GetValue really stored a zero and did not just leave the
        // variable alone.
        DWORD v = 99;
        store.GetValue(i, &v);
        EXPECT_EQ(v, 0u);
    }
    EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"VoiceCallCount"), 0u);
    EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"SignalQuality"), 3u);   // never touched
}

TEST_F(PhoneStateTest, SetValueWritesOnlyChanges) {
    store.Create();
    plat::test::JournalTake();
    CPhoneInfoEntry* e = store.Entry(static_cast<DWORD>(PhoneInfo::VoiceCallCount));
    ASSERT_NE(e, nullptr);
    // For a mirrored entry the result is the write status, so 0 comes back both for a good write
    // and for no write at all. Only the journal count tells the two apart.
    EXPECT_EQ(e->SetValue(2), 0u);   // written (status 0)
    EXPECT_EQ(e->SetValue(2), 0u);   // unchanged: nothing written
    EXPECT_EQ(Writes(1), 1u);
    EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"VoiceCallCount"), 2u);
    store.SetValue(1, 3);
    EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"VoiceCallCount"), 3u);
    EXPECT_EQ(Writes(1), 2u);
}

TEST_F(PhoneStateTest, MemoryOnlyEntriesNeverReachTheRegistry) {
    store.Create();
    plat::test::JournalTake();
    for (DWORD i = 10; i <= 14; ++i) {
        SCOPED_TRACE(NameOf(i));
        // Without a registry write to report, the result is 1 for a changed value and 0 for an
        // unchanged one.
        EXPECT_EQ(store.Entry(i)->SetValue(4), 1u);   // changed, memory only
        EXPECT_EQ(store.Entry(i)->SetValue(4), 0u);
        DWORD v = 0;
        store.GetValue(i, &v);
        EXPECT_EQ(v, 4u);
        EXPECT_EQ(Writes(i), 0u);
        store.Entry(i)->Reset();
        store.GetValue(i, &v);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(Writes(i), 0u);
    }
    EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"SignalQuality"), 0xDEADBEEFu);
}

TEST_F(PhoneStateTest, ResetAllWritesZeroEvenWhenUnchanged) {
    store.Create();
    // RingOut is the only entry that is not already zero. The other mirrored ones must still be
    // written once each, because ResetAll, unlike SetValue, does not skip equal values.
    store.SetValue(static_cast<DWORD>(PhoneInfo::RingOut), 1);
    plat::test::JournalTake();
    store.ResetAll();
    for (DWORD i = 0; i < PHONEINFO_COUNT; ++i) {
        SCOPED_TRACE(NameOf(i));
        EXPECT_EQ(Writes(i), PhoneInfoIsMirrored(i) ? 1u : 0u);
        if (PhoneInfoIsMirrored(i)) {
            EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, PhoneInfoValueName(i)), 0u);
        }
    }
}

TEST_F(PhoneStateTest, DestroyWritesZero) {
    store.Create();
    store.SetValue(static_cast<DWORD>(PhoneInfo::VoiceWaitingCallCount), 5);
    store.Destroy();
    EXPECT_FALSE(store.Exists());
    EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"VoiceWaitingCallCount"), 0u);
    DWORD v = 77;
    store.GetValue(17, &v);   // gone: no-op
    EXPECT_EQ(v, 77u);
    store.SetValue(17, 1);
}

TEST_F(PhoneStateTest, MissingEntryAndBadIndexAreSilent) {
    // The argument is a bit mask of entries to leave out, here index 4. Calls on that entry, or on
    // an index of 18 and above, must change nothing, which the 123 in v shows.
    store.Create(1u << 4);
    EXPECT_EQ(store.Entry(4), nullptr);
    EXPECT_EQ(Writes(4), 0u);
    plat::test::JournalTake();
    store.SetValue(4, 9);
    DWORD v = 123;
    store.GetValue(4, &v);
    EXPECT_EQ(v, 123u);
    store.SetValue(18, 9);
    store.SetValue(0xFFFFFFFF, 9);
    store.GetValue(18, &v);
    EXPECT_EQ(v, 123u);
    store.ResetAll();   // skips the missing entry
    EXPECT_EQ(Writes(4), 0u);
    EXPECT_EQ(store.Entry(18), nullptr);
}

TEST_F(PhoneStateTest, FailedWriteIsReportedAndValueKept) {
    store.Create();
    // The failure is armed after Create, because Create itself writes a zero to VTCallCount and
    // would use it up.
    plat::test::FailNext("regwrite:VTCallCount");
    EXPECT_NE(store.Entry(7)->SetValue(1), 0u);
    DWORD v = 0;
    store.GetValue(7, &v);
    EXPECT_EQ(v, 1u);
}

TEST_F(PhoneStateTest, GlobalStoreLifecycle) {
    // These functions work on the global store, not on the fixture's member, so the test has to
    // destroy it itself.
    PhoneInfo_Create();
    PhoneInfo_ResetAll();
    EXPECT_TRUE(PhoneInfo_Exists());
    PhoneInfo_SetValue(PhoneInfo::Searching, 1);
    DWORD v = 0;
    PhoneInfo_GetValue(PhoneInfo::Searching, &v);
    EXPECT_EQ(v, 1u);
    PhoneInfo_Destroy();
    EXPECT_FALSE(PhoneInfo_Exists());
    v = 5;
    PhoneInfo_GetValue(PhoneInfo::Searching, &v);
    EXPECT_EQ(v, 5u);
}

// Two threads setting the same entry: the registry always ends with the stored value.
TEST_F(PhoneStateTest, ConcurrentSettersLeaveRegistryConsistent) {
    store.Create();
    CPhoneInfoEntry* e = store.Entry(0);
    // i % 3 changes at every step and the two ranges, 10 to 12 and 20 to 22, do not overlap. So
    // each call really changes the value and none is skipped as equal.
    auto writer = [e](DWORD base) {
        for (DWORD i = 0; i < 200; ++i) e->SetValue(base + (i % 3));
    };
    std::thread a(writer, 10), b(writer, 20);
    a.join();
    b.join();
    // Which thread writes last is open, so the registry is compared with the entry's own value and
    // not with a constant.
    DWORD v = 0;
    e->GetValue(&v);
    EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"RingCount"), v);
}

TEST_F(PhoneStateTest, DirectPhoneStateValues) {
    // SIMState is the one row under the machine root; the others belong to the current user. It is
    // also the value ReadSimState must find afterwards.
    struct Row {
        bool (*write)(DWORD);
        plat::RegRoot root;
        std::u16string_view key;
        const char16_t* name;
    } rows[] = {
        {WritePhoneStatus, HKCU, phonekeys::kPhoneInfo, u"PhoneStatus"},
        {WriteCpinStatus, HKCU, phonekeys::kPhoneInfo, u"CPINStatus"},
        {WriteLedCount, HKCU, phonekeys::kPhoneInfo, u"LEDCount"},
        {WriteRegStatus, HKCU, phonekeys::kPhoneInfo, u"RegStatus"},
        {WriteMuteCount, HKCU, phonekeys::kMute, u"MuteCount"},
        {WriteSimState, HKLM, phonekeys::kDriver, u"SIMState"},
    };
    for (const auto& r : rows) {
        EXPECT_TRUE(r.write(3));
        EXPECT_EQ(RegDword(r.root, r.key, r.name), 3u);
    }
    DWORD s = 0;
    EXPECT_TRUE(ReadSimState(&s));
    EXPECT_EQ(s, 3u);
}

TEST_F(PhoneStateTest, BroadcastReachesClients) {
    lifetest::DriverWithClient fx;
    g_pRilDriver = &fx.driver;
    BroadcastPhoneStateDword(RIL_NOTIFY_RADIOSTATE, 1);
    BroadcastPhoneStateDword(RIL_NOTIFY_PHONE_VALUE, static_cast<DWORD>(-2));
    // The pointer is cleared before the last broadcast, which must then go nowhere, and before fx
    // and its driver go out of scope.
    g_pRilDriver = nullptr;
    BroadcastPhoneStateDword(RIL_NOTIFY_RADIOSTATE, 0);   // no driver: nothing
    auto n = fx.Take();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].code, RIL_NOTIFY_RADIOSTATE);
    EXPECT_EQ(n[0].id, 0u);
    EXPECT_EQ(n[0].data.size(), 4u);
    EXPECT_EQ(n[0].Word(0), 1u);
    EXPECT_EQ(n[1].code, RIL_NOTIFY_PHONE_VALUE);
    EXPECT_EQ(n[1].Word(0), 0xFFFFFFFEu);
}

}  // namespace
