// The network: functionality (+CFUN), registration (+CREG, +CGREG) and its reports, operators (+COPS,
// +CPOL), signal (+CSQ and the reports "@VYKCSQ: " and "%CSQ: "), packet data (+CGATT, +CGDCONT, +CGACT,
// +CGPADDR, +CGQREQ, +CGQMIN, +CGCLASS, +CGSMS, +CGANS).
#include "tools/simmodem/simmodem_impl.h"

namespace simmodem {

namespace {

// Of the 0 to 5 a status can take, just 1 (home) and 5 (roaming) count as service; 2 (searching),
// 3 (denied) and 4 (unknown) do not.
bool Registered(int stat) { return stat == 1 || stat == 5; }

// The width is a minimum and cuts nothing: 0x1A at width 4 gives 001A, while 0x12345 at width 4
// would give five digits. That is why LocationSuffix picks the width by the size of the value.
std::string Hex4(unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

// Signal bars of an rssi as the maker's report gives them.
int Bars(int rssi) {
  // 99 means "not known" and has to be caught first, or it would pass the test for 22 and show
  // four bars. The thresholds below go downwards, so the first match decides: 15 fails 22 and 16,
  // passes 13 and gives 2.
  if (rssi == 99 || rssi < 0) return 0;
  if (rssi >= 22) return 4;
  if (rssi >= 16) return 3;
  if (rssi >= 13) return 2;
  if (rssi >= 6) return 1;
  return 0;
}

// The format is numbered as in +COPS; a value other than 0 and 1 gives the numeric code, so
// callers limit it to 0-2 beforehand.
std::string OperName(const Operator& o, int format) {
  return format == 0 ? o.longName : format == 1 ? o.shortName : o.numeric;
}

// The match is exact and case-sensitive, and the first of several equal names wins. The result
// indexes p.operators, so it holds only until SetOperators replaces that list.
int FindOperator(const Impl& d, int format, const std::string& name) {
  for (size_t i = 0; i < d.p.operators.size(); ++i)
    if (OperName(d.p.operators[i], format) == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

// A cell id above 0xFFFF does not fit four digits and is written with eight: area 0x12 with cell
// 0x1A2B3 becomes 0012 and 0001A2B3, with cell 0xA2B3 it becomes 0012 and A2B3.
std::string Impl::LocationSuffix() const {
  return "," + Quote(Hex4(p.lac, 4)) + "," + Quote(Hex4(p.cellId, p.cellId > 0xFFFF ? 8 : 4));
}

// Sends the present status without comparing it to an earlier one; the callers decide whether
// there is news. The mode itself is not part of the report, unlike in the answer to the +CREG
// query.
void Impl::ReportCreg() {
  if (v.cregMode == 0) return;
  std::string s = "+CREG: " + std::to_string(v.creg);
  if (v.cregMode == 2 && Registered(v.creg)) s += LocationSuffix();
  Urc(s);
}

// Packet-side twin of ReportCreg with its own mode and status, so either report can be switched on
// without the other.
void Impl::ReportCgreg() {
  if (v.cgregMode == 0) return;
  std::string s = "+CGREG: " + std::to_string(v.cgreg);
  if (v.cgregMode == 2 && Registered(v.cgreg)) s += LocationSuffix();
  Urc(s);
}

void Impl::ReportSignal() {
  // With the radio off no signal report goes out at all, not even one with 99.
  if (v.cfun != 1) return;
  int rssi = p.networkAvailable ? p.rssi : 99;
  // This report needs both settings at 1, while "%CSQ: " depends on its own setting alone, so one
  // change of signal can send two lines.
  if (SettingOr("@VYKCSQ", "0") == "1" && SettingOr("+ENCSQ", "0") == "1")
    Urc("@VYKCSQ: " + std::to_string(Bars(rssi)));
  if (SettingOr("%CSQ", "0") == "1") Urc("%CSQ: " + std::to_string(rssi) + "," + std::to_string(p.ber));
}

// Works out the status from the settings without changing anything; the order of the tests is the
// precedence. A forced status wins even with the radio off or no SIM, and a missing network (2)
// hides a denial (3).
int Impl::ComputeCreg() const {
  if (p.forcedReg >= 0) return p.forcedReg;
  if (v.cfun != 1 || v.sim != SimState::Ready || v.copsMode == 2) return 0;
  if (!p.networkAvailable) return 2;
  if (p.denied) return 3;
  // Index 0 of the operator list stands for the home network. Selecting index 1 therefore gives 5
  // even when p.roaming is false.
  return p.roaming || v.selected != 0 ? 5 : 1;
}

// Brings v.creg and v.cgreg in line with the settings, to be called after a change to anything
// ComputeCreg reads. With a delay set, going from 0 to 1 takes two passes: the first starts the
// timer and reports 2, the second, run by the timer, reports 1.
void Impl::UpdateRegistration() {
  const int computed = ComputeCreg();
  int target = computed;
  // The delay applies just to gaining service. A change between 1 and 5, a forced status or a
  // delay of zero takes effect in this same call.
  if (Registered(target) && p.forcedReg < 0 && !Registered(v.creg) && p.registrationDelay.count() > 0) {
    // Other calls may arrive while the search runs; without this test each would start another
    // timer.
    if (!v.searching && !v.searchDone) {
      v.searching = true;
      uint64_t serial = ++v.searchSerial;
      // The timer keeps the serial it was started with. If the search was cancelled meanwhile,
      // v.searchSerial has moved on and the late callback does nothing. Otherwise searchDone lets
      // the nested call pass the block above and reach the computed status.
      After(p.registrationDelay, [this, serial] {
        if (serial != v.searchSerial) return;
        v.searching = false;
        v.searchDone = true;
        UpdateRegistration();
      });
    }
    if (v.searching) target = 2;
  }
  // Tests the computed status and not the target, which is 2 during a search and would make the
  // search cancel itself. Once the conditions for service are gone, the timer is made stale and
  // the next attempt waits the full delay again.
  if (!Registered(computed)) {
    v.searching = false;
    v.searchDone = false;
    ++v.searchSerial;
  }
  // Has to be read before v.creg is overwritten. The signal report follows a gain of service, not
  // a change between 1 and 5.
  bool wasRegistered = Registered(v.creg);
  if (target != v.creg) {
    v.creg = target;
    ReportCreg();
    if (Registered(target) && !wasRegistered) ReportSignal();
  }
  // Packet registration copies the circuit status while it is wanted and is 0 otherwise, so during
  // a search both show 2.
  int ps = v.psWanted ? target : 0;
  if (ps != v.cgreg) {
    v.cgreg = ps;
    ReportCgreg();
    // Losing packet service deactivates the contexts but keeps their definitions; they have to be
    // activated again with +CGACT after service returns.
    if (!Registered(ps))
      for (auto& [cid, ctx] : v.contexts) ctx.active = false;
  }
}

// Enters one handler per command name. A handler appends its information lines to out and returns
// the final result; none of them takes the lock m, which the API methods further down take
// themselves.
void RegisterNetwork(std::map<std::string, Handler>& h) {
  h["+CREG"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        auto n = c.Int(0, 0);
        if (!n || *n > 2) return Result::Err();
        // Switching reports on sends none by itself. The present status has to be queried; later
        // changes are then reported.
        d.v.cregMode = static_cast<int>(*n);
        return Result::Ok();
      }
      case Cmd::Kind::Query: {
        // The query puts the mode before the status: with mode 2 and status 1 the line starts
        // "+CREG: 2,1", where the report starts "+CREG: 1".
        std::string s = "+CREG: " + std::to_string(d.v.cregMode) + "," + std::to_string(d.v.creg);
        if (d.v.cregMode == 2 && Registered(d.v.creg)) s += d.LocationSuffix();
        out += d.InfoLine(s);
        return Result::Ok();
      }
      case Cmd::Kind::Test:
        out += d.InfoLine("+CREG: (0-2)");
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  // Built like +CREG on separate fields. After +CGATT=0 this one shows status 0 while +CREG can
  // still show 1.
  h["+CGREG"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        auto n = c.Int(0, 0);
        if (!n || *n > 2) return Result::Err();
        d.v.cgregMode = static_cast<int>(*n);
        return Result::Ok();
      }
      case Cmd::Kind::Query: {
        std::string s = "+CGREG: " + std::to_string(d.v.cgregMode) + "," + std::to_string(d.v.cgreg);
        if (d.v.cgregMode == 2 && Registered(d.v.cgreg)) s += d.LocationSuffix();
        out += d.InfoLine(s);
        return Result::Ok();
      }
      case Cmd::Kind::Test:
        out += d.InfoLine("+CGREG: (0-2)");
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+CFUN"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        auto fun = c.Int(0, 1), rst = c.Int(1, 0);
        // Both values are checked before anything is touched, so a bad reset flag does not leave a
        // half-done change of function.
        if (!fun || !rst || *fun > 4 || *rst > 1) return Result::Err();
        // The reset runs first so that the requested functionality is what remains, whatever
        // PowerOn sets.
        if (*rst == 1) d.PowerOn();
        d.v.cfun = static_cast<int>(*fun);
        // Each level other than 1 ends calls and data here, before the registration is recomputed;
        // ComputeCreg then gives 0 unless a status is forced.
        if (d.v.cfun != 1) {
          while (!d.v.calls.empty()) d.ReleaseCall(d.v.calls.begin()->first, 16, false);
          if (d.inMode == Impl::InMode::Data || d.v.data != Volatile::DataState::None) d.EndData(false);
        }
        d.UpdateRegistration();
        // Error 11 (SIM PIN required) comes after the work is done: functionality and registration
        // have changed although the command reports an error.
        if (d.v.cfun == 1 && d.p.cfunPinError && d.v.sim == SimState::SimPin) return Result::CmeErr(11);
        return Result::Ok();
      }
      case Cmd::Kind::Query:
        out += d.InfoLine("+CFUN: " + std::to_string(d.v.cfun));
        return Result::Ok();
      case Cmd::Kind::Test:
        out += d.InfoLine("+CFUN: (0-4),(0,1)");
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+COPS"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Query: {
        std::string s = "+COPS: " + std::to_string(d.v.copsMode);
        // The index is compared with the list size because the list may be empty. Without service
        // or a valid entry the answer holds the mode alone.
        if (Registered(d.v.creg) && static_cast<size_t>(d.v.selected) < d.p.operators.size()) {
          const Operator& o = d.p.operators[static_cast<size_t>(d.v.selected)];
          s += "," + std::to_string(d.v.copsFormat) + "," + Quote(OperName(o, d.v.copsFormat)) + "," +
               std::to_string(o.act);
        }
        out += d.InfoLine(s);
        return Result::Ok();
      }
      case Cmd::Kind::Test: {
        std::string s = "+COPS: ";
        if (d.v.cfun == 1 && d.p.networkAvailable) {
          for (size_t i = 0; i < d.p.operators.size(); ++i) {
            const Operator& o = d.p.operators[i];
            // A forbidden operator stays 3 even when selected; 2 marks the selected one while
            // registered, 1 the rest. Three operators with the first in use and the third
            // forbidden give 2, 1, 3.
            int stat = o.status == 3 ? 3 : (Registered(d.v.creg) && static_cast<int>(i) == d.v.selected ? 2 : 1);
            s += "(" + std::to_string(stat) + "," + Quote(o.longName) + "," + Quote(o.shortName) + "," +
                 Quote(o.numeric) + "," + std::to_string(o.act) + "),";
          }
        }
        // Each operator already ends in a comma, so the extra one here leaves the empty field that
        // separates the operators from the ranges of modes and formats.
        s += ",(0,1,2,3,4),(0,1,2)";
        out += d.InfoLine(s);
        return Result::Ok();
      }
      case Cmd::Kind::Set: {
        auto mode = c.Int(0, 0), format = c.Int(1, d.v.copsFormat);
        if (!mode || !format || *mode > 4 || *format > 2) return Result::Err();
        // Mode 3 sets just the name format. It returns before the SIM check and leaves selection
        // and registration alone, so it works in each SIM state.
        if (*mode == 3) {
          d.v.copsFormat = static_cast<int>(*format);
          return Result::Ok();
        }
        if (c.Has(1)) d.v.copsFormat = static_cast<int>(*format);
        // Automatic selection and deregistration both go back to index 0. They differ through
        // ComputeCreg, which turns mode 2 into status 0.
        if (*mode == 0 || *mode == 2) {
          d.v.copsMode = static_cast<int>(*mode);
          d.v.selected = 0;
          d.UpdateRegistration();
          return Result::Ok();
        }
        // From here on the mode is 1 (manual) or 4 (manual, then automatic), which need a ready
        // SIM and a name.
        Result s = d.SimCheck();
        if (s.kind != Result::Kind::Ok) return s;
        if (!c.Has(2)) return Result::CmeErr(3);
        int idx = FindOperator(d, static_cast<int>(*format), c.Str(2));
        bool usable = idx >= 0 && d.p.operators[static_cast<size_t>(idx)].status != 3 && d.p.networkAvailable;
        if (!usable) {
          // Mode 4 falls back to automatic selection and succeeds. Mode 1 fails with mode and
          // selection as they were: 32 for a listed operator that is forbidden or out of reach, 30
          // for an unlisted name.
          if (*mode == 4) {
            d.v.copsMode = 0;
            d.v.selected = 0;
            d.UpdateRegistration();
            return Result::Ok();
          }
          return Result::CmeErr(idx >= 0 ? 32 : 30);
        }
        d.v.copsMode = static_cast<int>(*mode);
        d.v.selected = idx;
        // UpdateRegistration reports changes of status alone. Going from operator 1 to operator 2
        // stays at 5 and would pass in silence, so the old status is kept to send the report here;
        // selecting the same operator again sends it too.
        int before = d.v.creg;
        d.UpdateRegistration();
        if (before == d.v.creg && Registered(before)) d.ReportCreg();  // moved to another network
        return Result::Ok();
      }
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+CPOL"] = [](Impl& d, const Cmd& c, std::string& out) {
    const int capacity = 16;
    switch (c.kind) {
      case Cmd::Kind::Test:
        out += d.InfoLine("+CPOL: (1-" + std::to_string(capacity) + "),(0-2)");
        return Result::Ok();
      case Cmd::Kind::Query: {
        Result s = d.SimCheck();
        if (s.kind != Result::Kind::Ok) return s;
        // Entries come out by ascending index, since the list is a map. Slots without an entry
        // give no line.
        for (const auto& [i, e] : d.p.cpol) {
          int format = d.v.cpolFormat;
          std::string name = e.numeric;
          int idx = FindOperator(d, 2, e.numeric);
          // The list stores numeric codes. A code without an operator in p.operators is shown
          // numerically with format 2, so one answer can mix formats. e.act brings its own leading
          // comma.
          if (format != 2 && idx >= 0) {
            name = OperName(d.p.operators[static_cast<size_t>(idx)], format);
          } else {
            format = 2;
          }
          out += d.InfoLine("+CPOL: " + std::to_string(i) + "," + std::to_string(format) + "," + Quote(name) + e.act);
        }
        return Result::Ok();
      }
      case Cmd::Kind::Set: {
        Result s = d.SimCheck();
        if (s.kind != Result::Kind::Ok) return s;
        auto index = c.Int(0, 0), format = c.Int(1, d.v.cpolFormat);
        if (!index || !format || *index > capacity || *format > 2) return Result::CmeErr(3);
        if (c.Has(1)) d.v.cpolFormat = static_cast<int>(*format);
        if (!c.Has(2)) {
          // An index alone deletes the entry, and deleting an empty slot succeeds. With a format
          // but no operator the command just sets the format for later queries.
          if (c.Has(0) && !c.Has(1)) d.p.cpol.erase(static_cast<int>(*index));
          return Result::Ok();
        }
        std::string numeric = c.Str(2);
        // Names are turned into the numeric code before storing, so they must be in p.operators. A
        // code given numerically is stored without that check.
        if (*format != 2) {
          int idx = FindOperator(d, static_cast<int>(*format), numeric);
          if (idx < 0) return Result::CmeErr(3);
          numeric = d.p.operators[static_cast<size_t>(idx)].numeric;
        }
        int at = static_cast<int>(*index);
        // Index 0 takes the lowest free slot: with 1, 2 and 4 in use it is 3. The loop ends at the
        // first hit because at is then no longer 0; a full list gives 20 (memory full).
        if (at == 0) {
          for (int i = 1; i <= capacity && !at; ++i)
            if (!d.p.cpol.count(i)) at = i;
          if (!at) return Result::CmeErr(20);
        }
        std::string act;
        // Further parameters are kept as text with a comma before each, ready for the query to
        // append.
        for (size_t i = 3; i < c.params.size(); ++i) act += "," + c.Str(i);
        d.p.cpol[at] = {numeric, act};
        return Result::Ok();
      }
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+CSQ"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine("+CSQ: (0-31,99),(0-7,99)");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Action) return Result::Err();
    // Without radio or network both values are 99, whatever SetSignal stored; the stored ones show
    // again when service is back.
    bool on = d.v.cfun == 1 && d.p.networkAvailable;
    out += d.InfoLine("+CSQ: " + std::to_string(on ? d.p.rssi : 99) + "," + std::to_string(on ? d.p.ber : 99));
    return Result::Ok();
  };
  // ReportSignal looks these two settings up by the same names, so a name changed here must change
  // there.
  h["@VYKCSQ"] = NumberSetting("@VYKCSQ", 1, "0", "@VYKCSQ: (0,1)");
  h["%CSQ"] = NumberSetting("%CSQ", 1, "0", "%CSQ: (0,1)");

  // Packet data.
  h["+CGATT"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        auto n = c.Int(0, 0);
        if (!n || *n > 1) return Result::Err();
        // Attaching needs finished circuit registration; during a delayed search the status is 2
        // and the answer 30 (no network service).
        if (*n == 1 && !Registered(d.v.creg)) return Result::CmeErr(30);
        // This records just the wish. UpdateRegistration derives v.cgreg from it and, on detach,
        // deactivates the contexts.
        d.v.psWanted = *n == 1;
        d.UpdateRegistration();
        return Result::Ok();
      }
      case Cmd::Kind::Query:
        out += d.InfoLine(std::string("+CGATT: ") + (Registered(d.v.cgreg) ? "1" : "0"));
        return Result::Ok();
      case Cmd::Kind::Test:
        out += d.InfoLine("+CGATT: (0,1)");
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+CGDCONT"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Test:
        out += d.InfoLine("+CGDCONT: (1-16),\"IP\",,,(0-2),(0-4)");
        return Result::Ok();
      case Cmd::Kind::Query:
        // The text after the address is replayed as it was defined; a context defined without it
        // shows two zeros.
        for (const auto& [cid, ctx] : d.v.contexts)
          out += d.InfoLine("+CGDCONT: " + std::to_string(cid) + "," + Quote(ctx.type) + "," + Quote(ctx.apn) + "," +
                            Quote(ctx.addr) + (ctx.rest.empty() ? ",0,0" : ctx.rest));
        return Result::Ok();
      case Cmd::Kind::Set: {
        auto cid = c.Int(0, -1);
        if (!cid || *cid < 1 || *cid > 16) return Result::CmeErr(3);
        int id = static_cast<int>(*cid);
        // A context id alone removes the definition. An active context is refused, an undefined
        // one succeeds with nothing to do.
        if (c.params.size() == 1) {
          auto it = d.v.contexts.find(id);
          if (it != d.v.contexts.end() && it->second.active) return Result::CmeErr(3);
          d.v.contexts.erase(id);
          return Result::Ok();
        }
        std::string type = c.Has(1) ? Upper(c.Str(1)) : "IP";
        if (type != "IP" && type != "PPP" && type != "IPV6") return Result::CmeErr(3);
        // The subscript creates a missing context, so the type is checked before it and a wrong
        // type leaves no empty entry. Redefining keeps the quality-of-service texts, which are not
        // reset below.
        Context& ctx = d.v.contexts[id];
        if (ctx.active) return Result::CmeErr(3);
        ctx.type = type;
        ctx.apn = c.Str(2);
        ctx.addr = c.Str(3);
        ctx.rest.clear();
        // Omitted values become 0 to keep later ones in place: with the fifth parameter left out
        // and the sixth 1, the text is ",0,1".
        for (size_t i = 4; i < c.params.size(); ++i) ctx.rest += "," + (c.Has(i) ? c.Str(i) : "0");
        return Result::Ok();
      }
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+CGACT"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Test:
        out += d.InfoLine("+CGACT: (0,1)");
        return Result::Ok();
      case Cmd::Kind::Query:
        for (const auto& [cid, ctx] : d.v.contexts)
          out += d.InfoLine("+CGACT: " + std::to_string(cid) + "," + (ctx.active ? "1" : "0"));
        return Result::Ok();
      case Cmd::Kind::Set: {
        auto state = c.Int(0, 0);
        if (!state || *state > 1) return Result::CmeErr(3);
        // The ids are collected and checked in full before a context changes, so one bad id leaves
        // all of them as they were.
        std::vector<int> cids;
        for (size_t i = 1; i < c.params.size(); ++i) {
          auto cid = c.Int(i, -1);
          if (!cid || *cid < 1) return Result::CmeErr(3);
          cids.push_back(static_cast<int>(*cid));
        }
        // No ids means all defined contexts. With none defined the loops below have nothing to do.
        if (cids.empty())
          for (const auto& [cid, ctx] : d.v.contexts) cids.push_back(cid);
        // Must come before the assignment loop, whose subscript would create a context for an
        // unknown id.
        for (int cid : cids)
          if (!d.v.contexts.count(cid)) return Result::CmeErr(3);
        // Activation needs packet service; deactivation works without it. A radio that is off
        // gives 3 instead of 30.
        if (*state == 1 && !Registered(d.v.cgreg)) return Result::CmeErr(d.v.cfun == 1 ? 30 : 3);
        for (int cid : cids) d.v.contexts[cid].active = *state == 1;
        return Result::Ok();
      }
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+CGPADDR"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Test) {
      out += d.InfoLine("+CGPADDR: (1-16)");
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set && c.kind != Cmd::Kind::Action) return Result::Err();
    std::vector<int> cids;
    for (size_t i = 0; i < c.params.size(); ++i) {
      auto cid = c.Int(i, -1);
      if (!cid || *cid < 1) return Result::CmeErr(3);
      cids.push_back(static_cast<int>(*cid));
    }
    if (cids.empty())
      for (const auto& [cid, ctx] : d.v.contexts) cids.push_back(cid);
    for (int cid : cids) {
      auto it = d.v.contexts.find(cid);
      if (it == d.v.contexts.end()) return Result::CmeErr(3);
      std::string s = "+CGPADDR: " + std::to_string(cid);
      // The last part of the address is the id plus 1, so context 1 ends in 2 and context 16 in
      // 17. An inactive context is listed by its id without an address.
      if (it->second.active) s += "," + Quote("10.0.0." + std::to_string(cid + 1));
      out += d.InfoLine(s);
    }
    return Result::Ok();
  };
  // Builds one handler for both commands; req chooses the name and the field. It is captured by
  // value because the handler outlives this call.
  auto qos = [](bool req) {
    return [req](Impl& d, const Cmd& c, std::string& out) {
      const char* name = req ? "+CGQREQ" : "+CGQMIN";
      switch (c.kind) {
        case Cmd::Kind::Test:
          out += d.InfoLine(std::string(name) + ": \"IP\",(0-3),(0-4),(0-5),(0-9),(0-18,31)");
          return Result::Ok();
        case Cmd::Kind::Query:
          for (const auto& [cid, ctx] : d.v.contexts) {
            const std::string& q = req ? ctx.qosReq : ctx.qosMin;
            if (!q.empty()) out += d.InfoLine(std::string(name) + ": " + std::to_string(cid) + q);
          }
          return Result::Ok();
        case Cmd::Kind::Set: {
          auto cid = c.Int(0, -1);
          if (!cid || *cid < 1 || *cid > 16) return Result::CmeErr(3);
          static const long maxima[] = {3, 4, 5, 9, 31};
          std::string q;
          for (size_t i = 1; i < c.params.size(); ++i) {
            auto n = c.Int(i, 0);
            // The position is tested before it indexes maxima, so a sixth value is refused without
            // reading past the table.
            if (!n || i > 5 || *n > maxima[i - 1]) return Result::CmeErr(3);
            // Each value adds a comma and its digits, and just the last of the five can have two
            // digits. A text under 10 characters thus lacks values: a lone 2 gives ",2", padded to
            // ",2,0,0,0,0".
            q += "," + std::to_string(*n);
          }
          while (q.size() < 10) q += ",0";
          // An id alone clears the profile, and the query then skips the context. An id not yet
          // defined is created here and from then on also appears in +CGDCONT.
          Context& ctx = d.v.contexts[static_cast<int>(*cid)];
          (req ? ctx.qosReq : ctx.qosMin) = c.params.size() == 1 ? std::string() : q;
          return Result::Ok();
        }
        case Cmd::Kind::Action:
          return Result::Err();
      }
      return Result::Err();
    };
  };
  h["+CGQREQ"] = qos(true);
  h["+CGQMIN"] = qos(false);
  h["+CGCLASS"] = [](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        std::string cls = Upper(c.Str(0));
        return cls == "A" || cls == "B" || cls == "CG" || cls == "CC" ? Result::Ok() : Result::CmeErr(3);
      }
      case Cmd::Kind::Query:
        out += d.InfoLine("+CGCLASS: " + d.SettingOr("+CGCLASS", "\"B\""));
        return Result::Ok();
      case Cmd::Kind::Test:
        out += d.InfoLine("+CGCLASS: (\"B\",\"CG\",\"CC\")");
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  h["+CGSMS"] = NumberSetting("+CGSMS", 3, "1", "+CGSMS: (0-3)", Result::CmeErr(3));
  h["+CGANS"] = [](Impl&, const Cmd& c, std::string&) {
    return c.kind == Cmd::Kind::Test ? Result::Ok() : Result::CmeErr(3);  // no network request pending
  };
}

// ---------------------------------------------------------------------------------------------------------
// Network API
// ---------------------------------------------------------------------------------------------------------

void SimModem::SetNetworkAvailable(bool available) {
  // The lock is held through the recomputation, so the change and its reports are one step for
  // other threads. Losing the network while registered moves the status to 2 and deactivates the
  // contexts.
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->p.networkAvailable = available;
  impl_->UpdateRegistration();
}

void SimModem::SetRoaming(bool roaming) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // While registered this switches between 1 and 5 at once, without the registration delay; an
  // operator other than index 0 keeps 5 either way.
  impl_->p.roaming = roaming;
  impl_->UpdateRegistration();
}

void SimModem::SetRegistrationDenied(bool denied) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->p.denied = denied;
  impl_->UpdateRegistration();
}

void SimModem::SetRegistration(int status) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // A value outside 0-5 lifts the force and returns to the computed status. A forced 1 or 5 is
  // reached without the delay.
  impl_->p.forcedReg = status < 0 || status > 5 ? -1 : status;
  impl_->UpdateRegistration();
}

void SimModem::SetLocation(uint16_t lac, uint32_t cellId) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  // A new cell leaves the status unchanged, so UpdateRegistration would send nothing. The reports
  // are sent here, and just in mode 2, the one that shows the location.
  bool changed = d.p.lac != lac || d.p.cellId != cellId;
  d.p.lac = lac;
  d.p.cellId = cellId;
  if (changed && Registered(d.v.creg) && d.v.cregMode == 2) d.ReportCreg();
  if (changed && Registered(d.v.cgreg) && d.v.cgregMode == 2) d.ReportCgreg();
}

int SimModem::Registration() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  // During a delayed search this is 2, not the status that will follow.
  return impl_->v.creg;
}

int SimModem::PacketRegistration() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->v.cgreg;
}

void SimModem::SetOperators(std::vector<Operator> operators) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->p.operators = std::move(operators);
  // Keeps the selection inside the new list. With an empty list it becomes 0, which is still out
  // of range, hence the size test in the +COPS query.
  if (static_cast<size_t>(impl_->v.selected) >= impl_->p.operators.size()) impl_->v.selected = 0;
}

void SimModem::SetSignal(int rssi, int ber) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->p.rssi = rssi;
  impl_->p.ber = ber;
  // No comparison with the old values is made, so setting the same signal again repeats the
  // enabled reports.
  impl_->ReportSignal();
}

void SimModem::SetRegistrationDelay(Millis delay) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // A search timer already running keeps its old delay; the new one counts from the next search.
  impl_->p.registrationDelay = delay;
}

}  // namespace simmodem
