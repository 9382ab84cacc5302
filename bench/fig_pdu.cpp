// pdu-decode, pdu-encode: the message codec on a set of everyday PDUs (plain and concatenated text, an
// alphanumeric sender with UCS2 text, a WAP push, a flash message, a voice-mail indication, a status report,
// submits with and without a status-report request). Messages per second, against a bare loop that only turns
// the same hexadecimal text into octets (the least any decoder must do) and, for encoding, turns the octets
// back into hexadecimal text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "messaging/smspdu.h"
#include "ril/rilmsg.h"

namespace bench {
namespace {

struct Sample {
    const char* name;
    const char* hex;
    // Passed to the parser because the same type bits name different messages in each direction:
    // 01 is a submit from the phone but a submit report towards it.
    bool incoming;   // mobile-terminated reading of the message type
};

// Every PDU carries its service-centre part (length 0 for submits that use the stored centre).
constexpr Sample kSamples[] = {
    {"deliver-7bit-intl",
     "0791447758100650040C9144770009103200003211419014724043D2BADB9D769F41EC30BDCC0289CB203ABA2C2F83D26E500C066AA7"
     "DD757A79EE023DE5E4B21CD42E83C220333B4C07DDD1697A19046797C3F37208",
     true},
    {"deliver-ucs2-alnum",
     "0791447758100650040BD0CDBC30EC5E03000832114190147240480412043004480020043A043E04340020043F043E04340442043204"
     "350440043604340435043D0438044F003A0020003400380032003900310033002E00208BF752FF6CC497323002",
     true},
    {"deliver-concat-7bit",
     "0791447758100650440C91447700094065000032114190147240A00500035A0301B2EFBA1C040FCBC76536E8169581EE69361B242E83C8"
     "6576DA5E9697C920FABBFD96CBDF7790B84CBF97CB6E100CA783C1406137191493E9603017286906B9DFE237390F4ACF41E877BB0C4AD3"
     "41F7349B0D129741ECB2990EBAA7E9685018E42EA7CF68F1BB2E07BDE5A0301D44479741EE72585E9ED341F0F478DDAAC341F077DA4D07"
     "D5DD",
     true},
    {"deliver-wap-push",
     "0791447758100650400C9144770009709800F532114190147240370605040B8423F0010603AE81EA02056A0045C60C036578616D706C65"
     "2E636F6D2F7570646174650001034E657720757064617465000101",
     true},
    {"deliver-flash",
     "0791447758100650040ED04F78591EA6BFE500103211419014724025C2303BEC1E9775A098CC4583818E42A80B440CD3C32076D94CD781"
     "622E19E82804",
     true},
    {"deliver-mwi",
     "0791447758100650040B817007900001F000C83211419014724019D9771D840EDBCB2019C85DBE83ECEFF4B8DC0EA7D973", true},
    {"deliver-hellohello", "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37", true},
    {"status-report", "0791447758100650062A0C91447700091032321141901472403211419014134000", true},
    {"submit-7bit", "0011000C914477000910320000AA174F37A89D07DDC37916685E2E83F2EF3A284C07DD00", false},
    {"submit-ucs2-srr",
     "0031000B913316325476F80008A73A004D0065007200630069002000620065006100750063006F00750070002000210020D83DDE0A002000"
     "C00020006200690065006E007400F40074",
     false},
    {"submit-concat-7bit",
     "0051000C914477000910320000AA590500032C0202C26E32485E6E97DBE2B21C447F83C4F2B4FB0CA2A3CB207A7ABC2ED3E72C101D5DCE"
     "83C2F232E8ED06D1D165D03A4D1FA3CB6E103D2C669741EE329E0EA2BF41747419B42EE7E72E",
     false},
    {"submit-hellohello", "0011000B916407281553F80000AA0AE8329BFD4697D9EC37", false},
};
constexpr size_t kSampleCount = sizeof(kSamples) / sizeof(kSamples[0]);

// records[i] was decoded from encodable[i], so both are filled together and have the same length.
// The Sample pointers refer to the static table and stay valid for the whole run.
struct Prepared {
    std::vector<const Sample*> decodable;     // decode S_OK
    std::vector<MessageRecord> records;       // decoded records that encode S_OK
    std::vector<const Sample*> encodable;     // the samples of those records
    std::vector<std::string> rejected;        // "name: reason"
};

bool Encodes(const MessageRecord& m)
{
    char out[1024];
    size_t hexLen = 0;
    size_t tpduLen = 0;
    return EncodeMsgPdu(m, out, sizeof(out), hexLen, tpduLen) == S_OK;
}

// Sorts the samples once, on the first call, into those that decode and those whose record also
// encodes. The passes then loop only over messages known to succeed, so error paths do not enter
// the rates. A sample can be in decodable and still be rejected for encoding.
const Prepared& Prepare()
{
    static const Prepared p = [] {
        Prepared r;
        for (const Sample& s : kSamples) {
            MessageRecord m{};
            HRESULT hr = ParseMsgPdu(s.hex, std::strlen(s.hex), s.incoming, true, m);
            if (hr != S_OK) {
                // The words "decode refused" double as a marker: RunPduDecode and NoteRejected
                // search for them to decide which figure reports the sample, so the texts must
                // change together.
                r.rejected.push_back(std::string(s.name) + ": decode refused");
                continue;
            }
            r.decodable.push_back(&s);
            // A decoded "00" service-centre field is an empty address; a client that wants the stored centre
            // leaves the field out instead.
            if (!Encodes(m) && m.raSvcCtrAddress.wszAddress[0] == 0) {
                m.dwParams &= ~RIL_PARAM_M_SVCCTRADDRESS;
            }
            if (Encodes(m)) {
                r.records.push_back(m);
                r.encodable.push_back(&s);
            } else {
                r.rejected.push_back(std::string(s.name) + ": the decoded record does not encode");
            }
        }
        return r;
    }();
    return p;
}

int HexNibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The floor of decoding: hexadecimal text to octets, checked.
size_t HexDecode(const char* hex, uint8_t* out, size_t cap)
{
    size_t n = 0;
    // Stops at the terminator, at a lone last digit or when the buffer is full. The second
    // character is read only when the first is not the terminator.
    for (; hex[0] != 0 && hex[1] != 0 && n < cap; hex += 2) {
        int hi = HexNibble(hex[0]);
        int lo = HexNibble(hex[1]);
        // HexNibble gives -1 for a bad digit, and OR with -1 stays negative, so one test covers
        // both: 7 | -1 is -1. The whole text is then rejected with 0.
        if ((hi | lo) < 0) {
            return 0;
        }
        out[n++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return n;
}

// The floor of encoding: octets to upper-case hexadecimal text.
void HexEncode(const uint8_t* in, size_t n, char* out)
{
    // The caller provides 2 * n + 1 characters: two for each octet and the closing zero. 0x4B
    // takes digits 4 and 11, giving 4B.
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 15];
    }
    out[2 * n] = 0;
}

struct Octets {
    std::vector<std::vector<uint8_t>> all;
};

// Built from the encodable samples, so the floor covers the same messages as EncodePass. The
// octets are kept between passes so that later floor passes time the conversion to text alone.
const Octets& SampleOctets()
{
    static const Octets o = [] {
        Octets r;
        for (const Sample* s : Prepare().encodable) {
            std::vector<uint8_t> v(std::strlen(s->hex) / 2);
            v.resize(HexDecode(s->hex, v.data(), v.size()));
            r.all.push_back(std::move(v));
        }
        return r;
    }();
    return o;
}

// Repeats the pass until the time is used up and returns messages per second. At least one pass
// runs even with a zero budget, and the elapsed time is read again at the end so that the last
// pass counts in full: 12 messages in 1000 passes over 0.5 s give 24000.
template <class F>
double Rate(size_t perPass, double seconds, F&& pass)
{
    size_t passes = 0;
    Clock::time_point start = Clock::now();
    do {
        pass();
        ++passes;
    } while (SecondsSince(start) < seconds);
    return static_cast<double>(perPass * passes) / SecondsSince(start);
}

void DecodePass()
{
    for (const Sample* s : Prepare().decodable) {
        MessageRecord m;
        m.cbSize = 0;
        HRESULT hr = ParseMsgPdu(s->hex, std::strlen(s->hex), s->incoming, true, m);
        // DoNotOptimize keeps the compiler from removing work whose result nobody reads.
        benchmark::DoNotOptimize(hr);
        benchmark::DoNotOptimize(m.dwParams);
    }
}

void DecodeFloorPass()
{
    uint8_t buf[512];
    for (const Sample* s : Prepare().decodable) {
        size_t n = HexDecode(s->hex, buf, sizeof(buf));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf[0]);
    }
}

void EncodePass()
{
    char out[1024];
    for (const MessageRecord& m : Prepare().records) {
        size_t hexLen = 0;
        size_t tpduLen = 0;
        HRESULT hr = EncodeMsgPdu(m, out, sizeof(out), hexLen, tpduLen);
        benchmark::DoNotOptimize(hr);
        benchmark::DoNotOptimize(out[0]);
    }
    // Runs once per pass, inside the timed part, so that entries do not pile up over thousands of
    // passes.
    ConcatReportClear();   // submits that ask for a status report leave an entry each
}

void EncodeFloorPass()
{
    char out[1100];
    const Octets& o = SampleOctets();
    for (size_t i = 0; i < o.all.size(); ++i) {
        HexEncode(o.all[i].data(), o.all[i].size(), out);
        benchmark::DoNotOptimize(out[0]);
    }
}

void BM_PduDecode(benchmark::State& state)
{
    for (auto _ : state) {
        DecodePass();
    }
    // One iteration handles every decodable sample, so items are iterations times samples and the
    // reported rate is per message, as in the summary figure.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Prepare().decodable.size()));
}
void BM_PduDecodeFloor(benchmark::State& state)
{
    for (auto _ : state) {
        DecodeFloorPass();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Prepare().decodable.size()));
}
void BM_PduEncode(benchmark::State& state)
{
    for (auto _ : state) {
        EncodePass();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Prepare().records.size()));
}
void BM_PduEncodeFloor(benchmark::State& state)
{
    for (auto _ : state) {
        EncodeFloorPass();
    }
    // records.size() equals the number of octet strings the floor encodes.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Prepare().records.size()));
}

// Reports only the samples that decoded but did not encode; RunPduDecode reports the refused ones,
// so no sample is noted twice.
void NoteRejected(Figure& f)
{
    for (const std::string& r : Prepare().rejected) {
        if (r.find("decode refused") == std::string::npos) {
            f.Note("sample left out, " + r);
        }
    }
}

}  // namespace

Figure RunPduDecode(const Budget& budget)
{
    Figure f;
    f.name = "pdu-decode";
    f.unit = "msgs/s";
    const Prepared& p = Prepare();
    // Without this exit the rate would be 0 and the ratio below would divide by it.
    if (p.decodable.empty()) {
        f.failed = true;
        f.Note("no sample decodes");
        return f;
    }
    // An untimed pass first, so that first-use costs stay out of the rate.
    DecodePass();
    f.value = Rate(p.decodable.size(), budget.Seconds(0.7), DecodePass);
    f.floor = Rate(p.decodable.size(), budget.Seconds(0.3), DecodeFloorPass);
    // Both are rates, so the floor goes on top to keep lower as better: a floor of 2000000 and a
    // codec rate of 500000 give 4.
    f.ratio = *f.floor / f.value;
    f.Extra("samples", static_cast<double>(p.decodable.size()));
    f.Extra("of", static_cast<double>(kSampleCount));
    for (const std::string& r : p.rejected) {
        if (r.find("decode refused") != std::string::npos) {
            f.Note("sample left out, " + r);
        }
    }
    return f;
}

Figure RunPduEncode(const Budget& budget)
{
    Figure f;
    f.name = "pdu-encode";
    f.unit = "msgs/s";
    const Prepared& p = Prepare();
    if (p.records.empty()) {
        f.failed = true;
        f.Note("no sample encodes");
        return f;
    }
    EncodePass();
    f.value = Rate(p.records.size(), budget.Seconds(0.7), EncodePass);
    f.floor = Rate(p.records.size(), budget.Seconds(0.3), EncodeFloorPass);
    f.ratio = *f.floor / f.value;
    f.Extra("samples", static_cast<double>(p.records.size()));
    f.Extra("of", static_cast<double>(kSampleCount));
    NoteRejected(f);
    return f;
}

void RegisterPdu()
{
    // The part before the slash is the figure's name, so a benchmark filter on it runs the codec
    // together with its floor.
    benchmark::RegisterBenchmark("pdu-decode/codec", BM_PduDecode);
    benchmark::RegisterBenchmark("pdu-decode/floor-hex-decode", BM_PduDecodeFloor);
    benchmark::RegisterBenchmark("pdu-encode/codec", BM_PduEncode);
    benchmark::RegisterBenchmark("pdu-encode/floor-hex-encode", BM_PduEncodeFloor);
}

}  // namespace bench
