// Composition of the initialisation strings: registry settings in, commands out. No platform access; the
// driver side (initstrings.cpp) supplies the settings and queues the result.
#include "lifecycle/initstrings.h"

#include <cstdarg>
#include <cstdio>

namespace {

using initkeys::kDriver;
using initkeys::kExtendFunction;
using initkeys::kOemRil;
using initkeys::kPhoneSetting;
using initkeys::kPreRoam;
using initkeys::kRil;
using initkeys::kSupl;

// Built-in base strings, one per index. Every piece ends with '|', so what is appended after it starts a
// new command.
constexpr const char* kInitTable[2] = {
    "ZE0S0=0Q0V0X3&C1&D1|+GTKC=2;+CMEE=1;+CRC=1;+CR=1;+CREG=1;+FCLASS=0;+CMGF=0;+CSCS=\"HEX\";+COLP=0;"
    "+CCWA=1;+CMUT=0;+CNMI=1,2,2,2,0;+CGREG=1;+CUSD=1;+CPPP=1|+CLIP=1;+CLIR=0|@v;+RADIOVER|"
    "@VYKCSQ=1;+ENCSQ=1|@VYKDIS=1;@VYKSAP=1|",
    "E0|",
};

constexpr DWORD kSharedPageTagIger = 0x52454749;  // the bytes "IGER" in memory order
constexpr DWORD kDebugFlagModemDebug = 0x08;
// Capacities passed to ReadString. The registry reader counts the terminator in them, so a raw
// text may have at most 259 characters.
constexpr size_t kRegStringMax = 260;
constexpr size_t kAgpsStringMax = 64;

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The result is limited to 511 characters. vsnprintf returns the length the full text would have
// had, so a return of 600 must be brought down to 511 before it is used as the size of the copy.
std::string Format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A negative return is a formatting error. The empty string it turns into is ignored by
    // Append.
    if (n < 0) return std::string();
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Narrowing through the single-byte code page: characters above 255 become '?'.
std::string NarrowCodePage(std::u16string_view w) {
    std::string s;
    s.reserve(w.size());
    for (char16_t c : w) s.push_back(c > 0xFF ? '?' : static_cast<char>(c));
    return s;
}

// Narrowing by the low byte of each character (the server address).
std::string NarrowLowByte(std::u16string_view w) {
    std::string s;
    s.reserve(w.size());
    for (char16_t c : w) s.push_back(static_cast<char>(c & 0xFF));
    return s;
}

// The ranges are written out so that the locale has no influence. Characters with a meaning in the
// command text, such as '|', ',', '"' and the backslash, are left out, so a host value cannot end
// its own command or add a parameter.
bool IsHostChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool IsHostText(std::string_view s) {
    if (s.empty() || s.size() > 63) return false;
    for (char c : s) {
        if (!IsHostChar(c)) return false;
    }
    return true;
}

// Parses an unsigned decimal number the way the AT primitives do: leading spaces skipped, at least one digit,
// no overflow. Advances pos.
bool ParseDecimal(std::string_view s, size_t& pos, uint32_t& out) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
    // Remembered after the spaces, so that a text of spaces alone is recognised below as having no
    // digit.
    size_t start = pos;
    uint64_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        v = v * 10 + static_cast<uint64_t>(s[pos] - '0');
        // Tested after every digit, so the 64-bit value never gets near its own limit. 4294967295
        // is accepted and 4294967296 is refused. On failure pos stays where parsing stopped, and
        // the caller gives up at once.
        if (v > 0xFFFFFFFFull) return false;
        ++pos;
    }
    if (pos == start) return false;
    out = static_cast<uint32_t>(v);
    while (pos < s.size() && s[pos] == ' ') ++pos;
    return true;
}

// Builds one plan in a single pass. The helpers append '|'-terminated pieces to m_plan.composed,
// Split turns that text into commands, and FollowUps adds commands that are not part of the text.
// Logs, switches and counters are only recorded in the plan, for the caller to carry out. The
// object holds references, so settings, environment and plan must outlive it.
class Composer {
public:
    Composer(const IInitSettings& settings, const InitEnvironment& env, InitPlan& plan)
        : m_set(settings), m_env(env), m_plan(plan) {}

    void Compose(DWORD index);

private:
    // An empty result means the value could not be read, which callers keep apart from a stored
    // zero.
    std::optional<DWORD> Dw(std::u16string_view key, std::u16string_view name, InitRegRoot root = InitRegRoot::LocalMachine) const {
        return m_set.ReadDword(root, key, name);
    }
    DWORD DwOr(std::u16string_view key, std::u16string_view name, DWORD def) const {
        return Dw(key, name).value_or(def);
    }
    bool Equals1(std::u16string_view key, std::u16string_view name) const {
        // Only the exact value 1 turns such a setting on, so 2 counts as off here but as on in
        // Nonzero. A missing value is off in both.
        auto v = Dw(key, name);
        return v && *v == 1;
    }
    bool Nonzero(std::u16string_view key, std::u16string_view name) const {
        auto v = Dw(key, name);
        return v && *v != 0;
    }

    void Log(std::string text, bool always = false) { m_plan.logs.push_back(InitLog{std::move(text), always}); }

    // Appends a whole piece or, when it does not fit, drops it with a log line. One character stays reserved
    // so that the composition can always be closed with '|'.
    void Append(std::string_view piece) {
        if (piece.empty()) return;
        std::string& text = m_plan.composed;
        // A dropped piece does not end the composition: a shorter piece that comes later can still
        // fit and is then appended.
        if (text.size() + piece.size() > INITSTR_COMPOSE_MAX - 1) {
            Log(Format("SendComInitString: composition full, dropped %.40s.\r\n", std::string(piece).c_str()), true);
            m_dropped = true;
            return;
        }
        text.append(piece);
    }

    // A raw AT text from the registry ("PreInitString", "TmpInitString", "ComInitString"): control
    // characters would split one command object into two commands on the wire.
    bool RawText(std::u16string_view name, bool& present) {
        // Tells the caller that a text was found, even if it is then refused. The return value is
        // narrower: true means the text passed the check and was handed to Append. A missing and
        // an empty value both leave this false.
        present = false;
        auto w = m_set.ReadString(InitRegRoot::LocalMachine, kRil, name, kRegStringMax);
        if (!w || w->empty()) return false;
        present = true;
        std::string s = NarrowCodePage(*w);
        if (!IsSafeRawInitText(s)) {
            Log(Format("SendComInitString: %s refused, it contains a control character.\r\n",
                       NarrowCodePage(name).c_str()), true);
            return false;
        }
        // Appended just as stored, with no '|' added. The registry value has to end with its own
        // '|', otherwise the next piece becomes part of its last command.
        Append(s);
        return true;
    }

    std::string NvPiece() const;
    std::string HsdpaPiece() const;
    std::string AgpsNvPiece() const;
    std::string EnsPiece() const;
    DWORD FeatureMask();
    void FullAdditions();
    void ReinitAdditions();
    void AgpsPieces();
    void Split();
    void FollowUps();

    const IInitSettings& m_set;
    const InitEnvironment& m_env;
    InitPlan& m_plan;
    bool m_dropped = false;
};

std::string Composer::NvPiece() const {
    // Each value outside its accepted set is replaced by its default, not moved to the nearest
    // one: an HSDPACat of 10 becomes 8, not 12. With nothing stored the piece is
    // "+VYKNV=1,12,8,6|".
    DWORD dtm = DwOr(kDriver, u"EnDTM", 1);
    if (dtm != 0 && dtm != 1) dtm = 1;
    DWORD msc = DwOr(kDriver, u"MSCMode", 12);
    if (msc != 8 && msc != 10 && msc != 12) msc = 12;
    DWORD hsdpa = DwOr(kDriver, u"HSDPACat", 8);
    if (hsdpa != 6 && hsdpa != 8 && hsdpa != 12) hsdpa = 8;
    DWORD hsupa = DwOr(kDriver, u"HSUPACat", 6);
    if (hsupa != 5 && hsupa != 6) hsupa = 6;
    return Format("+VYKNV=%d,%d,%d,%d|", static_cast<int>(dtm), static_cast<int>(msc), static_cast<int>(hsdpa),
                  static_cast<int>(hsupa));
}

std::string Composer::HsdpaPiece() const {
    DWORD dish = DwOr(kOemRil, u"DisH", 2);
    // Here the value is capped instead: 7 becomes 2, which is also the default.
    if (dish > 2) dish = 2;
    return Format("+HSDPA=%d|", static_cast<int>(dish));
}

std::string Composer::AgpsNvPiece() const {
    auto v = Dw(kDriver, u"AGPSNVSetting");
    // Zero is a value like any other and is sent as 0. The 5 below is used only when the setting
    // cannot be read.
    if (v) return Format("+VYKAGPS=%d|", static_cast<int>(*v));
    return "+VYKAGPS=5|";
}

std::string Composer::EnsPiece() const {
    // The off state is sent explicitly too, so the modem gets a definite setting either way.
    return Nonzero(kDriver, u"EnableVYKENS") ? "+VYKENS=1|" : "+VYKENS=0|";
}

DWORD Composer::FeatureMask() {
    // Besides returning the mask, this records the radioDeAttach and preRoamEnable switches, and
    // FullAdditions depends on the second one. Bits are only ever added: with VYKmaskW1 = 0x1,
    // En52 = 1 and EnableVT = 1, and nothing else set, the result is 0x4101, sent as 16641.
    DWORD mask = 0;
    if (Nonzero(kDriver, u"EnableTIMFeatures")) {
        mask |= 0x40000;
        Log("SendComInitString: TIM feature is enabled.\r\n");
    }
    // Merged with OR, so the stored mask can set any bit, and a feature setting that is off does
    // not clear it again.
    if (auto v = Dw(kDriver, u"VYKmaskW1")) mask |= *v;
    if (Equals1(kOemRil, u"EnableHSDPAIcon")) mask |= 0x2000;
    if (Equals1(kDriver, u"En52")) mask |= 0x4000;
    if (Equals1(kDriver, u"En53")) mask |= 0x8000;
    if (Equals1(kDriver, u"DisCon")) mask |= 0x20000;
    if (Equals1(kDriver, u"EnableVT")) mask |= 0x100;
    if (Equals1(kDriver, u"EnableRadioDeAttach")) {
        mask |= 0x400000;
        // Recorded only when the setting is on. ApplySwitches leaves the global alone when a
        // switch has no value.
        m_plan.switches.radioDeAttach = 1;
        Log(Format("SendComInitString: Enable GPRS Radio DeAttach  value:%x.\r\n", mask));
    }
    DWORD preRoam = DwOr(kPreRoam, u"Enable", 0);
    // Recorded in every case, so a 0 here also clears the global from an earlier initialisation.
    // Only the value 1 sets the mask bit.
    m_plan.switches.preRoamEnable = preRoam;
    if (preRoam == 1) {
        mask |= 0x800000;
        Log("SendComInitString: Enable Preferred ROAM Bridge.\r\n");
    } else {
        Log("SendComInitString: Disable Preferred ROAM Bridge.\r\n");
    }
    return mask;
}

void Composer::AgpsPieces() {
    auto ip = m_set.ReadString(InitRegRoot::LocalMachine, kSupl, u"ServerIP", kAgpsStringMax);
    auto port = Dw(kSupl, u"ServerPort");
    if (!ip) {
        Log("SendComInitString: fail to GetRegistry ServerIP.\r\n");
    } else if (port) {
        std::string addr = NarrowLowByte(*ip);
        // The check must come before the dots are replaced, because a comma is not an accepted
        // host character.
        if (!IsSafeAgpsServerAddress(addr)) {
            Log("SendComInitString: ServerIP refused, not a host address.\r\n", true);
        } else {
            // The command takes the parts of the address as separate parameters: "a.b" with port
            // 7275 becomes "@AGPSADDRESS=a,b,7275|".
            for (char& c : addr) {
                if (c == '.') c = ',';
            }
            std::string piece = "@AGPSADDRESS=" + addr + Format(",%d|", static_cast<int>(*port));
            // The limit covers the whole piece, with the command name, the port and the closing
            // '|'. A piece that is too long is left out, never shortened.
            if (piece.size() > INITSTR_AGPS_PIECE_MAX) {
                Log("SendComInitString: AGPS Server info too long, not sent.\r\n", true);
            } else {
                Append(piece);
                Log(Format("SendComInitString: AGPS Server info -> AT%s.\r\n", piece.c_str()));
            }
        }
    }

    auto host = m_set.ReadString(InitRegRoot::LocalMachine, kSupl, u"TLSHostName", kAgpsStringMax);
    if (host) {
        std::string name = NarrowCodePage(*host);
        // A character above 255 was narrowed to '?', which is not a host character, so such a name
        // is refused here.
        if (!IsSafeTlsHostName(name)) {
            Log("SendComInitString: TLSHostName refused, not a host name.\r\n", true);
        } else {
            Append(Format("@AGPSTLSHOSTNAME=%s|", name.c_str()));
        }
    } else {
        Log("SendComInitString: fail to Send AGPS TLS Hostname.\r\n");
        // The flag is cleared only when neither ServerIP nor TLSHostName could be read. A value
        // that was read and then refused does not clear it.
        if (!ip) m_plan.switches.agpsServerFromRegistry = FALSE;
    }
}

// Runs after the base string, and the order of the calls is the order of the commands. That
// matters where a command repeats one from the base string: +CREG=1 is sent there first, and the
// +CREG=2 appended here is the later setting.
void Composer::FullAdditions() {
    // 1. Extra commands of the integrator; "SIMState" goes back to unknown at every full initialisation.
    bool present = false;
    RawText(u"ComInitString", present);
    m_plan.resetSimState = true;

    // 2 - 4.
    Append("+CREG=2|");
    if (Equals1(kOemRil, u"EmergencyCallMode")) Append("+ECALLMODE=1|");
    if (Equals1(kPhoneSetting, u"EnableErrorCause")) Append("+VYK_ERROR=1|");

    // 5, 6: the feature mask is complete before the software-version piece.
    DWORD mask = FeatureMask();
    DWORD svn = DwOr(kDriver, u"IMEISVN", 1);
    if (svn < 1 || svn > 99) svn = 1;
    Append(Format("@SVN=%d|", static_cast<int>(svn)));
    // The two numbers come from different places: the first is the stored VYKmaskW1BitMask, 0 if
    // missing, and the second is the mask just computed.
    Append(Format("+VYKmaskW1=%d,%d|", static_cast<int>(DwOr(kDriver, u"VYKmaskW1BitMask", 0)), static_cast<int>(mask)));

    // 7. Preferred roaming networks.
    if (m_plan.switches.preRoamEnable.value_or(0) == 1) {
        // Reading stops at the first key without an OperatorID, so entries must be numbered from 0
        // without gaps. With keys 0, 1 and 3 only entries 0 and 1 are sent.
        for (int i = 0; i < 64; ++i) {
            std::string key8 = Format("Software\\VYK\\PreRoamNetwork\\%d", i);
            // Widening character by character is enough, because the path holds only ASCII.
            std::u16string key(key8.begin(), key8.end());
            auto op = Dw(key, u"OperatorID");
            if (!op) break;
            Append(Format("+VYK_PPLMN=%d,\"%d\"|", i, static_cast<int>(*op)));
            // The count continues from the value in the environment and does not restart at zero
            // for each composition.
            ++m_plan.preRoamCount;
        }
    }

    // 8. Packet QoS.
    Append(Format("+CGEQREQ=1,%d,%d,%d,0,0,%d,%d,\"0E0\",\"0E0\",%d,0,0|",
                  static_cast<int>(DwOr(kPhoneSetting, u"QOSTrafficClass", 4)),
                  static_cast<int>(DwOr(kPhoneSetting, u"QOSMaxUL", 0)),
                  static_cast<int>(DwOr(kPhoneSetting, u"QOSMaxDL", 0)),
                  static_cast<int>(DwOr(kPhoneSetting, u"QOSDeliveryOrder", 2)),
                  static_cast<int>(DwOr(kPhoneSetting, u"QOSMaxSDU", 0)),
                  static_cast<int>(DwOr(kPhoneSetting, u"DeliveryofErrorSDU", 3))));

    // 9 - 12.
    Append(NvPiece());
    Append(Format("+CSSN=%d,1|", Nonzero(kPhoneSetting, u"EnableCSSI") ? 1 : 0));
    Append(HsdpaPiece());
    if (m_env.sharedPageTag == kSharedPageTagIger) Append("@BRIC=0|");

    // 13 - 15.
    Log("ENABLE_TIMEZONE_ENCHANCE\r\n");
    Append("+VYKCTZR=1|");
    DWORD ni = DwOr(kDriver, u"NIEnable", 0);
    // The switch keeps the stored number while the command carries only 0 or 1: an NIEnable of 5
    // is recorded as 5 and sent as +VYKCNIV=1.
    m_plan.switches.niEnable = ni;
    Append(ni != 0 ? "+VYKCNIV=1|" : "+VYKCNIV=0|");
    if (m_env.radioDebugFlags & kDebugFlagModemDebug) Append("@DEBUG=1|");

    // 16. Fast dormancy.
    DWORD fd = DwOr(kDriver, u"FastDormancyRule", 0);
    m_plan.switches.fastDormancy = fd;
    // Rule 0 sends neither dormancy command. For any other rule a missing or zero timeout becomes
    // 3.
    if (fd != 0) {
        DWORD timeout = DwOr(kDriver, u"FastDormancyTimeout", 0);
        if (timeout == 0) timeout = 3;
        Append(Format("@VYKDORMANCYSET=%d|", static_cast<int>(timeout)));
        Append("@VYKPDPFD=0|");
    }
    Log(Format("SendComInitString: g_dwFastDormancy=%d.\r\n", static_cast<int>(fd)));

    // 17 - 21. Assisted GPS and network-element settings.
    Append(AgpsNvPiece());
    AgpsPieces();
    Append(EnsPiece());
    // One @AGPSFeature command is composed on every path: 0 to 2 as stored, and 0 for a larger or
    // missing value.
    if (auto feature = Dw(kDriver, u"AGPSFeature")) {
        DWORD f = *feature;
        if (f > 2) {
            Log("SendComInitString: The AGPSFeature value set to 0 due to out of range\r\n");
            f = 0;
        }
        Log(Format("SendComInitString: will queue @AGPSFeature=%u\r\n", f));
        Append(Format("@AGPSFeature=%u|", f));
    } else {
        Append("@AGPSFeature=0|");
    }

    // 22 - 24. Operator customisations.
    if (Equals1(kDriver, u"ForOptus")) {
        Log("SendComInitString: will queue AT+OPTUS for Optus\r\n");
        Append("+OPTUS|");
    }
    if (Nonzero(kDriver, u"EnableSBMFeatures")) {
        Append("+CUS_SBM=1|");
        m_plan.switches.sbmFeatures = TRUE;
        // Shared with EnableCauseNoCLIEM below: either setting is enough to turn it on, and the
        // composition never sets it to FALSE.
        m_plan.switches.extendedCliValidity = TRUE;
    }
    if (Nonzero(kDriver, u"EnableCauseNoCLIEM")) {
        Append("+CUS_EM=1|");
        m_plan.switches.causeNoCliem = TRUE;
        m_plan.switches.extendedCliValidity = TRUE;
    }
}

void Composer::ReinitAdditions() {
    // The base string for this index holds only E0, so the last known CLIP and CLIR settings are
    // sent again from the environment.
    Append(Format("+CLIP=%u|+CLIR=%u|", m_env.lastClip, m_env.lastClir));
    auto auth = Dw(kExtendFunction, u"GPRSAuthenticationMethod", InitRegRoot::CurrentUser);
    // Methods 1 to 3 map to +CPPP 2 to 4, so method 1 sends +CPPP=2. With any other value, or
    // none, the command is left out.
    if (auth && *auth >= 1 && *auth <= 3) Append(Format("+CPPP=%u|", *auth + 1));
    // The NV pieces go out only while the carried counter is below 2. The raised counter returns
    // to the global through ApplySwitches, so starting from 0 two re-initialisations send them and
    // the third does not.
    if (m_plan.nvReinit < 2) {
        ++m_plan.nvReinit;
        Log("[RIL]SendComInitString: The condition-g_dwNVReinit is meet and send NV related AT command.\r\n", true);
        Append(NvPiece());
        Append(HsdpaPiece());
        Append(AgpsNvPiece());
        Append(EnsPiece());
    }
}

void Composer::Split() {
    // The part after the last '|' is the final segment, normally empty. "E0|+CLIP=1|" therefore
    // becomes "AT" + "E0", "AT" + "+CLIP=1" and a bare "AT", and that bare command carries the
    // final option.
    std::vector<InitSegment> segments = SplitInitSegments(m_plan.composed);
    for (const InitSegment& seg : segments) {
        DWORD options = INITSTR_TABLE_OPTIONS | (seg.final ? INITSTR_FINAL_OPTION : 0);
        std::string text = "AT" + seg.body + "\r";
        // The size includes "AT" and the CR, so a body may have at most INITSTR_COMMAND_MAX - 3
        // characters.
        if (text.size() > INITSTR_COMMAND_MAX) {
            // Never cut a command: a command without its CR would swallow the next one on the wire.
            Log(Format("SendComInitString: command too long (%u characters), not sent: AT%.32s\r\n",
                       static_cast<unsigned>(text.size()), seg.body.c_str()), true);
            if (!seg.final) continue;
            // The final command reports the outcome of the sequence, so it is always sent.
            text = "AT\r";
            m_plan.commands.push_back(InitCommand{text, options, INITSTR_SEND_REPEAT, 0, 0, false});
            continue;
        }
        m_plan.commands.push_back(InitCommand{text, options, INITSTR_SEND_REPEAT, seg.retryCount, seg.retryDelay, false});
    }
}

void Composer::FollowUps() {
    auto noAttach = Dw(kExtendFunction, u"NoGPRSAutoAttach", InitRegRoot::CurrentUser);
    // Zero only when NoGPRSAutoAttach is stored and nonzero. With none of the three settings
    // stored the command is "AT+CGAATT=2,1,0".
    DWORD attach = (noAttach && *noAttach != 0) ? 0 : 2;
    auto prefRat = Dw(initkeys::kUmts, u"PrefRAT");
    if (!prefRat) Log("SendComInitString: fail to GetRegistry PrefRAT.\r\n");
    auto opMode = Dw(initkeys::kUmts, u"OpMode");
    if (!opMode) Log("SendComInitString: fail to GetRegistry OpMode.\r\n");
    m_plan.commands.push_back(InitCommand{Format("AT+CGAATT=%u,%u,%u\r", attach, prefRat.value_or(1), opMode.value_or(0)),
                                          INITSTR_FOLLOWUP_OPTIONS, 0, 0, 0, true});

    auto band = Dw(initkeys::kBandSelection, u"Band");
    if (!band) Log("SendComInitString: fail to GetRegistry Band.\r\n");
    m_plan.commands.push_back(InitCommand{Format("AT+BANDSET=%u\r", band.value_or(0)), INITSTR_FOLLOWUP_OPTIONS, 0, 0, 0, true});

    const InitLocalTime& t = m_env.localTime;
    // The time goes before the date here, whereas InitLocalTime is filled with the date first.
    m_plan.commands.push_back(InitCommand{Format("AT@SYSTEMTIME=%u,%u,%u,%u,%u,%u\r", t.hour, t.minute, t.second,
                                                 t.year, t.month, t.day),
                                          INITSTR_FOLLOWUP_OPTIONS, 0, 0, 0, true});
    // Only a request: the driver side clears the flag after the commands have been queued.
    m_plan.switches.clearSmsServiceUpdated = true;
}

void Composer::Compose(DWORD index) {
    m_plan = InitPlan{};
    m_plan.nvReinit = m_env.nvReinit;
    m_plan.preRoamCount = m_env.preRoamCount;
    // The table has two entries. For any other index the plan goes back with validIndex not set
    // and no commands, but with the counters already carried over.
    if (index >= 2) return;
    m_plan.validIndex = true;

    if (index == COM_INIT_INDEX) {
        bool present = false;
        RawText(u"PreInitString", present);
        // The call resets present, so the test below is about TmpInitString alone and
        // PreInitString is never deleted.
        bool tmpUsed = RawText(u"TmpInitString", present);
        if (present) {
            // One-shot: removed after the initialisation that saw it, whether it was sent or refused.
            m_plan.deleteTmpInitString = true;
            if (tmpUsed) Log("SendComInitString: TmpInitString used once and deleted.\r\n", true);
        }
    }
    Append(kInitTable[index]);
    if (index == COM_INIT_INDEX) {
        FullAdditions();
    } else {
        ReinitAdditions();
    }
    // After a drop the text may end in a raw registry text without '|', which would make that text
    // the final command. Closing it brings back the empty final segment, and Append's reserved
    // character guarantees the room.
    if (m_dropped && !m_plan.composed.empty() && m_plan.composed.back() != '|') m_plan.composed.push_back('|');

    Split();
    // Only a full initialisation gets the follow-up commands; a re-initialisation asks for the
    // audio volumes instead.
    if (index == COM_REINIT_INDEX) {
        m_plan.setAudioVolumes = true;
    } else {
        FollowUps();
    }
}

}  // namespace

bool IsSafeRawInitText(std::string_view text) {
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters. '|' and the backslash pass, so a raw text may hold
        // several commands and retry suffixes.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

bool IsSafeAgpsServerAddress(std::string_view text) { return IsHostText(text); }

bool IsSafeTlsHostName(std::string_view text) { return IsHostText(text); }

// Retry suffix grammar: segment = body "\" count "," delay "\" (the suffix ends the segment).
// Example: +XYZ=1\3,500\ -> body "+XYZ=1", 3 retries, 500 ms.
bool ParseInitRetrySuffix(std::string_view segment, std::string_view* body, int32_t* count, DWORD* delay) {
    // The first backslash has to open the suffix. A segment with an earlier one in its body is not
    // recognised.
    size_t bs = segment.find('\\');
    if (bs == std::string_view::npos) return false;
    size_t pos = bs + 1;
    uint32_t n = 0, d = 0;
    if (!ParseDecimal(segment, pos, n)) return false;
    if (pos >= segment.size() || segment[pos] != ',') return false;
    ++pos;
    if (!ParseDecimal(segment, pos, d)) return false;
    if (pos >= segment.size() || segment[pos] != '\\') return false;
    // Anything after the closing backslash means this is not a suffix. The outputs are written
    // only on success, so the caller then keeps the whole segment as the body.
    if (pos + 1 != segment.size()) return false;
    // The count is handed back as a signed 32-bit number, so larger values are refused.
    if (n > 0x7FFFFFFFu) return false;
    *body = segment.substr(0, bs);
    *count = static_cast<int32_t>(n);
    *delay = d;
    return true;
}

// A text with n bars gives n + 1 segments, and only the last is final. An empty text gives a
// single empty final segment. Bars inside quotes split as well.
std::vector<InitSegment> SplitInitSegments(std::string_view text) {
    std::vector<InitSegment> out;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        bool final = bar == std::string_view::npos;
        std::string_view seg = final ? text.substr(start) : text.substr(start, bar - start);
        InitSegment s;
        s.final = final;
        std::string_view body;
        int32_t count = 0;
        DWORD delay = 0;
        if (ParseInitRetrySuffix(seg, &body, &count, &delay)) {
            s.body = std::string(body);
            s.retryCount = count;
            s.retryDelay = delay;
        } else {
            s.body = std::string(seg);
        }
        out.push_back(std::move(s));
        if (final) break;
        start = bar + 1;
    }
    return out;
}

InitPlan ComposeInitPlan(DWORD index, const IInitSettings& settings, const InitEnvironment& env) {
    InitPlan plan;
    Composer(settings, env, plan).Compose(index);
    return plan;
}
