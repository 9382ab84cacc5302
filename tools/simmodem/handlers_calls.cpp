// Calls and supplementary services: dial (voice, circuit data, packet data), answer, hang up, +CHLD,
// +CLCC, +CPAS, DTMF, call waiting, forwarding, caller identity, USSD, call deflection, closed user groups,
// advice of charge, the voice line, and the call progress reports "%CPI: " that go with them.
//
// %CPI line: id,msgType,inBandTones,trafficChannel,dir,mode,"number",type,cause,line with msgType
// 0 setup, 1 disconnect, 2 alert, 3 proceeding, 4 synchronisation, 6 connect, 7 release, 9 request.
#include "tools/simmodem/simmodem_impl.h"

#include <algorithm>

namespace simmodem {

namespace {

// Incoming and Waiting are left out because nobody has answered those calls yet. ReleaseCall uses
// this to decide on the closing result code, IncomingCall to choose between ringing and waiting,
// and +CHLD=2x to refuse an unanswered call.
bool Established(CallStatus s) {
  return s == CallStatus::Active || s == CallStatus::Held || s == CallStatus::Dialing || s == CallStatus::Alerting;
}

// Registration state 1 is the home network and 5 is roaming; every other state counts as no
// service.
bool Registered(int stat) { return stat == 1 || stat == 5; }

// The match is exact, so "112" qualifies but "+112" or "1120" does not. A match lets the dial
// handler skip the SIM and registration checks.
bool IsEmergency(const std::string& n) {
  static const char* numbers[] = {"112", "911", "999", "000", "08", "110", "118", "119"};
  for (const char* e : numbers)
    if (n == e) return true;
  return false;
}

// Returns a separate list of ids, so callers can release calls while walking it without disturbing
// an iteration over v.calls.
std::vector<int> WithStatus(const Impl& d, CallStatus s) {
  std::vector<int> ids;
  for (const auto& [id, c] : d.v.calls)
    if (c.call.status == s) ids.push_back(id);
  return ids;
}

// Returns 0 when nothing is ringing, which works as "none" because FreeCallId hands out ids from
// 1. IncomingCall refuses a second unanswered call, so at most one can match.
int Ringing(const Impl& d) {
  for (const auto& [id, c] : d.v.calls)
    if (c.call.status == CallStatus::Incoming || c.call.status == CallStatus::Waiting) return id;
  return 0;
}

// The value is not padded: cause 16 becomes "10" and cause 17 becomes "11".
std::string HexByte(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// The id must exist, since at() throws otherwise. Other active calls are not touched here, so a
// caller that answers a second call has to put them on hold or release them first.
void Connect(Impl& d, int id) {
  CallRec& c = d.v.calls.at(id);
  c.call.status = CallStatus::Active;
  d.CallProgress(c, 6, 0, 1);
}

// Changes only the status: no progress line is sent and the multiparty flags stay as they are, so
// RecomputeMultiparty has to follow where a conference may have been split.
void Hold(Impl& d, const std::vector<int>& ids) {
  for (int id : ids) d.v.calls.at(id).call.status = CallStatus::Held;
}

void Retrieve(Impl& d, const std::vector<int>& ids) {
  for (int id : ids) d.v.calls.at(id).call.status = CallStatus::Active;
}

// A SIM error takes precedence over a missing registration, which is reported as error 30, no
// network service.
Result SsCheck(const Impl& d) {
  Result s = d.SimCheck();
  if (s.kind != Result::Kind::Ok) return s;
  if (!Registered(d.v.creg)) return Result::CmeErr(30);
  return Result::Ok();
}

// "Dial" of a packet-data call: *99[*...]# or *98[*...]# with the context id as the last field.
int PacketCid(const std::string& s) {
  // Without a '#', find gives npos and substr then keeps the whole string, so the terminator is
  // optional.
  size_t hash = s.find('#');
  std::string body = s.substr(0, hash);
  size_t star = body.find_last_of('*');
  std::string last = star == std::string::npos ? "" : body.substr(star + 1);
  // The id counts only if its star lies beyond index 3. In "*99***2#" the last star is at index 5
  // and the result is 2; in "*99#" it is at index 0 and the result is the default context 1.
  if (star <= 3 || last.empty()) return 1;
  int cid = 0;
  for (char c : last) {
    if (c < '0' || c > '9') return 1;
    cid = cid * 10 + (c - '0');
  }
  // Context 0 is not handed out, because StartDataMode uses 0 to mean that no packet context is
  // involved.
  return cid ? cid : 1;
}

}  // namespace

// Gives the lowest free id from 1 to 7, or 0 when all are taken. Ids are reused soon after a
// release, which is why timers also compare the call's serial.
int Impl::FreeCallId() const {
  for (int id = 1; id <= 7; ++id)
    if (!v.calls.count(id)) return id;
  return 0;
}

// Sends nothing while reports are switched off. A negative cause leaves its field empty: an
// outgoing voice call 1 to 123 that starts alerting gives 1,2,1,1,0,0,"123",129,,0.
void Impl::CallProgress(const CallRec& c, int msgType, int inband, int tch, int cause) {
  if (v.cpi == 0) return;
  Urc("%CPI: " + std::to_string(c.call.id) + "," + std::to_string(msgType) + "," + std::to_string(inband) + "," +
      std::to_string(tch) + "," + (c.call.incoming ? "1" : "0") + "," + std::to_string(c.call.mode) + "," +
      Quote(c.call.number) + "," + std::to_string(c.call.type) + "," + (cause >= 0 ? std::to_string(cause) : "") +
      ",0");
}

// A conference needs at least two calls in the same state, so a lone active or held call loses its
// flag. This method only clears flags; +CHLD=3 is where they are set.
void Impl::RecomputeMultiparty() {
  auto active = WithStatus(*this, CallStatus::Active);
  auto held = WithStatus(*this, CallStatus::Held);
  if (active.size() < 2)
    for (int id : active) v.calls.at(id).call.multiparty = false;
  if (held.size() < 2)
    for (int id : held) v.calls.at(id).call.multiparty = false;
}

// Ends one call and reports it; an unknown id is ignored. With remote set, the far end hung up and
// a NO CARRIER may follow. Iterators and references to the call are invalid afterwards.
void Impl::ReleaseCall(int id, int cause, bool remote) {
  auto it = v.calls.find(id);
  if (it == v.calls.end()) return;
  // The copy outlives the erase. The record has to be gone before the later steps, so that the
  // multiparty check and the test for an empty list see only the remaining calls.
  CallRec c = it->second;
  v.calls.erase(it);
  CallProgress(c, 1, 0, 1, cause);
  CallProgress(c, 7, 0, 0, cause);
  if (v.vykdis) Urc("@VYKDIS: " + HexByte(cause));
  RecomputeMultiparty();
  // Losing the call that carries data also ends data mode. EndData calls back with the same id,
  // but the record is already erased, so that inner call returns at once and the recursion stops.
  if (v.dataCallId == id && v.data != Volatile::DataState::None) {
    EndData(remote);
    return;
  }
  // NO CARRIER is sent only if the far end dropped an established call and no other call is left.
  // A caller who gives up while the phone still rings does not cause one.
  if (remote && Established(c.call.status) && v.calls.empty()) UrcCode(3);
}

// Sends one ring and schedules the next. The chain ends by itself once the call is answered or
// released, as no Incoming record with this serial is found. The serial is used because a new call
// may have taken the same id.
void Impl::RingOnce(uint64_t serial) {
  for (auto& [id, c] : v.calls) {
    if (c.serial != serial || c.call.status != CallStatus::Incoming) continue;
    if (v.crc) {
      Urc(c.call.mode == 1 ? "+CRING: ASYNC" : "+CRING: VOICE");
    } else {
      UrcCode(2);
    }
    // The name field may be empty but its commas stay, so the validity keeps its position: a
    // withheld number gives "",128,,,,1.
    if (v.clip) {
      std::string s = "+CLIP: " + Quote(c.call.number) + "," + std::to_string(c.call.type) + ",,,";
      s += c.call.alpha.empty() ? "" : Quote(c.call.alpha);
      s += "," + std::to_string(c.validity);
      Urc(s);
    }
    After(p.ringInterval, [this, serial] { RingOnce(serial); });
    return;
  }
}

// A packet session passes its context id and call id 0, as it has no call record; a circuit data
// call passes context 0 and its call id. EndData relies on these zeros to know what to tear down.
void Impl::StartDataMode(int cid, int callId) {
  v.data = Volatile::DataState::Online;
  v.dataCid = cid;
  v.dataCallId = callId;
  v.plusCount = 0;
  inMode = InMode::Data;
  Transcript("#", "data mode");
}

// Closes either kind of data session and returns to command mode. A packet context is only marked
// inactive, so its definition survives for the next dial.
void Impl::EndData(bool noCarrier) {
  if (v.dataCid && v.contexts.count(v.dataCid)) v.contexts[v.dataCid].active = false;
  // The id is saved and the data state cleared before ReleaseCall runs, because ReleaseCall tests
  // both fields and would otherwise start ending the data session again.
  int callId = v.dataCallId;
  v.data = Volatile::DataState::None;
  v.dataCid = 0;
  v.dataCallId = 0;
  inMode = InMode::Command;
  // Passing false for remote keeps ReleaseCall from adding its own NO CARRIER, so the line below
  // sends at most one, after the release reports.
  if (callId) ReleaseCall(callId, 16, false);
  if (noCarrier) UrcCode(3);
  Transcript("#", "command mode");
}

// Fills the command table with the handlers of this area. Final(n) carries the numeric result
// codes of the basic command set, such as 1 for CONNECT and 3 for NO CARRIER. The handlers and
// their timers do not lock d.m themselves, while the Call API methods further down do.
void RegisterCalls(std::map<std::string, Handler>& h) {
  h["D"] = [](Impl& d, const Cmd& c, std::string&) {
    std::string s = c.args;
    // A trailing semicolon asks for a voice call; without it the dial string starts a packet
    // session or a circuit data call.
    bool voice = !s.empty() && s.back() == ';';
    if (voice) s.pop_back();
    if (s.empty() || s[0] == '>') return Result::CmeErr(3);
    if (!voice && (s.rfind("*99", 0) == 0 || s.rfind("*98", 0) == 0)) {
      if (d.v.cfun != 1 || !Registered(d.v.cgreg)) return Result::Final(3);
      int cid = PacketCid(s);
      // Indexing creates the context if it was never defined, and one with neither APN nor type
      // then gets type IP, so a bare "*99#" works without earlier setup.
      Context& ctx = d.v.contexts[cid];
      if (ctx.apn.empty() && ctx.type.empty()) ctx.type = "IP";
      ctx.active = true;
      // No call record is made for packet data, so +CLCC does not list it and it takes none of the
      // seven call ids.
      d.StartDataMode(cid, 0);
      return Result::Final(1);
    }
    std::string number;
    // Characters outside the dial set are dropped rather than refused, so "+49 30-12" becomes
    // "+493012".
    for (char ch : s)
      if (std::string_view("0123456789*#+ABCD,TP!W@").find(ch) != std::string_view::npos) number.push_back(ch);
    if (number.empty()) return Result::Err();
    bool emergency = IsEmergency(number);
    if (d.v.cfun != 1) return Result::Final(3);
    // An emergency number needs neither SIM nor registration, just an available network. The radio
    // must still be on, as the cfun test above applies to both cases.
    if (!emergency) {
      Result sc = d.SimCheck();
      if (sc.kind != Result::Kind::Ok) return sc;
      if (!Registered(d.v.creg)) return Result::Final(3);
    } else if (!d.p.networkAvailable) {
      return Result::Final(3);
    }
    // All refusals come before the active call is put on hold, so a failed dial leaves the
    // existing calls as they were.
    if (Ringing(d)) return Result::CmeErr(3);
    auto active = WithStatus(d, CallStatus::Active);
    // With both an active and a held side in use, there is nowhere to park the active calls.
    if (!active.empty() && !WithStatus(d, CallStatus::Held).empty()) return Result::CmeErr(3);
    if (!WithStatus(d, CallStatus::Dialing).empty() || !WithStatus(d, CallStatus::Alerting).empty())
      return Result::CmeErr(3);
    int id = d.FreeCallId();
    if (!id) return Result::CmeErr(3);
    Hold(d, active);
    CallRec rec;
    // The serial goes up for each call and tells this call apart from a later one that reuses its
    // id.
    rec.serial = ++d.callSerial;
    rec.call.id = id;
    rec.call.incoming = false;
    rec.call.status = CallStatus::Dialing;
    rec.call.mode = voice ? 0 : 1;
    rec.call.number = number;
    // Type 145 marks an international number with a leading plus; 129 is used for the rest.
    rec.call.type = number[0] == '+' ? 145 : 129;
    d.v.calls[id] = rec;
    uint64_t serial = rec.serial;
    DialBehaviour b = d.p.dial;
    // The timers below may fire after the call has ended or its id has passed to another call.
    // This looks the record up again and returns null unless both id and serial still match.
    auto alive = [&d, id, serial]() -> CallRec* {
      auto it = d.v.calls.find(id);
      return it != d.v.calls.end() && it->second.serial == serial ? &it->second : nullptr;
    };
    if (voice) {
      d.After(Millis(0), [&d, alive] {
        if (CallRec* r = alive()) {
          d.CallProgress(*r, 9, 0, 0);
          d.CallProgress(*r, 3, 0, 1);
        }
      });
    }
    // A busy line wins over any answer delay. The release carries cause 17, user busy, and is not
    // marked remote, so BUSY is the only result code sent.
    if (b.busy) {
      d.After(std::max(b.alertAfter, Millis(0)), [&d, alive, id] {
        if (!alive()) return;
        d.ReleaseCall(id, 17, false);
        d.UrcCode(7);
      });
    } else {
      // A negative alertAfter means the alerting phase is skipped, and data calls do not go
      // through it either.
      if (b.alertAfter.count() >= 0 && voice) {
        d.After(b.alertAfter, [&d, alive] {
          CallRec* r = alive();
          // The test fell away if RemoteAnswer connected the call first; without it an active call
          // would drop back to alerting.
          if (r && r->call.status == CallStatus::Dialing) {
            r->call.status = CallStatus::Alerting;
            d.CallProgress(*r, 2, 1, 1);
          }
        });
      }
      // A negative answerAfter means the call is not answered by a timer and waits for
      // RemoteAnswer.
      if (b.answerAfter.count() >= 0) {
        // The answer cannot come before the alert: with alertAfter 300 and answerAfter 100, it
        // arrives after 300.
        d.After(std::max(b.answerAfter, b.alertAfter), [&d, alive, id, voice] {
          CallRec* r = alive();
          if (!r || (r->call.status != CallStatus::Dialing && r->call.status != CallStatus::Alerting)) return;
          Connect(d, id);
          if (!voice) {
            // CONNECT is the final result the data dial still owes, and it is queued before the
            // switch to data mode.
            d.Queue(d.FinalText(1));
            d.StartDataMode(0, id);
          }
        });
      }
    }
    // A voice dial is confirmed at once and its progress follows in reports. A data dial stays
    // pending until a later event supplies its result.
    return voice ? Result::Ok() : Result::Pending();
  };
  h["A"] = [](Impl& d, const Cmd&, std::string&) {
    auto incoming = WithStatus(d, CallStatus::Incoming);
    if (!incoming.empty()) {
      Connect(d, incoming.front());
      return Result::Ok();
    }
    auto waiting = WithStatus(d, CallStatus::Waiting);
    if (!waiting.empty()) {
      // The active calls go on hold first, because Connect alone would leave two separate calls
      // active.
      Hold(d, WithStatus(d, CallStatus::Active));
      Connect(d, waiting.front());
      return Result::Ok();
    }
    return Result::Final(3);
  };
  h["H"] = [](Impl& d, const Cmd& c, std::string&) {
    if (!c.args.empty() && c.args != "0") return Result::Err();
    // An escaped session is closed first. A packet session has no call record, so the loop over
    // the calls would not end it.
    if (d.v.data == Volatile::DataState::Escaped) d.EndData(false);
    while (!d.v.calls.empty()) d.ReleaseCall(d.v.calls.begin()->first, 16, false);
    return Result::Ok();
  };
  // Goes back online only from the escaped state; in the other states there is no suspended
  // session to resume and the answer is NO CARRIER.
  h["O"] = [](Impl& d, const Cmd&, std::string&) {
    if (d.v.data != Volatile::DataState::Escaped) return Result::Final(3);
    d.v.data = Volatile::DataState::Online;
    d.inMode = Impl::InMode::Data;
    return Result::Final(1);
  };
  h["+CHLD"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine("+CHLD: (0,1,1x,2,2x,3,4)");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set) return Result::Err();
    std::string a = c.Str(0);
    if (a.empty() || a.size() > 2 || a.find_first_not_of("0123456789") != std::string::npos) return Result::CmeErr(3);
    int op = a[0] - '0';
    // No second digit and a second digit of 0 both give x = 0, so "10" is handled like "1".
    int x = a.size() == 2 ? a[1] - '0' : 0;
    // These lists are snapshots from before any change. The swap in operation 2 depends on that: a
    // list read after Hold would also contain the calls just held and bring them straight back.
    auto active = WithStatus(d, CallStatus::Active);
    auto held = WithStatus(d, CallStatus::Held);
    int ringing = Ringing(d);
    switch (op) {
      case 0:
        if (x) return Result::CmeErr(3);
        // A ringing call takes precedence, so with one present the held calls stay untouched.
        if (ringing) {
          d.ReleaseCall(ringing, 17, false);  // busy for the caller
        } else if (!held.empty()) {
          for (int id : held) d.ReleaseCall(id, 16, false);
        } else {
          return Result::CmeErr(3);
        }
        break;
      case 1:
        if (x) {
          if (!d.v.calls.count(x)) return Result::CmeErr(22);
          d.ReleaseCall(x, 16, false);
          break;
        }
        if (active.empty() && !ringing && held.empty()) return Result::CmeErr(3);
        for (int id : active) d.ReleaseCall(id, 16, false);
        // Either the ringing call is answered or the held calls come back, not both. With 1
        // active, 2 held and 3 waiting, call 1 ends, 3 becomes active and 2 stays held.
        if (ringing) {
          Connect(d, ringing);
        } else {
          Retrieve(d, held);
        }
        break;
      case 2:
        if (x) {
          auto it = d.v.calls.find(x);
          if (it == d.v.calls.end() || !Established(it->second.call.status)) return Result::CmeErr(22);
          if (it->second.call.status == CallStatus::Held && !active.empty()) return Result::CmeErr(3);
          // Picks one call out for a private talk. From a conference of 1, 2 and 3, "22" holds 1
          // and 3, which keep their flag, and leaves 2 active without it.
          for (int id : active)
            if (id != x) d.v.calls.at(id).call.status = CallStatus::Held;
          it->second.call.status = CallStatus::Active;
          it->second.call.multiparty = false;
          break;
        }
        if (ringing) {
          // Answering needs a free side: if both are occupied, the active calls could not be held
          // without mixing them with the held ones.
          if (!held.empty() && !active.empty()) return Result::CmeErr(3);
          Hold(d, active);
          Connect(d, ringing);
        } else if (!active.empty() || !held.empty()) {
          Hold(d, active);
          Retrieve(d, held);
        } else {
          return Result::CmeErr(3);
        }
        break;
      case 3:
        if (x || active.empty() || held.empty()) return Result::CmeErr(3);
        // The held calls are made active first, so that the loop below flags both sides as one
        // conference.
        Retrieve(d, held);
        for (auto& [id, rec] : d.v.calls)
          if (rec.call.status == CallStatus::Active) rec.call.multiparty = true;
        break;
      case 4: {
        if (x) return Result::CmeErr(3);
        auto alerting = WithStatus(d, CallStatus::Alerting);
        // A transfer joins a held party to one that is active or still alerting, so both sides
        // must exist. All of them then leave this phone with normal clearing, cause 16.
        if (held.empty() || (active.empty() && alerting.empty())) return Result::CmeErr(3);
        for (int id : held) d.ReleaseCall(id, 16, false);
        for (int id : active) d.ReleaseCall(id, 16, false);
        for (int id : alerting) d.ReleaseCall(id, 16, false);
        break;
      }
      default:
        return Result::CmeErr(3);
    }
    // Hold and Retrieve do not update the flags. If a call was split from a conference of two, for
    // example, the single party left on hold loses its flag here.
    d.RecomputeMultiparty();
    return Result::Ok();
  };
  h["+CLCC"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) return Result::Ok();
    if (c.kind != Cmd::Kind::Action) return Result::Err();
    for (const auto& [id, rec] : d.v.calls) {
      const Call& k = rec.call;
      // The status is written as the enum's integer value, so the order of CallStatus is part of
      // the command's output and must not change.
      std::string s = "+CLCC: " + std::to_string(id) + "," + (k.incoming ? "1" : "0") + "," +
                      std::to_string(static_cast<int>(k.status)) + "," + std::to_string(k.mode) + "," +
                      (k.multiparty ? "1" : "0") + "," + Quote(k.number) + "," + std::to_string(k.type);
      if (!k.alpha.empty()) s += "," + Quote(k.alpha);
      out += d.InfoLine(s);
    }
    return Result::Ok();
  };
  h["+CPAS"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine("+CPAS: (0-5)");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Action) return Result::Err();
    int status = 0;
    // Only an Incoming call counts as ringing, 3. Any other record, including a waiting one,
    // reports 4, and a packet session without a call record leaves 0.
    if (!WithStatus(d, CallStatus::Incoming).empty()) {
      status = 3;
    } else if (!d.v.calls.empty()) {
      status = 4;
    }
    out += d.InfoLine("+CPAS: " + std::to_string(status));
    return Result::Ok();
  };
  h["+VTS"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine("+VTS: (0-9,#,*,A-D),(1-255)");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set || !c.Has(0)) return Result::Err();
    std::string digits = c.Str(0);
    if (digits.empty() || digits.find_first_not_of("0123456789*#ABCD") != std::string::npos) return Result::CmeErr(3);
    // Tones need an active call; a held or alerting one is not enough. The accepted digits are
    // appended to the log that DtmfDigits returns.
    if (WithStatus(d, CallStatus::Active).empty()) return Result::CmeErr(3);
    d.p.dtmf += digits;
    return Result::Ok();
  };
  // $VTS=digit,on: the maker's long tone; on 1 starts the tone, 0 stops it.
  h["$VTS"] = [](Impl& d, const Cmd& c, std::string&) {
    if (c.kind != Cmd::Kind::Set || !c.Has(0)) return Result::Err();
    std::string digit = c.Str(0);
    auto on = c.Int(1, 1);
    if (digit.size() != 1 || digit.find_first_not_of("0123456789*#ABCD") != std::string::npos || !on || *on > 1)
      return Result::CmeErr(3);
    // Only the start of the tone is logged, so a start and stop pair adds the digit once.
    if (*on) d.p.dtmf += digit;
    return Result::Ok();
  };
  // +CALLREJECT=1: the user rejected the ringing call (busy for the caller).
  h["+CALLREJECT"] = [](Impl& d, const Cmd& c, std::string&) {
    if (c.kind != Cmd::Kind::Set) return Result::Err();
    int id = Ringing(d);
    // Having nothing to reject is not an error: the command answers OK either way.
    if (id) d.ReleaseCall(id, 17, false);
    return Result::Ok();
  };

  // Caller identity, connected line, closed user group, voice line.
  auto mode01 = [](bool Volatile::*field, const char* name, const char* provision) {
    // Builds one handler per on/off flag, with the field given as a member pointer. Setting needs
    // no SIM, but a query does, and it appends a fixed provisioning value after the stored flag.
    return [field, name, provision](Impl& d, const Cmd& c, std::string& out) {
      switch (c.kind) {
        case Cmd::Kind::Set: {
          auto n = c.Int(0, 0);
          if (!n || *n > 1) return Result::Err();
          d.v.*field = *n == 1;
          return Result::Ok();
        }
        case Cmd::Kind::Query: {
          Result s = d.SimCheck();
          if (s.kind != Result::Kind::Ok) return s;
          out += d.InfoLine(std::string(name) + ": " + (d.v.*field ? "1" : "0") + "," + provision);
          return Result::Ok();
        }
        case Cmd::Kind::Test:
          out += d.InfoLine(std::string(name) + ": (0,1)");
          return Result::Ok();
        case Cmd::Kind::Action:
          return Result::Err();
      }
      return Result::Err();
    };
  };
  h["+CLIP"] = mode01(&Volatile::clip, "+CLIP", "1");
  h["+COLP"] = mode01(&Volatile::colp, "+COLP", "1");
  h["+CRC"] = FieldSetting(&Volatile::crc, "+CRC", nullptr);
  h["+CLIR"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        auto n = c.Int(0, 0);
        if (!n || *n > 2) return Result::Err();
        d.v.clir = static_cast<int>(*n);
        return Result::Ok();
      }
      case Cmd::Kind::Query: {
        Result s = SsCheck(d);
        if (s.kind != Result::Kind::Ok) return s;
        // Only the first value is the stored setting; the second is constant. The query asks for
        // SIM and registration as the network would be consulted, while setting is purely local.
        out += d.InfoLine("+CLIR: " + std::to_string(d.v.clir) + ",4");
        return Result::Ok();
      }
      case Cmd::Kind::Test:
        out += d.InfoLine("+CLIR: (0-2)");
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+CCUG"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        auto n = c.Int(0, 0), index = c.Int(1, 0), info = c.Int(2, 0);
        if (!n || !index || !info || *n > 1 || *index > 10 || *info > 3) return Result::CmeErr(3);
        // The three fields are stored already formatted, so the query can echo them. Omitted ones
        // count as 0, and "+CCUG=1" is stored as "1,0,0".
        d.v.settings["ccug"] = std::to_string(*n) + "," + std::to_string(*index) + "," + std::to_string(*info);
        return Result::Ok();
      }
      case Cmd::Kind::Query:
        out += d.InfoLine("+CCUG: " + d.SettingOr("ccug", "0,0,0"));
        return Result::Ok();
      case Cmd::Kind::Test:
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+ALS"] = NumberSetting("+ALS", 1, "0", "+ALS: (0,1)", Result::CmeErr(3));

  // Call waiting: +CCWA=n[,mode[,class]].
  h["+CCWA"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Query:
        out += d.InfoLine(std::string("+CCWA: ") + (d.v.ccwa ? "1" : "0"));
        return Result::Ok();
      case Cmd::Kind::Test:
        out += d.InfoLine("+CCWA: (0,1)");
        return Result::Ok();
      case Cmd::Kind::Set: {
        // Leaving out n keeps the present report setting, and class 7 is the sum of voice 1, data
        // 2 and fax 4.
        auto n = c.Int(0, d.v.ccwa ? 1 : 0), mode = c.Int(1, -1), cls = c.Int(2, 7);
        if (!n || !mode || !cls || *n > 1 || *mode > 2 || *cls > 256) return Result::CmeErr(3);
        // Two things are kept apart: v.ccwa only switches the report for a waiting call, while
        // waitingClasses decides whether such a call is accepted. The switch is applied before the
        // network check, so it holds even if that check fails.
        d.v.ccwa = *n == 1;
        if (!c.Has(1)) return Result::Ok();
        Result s = SsCheck(d);
        if (s.kind != Result::Kind::Ok) return s;
        std::vector<int> units = ClassUnits(*cls);
        if (*mode == 2) {
          bool any = false;
          for (int u : units) {
            if (d.p.waitingClasses.count(u)) {
              out += d.InfoLine("+CCWA: 1," + std::to_string(u));
              any = true;
            }
          }
          // If none of the requested classes is active, a single line with status 0 repeats the
          // class as asked.
          if (!any) out += d.InfoLine("+CCWA: 0," + std::to_string(*cls));
          return Result::Ok();
        }
        for (int u : units) {
          if (*mode == 1) {
            d.p.waitingClasses.insert(u);
          } else {
            d.p.waitingClasses.erase(u);
          }
        }
        return Result::Ok();
      }
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  // Call forwarding: +CCFC=reason,mode[,"number"[,type[,class[,"subaddr"[,satype[,time]]]]]].
  h["+CCFC"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine("+CCFC: (0-5)");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set) return Result::Err();
    // A type of -1 means it was not given and is derived from the number later. The time defaults
    // to 20.
    auto reason = c.Int(0, -1), mode = c.Int(1, -1), type = c.Int(3, -1), cls = c.Int(4, 7), time = c.Int(7, 20);
    if (!reason || !mode || !type || !cls || !time || *reason < 0 || *reason > 5 || *mode < 0 || *mode > 4 ||
        *cls > 256 || *time > 30)
      return Result::CmeErr(3);
    Result s = SsCheck(d);
    if (s.kind != Result::Kind::Ok) return s;
    std::vector<int> reasons;
    // Reasons 4 and 5 are groups: 4 covers unconditional, busy, no reply and not reachable, and 5
    // only the last three.
    if (*reason == 4) {
      reasons = {0, 1, 2, 3};
    } else if (*reason == 5) {
      reasons = {1, 2, 3};
    } else {
      reasons = {static_cast<int>(*reason)};
    }
    std::vector<int> units = ClassUnits(*cls);
    if (*mode == 2) {
      bool any = false;
      for (int r : reasons) {
        for (int u : units) {
          // The query uses find so that it does not add empty entries, unlike the change loop
          // below, which creates the entry it needs.
          auto it = d.p.forwarding.find({r, u});
          if (it == d.p.forwarding.end() || !it->second.active) continue;
          const Forwarding& f = it->second;
          std::string line = "+CCFC: 1," + std::to_string(u) + "," + Quote(f.number) + "," + std::to_string(f.type);
          // Only no reply, reason 2, has a timer. The commas skip the unused subaddress fields, as
          // in 1,1,"+4930",145,,,20.
          if (r == 2) line += ",,," + std::to_string(f.time);
          out += d.InfoLine(line);
          any = true;
        }
      }
      if (!any) out += d.InfoLine("+CCFC: 0," + std::to_string(*cls));
      return Result::Ok();
    }
    std::string number = c.Str(2);
    // Checked before the loop, so a missing number leaves all entries unchanged.
    if ((*mode == 3 || (*mode == 1 && c.Has(2))) && number.empty()) return Result::CmeErr(3);
    // Stays false only if mode 1 came without a number and no selected entry was registered. One
    // registered entry among several is enough for OK.
    bool changed = false;
    for (int r : reasons) {
      for (int u : units) {
        Forwarding& f = d.p.forwarding[{r, u}];
        switch (*mode) {
          case 0:
            // The number stays registered, so a later mode 1 without a number can switch the same
            // forwarding on again; mode 4 is what forgets it.
            f.active = false;
            changed = true;
            break;
          case 1:
            if (c.Has(2)) {
              f.registered = true;
              f.number = number;
              // An explicit type wins; otherwise a leading plus gives 145 and anything else 129.
              f.type = *type >= 0 ? static_cast<int>(*type) : (number[0] == '+' ? 145 : 129);
            }
            if (f.registered) {
              f.active = true;
              changed = true;
            }
            break;
          case 3:
            f.registered = f.active = true;
            f.number = number;
            f.type = *type >= 0 ? static_cast<int>(*type) : (number[0] == '+' ? 145 : 129);
            f.time = static_cast<int>(*time);
            changed = true;
            break;
          case 4:
            f = Forwarding{};
            changed = true;
            break;
          default:
            break;
        }
      }
    }
    return changed ? Result::Ok() : Result::CmeErr(3);
  };
  h["+CUSD"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Query:
        out += d.InfoLine("+CUSD: " + std::to_string(d.v.cusd));
        return Result::Ok();
      case Cmd::Kind::Test:
        out += d.InfoLine("+CUSD: (0-2)");
        return Result::Ok();
      case Cmd::Kind::Set: {
        auto n = c.Int(0, 0), dcs = c.Int(2, 15);
        if (!n || !dcs || *n > 2 || *dcs > 255) return Result::CmeErr(3);
        if (*n == 2) {
          ++d.v.ussdSerial;  // a pending answer is dropped
          return Result::Ok();
        }
        // The report setting is applied even if the request that follows is refused for lack of
        // SIM or service.
        d.v.cusd = static_cast<int>(*n);
        if (!c.Has(1)) return Result::Ok();
        Result s = SsCheck(d);
        if (s.kind != Result::Kind::Ok) return s;
        UssdReply reply{0, "4F4B", 15};
        // An exact match is tried first, then the fallback entry, and finally the built-in reply
        // above.
        auto it = d.p.ussd.find(c.Str(1));
        if (it == d.p.ussd.end()) it = d.p.ussd.find("");
        if (it != d.p.ussd.end()) reply = it->second;
        // A new request or a cancel raises the serial, so only the answer to the latest request
        // can still be delivered.
        uint64_t serial = ++d.v.ussdSerial;
        // The reply is captured by value, so a change through SetUssdReply in the meantime does
        // not affect an answer already on its way.
        d.After(Millis(50), [&d, reply, serial] {
          // Reports must be enabled when the answer arrives, not just when the request was sent.
          if (d.v.ussdSerial != serial || d.v.cusd != 1) return;
          if (reply.reply.empty()) {
            d.Urc("+CUSD: " + std::to_string(reply.m));
          } else {
            d.Urc("+CUSD: " + std::to_string(reply.m) + "," + Quote(reply.reply) + "," + std::to_string(reply.dcs));
          }
        });
        return Result::Ok();
      }
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  // +CTFR="number"[,type]: deflect the ringing or waiting call.
  h["+CTFR"] = [](Impl& d, const Cmd& c, std::string&) {
    if (c.kind == Cmd::Kind::Test) return Result::Ok();
    if (c.kind != Cmd::Kind::Set || !c.Has(0)) return Result::Err();
    int id = Ringing(d);
    if (!id) return Result::CmeErr(3);
    // Deflection appears here simply as the ringing call ending with cause 16, in contrast to
    // cause 17 when the user rejects it.
    d.ReleaseCall(id, 16, false);
    return Result::Ok();
  };
  // Advice of charge: meters in hexadecimal, price per unit.
  h["+CAOC"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        auto n = c.Int(0, 0);
        if (!n || *n > 2) return Result::CmeErr(3);
        if (*n == 0) out += d.InfoLine("+CAOC: \"000000\"");
        return Result::Ok();
      }
      case Cmd::Kind::Action:
        out += d.InfoLine("+CAOC: \"000000\"");
        return Result::Ok();
      case Cmd::Kind::Query:
        out += d.InfoLine("+CAOC: " + d.SettingOr("+CAOC", "0"));
        return Result::Ok();
      case Cmd::Kind::Test:
        out += d.InfoLine("+CAOC: (0-2)");
        return Result::Ok();
    }
    return Result::Err();
  };
  // One builder serves both meters. With reset the set command returns the value to zero, and
  // without it the command stores a maximum; key names the entry in the settings.
  auto meter = [](const char* name, const char* key, bool reset) {
    return [name, key, reset](Impl& d, const Cmd& c, std::string& out) {
      Result s = d.SimCheck();
      if (s.kind != Result::Kind::Ok) return s;
      switch (c.kind) {
        case Cmd::Kind::Query:
          out += d.InfoLine(std::string(name) + ": " + Quote(d.SettingOr(key, "000000")));
          return Result::Ok();
        case Cmd::Kind::Set:
        case Cmd::Kind::Action: {
          // +CACM=[password] resets the meter; +CAMM=[max[,password]] sets the maximum.
          size_t pwdAt = reset ? 0 : 1;
          // The password is the first argument when resetting and the second when setting the
          // maximum. It is compared with PIN2 only if present, and a mismatch gives error 16.
          if (c.Has(pwdAt) && c.Str(pwdAt) != d.p.pin2) return Result::CmeErr(16);
          if (reset) {
            d.v.settings[key] = "000000";
          } else {
            auto max = c.Int(0, 0);
            if (!max) return Result::CmeErr(3);
            char buf[16];
            // Stored as at least six hexadecimal digits, so a maximum of 1000 becomes "0003E8".
            // Without an argument the maximum becomes "000000".
            std::snprintf(buf, sizeof buf, "%06lX", static_cast<unsigned long>(*max));
            d.v.settings[key] = buf;
          }
          return Result::Ok();
        }
        case Cmd::Kind::Test:
          return Result::Ok();
      }
      return Result::Err();
    };
  };
  h["+CACM"] = meter("+CACM", "aoc.acm", true);
  h["+CAMM"] = meter("+CAMM", "aoc.acmmax", false);
  h["+CPUC"] = [](Impl& d, const Cmd& c, std::string& out) {
    Result s = d.SimCheck();
    if (s.kind != Result::Kind::Ok) return s;
    switch (c.kind) {
      case Cmd::Kind::Query:
        out += d.InfoLine("+CPUC: " + Quote(d.SettingOr("aoc.currency", "")) + "," +
                          Quote(d.SettingOr("aoc.ppu", "")));
        return Result::Ok();
      case Cmd::Kind::Set:
        // Currency and price are required together, and all checks precede the two writes, so the
        // pair is never half updated.
        if (!c.Has(0) || !c.Has(1)) return Result::CmeErr(3);
        if (c.Has(2) && c.Str(2) != d.p.pin2) return Result::CmeErr(16);
        d.v.settings["aoc.currency"] = c.Str(0);
        d.v.settings["aoc.ppu"] = c.Str(1);
        return Result::Ok();
      case Cmd::Kind::Test:
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
}

// ---------------------------------------------------------------------------------------------------------
// Call API
// ---------------------------------------------------------------------------------------------------------

int SimModem::IncomingCall(std::string number, int type, std::string alpha, int validity) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  // Returns 0 if the call cannot reach the phone. Refusing a second unanswered call keeps the rule
  // that Ringing has at most one call to find.
  if (d.v.cfun != 1 || !Registered(d.v.creg) || Ringing(d)) return 0;
  int id = d.FreeCallId();
  if (!id) return 0;
  bool busy = false;
  for (const auto& [i, c] : d.v.calls)
    if (Established(c.call.status)) busy = true;
  // During another call, a new one gets through only if waiting is enabled for class 1, voice. The
  // v.ccwa switch plays no part in this.
  if (busy && !d.p.waitingClasses.count(1)) return 0;
  CallRec rec;
  rec.serial = ++d.callSerial;
  rec.validity = validity;
  rec.call.id = id;
  rec.call.incoming = true;
  rec.call.status = busy ? CallStatus::Waiting : CallStatus::Incoming;
  rec.call.mode = 0;
  // A nonzero validity means the number is withheld: it is blanked and its type becomes 128,
  // unknown.
  rec.call.number = validity == 0 ? number : "";
  rec.call.type = validity == 0 ? type : 128;
  rec.call.alpha = alpha;
  d.v.calls[id] = rec;
  d.CallProgress(rec, 0, 0, 0);
  d.CallProgress(rec, 4, 0, 1);
  if (!busy) {
    // The first ring goes out at once and RingOnce schedules the rest. A waiting call does not
    // ring; it is announced once, and only if that report is on.
    d.RingOnce(rec.serial);
  } else if (d.v.ccwa) {
    std::string s = "+CCWA: " + Quote(rec.call.number) + "," + std::to_string(rec.call.type) + ",1";
    // The name field is also written when empty if a validity follows, so that the validity does
    // not slip into its place.
    if (!alpha.empty() || validity) s += "," + Quote(alpha);
    if (validity) s += "," + std::to_string(validity);
    d.Urc(s);
  }
  return id;
}

bool SimModem::RemoteAnswer(int id) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  auto it = d.v.calls.find(id);
  if (it == d.v.calls.end() || it->second.call.incoming ||
      (it->second.call.status != CallStatus::Dialing && it->second.call.status != CallStatus::Alerting))
    return false;
  // Once the call is active, the answer and alert timers from the dial find the wrong status and
  // do nothing, so it is not connected twice.
  Connect(d, id);
  if (it->second.call.mode == 1) {
    d.Queue(d.FinalText(1));
    d.StartDataMode(0, id);
  }
  return true;
}

bool SimModem::RemoteHangup(int id) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  if (!d.v.calls.count(id)) return false;
  // Marked as remote, so NO CARRIER follows if this was the last established call.
  d.ReleaseCall(id, 16, true);
  return true;
}

bool SimModem::RemoteHold(int id, bool held) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  if (!d.v.calls.count(id)) return false;
  std::string cssn = d.SettingOr("+CSSN", "0,0");
  // The setting is text of the form "n,m", so index 2 is the second flag, as in "0,1". The call's
  // own status does not change, because the hold happens at the far end.
  if (cssn.size() >= 3 && cssn[2] == '1') d.Urc(held ? "+CSSU: 2" : "+CSSU: 3");
  return true;
}

// Applies to later dials only: the dial handler copies the behaviour when it starts a call.
void SimModem::SetDialBehaviour(DialBehaviour behaviour) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->p.dial = behaviour;
}

void SimModem::SetRingInterval(Millis interval) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // The lower limit of 10 ms keeps RingOnce from rescheduling itself without a pause.
  impl_->p.ringInterval = std::max(interval, Millis(10));
}

// Returns copies made under the lock, so the caller's list does not follow later changes.
std::vector<Call> SimModem::Calls() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  std::vector<Call> r;
  for (const auto& [id, c] : impl_->v.calls) r.push_back(c.call);
  return r;
}

// The log spans calls: digits are appended by +VTS and $VTS and are not cleared by reading.
std::string SimModem::DtmfDigits() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->p.dtmf;
}

void SimModem::EndDataCall() {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  // Covers online and escaped sessions alike and ends them as if the far side had dropped the
  // link, with NO CARRIER.
  if (d.v.data != Volatile::DataState::None) d.EndData(true);
}

void SimModem::SetUssdReply(std::string request, int m, std::string reply, int dcs) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // A second reply for the same request replaces the first.
  impl_->p.ussd[std::move(request)] = UssdReply{m, std::move(reply), dcs};
}

}  // namespace simmodem
