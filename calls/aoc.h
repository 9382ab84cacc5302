// Advice of charge: the call meters, the accumulated-meter maximum and the price per unit.
#pragma once

#include <cstddef>

#include "ril/rilcall.h"
#include "ril/types.h"

class CRilClientHandle;

// 0x03000194: "AT+CAOC=0;+CACM?;+CAMM?;+CPUC?\r" (API 89) with ParseAdviceOfCharge.
HRESULT RILDrv_GetAdviceOfCharge(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// 0x03000198, RILSETCOSTINPUT (API 90).
HRESULT RILDrv_SetAdviceOfCharge(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// +CAOC: "<ccm>"  +CACM: "<acm>"  +CAMM: "<maxacm>"  +CPUC: "<currency>","<price>", each on its own line and
// in this order, e.g. "+CAOC: \"00001E\"\r\n+CACM: \"000100\"\r\n+CAMM: \"0F4240\"\r\n+CPUC: \"EUR\",\"0.20\"\r\n0\r".
// A RILCOSTINFO with all five fields; E_FAIL when one is missing or malformed.
HRESULT ParseAdviceOfCharge(const char* rsp, void*& blob, DWORD& size);

// The set command for a cost record and a password (empty: none). E_INVALIDARG when the record names none of
// the meter maximum, the accumulated meter or both price and currency, or when the password or the currency
// holds a control character, ';' or '"', or the text does not fit.
HRESULT ComposeSetAdviceOfCharge(const RILCOSTINFO& cost, const char* password, char* out, size_t outSize);
