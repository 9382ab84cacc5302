// Offline PDU work for rilctl: decoding a PDU as the modem reports it (+CMT, +CMGR, +CDS lines, service-centre
// part included) and building an SMS-SUBMIT from readable fields, both through the driver's codec.
#pragma once

#include <string>
#include <vector>

#include "ril/rilmsg.h"
#include "tools/rilctl/value.h"

namespace rilctl {

struct SubmitFields {
    std::string to;             // destination number, "+" for international
    std::string text;           // UTF-8
    std::string serviceCentre;  // empty: the modem's stored one
    std::string alphabet = "auto";  // auto (default alphabet when every character has a septet), gsm, ucs2
    bool statusReport = false;
    int validityMinutes = -1;   // relative validity period; -1: none
};

// The message record of an SMS-SUBMIT. False with a reason (bad number, text too long, ...).
bool BuildSubmit(const SubmitFields& fields, MessageRecord& out, std::string& error);

// Encodes an SMS-SUBMIT: the hexadecimal PDU with its service-centre part and the TPDU length that +CMGS needs.
bool EncodeSubmitPdu(const SubmitFields& fields, std::string& hex, size_t& tpduLength, std::string& error);

enum class PduDirection { Auto, Incoming, Outgoing };

// Decodes a PDU. hasServiceCentre: the text starts with the service-centre address field (as in +CMT and
// +CMGR); Auto direction reads the message-type indicator. False with the reason.
bool DecodePdu(const std::string& hexText, bool hasServiceCentre, PduDirection direction, Value& out,
               std::string& error);

// `rilctl pdu decode|encode ...`: prints one line (or a JSON object) and returns the exit code.
int RunPduCommand(const std::vector<std::string>& args, bool json, std::string& output);

}  // namespace rilctl
