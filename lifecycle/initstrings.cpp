// Driver side of the initialisation strings: reads the settings, applies the composition's side effects and
// queues its commands.
#include "lifecycle/initstrings.h"

#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "lifecycle/lifehooks.h"
#include "lifecycle/lifetrace.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

// Turns an initialisation index into queued modem commands and brings the driver's global state in
// line with them. SendComInitStringFor takes a snapshot of the environment, has the plan composed
// from registry settings, and carries out its logs, deletions and switches under one lock. It
// queues the commands after the lock is released. The globals below hold the results, and two of
// them, the re-initialisation and roaming counters, are also read back into the next snapshot.
std::atomic<DWORD> g_dwRadioDeAttach{0};
std::atomic<DWORD> g_dwPreRoamEnable{0};
std::atomic<DWORD> g_dwPreRoamCount{0};
std::atomic<DWORD> g_dwNIEnable{0};
std::atomic<DWORD> g_dwFastDormancy{0};
std::atomic<BOOL> g_fAgpsServerFromRegistry{TRUE};
std::atomic<BOOL> g_fSBMFeatures{FALSE};
std::atomic<BOOL> g_fCauseNoCLIEM{FALSE};
std::atomic<BOOL> g_fExtendedCliValidity{FALSE};
std::atomic<BOOL> g_fSmsServiceUpdated{FALSE};
std::atomic<DWORD> g_dwNVReinit{0};

namespace {

constexpr DWORD kSharedPageTagOffset = 0x8C;
constexpr DWORD kReinitVolume = 200;

plat::RegRoot PlatRoot(InitRegRoot root) {
    return root == InitRegRoot::CurrentUser ? plat::RegRoot::CurrentUser : plat::RegRoot::LocalMachine;
}

// The composition's settings, read from the platform registry.
class RegistryInitSettings final : public IInitSettings {
public:
    std::optional<DWORD> ReadDword(InitRegRoot root, std::u16string_view key, std::u16string_view name) const override {
        DWORD v = 0;
        if (!plat::RegGetDword(PlatRoot(root), key, name, &v)) return std::nullopt;
        return v;
    }
    std::optional<std::u16string> ReadString(InitRegRoot root, std::u16string_view key, std::u16string_view name,
                                             size_t capacity) const override {
        std::u16string v;
        if (!plat::RegGetString(PlatRoot(root), key, name, &v)) return std::nullopt;
        // Cut at the first NUL so that characters after an embedded terminator neither count
        // towards the length nor reach a command.
        size_t nul = v.find(u'\0');
        if (nul != std::u16string::npos) v.resize(nul);
        // With a capacity of 64, 63 characters fit. A longer value is reported as missing instead
        // of being cut, so no half value gets into a command.
        if (v.size() + 1 > capacity) return std::nullopt;   // does not fit the reader's buffer
        return v;
    }
};

// A switch without a value leaves its global as it was, while the two counters are always written
// back. Each store is atomic by itself, but the group is not, so another thread can see some new
// values beside old ones.
void ApplySwitches(const InitPlan& plan) {
    const InitSwitches& s = plan.switches;
    if (s.radioDeAttach) g_dwRadioDeAttach = *s.radioDeAttach;
    if (s.preRoamEnable) g_dwPreRoamEnable = *s.preRoamEnable;
    if (s.niEnable) g_dwNIEnable = *s.niEnable;
    if (s.fastDormancy) g_dwFastDormancy = *s.fastDormancy;
    if (s.agpsServerFromRegistry) g_fAgpsServerFromRegistry = *s.agpsServerFromRegistry;
    if (s.sbmFeatures) g_fSBMFeatures = *s.sbmFeatures;
    if (s.causeNoCliem) g_fCauseNoCLIEM = *s.causeNoCliem;
    if (s.extendedCliValidity) g_fExtendedCliValidity = *s.extendedCliValidity;
    g_dwNVReinit = plan.nvReinit;
    g_dwPreRoamCount = plan.preRoamCount;
}

}  // namespace

// SendComInitStringFor calls this while holding the composition lock. Outside it, the counters
// read here could be out of date by the time the new ones are stored.
InitEnvironment CurrentInitEnvironment() {
    InitEnvironment env;
    env.sharedPageTag = SharedPageDword(kSharedPageTagOffset);
    env.radioDebugFlags = SharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS);
    plat::SystemTime st{};
    plat::GetLocalTime(&st);
    env.localTime = InitLocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    env.lastClip = g_dwLastCLIP.load();
    env.lastClir = g_dwLastCLIR.load();
    env.nvReinit = g_dwNVReinit.load();
    env.preRoamCount = g_dwPreRoamCount.load();
    return env;
}

// Returns FALSE for an unknown index or when a command of the sequence cannot be queued. In the
// second case the commands queued before it are not withdrawn here.
BOOL SendComInitStringFor(CRilDriver* driver, DWORD index) {
    InitPlan plan;
    {
        // Callers on several threads: the counters it carries forward (re-initialisations, preferred-roaming
        // entries) and the one-shot string are read and updated by one composition at a time. Nothing is
        // queued under this lock.
        static plat::CriticalSection s_compose;
        plat::AutoCriticalSection guard(s_compose);
        RegistryInitSettings settings;
        plan = ComposeInitPlan(index, settings, CurrentInitEnvironment());
        // Leaves before any switch, counter or registry value is touched.
        if (!plan.validIndex) {
            SignalCriticalError(RIL_EVENT_INITSTRINGFAILED, __LINE__, "rilhand");
            return FALSE;
        }
        for (const InitLog& log : plan.logs) {
            if (log.always) {
                LifeLogAlways(log.text);
            } else {
                LifeLog(log.text);
            }
        }
        // Deleted while the lock is still held, so a second caller cannot compose with the same
        // one-shot text.
        if (plan.deleteTmpInitString) {
            plat::RegDeleteValue(plat::RegRoot::LocalMachine, initkeys::kRil, u"TmpInitString");
        }
        if (plan.resetSimState) WriteSimState(0);
        // Applied before anything is queued, so the globals keep the new values even if queueing
        // fails below.
        ApplySwitches(plan);
    }

    const DWORD timeout = g_dwTimeoutCmdInit.load();
    bool finalQueued = false;
    for (const InitCommand& c : plan.commands) {
        // Follow-ups come after the final command in the plan. Their queueing result is ignored,
        // so a failure here does not fail the initialisation.
        if (c.followUp) {
            QueueInternalCmd(APIID_NONE, c.text.c_str(), c.options, timeout, nullptr, nullptr, c.sendRepeat, 0, 0);
            continue;
        }
        if (!QueueInternalCmd(APIID_NONE, c.text.c_str(), c.options, timeout, nullptr, nullptr, c.sendRepeat,
                              c.retryCount, c.retryDelay)) {
            SignalCriticalError(RIL_EVENT_INITSTRINGFAILED, __LINE__, "rilhand");
            if (!finalQueued && driver) {
                // The final command would have reported the outcome; without it the ready event would never
                // be set again. Report the sequence as failed now.
                LifeLogAlways("SendComInitString: queueing failed, initialisation reported as failed.\r\n");
                SetInitComplete(driver, FALSE);
            }
            return FALSE;
        }
        if (c.options & INITSTR_FINAL_OPTION) finalQueued = true;
    }

    // Reached only when the whole sequence was queued. The hook is optional, and both of its
    // arguments get the same volume.
    if (plan.setAudioVolumes && g_lifeHooks.SetAudioVolumes) g_lifeHooks.SetAudioVolumes(kReinitVolume, kReinitVolume);
    if (plan.switches.clearSmsServiceUpdated) g_fSmsServiceUpdated = FALSE;
    return TRUE;
}

// The loaded driver pointer may be null; the commands are queued all the same, and only the
// failure report through SetInitComplete is skipped.
BOOL SendComInitString(DWORD index) { return SendComInitStringFor(g_pRilDriver.load(), index); }
