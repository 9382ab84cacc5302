// Short-message PDU codec: converts between MessageRecord and the transfer-layer PDU in the hexadecimal text
// form the modem exchanges in PDU mode (+CMGS, +CMGW, +CMGC bodies; +CMT, +CDS, +CMGR data lines), and decodes
// cell-broadcast pages (+CBM data lines).
//
// Thread contract: encode and decode are pure functions of their arguments and may run on any number of threads
// at once (client threads encode for send and write, the response thread decodes +CMT/+CDS/+CBM, the command
// thread decodes +CMGR answers). Every setting a decode depends on comes in through SmsCodecOptions, so no decode
// sees another's state. The only process-wide state is
//   - the concatenated-message report list (appended by the SMS-SUBMIT encoder, taken by the status-report
//     handler), guarded by its own lock;
//   - the voice-mail indication of the last decoded user-data header, a single atomic word;
//   - the default home-screen broadcast text buffer, written only by ParseBroadcastPage on the response thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ril/ril.h"
#include "ril/rilmsg.h"

// Returned when the service-centre part alone fills the work buffer.
inline constexpr HRESULT kSmsAbort = static_cast<HRESULT>(0x80004004u);

// Number of entries of the protocol-identifier and delivery-status tables that can be encoded.
inline constexpr DWORD kSmsProtocolIdCount = 39;
inline constexpr DWORD kSmsDeliveryStatusCount = 26;

// TP-PID octet of a protocol-identifier index (index < kSmsProtocolIdCount).
uint8_t SmsProtocolIdOctet(DWORD index);
// TP-ST octet of a delivery-status index (index < kSmsDeliveryStatusCount).
uint8_t SmsDeliveryStatusOctet(DWORD index);

// The device's time-zone state, used to move decoded time stamps to UTC when the stamp's own zone octet is not
// trusted. Bias values are minutes, UTC = local + bias.
enum class DeviceTimeZoneState : uint32_t {
    Unavailable = 0,  // the zone could not be read: no offset
    Unknown = 1,      // bias alone
    Standard = 2,     // bias + standard bias
    Daylight = 3,     // bias + daylight bias
};

struct DeviceTimeZone {
    DeviceTimeZoneState state = DeviceTimeZoneState::Unavailable;
    int32_t bias = 0;
    int32_t standardBias = 0;
    int32_t daylightBias = 0;
};

// Receives the codec's diagnostic lines (ASCII, CR LF included where the driver's log expects them).
using SmsCodecLogFn = void (*)(void* context, const char* text);

inline constexpr size_t kHomeScreenCbTextLen = 256;

// Settings of one decode. The caller reads them from the driver's settings (and the registry where a value is
// read per message) and passes them in.
struct SmsCodecOptions {
    bool convert8Bit = false;          // "Support8BitMTSMS" == 1: general-group 8-bit content arrives as UCS2
    bool trustTimeZoneField = true;    // "TrustTimeZoneField": use the stamp's zone octet, else deviceTimeZone
    bool convertVmiMessage = false;    // "EnableConvertVMIMessage": TP-PID 0x5F of a delivery becomes 0x00
    bool showCbmToHomeScreen = false;  // "ShowCBMToHomeScreen": fill the home-screen text from each page
    DeviceTimeZone deviceTimeZone{};
    SmsCodecLogFn log = nullptr;
    void* logContext = nullptr;
    // Where ParseBroadcastPage writes the home-screen text (kHomeScreenCbTextLen characters); null selects the
    // process-wide buffer HomeScreenCbText().
    char16_t* homeScreenText = nullptr;
};

// Encodes msg as service-centre part plus TPDU in upper-case hexadecimal into out (capacity cap characters,
// callers pass 1024) and NUL-terminates it. hexLen receives the characters written (without the NUL), tpduLen
// the TPDU octets without the service-centre part (the length +CMGS and +CMGW carry).
// S_OK; E_INVALIDARG for a record lacking a required field or holding a value out of range (a length that does
// not fit its length octet included); E_FAIL for an unsupported message type or a text that would not fit the
// capacity together with its NUL. On failure nothing usable is written and no report-list entry is added.
HRESULT EncodeMsgPdu(const MessageRecord& msg, char* out, size_t cap, size_t& hexLen, size_t& tpduLen);

// Decodes a PDU line. incoming selects the mobile-terminated reading of the message-type indicator (DELIVER and
// STATUS-REPORT; otherwise SUBMIT and COMMAND); hasServiceCentre says that the text starts with the
// service-centre address field. A text starting with '+' carries the service centre as 11 characters of text
// before the hexadecimal TPDU. S_OK, or E_FAIL for an undecodable, truncated or oversized PDU; on failure the
// record is partially filled and must be discarded.
HRESULT ParseMsgPdu(const char* hex, size_t len, bool incoming, bool hasServiceCentre, MessageRecord& msg,
                    const SmsCodecOptions& options = {});

// Decodes one cell-broadcast page given as hexadecimal text into a broadcast MessageRecord. S_OK, or E_FAIL for a
// page of 5 octets or fewer or a text that is not hexadecimal.
HRESULT ParseBroadcastPage(const char* hex, size_t len, MessageRecord& msg, const SmsCodecOptions& options = {});

// The process-wide home-screen broadcast text (kHomeScreenCbTextLen characters, NUL-terminated).
char16_t* HomeScreenCbText();

// Voice-mail indication of the last decoded user-data header whose first element was a special-message
// indication for voice mail. Every decoded header clears it first.
struct UdhVoiceMailIndication {
    bool flagged;
    uint32_t count;
};
UdhVoiceMailIndication PeekUdhVoiceMailIndication();
// Returns the indication and clears it in one step (what the message-waiting file write uses).
UdhVoiceMailIndication TakeUdhVoiceMailIndication();
void ClearUdhVoiceMailIndication();

// Concatenated-message report list. The SMS-SUBMIT encoder appends {part count, destination text without one
// leading '+' or '0'} for the last part of a concatenated message that requests a status report.
//
// ConcatReportTake searches from the oldest entry for one whose stored text occurs within recipient; when
// found it unlinks the entry and returns true with its part count. All three are safe from any thread.
bool ConcatReportTake(const char16_t* recipient, uint8_t& partCount);
size_t ConcatReportCount();
void ConcatReportClear();
