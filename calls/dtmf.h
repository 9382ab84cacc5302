// DTMF tones during a call, and the hidden in-call codes typed on the keypad.
//
// RILDrv_SendDtmf sends all digits of a request on one command line. The long tones started by the
// device-specific request (g_dwPendingLongDtmf, g_fLongDtmfActive and g_chLongDtmf in calls/callstate.h,
// changed under g_csDtmf) are matched here: a request whose digit already sounds as a long tone is completed
// without a write. While "EnableMuteWhileDTMF" is on the microphone is muted for the digits; a timer of the
// maker's helper thread un-mutes it afterwards.
#pragma once

#include <cstddef>
#include <string>

#include "ril/types.h"

class CRilClientHandle;

// 0x03000090: the digit string (narrow, up to its NUL or the input length). "AT+VTS=<d>;+VTS=<d>...\r",
// API 28, time-out "TimeoutAPIDefault" + 600 ms per digit.
HRESULT RILDrv_SendDtmf(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// The command text for a digit string of len bytes; E_INVALIDARG for an empty string or one holding a
// control character, ';' or '"'.
HRESULT ComposeDtmfCommand(const char* digits, size_t len, std::string& text);

// Extra time-out per digit.
constexpr DWORD DTMF_MS_PER_DIGIT = 600;

// The hidden in-call codes: one digit ('0'-'9', '*', '#') at a time; "*#8025#" is the sequence test,
// "*#5170#" starts the run-time audio debug tool. Called by the device-specific long-tone request.
void CollectInCallDigit(char digit);
// The collector back to empty (tests, start-up).
void ResetInCallDigits();
