// The registry: typed values with exact bytes, case-insensitive names, recursive deletion, change
// notification, and the registry file (round trip, grammar, refusal of malformed files, crash-safe saves).
#include "platform/plat.h"
#include "platform/regfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace plat;
using Bytes = std::vector<uint8_t>;

const RegRoot HKLM = RegRoot::LocalMachine;
const RegRoot HKCU = RegRoot::CurrentUser;

// The process id keeps test processes that run at the same time from sharing a file. Within one
// process the same tag gives the same path again.
std::string TempPath(const char* tag) {
    return "/tmp/ceplat_" + std::string(tag) + "_" + std::to_string(::getpid()) + ".reg";
}

// Binary mode keeps the line ends as they are, so two files can be compared byte for byte. A file
// that can't be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Old content is dropped, which matters where a loop writes each case to the same path. The stream
// closes on return, so the text is in the file before the registry loads it.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// Builds the bytes of a stored string: each unit low byte first, then a two-byte terminator.
// "COM6:" has 5 units and gives 12 bytes, starting with 0x43, 0x00.
Bytes Utf16z(std::u16string_view s) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { test::Reset(); }
    // The reset comes first so that the registry is no longer bound to a file when that file is
    // removed; a later write-back could otherwise create it again. The ".tmp" name is removed as
    // well because an interrupted save leaves one behind.
    void TearDown() override {
        test::Reset();
        for (const auto& f : m_files) {
            std::remove(f.c_str());
            std::remove((f + ".tmp").c_str());
        }
    }
    // Each path handed out is remembered for removal in TearDown. A tag used again adds the same
    // path twice, and the second removal simply fails and is ignored. The result is a copy, as a
    // reference into the vector could dangle once it grows.
    std::string File(const char* tag) {
        m_files.push_back(TempPath(tag));
        return m_files.back();
    }
    std::vector<std::string> m_files;
};

// The data holds the raw stored bytes, including a string's terminator and the low-byte-first
// order of a DWORD, so a comparison also notices a changed length.
struct TypedValue {
    const char16_t* name;
    DWORD type;
    Bytes data;
};

// The list is built once and serves both to write the values and to check them after loading. Many
// entries don't fit their type's usual text form: DWORDs of 2 and 8 bytes, a string without a
// terminator, an empty value and an empty name. A file format that went by type alone would change
// them.
const std::vector<TypedValue>& SampleValues() {
    static const std::vector<TypedValue> v = {
        {u"BaudRate", kRegDword, {0x00, 0xC2, 0x01, 0x00}},
        {u"ShortDword", kRegDword, {0x01, 0x00}},                    // a DWORD of 2 bytes keeps its size
        {u"LongDword", kRegDword, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"ComPort", kRegSz, Utf16z(u"COM6:")},
        {u"Quoted", kRegSz, Utf16z(u"a \"b\" c:\\d\r\n\xe9\x20ac")},
        {u"NoTerminator", kRegSz, {0x41, 0x00}},
        {u"SAPOperatorList", kRegMultiSz, {0x31, 0, 0x32, 0, 0, 0, 0x33, 0, 0, 0, 0, 0}},
        {u"Path", kRegExpandSz, Utf16z(u"%windir%")},
        {u"TimeZoneInformation", kRegNone, {0xC4, 0xFF, 0xFF, 0xFF, 0x00}},
        {u"Blob", kRegBinary, Bytes(70, 0xAB)},
        {u"Empty", kRegBinary, {}},
        {u"", kRegSz, Utf16z(u"default value")},
        {u"value with spaces", kRegDword, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    return v;
}

TEST_F(RegistryTest, FileRoundTripKeepsTypesExactBytesAndEmptyKeys) {
    for (const auto& v : SampleValues())
        ASSERT_TRUE(RegSetValue(HKLM, u"Software\\Microsoft\\RIL", v.name, v.type, v.data.data(),
                                static_cast<DWORD>(v.data.size())));
    // This key holds no values, so it survives only if the file lists keys in their own right. The
    // dot in its name has to come through as well.
    Handle k = nullptr;
    ASSERT_EQ(RegCreateKey(HKCU, u"ControlPanel\\Phone\\Empty.Key", &k), kErrorSuccess);
    CloseHandle(k);
    const std::string path = File("roundtrip");
    ASSERT_TRUE(RegSaveFile(path));
    // Empties the registry, so that what is found afterwards must come from the file.
    test::Reset();
    EXPECT_FALSE(RegKeyExists(HKCU, u"ControlPanel\\Phone\\Empty.Key"));
    std::string error;
    // With false as the last argument the file is read but not bound, so later changes aren't
    // written back to it.
    ASSERT_TRUE(RegLoadFile(path, &error, false)) << error;
    EXPECT_TRUE(RegKeyExists(HKCU, u"ControlPanel\\Phone\\Empty.Key"));
    for (const auto& v : SampleValues()) {
        DWORD type = 0xFFFF;
        Bytes data;
        // The key is looked up in a different case from the one it was written in. The start value
        // of type matches no sample, so the call must have filled it in.
        ASSERT_TRUE(RegGetValue(HKLM, u"software\\microsoft\\ril", v.name, &type, &data));
        EXPECT_EQ(type, v.type);
        EXPECT_EQ(data, v.data);
    }
    // Saving again gives the same text.
    const std::string again = File("roundtrip2");
    // Equal text needs more than equal values: keys and values must also come out in the same
    // order and form after a load.
    ASSERT_TRUE(RegSaveFile(again));
    EXPECT_EQ(ReadAll(again), ReadAll(path));
}

TEST_F(RegistryTest, KeyPathsAndValueNamesCompareWithoutCase) {
    ASSERT_TRUE(RegSetDword(HKLM, u"Software\\OEM\\PhoneSetting", u"Last_SMS_Tick", 42));
    DWORD v = 0;
    // Besides the other case, this path ends in a backslash, and the next write uses one that
    // starts with a backslash. Both have to reach the same key.
    EXPECT_TRUE(RegGetDword(HKLM, u"SOFTWARE\\oem\\PHONESETTING\\", u"last_sms_TICK", &v));
    EXPECT_EQ(v, 42u);
    ASSERT_TRUE(RegSetDword(HKLM, u"\\software\\OEM\\phonesetting", u"LAST_SMS_TICK", 43));
    Handle k = nullptr;
    ASSERT_EQ(RegCreateKey(HKLM, u"Software\\OEM", &k), kErrorSuccess);
    std::u16string name;
    // Index 0 is the only sub-key. Had the differently spelled write made a second key, index 1
    // would return it instead of running out of items.
    EXPECT_EQ(RegEnumKey(k, 0, &name), kErrorSuccess);
    EXPECT_EQ(name, u"PhoneSetting");   // first spelling kept
    EXPECT_EQ(RegEnumKey(k, 1, &name), kErrorNoMoreItems);
    CloseHandle(k);
    EXPECT_TRUE(RegGetDword(HKLM, u"Software\\OEM\\PhoneSetting", u"Last_SMS_Tick", &v));
    EXPECT_EQ(v, 43u);
    // The value was written under the local machine root only, so the same path under the other
    // root finds nothing.
    EXPECT_FALSE(RegGetDword(HKCU, u"Software\\OEM\\PhoneSetting", u"Last_SMS_Tick", &v)) << "roots are separate";
}

TEST_F(RegistryTest, DwordReadNeedsExactlyFourBytesAndStringReadsStopAtTheTerminator) {
    uint8_t two[2] = {1, 0};
    ASSERT_TRUE(RegSetValue(HKLM, u"Drivers\\BuiltIn\\RIL", u"Two", kRegDword, two, 2));
    // The start value shows that a refused read leaves the output alone: v is still 77 afterwards.
    DWORD v = 77;
    EXPECT_FALSE(RegGetDword(HKLM, u"Drivers\\BuiltIn\\RIL", u"Two", &v));
    EXPECT_EQ(v, 77u);
    std::vector<std::u16string> items;
    // Each string ends with a zero unit, and an empty string ends the list. These 10 bytes are
    // "1", its terminator, "2", its terminator and the final zero unit, which gives two items and
    // no empty third one.
    Bytes multi = {0x31, 0, 0, 0, 0x32, 0, 0, 0, 0, 0};
    ASSERT_TRUE(RegSetValue(HKLM, u"Drivers\\BuiltIn\\RIL", u"PLMNForFD", kRegMultiSz, multi.data(),
                            static_cast<DWORD>(multi.size())));
    ASSERT_TRUE(RegGetMultiString(HKLM, u"Drivers\\BuiltIn\\RIL", u"PLMNForFD", &items));
    EXPECT_EQ(items, (std::vector<std::u16string>{u"1", u"2"}));
    ASSERT_TRUE(RegSetString(HKLM, u"Software\\Microsoft\\RIL", u"ComPort", u"COM6:"));
    std::u16string s;
    EXPECT_TRUE(RegGetString(HKLM, u"Software\\Microsoft\\RIL", u"ComPort", &s));
    EXPECT_EQ(s, u"COM6:");
    // The value exists but has the DWORD type; a string read refuses it and doesn't convert it.
    EXPECT_FALSE(RegGetString(HKLM, u"Drivers\\BuiltIn\\RIL", u"Two", &s)) << "not a string";
}

TEST_F(RegistryTest, QueryIntoASmallBufferFailsWithTheSizeNeeded) {
    Handle k = nullptr;
    ASSERT_EQ(RegCreateKey(HKLM, u"Software\\Microsoft\\RIL", &k), kErrorSuccess);
    Bytes data = Utf16z(u"COM6:");
    ASSERT_EQ(RegSetValue(k, u"ComPort", kRegSz, data.data(), static_cast<DWORD>(data.size())), kErrorSuccess);
    uint8_t buf[6];
    DWORD type = 0, size = sizeof buf;
    // The size goes in as the buffer's capacity and comes out as the size of the data. With 6
    // bytes on offer the call fails and reports 12: five characters and the terminator at two
    // bytes each.
    EXPECT_EQ(RegQueryValue(k, u"ComPort", &type, buf, &size), kErrorMoreData);
    EXPECT_EQ(size, 12u);
    size = 0;
    // Without a buffer the call only asks for the size. That counts as success, although the size
    // passed in is 0.
    EXPECT_EQ(RegQueryValue(k, u"ComPort", &type, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(RegQueryValue(k, u"Missing", &type, buf, &size), kErrorFileNotFound);
    EXPECT_TRUE(test::JournalContains("registry-write: HKLM\\Software\\Microsoft\\RIL \"ComPort\"=\"COM6:\""));
    CloseHandle(k);
}

TEST_F(RegistryTest, KeyDeletionIsRecursiveAndInvalidatesOpenHandles) {
    ASSERT_TRUE(RegSetDword(HKCU, u"ControlPanel\\CellBroadCast\\CBMI", u"Size", 1));
    // Writing a value creates the missing keys along its path, so item0 exists only as the parent
    // of deep.
    ASSERT_TRUE(RegSetDword(HKCU, u"ControlPanel\\CellBroadCast\\item0\\deep", u"x", 1));
    ASSERT_TRUE(RegSetDword(HKCU, u"ControlPanel\\CellBroadCast", u"Keep", 1));
    Handle deep = nullptr;
    // Creating a key that exists opens it, here through another spelling. The handle stays open
    // across the deletion to show what becomes of it.
    ASSERT_EQ(RegCreateKey(HKCU, u"ControlPanel\\CellBroadcast\\item0\\deep", &deep), kErrorSuccess);
    // The deletion names the parent and not deep itself. The sibling CBMI has to survive it.
    EXPECT_EQ(RegDeleteKey(HKCU, u"controlpanel\\cellbroadcast\\ITEM0"), kErrorSuccess);
    EXPECT_FALSE(RegKeyExists(HKCU, u"ControlPanel\\CellBroadCast\\item0"));
    EXPECT_FALSE(RegKeyExists(HKCU, u"ControlPanel\\CellBroadCast\\item0\\deep"));
    EXPECT_TRUE(RegKeyExists(HKCU, u"ControlPanel\\CellBroadCast\\CBMI"));
    DWORD type, size = 0;
    // The handle can still be passed in, but reads and writes through it report a deleted key. A
    // write must not bring the key back. A lookup by path reports "not found" instead, as the
    // second deletion below shows.
    EXPECT_EQ(RegQueryValue(deep, u"x", &type, nullptr, &size), kErrorKeyDeleted);
    EXPECT_EQ(RegSetValue(deep, u"x", kRegDword, "\1\0\0\0", 4), kErrorKeyDeleted);
    EXPECT_EQ(RegDeleteKey(HKCU, u"ControlPanel\\CellBroadCast\\item0"), kErrorFileNotFound);
    CloseHandle(deep);
    EXPECT_TRUE(RegDeleteValue(HKCU, u"ControlPanel\\CellBroadCast", u"KEEP"));
    EXPECT_FALSE(RegDeleteValue(HKCU, u"ControlPanel\\CellBroadCast", u"Keep"));
    // The journal shows the key's stored spelling and not the one passed to the deletion, which
    // was in other case. The value line below shows the name as the caller gave it: "KEEP",
    // although it was stored as "Keep".
    EXPECT_TRUE(test::JournalContains("registry-write: [-HKCU\\ControlPanel\\CellBroadCast\\item0]"));
    EXPECT_TRUE(test::JournalContains("registry-write: HKCU\\ControlPanel\\CellBroadCast \"KEEP\"=-"));
}

TEST_F(RegistryTest, ChangeNotificationFiresForWritesAndDeletesOfItsKey) {
    Handle key = nullptr;
    ASSERT_EQ(RegCreateKey(HKLM, u"Drivers\\BuiltIn\\RIL", &key), kErrorSuccess);
    // The second argument turns subtree watching off, so only changes to the key's own values
    // count. The watch is in place before any of the writes below.
    Handle n = RegFindFirstChange(key, false, kRegNotifyChangeLastSet);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(WaitForOne(n, 0), kWaitTimeout);
    RegSetDword(HKLM, u"Software\\Microsoft\\RIL", u"Other", 1);
    EXPECT_EQ(WaitForOne(n, 0), kWaitTimeout) << "another key";
    RegSetDword(HKLM, u"Drivers\\BuiltIn\\RIL\\Sub", u"Below", 1);
    EXPECT_EQ(WaitForOne(n, 0), kWaitTimeout) << "a sub-key without subtree watching";
    // The thread returns the wait's result as its exit code. It doesn't matter whether it waits
    // before or after the write, as the signal stays until a wait consumes it.
    Handle waiter = CreateThread([&]() -> DWORD { return WaitForOne(n, 10000); });
    RegSetDword(HKLM, u"drivers\\builtin\\ril", u"NITZEnable", 1);
    EXPECT_EQ(WaitForOne(waiter, 10000), kWaitObject0);
    // Starts at a value other than the expected one, so a failed query of the exit code can't pass
    // as success.
    DWORD r = 1;
    GetExitCodeThread(waiter, &r);
    EXPECT_EQ(r, kWaitObject0);
    CloseHandle(waiter);
    EXPECT_EQ(WaitForOne(n, 0), kWaitTimeout) << "consumed by the wait that saw it";
    // The watch is armed again before the next change. Deleting a value then counts as a change,
    // just as writing one does.
    EXPECT_TRUE(RegFindNextChange(n));
    RegDeleteValue(HKLM, u"Drivers\\BuiltIn\\RIL", u"NITZEnable");
    EXPECT_EQ(WaitForOne(n, 0), kWaitObject0);
    test::FailNext("regnotify");
    EXPECT_FALSE(RegFindNextChange(n));
    // A second watch on the same key, this time with its subtree, fires for the same kind of
    // sub-key write that the first one ignored.
    Handle sub = RegFindFirstChange(key, true, kRegNotifyChangeLastSet);
    RegSetDword(HKLM, u"Drivers\\BuiltIn\\RIL\\Sub", u"Below", 2);
    EXPECT_EQ(WaitForOne(sub, 0), kWaitObject0);
    CloseHandle(sub);
    CloseHandle(n);
    CloseHandle(key);
}

TEST_F(RegistryTest, WriteFaultsAreInjectable) {
    // The fault is tied to the value's name and is used up by one write, so the identical second
    // write succeeds.
    test::FailNext("regwrite:MTCallReject");
    EXPECT_FALSE(RegSetDword(HKLM, u"SOFTWARE\\OEM\\RIL", u"MTCallReject", 0));
    EXPECT_TRUE(RegSetDword(HKLM, u"SOFTWARE\\OEM\\RIL", u"MTCallReject", 0));
}

// The text is loaded as a file, and then the value found under key and value must have exactly
// this type and these bytes. The name serves only to label a failure. The root isn't a field; the
// test derives it from the text.
struct ParseCase {
    const char* name;
    const char* text;
    const char16_t* key;
    const char16_t* value;
    DWORD type;
    Bytes data;
};

TEST_F(RegistryTest, HandWrittenFilesParse) {
    // The expected bytes show what the parser adds: dword:1f is widened to 1F 00 00 00, quoted
    // strings get a terminator, and multi_sz:"a","bc" gets one after each string and another to
    // end the list, 12 bytes in all. The hex forms are taken as they stand, with continued lines
    // joined.
    const ParseCase cases[] = {
        {"string", "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\RIL]\n\"ComPort\"=\"COM6:\"\n",
         u"Software\\Microsoft\\RIL", u"ComPort", kRegSz, Utf16z(u"COM6:")},
        {"dword", "REGEDIT4\r\n\r\n[HKLM\\Software\\Microsoft\\RIL]\r\n\"BaudRate\"=dword:0001c200\r\n",
         u"Software\\Microsoft\\RIL", u"BaudRate", kRegDword, {0x00, 0xC2, 0x01, 0x00}},
        {"short dword", "[HKLM\\A]\n\"V\"=dword:1f\n", u"A", u"V", kRegDword, {0x1F, 0, 0, 0}},
        {"multi-string continued",
         "; operators\n[HKLM\\Software\\OEM\\RIL]\n\"SAPOperatorList\"=hex(7):34,00,36,00,\\\n"
         "    00,00,\\\n  00,00\n",
         u"Software\\OEM\\RIL", u"SAPOperatorList", kRegMultiSz, {0x34, 0, 0x36, 0, 0, 0, 0, 0}},
        {"expand", "[HKLM\\A]\n\"P\"=hex(2):41,00,00,00 ; trailing comment\n", u"A", u"P", kRegExpandSz,
         {0x41, 0, 0, 0}},
        {"binary", "[HKLM\\A]\n\"B\"=hex:de,AD , be,ef\n", u"A", u"B", kRegBinary, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"empty binary", "[HKLM\\A]\n\"B\"=hex:\n", u"A", u"B", kRegBinary, {}},
        {"type 0", "[HKLM\\Time]\n\"TimeZoneInformation\"=hex(0):01,02\n", u"Time", u"TimeZoneInformation",
         kRegNone, {1, 2}},
        {"escapes", "[HKCU\\A]\n\"S\"=\"x\\\\y \\\"q\\\"\"\n", u"A", u"S", kRegSz, Utf16z(u"x\\y \"q\"")},
        {"utf-8", "[HKCU\\A]\n\"S\"=\"\xc3\xa9\"\n", u"A", u"S", kRegSz, Utf16z(u"\u00e9")},
        {"default value", "[HKCU\\A]\n@=\"d\"\n", u"A", u"", kRegSz, Utf16z(u"d")},
        {"multi_sz form", "[HKLM\\A]\n\"M\"=multi_sz:\"a\",\"bc\"\n", u"A", u"M", kRegMultiSz,
         {0x61, 0, 0, 0, 0x62, 0, 0x63, 0, 0, 0, 0, 0}},
        {"key with spaces and dot", "[HKLM\\Comm\\Cellular\\Ril\\EONS.cache\\opl\\0]\n\"start LAC\"=dword:00000001\n",
         u"Comm\\Cellular\\Ril\\EONS.cache\\opl\\0", u"start LAC", kRegDword, {1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases use the same key and each one uses the same file, so without a reset a
        // value from an earlier case could satisfy a later one.
        test::Reset();
        const std::string path = File("parse");
        WriteAll(path, c.text);
        std::string error;
        ASSERT_TRUE(RegLoadFile(path, &error, false)) << error;
        // The current user root is recognised by its short form only, and everything else counts
        // as local machine. A new case for the current user therefore has to write HKCU in its
        // text.
        RegRoot root = std::string(c.text).find("HKCU") != std::string::npos ? HKCU : HKLM;
        DWORD type = 0xFFFF;
        Bytes data;
        ASSERT_TRUE(RegGetValue(root, c.key, c.value, &type, &data));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
}

TEST_F(RegistryTest, MergeReplacesValuesAndHonoursDeletions) {
    RegSetDword(HKLM, u"A", u"Keep", 1);
    RegSetDword(HKLM, u"A", u"Replace", 1);
    RegSetDword(HKLM, u"A", u"Gone", 1);
    // B has no values of its own, so removing it below also tests that C goes with it.
    RegSetDword(HKLM, u"B\\C", u"x", 1);
    const std::string path = File("merge");
    // In the file, "=-" after a name deletes that value and "[-" before a path deletes that key
    // with everything below it. What the file doesn't mention, such as Keep, stays in the
    // registry.
    WriteAll(path, "[HKLM\\A]\n\"Replace\"=dword:00000002\n\"Gone\"=-\n[-HKLM\\B]\n");
    ASSERT_TRUE(RegLoadFile(path, nullptr, false));
    DWORD v = 0;
    EXPECT_TRUE(RegGetDword(HKLM, u"A", u"Keep", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(RegGetDword(HKLM, u"A", u"Replace", &v));
    EXPECT_EQ(v, 2u);
    EXPECT_FALSE(RegGetDword(HKLM, u"A", u"Gone", &v));
    EXPECT_FALSE(RegKeyExists(HKLM, u"B"));
}

// The line is counted from 1, and the reason is only a fragment that the message has to contain,
// so the rest of its wording may change.
struct BadCase {
    const char* text;
    int line;
    const char* reason;
};

TEST_F(RegistryTest, MalformedFilesAreRefusedWholeWithFileNameAndLine) {
    const BadCase cases[] = {
        {"\"V\"=dword:1\n", 1, "before any [key]"},
        {"[HKLM\\A]\n\"Ok\"=dword:00000001\n\"V\"=dword:123456789\n", 3, "1 to 8"},
        {"[HKLM\\A]\n\"Ok\"=dword:00000001\n\n; c\n\"V\"=hex:1,02\n", 5, "two hexadecimal"},
        {"[HKLM\\A]\n\"Ok\"=dword:00000001\n\"V\"=\"open\n", 3, "unterminated"},
        {"[HKLM\\A]\n\"Ok\"=dword:00000001\n[HKEY_NOWHERE\\X]\n", 3, "unknown root"},
        {"[HKLM\\A\n", 1, "missing ']'"},
        {"[HKLM\\A]\n\"Ok\"=dword:00000001\nnonsense\n", 3, "expected a [key]"},
        {"[HKLM\\A]\n\"Ok\"=dword:00000001\n\"V\"=qword:1\n", 3, "unknown value type"},
        {"[HKLM\\A]\n\"Ok\"=dword:00000001\n\"V\"=hex(7):41,00,\\\n", 3, "continuation"},
        {"[HKLM\\A]\n\"V\"=dword:00000001 x\n", 2, "unexpected text"},
        {"[HKLM\\A]\n\"V\"=\"bad \\q escape\"\n", 2, "escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::Reset();
        const std::string path = File("bad");
        WriteAll(path, c.text);
        std::string error;
        EXPECT_FALSE(RegLoadFile(path, &error));
        // The message has to start the position with path, line and colons, for example "<path>:3:
        // ", so the reader can go straight to the bad line.
        EXPECT_NE(error.find(path + ":" + std::to_string(c.line) + ": "), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Holds even where earlier lines were valid: the whole file has to parse before any of it
        // reaches the registry.
        EXPECT_FALSE(RegKeyExists(HKLM, u"A")) << "nothing half-loaded";
        EXPECT_TRUE(RegBoundFile().empty()) << "a refused file is not bound";
        EXPECT_TRUE(test::TraceContains(path));
    }
}

TEST_F(RegistryTest, ASimulatedCrashBetweenWriteAndRenameLeavesTheOldFileIntact) {
    const std::string path = File("crash");
    // Binding needs no existing file; the first flush creates it.
    RegBindFile(path);
    ASSERT_TRUE(RegSetDword(HKLM, u"Software\\Microsoft\\RIL", u"SMSService", 1));
    ASSERT_TRUE(RegFlushAll());
    const std::string before = ReadAll(path);
    ASSERT_NE(before.find("\"SMSService\"=dword:00000001"), std::string::npos);
    // The fault has to last. A bound file is also written back in the background, so a fault for a
    // single save could be used up there, and the flush below would then succeed.
    test::FailNext("regsave-rename", kInfinite);   // every save stops before the rename
    ASSERT_TRUE(RegSetDword(HKLM, u"Software\\Microsoft\\RIL", u"SMSService", 2));
    EXPECT_FALSE(RegFlushAll());
    EXPECT_EQ(ReadAll(path), before);
    // The new content did reach the temporary file, which shows that the save stopped at the
    // rename and not earlier.
    EXPECT_NE(ReadAll(path + ".tmp").find("dword:00000002"), std::string::npos);
    // The old file still loads as a whole after the "crash".
    test::Reset();
    // The load has to take the old file and ignore the temporary one beside it, so the value is 1
    // and not 2.
    ASSERT_TRUE(RegLoadFile(path, nullptr, false));
    DWORD v = 0;
    EXPECT_TRUE(RegGetDword(HKLM, u"Software\\Microsoft\\RIL", u"SMSService", &v));
    EXPECT_EQ(v, 1u);
}

TEST_F(RegistryTest, ChangesReachTheBoundFileWithoutAFlush) {
    const std::string path = File("writeback");
    WriteAll(path, "[HKLM\\Software\\Microsoft\\RIL]\n\"ComPort\"=\"COM6:\"\n");
    // With true as the last argument the file is bound as well as loaded, so later changes go back
    // to it.
    ASSERT_TRUE(RegLoadFile(path, nullptr, true));
    EXPECT_EQ(RegBoundFile(), path);
    RegSetDword(HKLM, u"Drivers\\BuiltIn\\RIL", u"SIMState", 1);
    Handle k = nullptr;
    // A new key without values is a change too and has to be written back, even though no value
    // was set in it.
    RegCreateKey(HKCU, u"Empty\\Key", &k);
    CloseHandle(k);
    // The write-back happens within a second; poll the file for a generous while.
    std::string text;
    // 250 rounds of 20 ms give about 5 seconds of real time. The loop ends early only when both
    // changes are in the file, since a save may run between them and contain just the first.
    for (int i = 0; i < 250; ++i) {
        text = ReadAll(path);
        if (text.find("SIMState") != std::string::npos && text.find("[HKEY_CURRENT_USER\\Empty\\Key]") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(text.find("\"SIMState\"=dword:00000001"), std::string::npos) << text;
    // This value came from the file itself and was never set here. It shows that a write-back
    // keeps what was loaded.
    EXPECT_NE(text.find("\"ComPort\"=\"COM6:\""), std::string::npos);
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Empty]"), std::string::npos) << "every key is listed";
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Empty\\Key]"), std::string::npos);
}

TEST_F(RegistryTest, FormatValueChoosesAFormThatReadsBackExactly) {
    // The four bytes are stored low byte first, so 00 C2 01 00 reads as 0001c200.
    EXPECT_EQ(regfile::FormatValue(kRegDword, {0x00, 0xC2, 0x01, 0x00}, false), "dword:0001c200");
    // Two bytes can't use the dword form, which would load as four. The numbered hex form keeps
    // both the type and the length.
    EXPECT_EQ(regfile::FormatValue(kRegDword, {0x01, 0x00}, false), "hex(4):01,00");
    EXPECT_EQ(regfile::FormatValue(kRegSz, Utf16z(u"COM6:"), false), "\"COM6:\"");
    // The quoted form gets a terminator when it is loaded, so a string stored without one has to
    // be written as hex to come back as the same two bytes.
    EXPECT_EQ(regfile::FormatValue(kRegSz, {0x41, 0x00}, false), "hex(1):41,00");
    EXPECT_EQ(regfile::FormatValue(kRegBinary, {}, false), "hex:");
    // The value with the empty name is written as a bare @, without quotes.
    EXPECT_EQ(regfile::QuoteName(u""), "@");
}

}  // namespace
