// Short messages in PDU mode and cell broadcast: +CMGF, +CSMS, +CPMS, +CSCA, +CMGS / +CMGC / +CMGW with the
// "> " prompt, +CMGR, +CMGL, +CMGD, +CMSS, +CNMI, +CNMA, +CSCB, and the unsolicited "+CMT: ", "+CMTI: ",
// "+CDS: ", "+CDSI: ", "+CBM: ", "+CBMI: ". PDUs are upper-case hexadecimal text; stored and shown PDUs carry
// their service-centre part, cell broadcast pages do not.
#include "tools/simmodem/simmodem_impl.h"

#include <ctime>

namespace simmodem {

namespace {

// In the registration states of +CREG, 1 is the home network and 5 is roaming. Sending is refused
// in the other states.
bool Registered(int stat) { return stat == 1 || stat == 5; }

// SIM errors of the message commands are reported as +CMS ERROR.
Result SimCheckCms(const Impl& d) {
  // Result kinds other than Cme, Ok among them, pass through unchanged, so callers can test the
  // return value for Ok. The codes for SIM missing, PIN needed and PUK needed become 310, 311 and
  // 316. Other +CME codes collapse into 313.
  Result r = d.SimCheck();
  if (r.kind != Result::Kind::Cme) return r;
  switch (r.code) {
    case 10: return Result::CmsErr(310);
    case 11: return Result::CmsErr(311);
    case 12: return Result::CmsErr(316);
    default: return Result::CmsErr(313);
  }
}

// Drops the plus sign along with spaces and other punctuation, so "+49 12" gives "4912". Callers
// that need the international marker must look at the original string.
std::string Digits(const std::string& number) {
  std::string d;
  for (char c : number)
    if (c >= '0' && c <= '9') d.push_back(c);
  return d;
}

// Service-centre address in front of a PDU (length in octets).
std::vector<uint8_t> ScaField(const std::string& number) {
  // The length octet counts the type octet plus the digit octets, not the digits: "+491234" has
  // six digits, so the length is 1 + 3 = 4 and the type is 0x91. A number without digits gives the
  // single octet 00, which means that no service centre is named.
  std::string digits = Digits(number);
  if (digits.empty()) return {0x00};
  std::vector<uint8_t> f{static_cast<uint8_t>(1 + (digits.size() + 1) / 2),
                         static_cast<uint8_t>(!number.empty() && number[0] == '+' ? 0x91 : 0x81)};
  std::vector<uint8_t> b = BcdSwapped(digits);
  f.insert(f.end(), b.begin(), b.end());
  return f;
}

// 7 octets of a time stamp in swapped semi-octets, zone 0.
std::vector<uint8_t> TimeStamp(int y, int mo, int d, int h, int mi, int s) {
  // Puts the units digit into the high nibble and the tens digit into the low one, so 24 becomes
  // 0x42. Only the last two decimal digits survive, which is why the year is reduced modulo 100.
  auto sw = [](int v) { return static_cast<uint8_t>((v % 10) << 4 | (v / 10 % 10)); };
  return {sw(y % 100), sw(mo), sw(d), sw(h), sw(mi), sw(s), 0x00};
}

std::vector<uint8_t> ClockStamp(const Impl& d) {
  // Splits the modem's clock into whole days for the date and the remaining seconds for the time
  // of day. A remainder of 3661 seconds gives 1 hour, 3661 / 60 % 60 = 1 minute and 1 second.
  long long t = d.ClockNow();
  int y, mo, dd;
  CivilFromDays(t / 86400, &y, &mo, &dd);
  long long s = t % 86400;
  return TimeStamp(y, mo, dd, static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
}

// An SMS-SUBMIT taken apart (the TPDU without the service-centre part).
struct Submit {
  uint8_t first = 0;
  // Kept with its length and type octets, so that a status report can copy the field unchanged as
  // the recipient address.
  std::vector<uint8_t> da;  // address field as in the TPDU
  std::string daDigits;
  uint8_t pid = 0, dcs = 0;
  std::vector<uint8_t> udlAndUd;
};

// Walks the TPDU field by field and checks the remaining size before reading on. On false, *s may
// already be partly filled, so callers must not use it then.
bool ParseSubmit(const std::vector<uint8_t>& t, Submit* s) {
  if (t.size() < 4 || (t[0] & 0x03) != 0x01) return false;
  s->first = t[0];
  // Skips the first octet and the message reference, so pos stands on the address length.
  size_t pos = 2;
  size_t digits = t[pos];
  // The address length counts digits, and an odd number of digits still fills a whole last octet.
  // With 11 digits the field takes 2 + 6 = 8 octets, including its length and type.
  size_t alen = 2 + (digits + 1) / 2;
  if (pos + alen > t.size()) return false;
  s->da.assign(t.begin() + static_cast<long>(pos), t.begin() + static_cast<long>(pos + alen));
  for (size_t i = 0; i < digits; ++i) {
    uint8_t b = t[pos + 2 + i / 2];
    // The low nibble holds the earlier digit of each pair. Nibbles above 9 are left out of
    // daDigits but remain in da.
    int nib = i % 2 ? b >> 4 : b & 0xF;
    if (nib <= 9) s->daDigits.push_back(static_cast<char>('0' + nib));
  }
  pos += alen;
  if (pos + 2 > t.size()) return false;
  s->pid = t[pos++];
  s->dcs = t[pos++];
  int vpf = (t[0] >> 3) & 0x3;
  // The validity period has one octet in relative format (2), none when absent (0), and seven in
  // the enhanced and absolute formats (1 and 3).
  pos += vpf == 2 ? 1 : vpf == 0 ? 0 : 7;
  // At least the user data length octet must remain. It is kept together with the data, so the
  // pair can be copied into a DELIVER as one block.
  if (pos >= t.size()) return false;
  s->udlAndUd.assign(t.begin() + static_cast<long>(pos), t.end());
  return true;
}

// "0-5,50,221" → does it contain id?
bool InIdList(const std::string& list, int id) {
  size_t i = 0;
  while (i < list.size()) {
    size_t j = list.find(',', i);
    std::string item = list.substr(i, j == std::string::npos ? std::string::npos : j - i);
    size_t dash = item.find('-');
    int lo = std::atoi(item.c_str());
    // A single number is treated as a range with equal ends. For "0-5,50,221" and id 50, the first
    // item covers 0 to 5 and fails, and the second gives lo = hi = 50 and matches.
    int hi = dash == std::string::npos ? lo : std::atoi(item.c_str() + dash + 1);
    // An empty item would read as 0 through atoi and match id 0, hence the test for empty. An
    // empty list contains no id.
    if (!item.empty() && id >= lo && id <= hi) return true;
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return false;
}

bool KnownStorage(const std::string& s) { return s == "SM" || s == "ME" || s == "SR" || s == "BM"; }

// The PDU of a stored message and its TPDU length.
int TpduLength(const std::string& pdu, bool hasSca) {
  // Two hexadecimal characters make one octet.
  size_t octets = pdu.size() / 2;
  if (!hasSca) return static_cast<int>(octets);
  std::vector<uint8_t> first;
  if (pdu.size() < 2 || !FromHex(pdu.substr(0, 2), &first)) return 0;
  // The service-centre part takes its own length octet plus the octets that it counts: a PDU of 28
  // octets starting with 07 has a TPDU of 28 - 8 = 20. A PDU shorter than its announced
  // service-centre part gives 0 instead of wrapping around.
  size_t sca = first[0] + 1u;
  return octets >= sca ? static_cast<int>(octets - sca) : 0;
}

std::string MessageBlock(const Impl& d, const std::string& header, const std::string& pdu) {
  // header line and PDU line; in verbose mode the pair is framed like one information text
  if (d.v.verbose) return "\r\n" + header + "\r\n" + pdu + "\r\n";
  return header + "\r\n" + pdu + "\r\n";
}

std::string UpperHex(std::string s) { return Upper(std::move(s)); }

}  // namespace

// Maps the text to codes of the GSM 7-bit default alphabet and packs them without gaps. *septets
// receives the number of codes, which exceeds the number of characters when extension characters
// occur. Characters that have no mapping here become '?'.
std::vector<uint8_t> PackGsm7(const std::string& text, size_t* septets) {
  std::vector<uint8_t> codes;
  for (unsigned char c : text) {
    int ext = -1;
    int code;
    switch (c) {
      case '@': code = 0x00; break;
      case '$': code = 0x02; break;
      case '_': code = 0x11; break;
      case '\n': code = 0x0A; break;
      case '\r': code = 0x0D; break;
      case '^': ext = 0x14; break;
      case '{': ext = 0x28; break;
      case '}': ext = 0x29; break;
      case '\\': ext = 0x2F; break;
      case '[': ext = 0x3C; break;
      case '~': ext = 0x3D; break;
      case ']': ext = 0x3E; break;
      case '|': ext = 0x40; break;
      default: code = c >= 0x20 && c < 0x7F && c != '`' ? c : '?'; break;
    }
    if (ext >= 0) {
      // Extension characters take two septets, the escape 0x1B and then their code, so '[' becomes
      // 1B 3C.
      codes.push_back(0x1B);
      codes.push_back(static_cast<uint8_t>(ext));
    } else {
      codes.push_back(static_cast<uint8_t>(code));
    }
  }
  *septets = codes.size();
  std::vector<uint8_t> out;
  unsigned acc = 0;
  int bits = 0;
  for (uint8_t s : codes) {
    // New septets enter above the bits still waiting, and full octets leave from the bottom. For
    // "he", 0x68 | 0x65 << 7 is 0x32E8: E8 goes out at once, and the remaining six bits follow as
    // 32.
    acc |= static_cast<unsigned>(s & 0x7F) << bits;
    bits += 7;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  // The last octet is filled up with zero bits, so the receiver needs the septet count to know
  // where the text ends.
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc & 0xFF));
  return out;
}

// Unlike ScaField, the length octet here counts digits, not octets, as the TPDU address format
// wants: 11 digits give 0x0B followed by the type and six digit octets.
std::vector<uint8_t> AddressField(const std::string& number) {
  std::string digits = Digits(number);
  std::vector<uint8_t> f{static_cast<uint8_t>(digits.size()),
                         static_cast<uint8_t>(!number.empty() && number[0] == '+' ? 0x91 : 0x81)};
  std::vector<uint8_t> b = BcdSwapped(digits);
  f.insert(f.end(), b.begin(), b.end());
  return f;
}

// Puts the message into the lowest free slot and returns its index. Slots count from 1, so a freed
// slot is reused before higher ones. Returns -1 when the storage is full or has no capacity entry,
// which counts as 0.
int Impl::StoreSms(const std::string& storage, int status, const std::string& pdu) {
  auto& box = p.sms[storage];
  int capacity = p.smsCapacity.count(storage) ? p.smsCapacity[storage] : 0;
  for (int i = 1; i <= capacity; ++i) {
    if (!box.count(i)) {
      box[i] = SmsEntry{storage, i, status, pdu};
      return i;
    }
  }
  return -1;
}

// Builds a status report for a sent SUBMIT and hands it out according to the +CNMI settings in
// force now, not those at the time of sending. If reports have been switched off in the meantime,
// it is dropped. Input that does not parse as a SUBMIT is ignored.
void Impl::DeliverStatusReportFor(const std::string& submitTpduHex, int mr) {
  std::vector<uint8_t> t;
  Submit s;
  if (!FromHex(submitTpduHex, &t) || !ParseSubmit(t, &s)) return;
  // 0x06 marks a status report with no more messages waiting. The reference must be the one that
  // +CMGS or +CMSS returned, so that the host can match the report to its message.
  std::vector<uint8_t> r{0x06, static_cast<uint8_t>(mr)};
  r.insert(r.end(), s.da.begin(), s.da.end());
  std::vector<uint8_t> ts = ClockStamp(*this);
  // The same time serves twice: first as the service-centre time stamp, then as the discharge
  // time.
  r.insert(r.end(), ts.begin(), ts.end());
  r.insert(r.end(), ts.begin(), ts.end());
  r.push_back(0x00);  // delivered
  std::string tpdu = Hex(r);
  std::string pdu = Hex(ScaField(v.csca)) + tpdu;
  if (v.cnmi[3] == 1) {
    Queue(MessageBlock(*this, "+CDS: " + std::to_string(tpdu.size()), pdu));
  } else if (v.cnmi[3] == 2) {
    int idx = StoreSms("SR", 0, pdu);
    if (idx > 0) Urc("+CDSI: \"SR\"," + std::to_string(idx));
  }
}

// Takes the text entered after the prompt and finishes the command that the handler left in the
// pdu member. With send false the entry was cancelled, and the answer is a plain final result with
// nothing stored or sent.
void Impl::OnPdu(const std::string& text, bool send) {
  Transcript(send ? "> pdu" : "> pdu cancelled", text);
  // Logging and waking the waiters come before the silent check, so the PDU is recorded even when
  // the modem gives no answer.
  log.push_back(text);
  cv.notify_all();
  if (silent) return;
  if (!send) {
    QueueAnswer(FinalText(0));
    return;
  }
  if (Harness(text)) return;
  auto fail = [&](int code) { QueueAnswer(ErrorText(Result::CmsErr(code))); };
  std::vector<uint8_t> bytes;
  if (!FromHex(text, &bytes) || bytes.empty()) return fail(304);
  // The first octet says how many service-centre octets follow, so the TPDU starts at scaLen + 1.
  // With 00 it starts right at the second octet.
  size_t scaLen = bytes[0];
  if (scaLen + 1 > bytes.size() || scaLen > 11) return fail(304);
  std::vector<uint8_t> tpdu(bytes.begin() + static_cast<long>(scaLen + 1), bytes.end());
  // The length given with the command counts only the TPDU. As the command handlers accept lengths
  // from 1 up, this comparison also rejects an empty TPDU before tpdu[0] is read below.
  if (static_cast<int>(tpdu.size()) != pdu.length) return fail(304);
  std::string pduText = UpperHex(text);
  std::string answer;
  switch (pdu.kind) {
    case PendingPdu::Kind::Write: {
      // Storing needs no registration and does not look at the message type. The service-centre
      // part is kept in front of the PDU.
      int idx = StoreSms(v.mem2, pdu.stat, pduText);
      if (idx < 0) return fail(322);
      answer = InfoLine("+CMGW: " + std::to_string(idx));
      break;
    }
    case PendingPdu::Kind::Command:
    case PendingPdu::Kind::Send: {
      bool command = pdu.kind == PendingPdu::Kind::Command;
      // The two lowest bits of the first octet give the message type: 01 for SUBMIT, 10 for
      // COMMAND.
      if ((tpdu[0] & 0x03) != (command ? 0x02 : 0x01)) return fail(304);
      // Checked before the reference is taken, so a refused message uses up no number and does not
      // appear among the sent ones.
      if (!Registered(v.creg)) return fail(331);
      int mr = v.mr;
      // The reference is one octet and wraps from 255 to 0. +CMSS draws from the same counter.
      v.mr = (v.mr + 1) & 0xFF;
      p.sent.push_back(SentSms{pduText, mr, command});
      answer = InfoLine(std::string(command ? "+CMGC: " : "+CMGS: ") + std::to_string(mr));
      if (!command) {
        std::string tpduHex = Hex(tpdu);
        // Bit 0x20 of a SUBMIT requests a status report. Without a matching +CNMI setting at this
        // moment none is scheduled, even if reports are enabled later.
        if ((tpdu[0] & 0x20) && (v.cnmi[3] == 1 || v.cnmi[3] == 2))
          After(p.statusReportDelay, [this, tpduHex, mr] { DeliverStatusReportFor(tpduHex, mr); });
        Submit s;
        // Compares digits only, so the number matches with or without its plus sign. An empty
        // destination is excluded, because it would equal an own number that is not set.
        if (p.smsLoopback && ParseSubmit(tpdu, &s) && !s.daDigits.empty() && s.daDigits == Digits(p.ownNumber)) {
          After(Millis(100), [this, s] {
            // Turns the SUBMIT into a DELIVER: 0x04 means no more messages waiting, and bit 0x40
            // is carried over because it says that the user data starts with a header. The own
            // number becomes the originator.
            std::vector<uint8_t> t{static_cast<uint8_t>(0x04 | (s.first & 0x40))};
            std::vector<uint8_t> oa = AddressField(p.ownNumber);
            t.insert(t.end(), oa.begin(), oa.end());
            t.push_back(s.pid);
            t.push_back(s.dcs);
            std::vector<uint8_t> ts = ClockStamp(*this);
            t.insert(t.end(), ts.begin(), ts.end());
            t.insert(t.end(), s.udlAndUd.begin(), s.udlAndUd.end());
            std::string pdu = Hex(ScaField(v.csca)) + Hex(t);
            // Read when the message arrives, so a +CNMI change during the delay takes effect.
            // Values 2 and 3 show the message directly, 1 stores and announces it, and 0 stores it
            // silently.
            int mt = v.cnmi[1];
            if (mt == 2 || mt == 3) {
              Queue(MessageBlock(*this, "+CMT: \"\"," + std::to_string(t.size()), pdu));
            } else {
              int idx = StoreSms(v.mem3, 0, pdu);
              if (idx > 0 && mt == 1) Urc("+CMTI: " + Quote(v.mem3) + "," + std::to_string(idx));
            }
          });
        }
      }
      break;
    }
  }
  QueueAnswer(answer + FinalText(0));
}

// Each handler appends its information text to out and returns the final result. State that a
// later command or message depends on is kept in the Impl, not in the handlers.
void RegisterSms(std::map<std::string, Handler>& h) {
  h["+CMGF"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        auto n = c.Int(0, 0);
        if (!n || *n > 1) return Result::CmsErr(302);
        if (*n == 1) return Result::CmsErr(303);  // PDU mode only
        d.v.cmgf = 0;
        return Result::Ok();
      }
      case Cmd::Kind::Query:
        out += d.InfoLine("+CMGF: " + std::to_string(d.v.cmgf));
        return Result::Ok();
      case Cmd::Kind::Test:
        out += d.InfoLine("+CMGF: (0)");
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+CSMS"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        auto n = c.Int(0, 0);
        if (!n || *n > 1) return Result::CmsErr(302);
        d.v.csms = static_cast<int>(*n);
        // The three ones say that incoming messages, outgoing messages and cell broadcast are
        // supported. They do not depend on the service just chosen.
        out += d.InfoLine("+CSMS: 1,1,1");
        return Result::Ok();
      }
      case Cmd::Kind::Query:
        out += d.InfoLine("+CSMS: " + std::to_string(d.v.csms) + ",1,1,1");
        return Result::Ok();
      case Cmd::Kind::Test:
        out += d.InfoLine("+CSMS: (0,1)");
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+CPMS"] = [](Impl& d, const Cmd& c, std::string& out) {
    auto counts = [&d](const std::string& s) {
      int cap = d.p.smsCapacity.count(s) ? d.p.smsCapacity[s] : 0;
      return std::to_string(d.p.sms[s].size()) + "," + std::to_string(cap);
    };
    switch (c.kind) {
      case Cmd::Kind::Test:
        out += d.InfoLine("+CPMS: (\"SM\",\"ME\",\"SR\",\"BM\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")");
        return Result::Ok();
      case Cmd::Kind::Query: {
        Result s = SimCheckCms(d);
        if (s.kind != Result::Kind::Ok) return s;
        out += d.InfoLine("+CPMS: " + Quote(d.v.mem1) + "," + counts(d.v.mem1) + "," + Quote(d.v.mem2) + "," +
                          counts(d.v.mem2) + "," + Quote(d.v.mem3) + "," + counts(d.v.mem3));
        return Result::Ok();
      }
      case Cmd::Kind::Set: {
        Result s = SimCheckCms(d);
        if (s.kind != Result::Kind::Ok) return s;
        // Works on a copy, so a bad name in a later parameter leaves the current storages
        // untouched. Omitted second and third parameters keep their storage, but the first must be
        // given.
        std::string m[3] = {d.v.mem1, d.v.mem2, d.v.mem3};
        for (size_t i = 0; i < 3; ++i) {
          if (!c.Has(i)) continue;
          std::string name = Upper(c.Str(i));
          // Only the first storage, used for reading and deleting, may be "SR" or "BM". Those for
          // writing and receiving must be "SM" or "ME".
          if (!KnownStorage(name) || (i > 0 && name != "SM" && name != "ME")) return Result::CmsErr(302);
          m[i] = name;
        }
        if (!c.Has(0)) return Result::CmsErr(302);
        d.v.mem1 = m[0];
        d.v.mem2 = m[1];
        d.v.mem3 = m[2];
        out += d.InfoLine("+CPMS: " + counts(m[0]) + "," + counts(m[1]) + "," + counts(m[2]));
        return Result::Ok();
      }
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+CSCA"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        // Without a type parameter, 145 (0x91, international) is assumed for a number with a
        // leading plus and 129 (0x81) otherwise.
        auto type = c.Int(1, !c.Str(0).empty() && c.Str(0)[0] == '+' ? 145 : 129);
        if (!c.Has(0) || !type || *type > 255) return Result::CmsErr(302);
        d.v.csca = c.Str(0);
        d.v.cscaType = static_cast<int>(*type);
        return Result::Ok();
      }
      case Cmd::Kind::Query: {
        Result s = SimCheckCms(d);
        if (s.kind != Result::Kind::Ok) return s;
        out += d.InfoLine("+CSCA: " + Quote(d.v.csca) + "," + std::to_string(d.v.cscaType));
        return Result::Ok();
      }
      case Cmd::Kind::Test:
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  // Makes the handlers for +CMGS, +CMGC and +CMGW, which differ only in the kind they note. The
  // handler just records what is expected and asks for the prompt; OnPdu does the work when the
  // text arrives.
  auto entry = [](Impl::PendingPdu::Kind kind) {
    return [kind](Impl& d, const Cmd& c, std::string&) {
      if (c.kind == Cmd::Kind::Test) return Result::Ok();
      if (c.kind != Cmd::Kind::Set) return Result::Err();
      if (d.v.cmgf != 0) return Result::CmsErr(302);
      Result s = SimCheckCms(d);
      if (s.kind != Result::Kind::Ok) return s;
      // A missing length becomes -1 and is refused by the range check. The status defaults to 2,
      // stored and unsent, and matters only for +CMGW.
      auto len = c.Int(0, -1), stat = c.Int(1, 2);
      if (!len || *len < 1 || *len > 164 || !stat || *stat > 3) return Result::CmsErr(304);
      d.pdu.kind = kind;
      d.pdu.length = static_cast<int>(*len);
      d.pdu.stat = static_cast<int>(*stat);
      return Result::Prompt();
    };
  };
  h["+CMGS"] = entry(Impl::PendingPdu::Kind::Send);
  h["+CMGC"] = entry(Impl::PendingPdu::Kind::Command);
  h["+CMGW"] = entry(Impl::PendingPdu::Kind::Write);
  h["+CMGR"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) return Result::Ok();
    if (c.kind != Cmd::Kind::Set) return Result::Err();
    Result s = SimCheckCms(d);
    if (s.kind != Result::Kind::Ok) return s;
    auto i = c.Int(0, -1);
    if (!i) return Result::CmsErr(321);
    auto& box = d.p.sms[d.v.mem1];
    auto it = box.find(static_cast<int>(*i));
    if (it == box.end()) return Result::CmsErr(321);
    SmsEntry& e = it->second;
    // Broadcast pages in "BM" have no service-centre part, so their whole size counts as the
    // length.
    bool sca = d.v.mem1 != "BM";
    out += MessageBlock(d, "+CMGR: " + std::to_string(e.status) + ",," + std::to_string(TpduLength(e.pdu, sca)), e.pdu);
    // Changed after the header was built, so the first read still reports the message as unread
    // (0) and the next one as read (1).
    if (e.status == 0) e.status = 1;
    return Result::Ok();
  };
  h["+CMGL"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine("+CMGL: (0-4)");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set && c.kind != Cmd::Kind::Action) return Result::Err();
    Result s = SimCheckCms(d);
    if (s.kind != Result::Kind::Ok) return s;
    // Without a parameter only unread messages are listed. Listing marks them as read, so a second
    // plain +CMGL does not show them again.
    auto stat = c.Int(0, 0);
    if (!stat || *stat > 4) return Result::CmsErr(302);
    bool sca = d.v.mem1 != "BM";
    for (auto& [idx, e] : d.p.sms[d.v.mem1]) {
      if (*stat != 4 && e.status != *stat) continue;
      out += MessageBlock(d,
                          "+CMGL: " + std::to_string(idx) + "," + std::to_string(e.status) + ",," +
                              std::to_string(TpduLength(e.pdu, sca)),
                          e.pdu);
      if (e.status == 0) e.status = 1;
    }
    return Result::Ok();
  };
  h["+CMGD"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) {
      std::string idx;
      for (const auto& [i, e] : d.p.sms[d.v.mem1]) idx += (idx.empty() ? "" : ",") + std::to_string(i);
      out += d.InfoLine("+CMGD: (" + idx + "),(0-4)");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set) return Result::Err();
    Result s = SimCheckCms(d);
    if (s.kind != Result::Kind::Ok) return s;
    auto i = c.Int(0, 0), flag = c.Int(1, 0);
    if (!i || !flag || *flag > 4) return Result::CmsErr(302);
    auto& box = d.p.sms[d.v.mem1];
    int cap = d.p.smsCapacity.count(d.v.mem1) ? d.p.smsCapacity[d.v.mem1] : 0;
    if (*flag == 0) {
      if (*i < 1 || *i > cap) return Result::CmsErr(321);
      // Erasing an index that is in range but empty does nothing and still answers OK.
      box.erase(static_cast<int>(*i));
      return Result::Ok();
    }
    for (auto it = box.begin(); it != box.end();) {
      int st = it->second.status;
      // The flags build on each other: 1 deletes read messages, 2 also sent ones (3), 3 also
      // unsent ones (2), and 4 deletes everything. Unread messages survive flags 1 to 3. The index
      // plays no part here.
      bool del = *flag == 4 || (st == 1) || (*flag >= 2 && st == 3) || (*flag >= 3 && st == 2);
      it = del ? box.erase(it) : std::next(it);
    }
    return Result::Ok();
  };
  h["+CMSS"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) return Result::Ok();
    if (c.kind != Cmd::Kind::Set) return Result::Err();
    Result s = SimCheckCms(d);
    if (s.kind != Result::Kind::Ok) return s;
    auto i = c.Int(0, -1);
    if (!i) return Result::CmsErr(321);
    // Sends from the second storage, the one +CMGW writes to, while +CMGR and +CMGL read the
    // first.
    auto& box = d.p.sms[d.v.mem2];
    auto it = box.find(static_cast<int>(*i));
    if (it == box.end()) return Result::CmsErr(321);
    if (!Registered(d.v.creg)) return Result::CmsErr(331);
    int mr = d.v.mr;
    d.v.mr = (d.v.mr + 1) & 0xFF;
    d.p.sent.push_back(SentSms{it->second.pdu, mr, false});
    // A stored unsent message becomes a stored sent one. Messages with another status keep it.
    if (it->second.status == 2) it->second.status = 3;
    std::vector<uint8_t> bytes;
    // Requires at least one octet after the service-centre part, since tpdu[0] is read next. A
    // stored text that fails this still counts as sent but causes no status report.
    if (FromHex(it->second.pdu, &bytes) && !bytes.empty() && bytes[0] + 1u < bytes.size()) {
      std::vector<uint8_t> tpdu(bytes.begin() + bytes[0] + 1, bytes.end());
      std::string tpduHex = Hex(tpdu);
      if ((tpdu[0] & 0x20) && (d.v.cnmi[3] == 1 || d.v.cnmi[3] == 2))
        d.After(d.p.statusReportDelay, [&d, tpduHex, mr] { d.DeliverStatusReportFor(tpduHex, mr); });
    }
    out += d.InfoLine("+CMSS: " + std::to_string(mr));
    return Result::Ok();
  };
  h["+CNMI"] = [](Impl& d, const Cmd& c, std::string& out) {
    static const int maxima[5] = {3, 3, 3, 2, 1};
    switch (c.kind) {
      case Cmd::Kind::Set: {
        int vals[5];
        for (size_t i = 0; i < 5; ++i) {
          // The current value is the default, so +CNMI=2,1 changes the first two settings and
          // keeps the other three. The values are collected first and taken over only when all
          // have passed.
          auto n = c.Int(i, d.v.cnmi[i]);
          if (!n || *n > maxima[i]) return Result::CmsErr(302);
          vals[i] = static_cast<int>(*n);
        }
        if (c.params.size() > 5) return Result::CmsErr(302);
        for (size_t i = 0; i < 5; ++i) d.v.cnmi[i] = vals[i];
        return Result::Ok();
      }
      case Cmd::Kind::Query: {
        std::string s = "+CNMI: ";
        for (int i = 0; i < 5; ++i) s += (i ? "," : "") + std::to_string(d.v.cnmi[i]);
        out += d.InfoLine(s);
        return Result::Ok();
      }
      case Cmd::Kind::Test:
        out += d.InfoLine("+CNMI: (0-3),(0-3),(0-3),(0-2),(0,1)");
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  // Keeps no record of messages awaiting acknowledgement. It only checks that the parameter is at
  // most 2, and it accepts the plain command.
  h["+CNMA"] = [](Impl&, const Cmd& c, std::string&) {
    if (c.kind == Cmd::Kind::Set) {
      auto n = c.Int(0, 0);
      return n && *n <= 2 ? Result::Ok() : Result::CmsErr(302);
    }
    return c.kind == Cmd::Kind::Query ? Result::Err() : Result::Ok();
  };
  h["+CSCB"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        auto mode = c.Int(0, 0);
        if (!mode || *mode > 1) return Result::CmsErr(302);
        // Checks just the characters of the two lists. The identifier list is taken apart when a
        // page is delivered.
        for (size_t i = 1; i < 3; ++i)
          if (c.Has(i) && c.Str(i).find_first_not_of("0123456789,-") != std::string::npos) return Result::CmsErr(302);
        d.v.cscbMode = static_cast<int>(*mode);
        d.v.cscbMids = c.Str(1);
        d.v.cscbDcss = c.Str(2);
        return Result::Ok();
      }
      case Cmd::Kind::Query:
        out += d.InfoLine("+CSCB: " + std::to_string(d.v.cscbMode) + "," + Quote(d.v.cscbMids) + "," +
                          Quote(d.v.cscbDcss));
        return Result::Ok();
      case Cmd::Kind::Test:
        out += d.InfoLine("+CSCB: (0,1)");
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
}

// ---------------------------------------------------------------------------------------------------------
// Message API
// ---------------------------------------------------------------------------------------------------------

int SimModem::DeliverSms(std::string pdu, bool hasSca) {
  Impl& d = *impl_;
  // The mutex is not recursive, so the Impl helpers called under this lock must not take it again.
  std::lock_guard<std::mutex> lk(d.m);
  pdu = Upper(pdu);
  // The displayed length and the later +CMGR answer both rely on a service-centre part in front,
  // so one is built from the current +CSCA number.
  if (!hasSca) pdu = Hex(ScaField(d.v.csca)) + pdu;
  int mt = d.v.cnmi[1];
  if (mt == 2 || mt == 3) {
    d.Queue(MessageBlock(d, "+CMT: \"\"," + std::to_string(TpduLength(pdu, true)), pdu));
    return 0;
  }
  int idx = d.StoreSms(d.v.mem3, 0, pdu);
  if (idx > 0 && mt == 1) d.Urc("+CMTI: " + Quote(d.v.mem3) + "," + std::to_string(idx));
  return idx;
}

int SimModem::DeliverStatusReport(std::string pdu, bool hasSca) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  pdu = Upper(pdu);
  if (!hasSca) pdu = Hex(ScaField(d.v.csca)) + pdu;
  int tpduChars = TpduLength(pdu, true) * 2;
  if (d.v.cnmi[3] == 1) {
    d.Queue(MessageBlock(d, "+CDS: " + std::to_string(tpduChars), pdu));
    return 0;
  }
  if (d.v.cnmi[3] == 2) {
    int idx = d.StoreSms("SR", 0, pdu);
    if (idx > 0) d.Urc("+CDSI: \"SR\"," + std::to_string(idx));
    return idx;
  }
  // With reports switched off the report is neither shown nor stored.
  return -1;
}

int SimModem::DeliverBroadcast(std::string page, bool filter) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  page = Upper(page);
  std::vector<uint8_t> bytes;
  if (!FromHex(page, &bytes) || bytes.size() < 6) return -1;
  // The message identifier is in the third and fourth octets of the page, high octet first: 00 DD
  // gives 221.
  int mid = bytes[2] << 8 | bytes[3];
  if (filter) {
    bool listed = InIdList(d.v.cscbMids, mid);
    // Mode 0 accepts only listed identifiers, mode 1 all except the listed ones. With an empty
    // list, mode 0 therefore blocks each filtered page and mode 1 lets it through.
    if ((d.v.cscbMode == 0 && !listed) || (d.v.cscbMode == 1 && listed)) return -1;
  }
  int bm = d.v.cnmi[2];
  if (bm == 2 || bm == 3) {
    d.Queue(MessageBlock(d, "+CBM: " + std::to_string(bytes.size()), page));
    return 0;
  }
  if (bm == 1) {
    int idx = d.StoreSms("BM", 0, page);
    if (idx > 0) d.Urc("+CBMI: \"BM\"," + std::to_string(idx));
    return idx;
  }
  return -1;
}

// Returns copies in index order, so the caller can use them without the lock. Looking up with find
// avoids creating an entry for an unknown storage.
std::vector<SmsEntry> SimModem::StoredMessages(const std::string& storage) const {
  std::lock_guard<std::mutex> lk(impl_->m);
  std::vector<SmsEntry> r;
  auto it = impl_->p.sms.find(Upper(storage));
  if (it != impl_->p.sms.end())
    for (const auto& [i, e] : it->second) r.push_back(e);
  return r;
}

// Stores without announcing anything to the host. The storage needs a capacity entry, or the
// result is -1.
int SimModem::StoreMessage(const std::string& storage, int status, std::string pdu) {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->StoreSms(Upper(storage), status, Upper(pdu));
}

std::vector<SentSms> SimModem::SentMessages() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->p.sent;
}

void SimModem::SetSmsLoopback(bool on) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // Read when a message is sent, so a loopback already scheduled still arrives after switching
  // off.
  impl_->p.smsLoopback = on;
}

void SimModem::SetStatusReportDelay(Millis delay) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->p.statusReportDelay = delay;
}

void SimModem::SetStorageCapacity(const std::string& storage, int capacity) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // Lowering the capacity removes nothing: messages in higher slots stay, and only new ones are
  // held to the limit.
  impl_->p.smsCapacity[Upper(storage)] = capacity;
}

// The result has no service-centre part, so it goes to DeliverSms with hasSca false.
std::string SimModem::MakeDeliverPdu(const std::string& originator, const std::string& text) {
  std::vector<uint8_t> t{0x04};
  std::vector<uint8_t> oa = AddressField(originator);
  t.insert(t.end(), oa.begin(), oa.end());
  t.push_back(0x00);  // PID
  t.push_back(0x00);  // DCS: default alphabet
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // UTC fits the zone octet 0 that TimeStamp writes. The time comes from the host's clock, not
  // from the modem's ClockNow.
  gmtime_r(&now, &tm);
  std::vector<uint8_t> ts = TimeStamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  t.insert(t.end(), ts.begin(), ts.end());
  size_t septets = 0;
  std::vector<uint8_t> ud = PackGsm7(text.substr(0, 160), &septets);
  if (septets > 160) {
    ud = PackGsm7(text.substr(0, 150), &septets);
  }
  // In the default alphabet this length counts septets, not octets: eight letters give 08 followed
  // by seven packed octets.
  t.push_back(static_cast<uint8_t>(septets));
  t.insert(t.end(), ud.begin(), ud.end());
  return Hex(t);
}

std::string SimModem::MakeBroadcastPage(int messageId, int serial, const std::string& text) {
  std::vector<uint8_t> page{static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial),
                            static_cast<uint8_t>(messageId >> 8), static_cast<uint8_t>(messageId), 0x0F, 0x11};
  // A page holds 93 septets, which are 651 bits and so need 82 octets. Shorter text is filled up
  // with carriage returns, the usual padding of broadcast pages.
  std::string body = text.substr(0, 93);
  while (body.size() < 93) body.push_back('\r');
  size_t septets = 0;
  std::vector<uint8_t> content = PackGsm7(body, &septets);
  // Extension characters take two septets and can push the packed text past 82 octets. Cutting it
  // here keeps the page at 6 + 82 = 88 octets, at the cost of the tail.
  content.resize(82, 0x00);
  page.insert(page.end(), content.begin(), content.end());
  return Hex(page);
}

}  // namespace simmodem
