// The SIM: PIN states (+CPIN, +CPIN2, +CPINC, +CPWD), facility locks and call barring (+CLCK), identity
// (+CIMI, +CNUM, @ATR, +SIMTYPE), elementary files (+CRSM, +CSIM) and the phonebook (+CPBS, +CPBR, +CPBW,
// +CPBF).
#include "tools/simmodem/simmodem_impl.h"

#include <algorithm>
#include <cctype>

namespace simmodem {

namespace {

// The first three bar outgoing calls, the last two incoming ones. The groups AB, AG and AC are not
// listed, since they have no state of their own and are expanded in +CLCK.
const char* kBarrings[] = {"AO", "OI", "OX", "AI", "IR"};
const char* kPhoneLocks[] = {"PN", "PU", "PP", "PC", "PS", "PF", "CS"};
// One code serves all locks of kPhoneLocks. A wrong code is refused without counting attempts,
// unlike the PINs.
const char* kPhoneLockCode = "12345678";

// Compares exactly, so callers convert the facility to upper case first.
bool IsBarring(const std::string& f) {
  for (const char* b : kBarrings)
    if (f == b) return true;
  return false;
}

bool IsPhoneLock(const std::string& f) {
  for (const char* b : kPhoneLocks)
    if (f == b) return true;
  return false;
}

// Both limits are inclusive. Comparing with '0' and '9' keeps the result independent of the locale
// and of negative char values.
bool DigitsOnly(const std::string& s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Wrong PIN: one attempt less, the PUK is asked for when none is left.
Result WrongPin(Impl& d) {
  // The attempt that uses up the counter still gets 16 (incorrect password). Just the next command
  // sees the new state, as 12 from SimCheck.
  if (d.p.pinLeft > 0) --d.p.pinLeft;
  if (d.p.pinLeft == 0) d.v.sim = SimState::SimPuk;
  return Result::CmeErr(16);
}

// Works like WrongPin one level up: the last failed PUK gets 16 as well, and commands after it get
// 13 from the blocked state.
Result WrongPuk(Impl& d) {
  if (d.p.pukLeft > 0) --d.p.pukLeft;
  if (d.p.pukLeft == 0) d.v.sim = SimState::Blocked;
  return Result::CmeErr(16);
}

// With no attempts left the code is not even compared and the answer is 18 (PUK2 required).
// Success refills the counter and sets pin2Verified, which +CPBW asks for before it writes to FD.
Result CheckPin2(Impl& d, const std::string& pwd) {
  if (d.p.pin2Left == 0) return Result::CmeErr(18);
  if (pwd != d.p.pin2) {
    --d.p.pin2Left;
    return Result::CmeErr(16);
  }
  d.p.pin2Left = 3;
  d.v.pin2Verified = true;
  return Result::Ok();
}

const char* SimStateText(SimState s) {
  switch (s) {
    case SimState::Ready: return "READY";
    case SimState::SimPin: return "SIM PIN";
    case SimState::SimPuk: return "SIM PUK";
    // The two empty texts never reach the line, because +CPIN answers these states with an error
    // before it asks for a text.
    case SimState::Blocked: return "";
    case SimState::Absent: return "";
  }
  return "";
}

// GSM GET RESPONSE header of an elementary file (15 bytes) or of a dedicated file.
std::vector<uint8_t> FileHeader(uint16_t fid, const SimFileData* f) {
  // A null file means a directory, whose header is 22 bytes long and has another layout than the
  // one for a file below.
  if (!f) {
    std::vector<uint8_t> r(22, 0x00);
    r[2] = 0x10;  // free memory
    r[4] = static_cast<uint8_t>(fid >> 8);
    r[5] = static_cast<uint8_t>(fid);
    // The type byte is 01 for the root 3F00, 02 for other directories and, further down, 04 for an
    // elementary file.
    r[6] = fid == 0x3F00 ? 0x01 : 0x02;
    r[12] = 0x09;
    r[13] = 0x13;  // file characteristics
    r[14] = 0x02;  // child DFs
    r[15] = 0x10;  // child EFs
    r[16] = 0x04;  // number of CHVs
    r[18] = 0x83;  // CHV1 initialised, 3 attempts
    r[19] = 0x8A;  // PUK1, 10 attempts
    r[20] = 0x83;
    r[21] = 0x8A;
    return r;
  }
  std::vector<uint8_t> r(15, 0x00);
  size_t size = f->data.size();
  // The size goes high byte first: 300 bytes are 0x012C, written as 01 and 2C.
  r[2] = static_cast<uint8_t>(size >> 8);
  r[3] = static_cast<uint8_t>(size);
  r[4] = static_cast<uint8_t>(fid >> 8);
  r[5] = static_cast<uint8_t>(fid);
  r[6] = 0x04;
  r[8] = 0x11;  // read and update with CHV1
  r[9] = 0xFF;
  r[10] = 0x55;
  r[11] = 0x01;
  r[12] = 0x02;
  // The structure byte is 01 for records of fixed length and 00 for a plain file, with the record
  // length in the last byte. recordLength 0 is what marks a plain file throughout this code.
  r[13] = f->recordLength ? 0x01 : 0x00;
  r[14] = static_cast<uint8_t>(f->recordLength);
  return r;
}

// These directories answer SELECT and GET RESPONSE without an entry in p.files.
bool IsDedicated(uint16_t fid) { return fid == 0x3F00 || fid == 0x7F10 || fid == 0x7F20 || fid == 0x7FFF; }

struct SimAnswer {
  // 90 00 is success, so the branches of FileCommand set the status words just for errors.
  int sw1 = 0x90, sw2 = 0x00;
  std::vector<uint8_t> data;
};

// One file command as +CRSM and +CSIM share it: command code of +CRSM, file, P1, P2, P3 (-1: absent), data.
SimAnswer FileCommand(Impl& d, int cmd, uint16_t fid, int p1, int p2, int p3, const std::vector<uint8_t>& data) {
  SimAnswer a;
  // The type decides how a missing file is reported: 6A 82 for type 2, 94 04 for the others.
  bool usim = d.p.simType == 2;
  auto notFound = [&] {
    a.sw1 = usim ? 0x6A : 0x94;
    a.sw2 = usim ? 0x82 : 0x04;
    return a;
  };
  auto it = d.p.files.find(fid);
  // Points into the map so that the update commands change the stored file itself. It stays valid
  // because nothing here inserts or erases files.
  SimFileData* f = it == d.p.files.end() ? nullptr : &it->second;
  switch (cmd) {
    case 192:  // GET RESPONSE
      if (!f && !IsDedicated(fid)) return notFound();
      a.data = FileHeader(fid, f);
      // P3 can shorten the answer but not lengthen it; 0 or an absent P3 gives the whole header.
      if (p3 > 0 && static_cast<size_t>(p3) < a.data.size()) a.data.resize(static_cast<size_t>(p3));
      return a;
    case 242:  // STATUS
      // The answer describes 7F20 whatever file was passed in.
      a.data = FileHeader(0x7F20, nullptr);
      return a;
    case 176: {  // READ BINARY
      if (!f) return notFound();
      // 94 08 tells that the command does not fit the file: reading bytes needs a plain file,
      // reading records one with records.
      if (f->recordLength) {
        a.sw1 = 0x94;
        a.sw2 = 0x08;
        return a;
      }
      // P1 is the high byte of the offset: P1 = 1 and P2 = 4 mean 260.
      size_t off = static_cast<size_t>((p1 << 8) | p2);
      // An offset equal to the size is allowed and reads nothing; one beyond it gives 6B 00. This
      // test also keeps the subtraction below from wrapping around.
      if (off > f->data.size()) {
        a.sw1 = 0x6B;
        return a;
      }
      // The length is cut to what is left: 5 bytes asked at offset 8 of a 10-byte file give 2. P3
      // of 0 or absent reads to the end.
      size_t len = p3 <= 0 ? f->data.size() - off : std::min<size_t>(static_cast<size_t>(p3), f->data.size() - off);
      a.data.assign(f->data.begin() + static_cast<long>(off), f->data.begin() + static_cast<long>(off + len));
      return a;
    }
    case 178: {  // READ RECORD
      if (!f) return notFound();
      if (!f->recordLength) {
        a.sw1 = 0x94;
        a.sw2 = 0x08;
        return a;
      }
      size_t count = f->data.size() / static_cast<size_t>(f->recordLength);
      // Record numbers start at 1, and P2 must be 4 (absolute number) or absent. Bytes at the end
      // that do not fill a record are not counted, so the read below stays within the data.
      if ((p2 != 4 && p2 >= 0) || p1 < 1 || static_cast<size_t>(p1) > count) {
        a.sw1 = 0x94;
        a.sw2 = 0x02;
        return a;
      }
      size_t off = static_cast<size_t>(p1 - 1) * static_cast<size_t>(f->recordLength);
      a.data.assign(f->data.begin() + static_cast<long>(off),
                    f->data.begin() + static_cast<long>(off) + f->recordLength);
      return a;
    }
    case 214: {  // UPDATE BINARY
      if (!f) return notFound();
      size_t off = static_cast<size_t>((p1 << 8) | p2);
      // An update cannot make the file longer, though it may end exactly at its last byte.
      // Otherwise the answer is 67 and nothing is written.
      if (f->recordLength || off + data.size() > f->data.size()) {
        a.sw1 = 0x67;
        return a;
      }
      std::copy(data.begin(), data.end(), f->data.begin() + static_cast<long>(off));
      return a;
    }
    case 220: {  // UPDATE RECORD
      if (!f) return notFound();
      if (!f->recordLength || data.size() > static_cast<size_t>(f->recordLength)) {
        a.sw1 = 0x67;
        return a;
      }
      size_t count = f->data.size() / static_cast<size_t>(f->recordLength);
      if (p1 < 1 || static_cast<size_t>(p1) > count) {
        a.sw1 = 0x94;
        a.sw2 = 0x02;
        return a;
      }
      size_t off = static_cast<size_t>(p1 - 1) * static_cast<size_t>(f->recordLength);
      // The record is filled before the copy; the other way round the new data would be lost.
      // Writing 3 bytes to a 10-byte record leaves 7 bytes of FF after them.
      std::fill(f->data.begin() + static_cast<long>(off), f->data.begin() + static_cast<long>(off) + f->recordLength,
                0xFF);
      std::copy(data.begin(), data.end(), f->data.begin() + static_cast<long>(off));
      return a;
    }
    default:
      a.sw1 = 0x6D;
      return a;
  }
}

// A storage exists when it has a capacity, even if it holds no entries.
bool KnownPhonebook(const Impl& d, const std::string& s) { return d.p.pbCapacity.count(s) != 0; }

int TextLimit(const Impl& d) {
  std::string cs = Upper(d.SettingOr("+CSCS", "\"IRA\""));
  // Four hex digits make one UCS2 character, so 14 characters take up 56. The name is searched for
  // inside the setting because that value carries its quotes.
  return cs.find("HEX") != std::string::npos || cs.find("UCS2") != std::string::npos ? 56 : 14;
}

std::string PbLine(const PhonebookEntry& e) {
  return "+CPBR: " + std::to_string(e.index) + "," + Quote(e.number) + "," + std::to_string(e.type) + "," +
         Quote(e.text);
}

}  // namespace

std::vector<int> ClassUnits(long cls) {
  // 89 and 256 are kept as whole codes. Split into bits, 89 would become 1, 8, 16 and 64, and 256
  // would give nothing as it lies above the last bit tested. An ordinary sum such as 7 becomes 1,
  // 2, 4, and 0 gives an empty list.
  if (cls == 89 || cls == 256) return {static_cast<int>(cls)};
  std::vector<int> units;
  for (int bit = 1; bit <= 128; bit <<= 1)
    if (cls & bit) units.push_back(bit);
  return units;
}

// Turns the SIM state into the error a command should return: 11 PIN required, 12 PUK required, 13
// SIM failure, 10 not inserted. Handlers call it before they touch SIM data; those that must work
// before the PIN is entered leave it out.
Result Impl::SimCheck() const {
  switch (v.sim) {
    case SimState::Ready: return Result::Ok();
    case SimState::SimPin: return Result::CmeErr(11);
    case SimState::SimPuk: return Result::CmeErr(12);
    case SimState::Blocked: return Result::CmeErr(13);
    case SimState::Absent: return Result::CmeErr(10);
  }
  return Result::CmeErr(10);
}

void RegisterSim(std::map<std::string, Handler>& h) {
  h["+CPIN"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) return Result::Ok();
    // Busy goes before the SIM states, so even a ready or missing SIM answers this way while the
    // flag is set.
    if (d.p.simBusy) return Result::CmeErr(515);
    if (d.v.sim == SimState::Absent) return Result::CmeErr(10);
    if (d.v.sim == SimState::Blocked) return Result::CmeErr(13);
    if (c.kind == Cmd::Kind::Query) {
      out += d.InfoLine(std::string("+CPIN: ") + SimStateText(d.v.sim));
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set || !c.Has(0)) return Result::Err();
    std::string code = c.Str(0);
    // The third parameter chooses what is unblocked: 1 means PUK2 with a new PIN2, 0 goes on to
    // the ordinary PUK below.
    if (c.Has(2)) {
      auto which = c.Int(2, 0);
      if (!which || *which > 1 || !c.Has(1) || !DigitsOnly(c.Str(1), 4, 8)) return Result::CmeErr(3);
      if (*which == 1) {  // PUK2 with a new PIN2
        if (d.p.puk2Left == 0) return Result::CmeErr(13);
        if (code != d.p.puk2) {
          // Just the counter goes down; the main SIM state is not affected by PUK2, even at 0.
          --d.p.puk2Left;
          return Result::CmeErr(16);
        }
        d.p.pin2 = c.Str(1);
        d.p.pin2Left = 3;
        d.p.puk2Left = 10;
        return Result::Ok();
      }
    }
    if (c.Has(1)) {  // PUK with a new PIN
      // The new PIN is checked before the PUK, so a badly formed one costs no attempt.
      if (!DigitsOnly(c.Str(1), 4, 8)) return Result::CmeErr(3);
      if (code != d.p.puk) return WrongPuk(d);
      d.p.pin = c.Str(1);
      d.p.pinLeft = 3;
      d.p.pukLeft = 10;
      // The state must be Ready before the call below, because ComputeCreg reads it and gives 0
      // for other states. Registration thus starts with the unlocking.
      d.v.sim = SimState::Ready;
      d.UpdateRegistration();
      return Result::Ok();
    }
    // A single code is taken just while the PIN is asked for. With the PUK due it gets 12 and
    // costs no attempt; with a ready SIM it gets 3.
    switch (d.v.sim) {
      case SimState::SimPin:
        if (code != d.p.pin) return WrongPin(d);
        d.p.pinLeft = 3;
        d.v.sim = SimState::Ready;
        d.UpdateRegistration();
        return Result::Ok();
      case SimState::SimPuk:
        return Result::CmeErr(12);
      default:
        return Result::CmeErr(3);
    }
  };
  h["+CPIN2"] = [](Impl& d, const Cmd& c, std::string&) {
    if (c.kind != Cmd::Kind::Set || !c.Has(0)) return Result::Err();
    Result s = d.SimCheck();
    if (s.kind != Result::Kind::Ok) return s;
    return CheckPin2(d, c.Str(0));
  };
  // The counters come in the order PIN, PIN2, PUK, PUK2. SimCheck is left out so that they can be
  // read while a PIN or PUK is still due.
  h["+CPINC"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) return Result::Ok();
    if (c.kind != Cmd::Kind::Query) return Result::Err();
    if (d.v.sim == SimState::Absent) return Result::CmeErr(10);
    out += d.InfoLine("+CPINC: " + std::to_string(d.p.pinLeft) + "," + std::to_string(d.p.pin2Left) + "," +
                      std::to_string(d.p.pukLeft) + "," + std::to_string(d.p.puk2Left));
    return Result::Ok();
  };
  h["+CPWD"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine(
          "+CPWD: (\"SC\",8),(\"P2\",8),(\"AO\",4),(\"OI\",4),(\"OX\",4),(\"AI\",4),(\"IR\",4),(\"AB\",4),"
          "(\"AG\",4),(\"AC\",4)");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set || c.params.size() < 3) return Result::Err();
    Result s = d.SimCheck();
    if (s.kind != Result::Kind::Ok) return s;
    std::string fac = Upper(c.Str(0)), oldp = c.Str(1), newp = c.Str(2);
    if (fac == "SC") {
      // The PIN can be changed just while the PIN request is switched on with +CLCK.
      if (!d.p.pinRequired) return Result::CmeErr(3);
      // The form of the new PIN is checked first, so a mistake there does not use up an attempt.
      if (!DigitsOnly(newp, 4, 8)) return Result::CmeErr(3);
      if (oldp != d.p.pin) return WrongPin(d);
      d.p.pin = newp;
      d.p.pinLeft = 3;
      return Result::Ok();
    }
    if (fac == "P2") {
      if (!DigitsOnly(newp, 4, 8)) return Result::CmeErr(3);
      // CheckPin2 does the counting; a correct old PIN2 also leaves pin2Verified set.
      Result r = CheckPin2(d, oldp);
      if (r.kind != Result::Kind::Ok) return r;
      d.p.pin2 = newp;
      return Result::Ok();
    }
    // All barring facilities and their groups share one password, so changing it for one changes
    // it for all. It has exactly four digits, and wrong tries are not counted.
    if (IsBarring(fac) || fac == "AB" || fac == "AG" || fac == "AC") {
      if (!DigitsOnly(newp, 4, 4)) return Result::CmeErr(3);
      if (oldp != d.p.barringPassword) return Result::CmeErr(16);
      d.p.barringPassword = newp;
      return Result::Ok();
    }
    return Result::CmeErr(4);
  };
  h["+CLCK"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine(
          "+CLCK: (\"SC\",\"FD\",\"PN\",\"PU\",\"PP\",\"PC\",\"PS\",\"PF\",\"CS\",\"AO\",\"OI\",\"OX\",\"AI\","
          "\"IR\",\"AB\",\"AG\",\"AC\")");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set || !c.Has(0)) return Result::Err();
    std::string fac = Upper(c.Str(0));
    // The default of -1 makes a missing mode fail the range test instead of passing as 0, which
    // would unlock.
    auto mode = c.Int(1, -1);
    if (!mode || *mode < 0 || *mode > 2) return Result::CmeErr(3);
    bool hasPwd = c.Has(2);
    std::string pwd = c.Str(2);
    if (d.v.sim == SimState::Absent) return Result::CmeErr(10);
    if (fac == "SC") {
      // Answered before SimCheck, so the PIN request can be queried while the PIN itself is still
      // due.
      if (*mode == 2) {
        out += d.InfoLine(std::string("+CLCK: ") + (d.p.pinRequired ? "1" : "0"));
        return Result::Ok();
      }
      Result s = d.SimCheck();
      if (s.kind != Result::Kind::Ok) return s;
      if (pwd != d.p.pin) return WrongPin(d);
      d.p.pinLeft = 3;
      // Just the request changes, the SIM stays ready. SetSimPresent uses the value when a SIM is
      // put in again.
      d.p.pinRequired = *mode == 1;
      return Result::Ok();
    }
    Result s = d.SimCheck();
    if (s.kind != Result::Kind::Ok) return s;
    if (fac == "FD" || IsPhoneLock(fac)) {
      if (*mode == 2) {
        // The subscript adds a lock not seen before as false, so the answer is 0 for it.
        out += d.InfoLine(std::string("+CLCK: ") + (d.p.locks[fac] ? "1" : "0"));
        return Result::Ok();
      }
      if (fac == "FD") {
        // FD is guarded by PIN2 and its attempts, the phone locks by their fixed code.
        Result r = CheckPin2(d, pwd);
        if (r.kind != Result::Kind::Ok) return r;
      } else if (pwd != kPhoneLockCode) {
        return Result::CmeErr(16);
      }
      d.p.locks[fac] = *mode == 1;
      return Result::Ok();
    }
    // From here single barrings and groups are handled alike, as a list of single ones.
    std::vector<std::string> group;
    if (IsBarring(fac)) {
      group = {fac};
    } else if (fac == "AB") {
      group = {"AO", "OI", "OX", "AI", "IR"};
    } else if (fac == "AG") {
      group = {"AO", "OI", "OX"};
    } else if (fac == "AC") {
      group = {"AI", "IR"};
    } else {
      return Result::CmeErr(4);
    }
    // Class 7 is voice, data and fax (1 + 2 + 4), used when no class is given.
    auto cls = c.Int(3, 7);
    if (!cls || *cls > 256) return Result::CmeErr(3);
    std::vector<int> units = ClassUnits(*cls);
    if (*mode == 2) {
      // The set merges the group: if AI bars class 1 and IR bars 1 and 2, a query for AC gives one
      // line for 1 and one for 2, in ascending order.
      std::set<int> barred;
      for (const std::string& g : group)
        for (int u : units)
          if (d.p.barrings[g].count(u)) barred.insert(u);
      if (barred.empty()) {
        out += d.InfoLine("+CLCK: 0");
      } else {
        for (int u : barred) out += d.InfoLine("+CLCK: 1," + std::to_string(u));
      }
      return Result::Ok();
    }
    if (hasPwd && pwd != d.p.barringPassword) return Result::CmeErr(16);
    if (*mode == 1) {
      // Groups can be queried and switched off, but a barring is switched on one at a time.
      if (group.size() != 1) return Result::CmeErr(3);
      // Barrings of one direction exclude each other for a class.
      bool outgoing = fac == "AO" || fac == "OI" || fac == "OX";
      // The removal covers the chosen barring too, so it has to come before the insert. With OI on
      // for 1 and 2, switching AO on for 1 leaves AO with 1 and OI with 2.
      for (const char* other : outgoing ? std::vector<const char*>{"AO", "OI", "OX"}
                                        : std::vector<const char*>{"AI", "IR"})
        for (int u : units) d.p.barrings[other].erase(u);
      for (int u : units) d.p.barrings[fac].insert(u);
    } else {
      for (const std::string& g : group)
        for (int u : units) d.p.barrings[g].erase(u);
    }
    return Result::Ok();
  };

  h["+CIMI"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) return Result::Ok();
    if (c.kind != Cmd::Kind::Action) return Result::Err();
    Result s = d.SimCheck();
    if (s.kind != Result::Kind::Ok) return s;
    out += d.InfoLine(d.p.imsi);
    return Result::Ok();
  };
  h["+CNUM"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) return Result::Ok();
    if (c.kind != Cmd::Kind::Action) return Result::Err();
    Result s = d.SimCheck();
    if (s.kind != Result::Kind::Ok) return s;
    // The own number is read from the phonebook ON, which SetOwnNumber fills. An empty book gives
    // no line but still succeeds.
    for (const auto& [i, e] : d.p.phonebook["ON"])
      out += d.InfoLine("+CNUM: " + Quote(e.text) + "," + Quote(e.number) + "," + std::to_string(e.type));
    return Result::Ok();
  };
  h["+SIMTYPE"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind != Cmd::Kind::Action && c.kind != Cmd::Kind::Query) return Result::Err();
    if (d.v.sim == SimState::Absent) return Result::CmeErr(10);
    out += d.InfoLine("+SIMTYPE: " + std::to_string(d.p.simType));
    return Result::Ok();
  };
  h["@ATR"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind != Cmd::Kind::Action) return Result::Err();
    if (d.v.sim == SimState::Absent) return Result::CmeErr(10);
    out += d.InfoLine("@ATR: 3B9F96801FC78031E073FE211B6407680A0082900073");
    return Result::Ok();
  };
  // +CRSM=command,file[,P1,P2,P3[,data]]
  h["+CRSM"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) return Result::Ok();
    if (c.kind != Cmd::Kind::Set) return Result::Err();
    if (d.v.sim == SimState::Absent) return Result::CmeErr(10);
    // P2 and P3 default to -1 so that FileCommand can tell an omitted value from 0: reading a
    // record accepts an omitted P2 but refuses 0.
    auto cmd = c.Int(0, -1), fid = c.Int(1, -1), p1 = c.Int(2, 0), p2 = c.Int(3, -1), p3 = c.Int(4, -1);
    if (!cmd || !fid || !p1 || !p2 || !p3 || *cmd < 0 || *fid < 0 || *fid > 0xFFFF || *p1 > 255 || *p2 > 255 ||
        *p3 > 255)
      return Result::CmeErr(3);
    if (*cmd != 242 && *fid < 0) return Result::CmeErr(3);
    std::vector<uint8_t> data;
    if (c.Has(5) && !FromHex(c.Str(5), &data)) return Result::CmeErr(3);
    int P2 = static_cast<int>(*p2);
    // For the byte commands P2 is part of the offset, and -1 combined with P1 would make it
    // negative; omitted, it counts as 0.
    if ((*cmd == 176 || *cmd == 214) && P2 < 0) P2 = 0;
    SimAnswer a = FileCommand(d, static_cast<int>(*cmd), static_cast<uint16_t>(*fid), static_cast<int>(*p1), P2,
                              static_cast<int>(*p3), data);
    // The status words are printed in decimal: 90 00 becomes 144,0 and 94 04 becomes 148,4. An
    // error of the card is reported here too, and the command itself still ends with OK.
    std::string line = "+CRSM: " + std::to_string(a.sw1) + "," + std::to_string(a.sw2);
    if (!a.data.empty()) line += "," + Hex(a.data);
    out += d.InfoLine(line);
    return Result::Ok();
  };
  // +CSIM=length,"APDU": SELECT, GET RESPONSE, READ/UPDATE BINARY and RECORD, STATUS of the same files.
  h["+CSIM"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) return Result::Ok();
    if (c.kind != Cmd::Kind::Set || !c.Has(1)) return Result::Err();
    if (d.v.sim == SimState::Absent) return Result::CmeErr(10);
    auto len = c.Int(0, -1);
    std::vector<uint8_t> apdu;
    // The length counts hex characters, not bytes: a command of 5 bytes needs 10. Four bytes are
    // the least, as the header is read without further tests.
    if (!len || !FromHex(c.Str(1), &apdu) || static_cast<size_t>(*len) != c.Str(1).size() || apdu.size() < 4)
      return Result::CmeErr(3);
    uint8_t ins = apdu[1];
    int p1 = apdu[2], p2 = apdu[3];
    int p3 = apdu.size() > 4 ? apdu[4] : -1;
    // The body starts after the fifth byte; a command of 5 bytes or fewer has none, and the range
    // is then empty.
    std::vector<uint8_t> body(apdu.size() > 5 ? apdu.begin() + 5 : apdu.end(), apdu.end());
    SimAnswer a;
    switch (ins) {
      case 0xA4: {  // SELECT
        if (body.size() < 2) {
          a.sw1 = 0x67;
          break;
        }
        // Just the last two bytes name the file, so the path 7F 20 6F 07 selects 6F07.
        uint16_t fid = static_cast<uint16_t>(body[body.size() - 2] << 8 | body.back());
        if (!d.p.files.count(fid) && !IsDedicated(fid)) {
          a.sw1 = 0x6A;
          a.sw2 = 0x82;
          break;
        }
        // Set after the test above, so a failed SELECT keeps the file chosen before it. The read
        // and update commands below work on this file.
        d.v.csimFile = fid;
        auto it = d.p.files.find(fid);
        // The header is kept for a GET RESPONSE to fetch. The answer 9F tells its length: 15 bytes
        // for an elementary file, 22 for a directory.
        d.v.csimPending = FileHeader(fid, it == d.p.files.end() ? nullptr : &it->second);
        a.sw1 = 0x9F;
        a.sw2 = static_cast<int>(d.v.csimPending.size());
        break;
      }
      case 0xC0: {  // GET RESPONSE
        // The header is copied and not cleared, so it can be fetched again until the next SELECT.
        a.data = d.v.csimPending;
        if (p3 > 0 && static_cast<size_t>(p3) < a.data.size()) a.data.resize(static_cast<size_t>(p3));
        break;
      }
      // The instruction bytes equal the decimal codes of +CRSM (0xB0 is 176, 0xDC is 220), which
      // lets both commands share FileCommand.
      case 0xB0: a = FileCommand(d, 176, d.v.csimFile, p1, p2, p3, {}); break;
      case 0xB2: a = FileCommand(d, 178, d.v.csimFile, p1, p2, p3, {}); break;
      case 0xD6: a = FileCommand(d, 214, d.v.csimFile, p1, p2, p3, body); break;
      case 0xDC: a = FileCommand(d, 220, d.v.csimFile, p1, p2, p3, body); break;
      case 0xF2: a = FileCommand(d, 242, d.v.csimFile, p1, p2, p3, {}); break;
      default: a.sw1 = 0x6D; a.sw2 = 0x00; break;
    }
    std::vector<uint8_t> resp = a.data;
    // The status words follow the data, and the length is again in hex characters: success without
    // data is 4 and "9000".
    resp.push_back(static_cast<uint8_t>(a.sw1));
    resp.push_back(static_cast<uint8_t>(a.sw2));
    std::string hex = Hex(resp);
    out += d.InfoLine("+CSIM: " + std::to_string(hex.size()) + "," + Quote(hex));
    return Result::Ok();
  };

  // Phonebook.
  h["+CPBS"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine("+CPBS: (\"SM\",\"FD\",\"ON\",\"EN\",\"LD\",\"MC\",\"RC\",\"ME\")");
      return Result::Ok();
    }
    Result s = d.SimCheck();
    if (s.kind != Result::Kind::Ok) return s;
    if (c.kind == Cmd::Kind::Query) {
      const std::string& st = d.v.pbStorage;
      out += d.InfoLine("+CPBS: " + Quote(st) + "," + std::to_string(d.p.phonebook[st].size()) + "," +
                        std::to_string(d.p.pbCapacity[st]));
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set) return Result::Err();
    std::string st = Upper(c.Str(0));
    if (!KnownPhonebook(d, st)) return Result::CmeErr(3);
    // The PIN2 is optional here. Without it FD is selected for reading, but +CPBW refuses to write
    // with 17 until PIN2 has been verified.
    if (st == "FD" && c.Has(1)) {
      Result r = CheckPin2(d, c.Str(1));
      if (r.kind != Result::Kind::Ok) return r;
    }
    d.v.pbStorage = st;
    return Result::Ok();
  };
  h["+CPBR"] = [](Impl& d, const Cmd& c, std::string& out) {
    Result s = d.SimCheck();
    if (s.kind != Result::Kind::Ok) return s;
    const std::string& st = d.v.pbStorage;
    int total = d.p.pbCapacity[st];
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine("+CPBR: (1-" + std::to_string(total) + "),40,14");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set) return Result::Err();
    auto a = c.Int(0, -1);
    if (!a) return Result::CmeErr(21);
    // The second index defaults to the first, so a single index reads one entry.
    auto b = c.Int(1, *a);
    if (!b || *a < 1 || *b < *a || *b > total) return Result::CmeErr(21);
    // Empty slots in the range give no line, and a range without entries still ends with OK.
    for (const auto& [i, e] : d.p.phonebook[st])
      if (i >= *a && i <= *b) out += d.InfoLine(PbLine(e));
    return Result::Ok();
  };
  h["+CPBW"] = [](Impl& d, const Cmd& c, std::string& out) {
    Result s = d.SimCheck();
    if (s.kind != Result::Kind::Ok) return s;
    const std::string st = d.v.pbStorage;
    int total = d.p.pbCapacity[st];
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine("+CPBW: (1-" + std::to_string(total) + "),40,(129,145,161),14");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set) return Result::Err();
    if (st == "EN") return Result::CmeErr(3);
    if (st == "FD" && !d.v.pin2Verified) return Result::CmeErr(17);
    auto& book = d.p.phonebook[st];
    // 0 stands for "no index given": it is an error when deleting and means the first free slot
    // when writing.
    int index = 0;
    if (c.Has(0)) {
      auto i = c.Int(0, 0);
      if (!i || *i < 1 || *i > total) return Result::CmeErr(21);
      index = static_cast<int>(*i);
    }
    // An index without further parameters deletes; deleting an empty slot also succeeds.
    if (!c.Has(1) && c.params.size() <= 1) {  // delete
      if (!index) return Result::CmeErr(21);
      book.erase(index);
      return Result::Ok();
    }
    std::string number = c.Str(1);
    if (number.size() > 40) return Result::CmeErr(26);
    std::string text = c.Str(3);
    if (static_cast<int>(text.size()) > TextLimit(d)) return Result::CmeErr(24);
    // Without a type the number decides: a leading plus gives 145 (international), anything else,
    // also an empty number, 129.
    auto type = c.Int(2, !number.empty() && number[0] == '+' ? 145 : 129);
    if (!type || *type > 255) return Result::CmeErr(3);
    if (!index) {
      // Takes the lowest free index, so gaps are filled first: with 1 and 3 in use the entry goes
      // to 2. A full storage gives 20.
      for (int i = 1; i <= total && !index; ++i)
        if (!book.count(i)) index = i;
      if (!index) return Result::CmeErr(20);
    }
    // The index is stored in the entry as well as in the key, because PbLine prints the one in the
    // entry; the two must agree.
    book[index] = PhonebookEntry{index, number, static_cast<int>(*type), text};
    return Result::Ok();
  };
  h["+CPBF"] = [](Impl& d, const Cmd& c, std::string& out) {
    Result s = d.SimCheck();
    if (s.kind != Result::Kind::Ok) return s;
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine("+CPBF: 40," + std::to_string(TextLimit(d)));
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set) return Result::Err();
    std::string key = Upper(c.Str(0));
    // Looks for the key at the start of the text, ignoring case: "an" finds Anna but not Hanna,
    // and an empty key finds every entry.
    for (const auto& [i, e] : d.p.phonebook[d.v.pbStorage])
      if (Upper(e.text).rfind(key, 0) == 0) out += d.InfoLine(PbLine(e));
    return Result::Ok();
  };
}

// ---------------------------------------------------------------------------------------------------------
// SIM API
// ---------------------------------------------------------------------------------------------------------

void SimModem::SetSimPresent(bool present) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  d.p.simPresent = present;
  if (!present) {
    d.v.sim = SimState::Absent;
    for (auto it = d.v.calls.begin(); it != d.v.calls.end();) {
      // The iterator moves on before the release, since erasing a call from the map would
      // invalidate the iterator that points to it.
      int id = (it++)->first;
      d.ReleaseCall(id, 16, true);
    }
  } else if (d.v.sim == SimState::Absent) {
    // Putting in a SIM matters just when there was none; otherwise an entered PIN or a blocked
    // state is kept.
    d.v.sim = d.p.pinRequired ? SimState::SimPin : SimState::Ready;
  }
  d.UpdateRegistration();
}

void SimModem::SetPinRequired(bool required) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // The present state is not touched; an unlocked SIM stays unlocked until the value is used
  // again, for instance by SetSimPresent.
  impl_->p.pinRequired = required;
}

void SimModem::SetSimState(SimState state) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  d.v.sim = state;
  // The counters follow the state so that both tell the same story. Asking for the PIN with 0
  // attempts left would turn into the PUK at the first wrong try, so it gets 3; a count of 1 or 2
  // is kept.
  if (state == SimState::SimPuk) d.p.pinLeft = 0;
  if (state == SimState::Blocked) d.p.pukLeft = 0;
  if (state == SimState::SimPin && d.p.pinLeft == 0) d.p.pinLeft = 3;
  if (state == SimState::Ready) d.p.pinLeft = 3;
  d.p.simPresent = state != SimState::Absent;
  d.UpdateRegistration();
}

SimState SimModem::GetSimState() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->v.sim;
}

void SimModem::SetPins(std::string pin, std::string puk, std::string pin2, std::string puk2) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // Just the codes are replaced. The attempt counters and the SIM state stay as they are.
  impl_->p.pin = std::move(pin);
  impl_->p.puk = std::move(puk);
  impl_->p.pin2 = std::move(pin2);
  impl_->p.puk2 = std::move(puk2);
}

std::string SimModem::Pin() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->p.pin;
}

int SimModem::PinAttemptsLeft() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->p.pinLeft;
}

int SimModem::PukAttemptsLeft() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->p.pukLeft;
}

void SimModem::SetSimBusy(bool busy) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->p.simBusy = busy;
}

void SimModem::SetSimType(int type) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->p.simType = type;
}

void SimModem::SetImsi(std::string imsi) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  d.p.imsi = std::move(imsi);
  // The IMSI file is rebuilt with the new value so that +CIMI and a read of 6F07 agree. Record
  // length 0 makes it a plain file.
  d.p.files[0x6F07] = {ImsiFile(d.p.imsi), 0};
}

std::string SimModem::Imsi() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->p.imsi;
}

void SimModem::SetOwnNumber(std::string number, int type, std::string alpha) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  d.p.ownNumber = number;
  d.p.ownType = type;
  d.p.ownAlpha = alpha;
  auto& on = d.p.phonebook["ON"];
  // The book is emptied first, so entries beyond the first vanish too. An empty number leaves it
  // empty, and +CNUM then lists nothing.
  on.clear();
  if (!number.empty()) on[1] = PhonebookEntry{1, number, type, alpha};
}

void SimModem::SetSimFile(uint16_t fileId, std::vector<uint8_t> data, int recordLength) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // The size of data is the size of the file for good, as the update commands cannot extend it. A
  // recordLength of 0 makes a plain file.
  impl_->p.files[fileId] = SimFileData{std::move(data), recordLength};
}

void SimModem::RemoveSimFile(uint16_t fileId) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->p.files.erase(fileId);
}

std::optional<std::vector<uint8_t>> SimModem::SimFile(uint16_t fileId) const {
  std::lock_guard<std::mutex> lk(impl_->m);
  auto it = impl_->p.files.find(fileId);
  if (it == impl_->p.files.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released. A missing file gives no value,
  // an empty one an empty vector.
  return it->second.data;
}

bool SimModem::FacilityLock(const std::string& facility) const {
  std::lock_guard<std::mutex> lk(impl_->m);
  const Impl& d = *impl_;
  std::string f = Upper(facility);
  if (f == "SC") return d.p.pinRequired;
  if (IsBarring(f)) {
    auto it = d.p.barrings.find(f);
    // True as soon as one class is barred. The lookup uses find because a const map has no
    // subscript that could insert.
    return it != d.p.barrings.end() && !it->second.empty();
  }
  auto it = d.p.locks.find(f);
  return it != d.p.locks.end() && it->second;
}

void SimModem::SetFacilityLock(const std::string& facility, bool locked) {
  std::lock_guard<std::mutex> lk(impl_->m);
  Impl& d = *impl_;
  std::string f = Upper(facility);
  if (f == "SC") {
    d.p.pinRequired = locked;
  } else if (IsBarring(f)) {
    if (locked) {
      // The classes 1, 2 and 4 are what +CLCK takes when no class is given.
      d.p.barrings[f] = {1, 2, 4};
    } else {
      d.p.barrings[f].clear();
    }
  } else {
    d.p.locks[f] = locked;
  }
}

void SimModem::SetCfunPinError(bool on) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->p.cfunPinError = on;
}

void SimModem::SetPhonebookEntry(const std::string& storage, PhonebookEntry entry) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // The index inside the entry becomes the key, which keeps both equal as in +CPBW. The capacity
  // of the storage is not compared here.
  impl_->p.phonebook[Upper(storage)][entry.index] = std::move(entry);
}

std::vector<PhonebookEntry> SimModem::PhonebookEntries(const std::string& storage) const {
  std::lock_guard<std::mutex> lk(impl_->m);
  std::vector<PhonebookEntry> r;
  auto it = impl_->p.phonebook.find(Upper(storage));
  // An unknown storage gives an empty list. The entries are copies in ascending order of index.
  if (it != impl_->p.phonebook.end())
    for (const auto& [i, e] : it->second) r.push_back(e);
  return r;
}

void SimModem::SetPhonebookCapacity(const std::string& storage, int capacity) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // A new name also makes the storage known to +CPBS. A lower capacity removes no entries; it
  // limits the indexes that +CPBR and +CPBW accept.
  impl_->p.pbCapacity[Upper(storage)] = capacity;
}

void SimModem::SetBarringPassword(std::string password) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->p.barringPassword = std::move(password);
}

}  // namespace simmodem
