// Text helpers, the debug trace sink, the journal and fault points.
#include "platform/plat_internal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

namespace plat::detail {

// --- Text ----------------------------------------------------------------------------------------------------

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600. The extra increment skips the low half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form and is written as U+FFFD.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte and the low six bits, 29,
            // into the second.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t c = 0xFFFD;
        size_t n = 1;
        // The lead byte gives the length n and the first bits of c; the loop below adds six bits
        // for each further byte. E2 82 AC starts with 2, then gives 0x82, then 0x20AC.
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
            c = b & 0x07;
        } else {
            // A stray continuation byte or an impossible lead byte costs one U+FFFD, and decoding
            // resumes at the next byte.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // A sequence that needs more bytes than are left ends the text with a single U+FFFD, so
        // the loop below never reads past the end.
        if (i + n > s.size()) {
            out.push_back(0xFFFD);
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (t & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded by
            // itself: C3 41 gives U+FFFD and "A".
            ++i;
            continue;
        }
        i += n;
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // Reverses the pairing in ToUtf8: ten bits go into each half.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // Four-byte forms can reach past U+10FFFF, which UTF-16 cannot express.
            out.push_back(0xFFFD);
        }
    }
    return out;
}

// Folds ASCII and Latin-1 capitals one unit at a time, so the length never changes. 0xD7 is the
// multiplication sign; adding 32 would turn it into the division sign.
char16_t Fold(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    // Sizes can be compared first because Fold maps one unit to one unit.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

std::u16string FoldString(std::u16string_view s) {
    // Gives the map key for names: "LED1:" and "led1:" fold to the same text.
    std::u16string out(s);
    for (auto& c : out) c = Fold(c);
    return out;
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    // Only ASCII letters change, so the bytes of longer UTF-8 sequences stay intact.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

static void AppendEscaped(std::string& out, std::string_view utf8) {
    for (char ch : utf8) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            // Control characters become \xNN, which keeps a quoted text on one journal line. Bytes
            // from 0x80 up pass through, so UTF-8 stays readable.
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out.push_back(ch);
            }
        }
    }
}

std::string Quote(std::u16string_view s) {
    std::string out = "\"";
    AppendEscaped(out, ToUtf8(s));
    out += "\"";
    return out;
}

std::string QuoteBytes(const void* data, size_t size) {
    std::string out = "\"";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = p[i];
        // These bytes need not be UTF-8, so high ones are escaped as well and the result is plain
        // ASCII. Quote, by contrast, keeps non-ASCII text.
        if (c >= 0x80) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            AppendEscaped(out, std::string_view(reinterpret_cast<const char*>(p + i), 1));
        }
    }
    out += "\"";
    return out;
}

std::string Hex(const void* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        // High half first: the byte 0x4F gives "4F".
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::string HexWord(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
    return buf;
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The first vsnprintf, which only measures, uses up its argument list, so the second one needs
    // a copy of its own.
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    // An empty result and a format error both return an empty string.
    if (n > 0) {
        // One extra byte gives vsnprintf room for its terminator, and the second resize removes it
        // again.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

// --- Output files ----------------------------------------------------------------------------------------------

namespace {

// An append-only line file named by an environment variable, opened on first use.
class LineFile {
public:
    explicit LineFile(const char* envName) : m_env(envName) {}
    void Write(std::string_view line) {
        // The flag is set before the attempt, so an unset variable or a failed open is not tried
        // again. The class has no lock: JournalWrite and TraceLine call it under their own.
        if (!m_opened) {
            m_opened = true;
            const char* path = std::getenv(m_env);
            if (path && *path) m_file = std::fopen(path, "a");
        }
        if (!m_file) return;
        std::fwrite(line.data(), 1, line.size(), m_file);
        std::fputc('\n', m_file);
        // Flushed after each line, so the lines written so far survive if the process dies.
        std::fflush(m_file);
    }

private:
    const char* m_env;
    bool m_opened = false;
    FILE* m_file = nullptr;   // kept open for the life of the process
};

constexpr size_t kJournalMemoryLines = 100000;
constexpr size_t kTraceMemoryLines = 4096;

// The journal, the trace and the faults have a lock each, and no function here holds two of them
// at once. Keep it so, and no lock order is needed.
struct DebugState {
    std::mutex journalLock;
    LineFile journalFile{"RIL_JOURNAL"};
    std::deque<std::string> journal;
    std::mutex traceLock;
    LineFile traceFile{"RIL_TRACE"};
    std::deque<std::string> trace;
    std::mutex faultLock;
    std::map<std::string, DWORD> faults;
    std::atomic<bool> anyFault{false};
};

// Never destroyed: threads that outlive static destruction may still write.
DebugState& State() {
    static DebugState* s = new DebugState;
    return *s;
}

// Kept per thread, so that line parts printed by two threads at once do not mix.
thread_local std::u16string t_pendingTrace;

}  // namespace

void JournalWrite(std::string_view facility, std::string_view detail) {
    std::string line;
    line.reserve(facility.size() + 2 + detail.size());
    line.append(facility).append(": ").append(detail);
    DebugState& s = State();
    std::lock_guard<std::mutex> g(s.journalLock);
    // File and memory are written under one lock, so both hold the lines in the same order.
    s.journalFile.Write(line);
    // When the limit is reached the oldest line is dropped from memory; the file keeps it.
    if (s.journal.size() >= kJournalMemoryLines) s.journal.pop_front();
    s.journal.push_back(std::move(line));
}

void TraceLine(std::string_view utf8) {
    DebugState& s = State();
    std::lock_guard<std::mutex> g(s.traceLock);
    s.traceFile.Write(utf8);
    if (s.trace.size() >= kTraceMemoryLines) s.trace.pop_front();
    s.trace.emplace_back(utf8);
}

bool FaultHit(std::string_view point) {
    DebugState& s = State();
    // With no fault armed, the usual case, this skips the lock and the building of the key.
    if (!s.anyFault.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> g(s.faultLock);
    auto it = s.faults.find(LowerAscii(point));
    // A used-up fault stays in the map with count 0 and no longer hits.
    if (it == s.faults.end() || it->second == 0) return false;
    // A count of 2 fails the next two calls. kInfinite is not counted down and lasts until it is
    // cleared.
    if (it->second != kInfinite) --it->second;
    return true;
}

void JournalReset() {
    DebugState& s = State();
    {
        // The block releases the journal lock before the trace lock is taken.
        std::lock_guard<std::mutex> g(s.journalLock);
        s.journal.clear();
    }
    std::lock_guard<std::mutex> g(s.traceLock);
    s.trace.clear();
}

void FaultsReset() {
    DebugState& s = State();
    std::lock_guard<std::mutex> g(s.faultLock);
    s.faults.clear();
    s.anyFault.store(false, std::memory_order_release);
}

}  // namespace plat::detail

namespace plat {

using namespace detail;

static void EmitTrace(std::u16string_view text) {
    // Each inner line end makes a line of its own; CRs are dropped.
    std::u16string line = std::move(t_pendingTrace);
    // A moved-from string has no specified content, so it is cleared explicitly.
    t_pendingTrace.clear();
    size_t start = 0;
    for (;;) {
        // With "ab" pending, the text "c\nd\n" gives the lines "abc" and "d". Pending text is
        // joined to the first line only.
        size_t nl = text.find(u'\n', start);
        std::u16string_view part = text.substr(start, nl == std::u16string_view::npos ? std::u16string_view::npos
                                                                                     : nl - start);
        for (char16_t c : part)
            if (c != u'\r') line.push_back(c);
        if (nl == std::u16string_view::npos) break;
        start = nl + 1;
        if (start >= text.size()) break;   // a final line end closes the last line
        TraceLine(ToUtf8(line));
        line.clear();
    }
    // Runs for empty text too, so printing "" writes out the pending part, or an empty line if
    // there is none.
    TraceLine(ToUtf8(line));
}

void DebugPrint(std::u16string_view text) { EmitTrace(text); }

// Nothing reaches the trace until the same thread calls DebugPrint.
void DebugPrintPart(std::u16string_view text) { t_pendingTrace.append(text); }

// Goes straight to the trace and leaves the thread's pending text alone.
void Trace(std::string_view utf8) { TraceLine(utf8); }

namespace test {

void FailNext(std::string_view point, DWORD count) {
    DebugState& s = State();
    std::lock_guard<std::mutex> g(s.faultLock);
    // The count replaces an earlier one and is not added to it; 0 disarms the point. Names are
    // lowered here and in FaultHit, so case does not matter.
    if (count == 0)
        s.faults.erase(LowerAscii(point));
    else
        s.faults[LowerAscii(point)] = count;
    // Updated under the lock, so the flag agrees with the map once the lock is released.
    s.anyFault.store(!s.faults.empty(), std::memory_order_release);
}

void ClearFaults() { FaultsReset(); }

std::vector<std::string> JournalLines() {
    DebugState& s = State();
    std::lock_guard<std::mutex> g(s.journalLock);
    return {s.journal.begin(), s.journal.end()};
}

std::vector<std::string> JournalTake() {
    DebugState& s = State();
    std::lock_guard<std::mutex> g(s.journalLock);
    // Lines are moved out and cleared under one lock, so a line written meanwhile is neither lost
    // nor returned twice.
    std::vector<std::string> out(std::make_move_iterator(s.journal.begin()),
                                 std::make_move_iterator(s.journal.end()));
    s.journal.clear();
    return out;
}

bool JournalContains(std::string_view text) {
    DebugState& s = State();
    std::lock_guard<std::mutex> g(s.journalLock);
    // The text has to lie within a single line; a match across two lines is not found.
    for (const auto& l : s.journal)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> TraceLines() {
    DebugState& s = State();
    std::lock_guard<std::mutex> g(s.traceLock);
    return {s.trace.begin(), s.trace.end()};
}

bool TraceContains(std::string_view text) {
    DebugState& s = State();
    std::lock_guard<std::mutex> g(s.traceLock);
    for (const auto& l : s.trace)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace test

}  // namespace plat

namespace plat::detail {

size_t JournalTakeInto(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    DebugState& s = State();
    std::lock_guard<std::mutex> g(s.journalLock);
    size_t used = 0;
    while (!s.journal.empty()) {
        const std::string& l = s.journal.front();
        // Only whole lines are handed out. With 10 bytes, "abcd" takes 5 and "efghi" would need 6
        // more, so it stays queued for the next call. A line longer than the buffer also stays
        // queued.
        if (used + l.size() + 1 > size) break;
        std::memcpy(buf + used, l.data(), l.size());
        used += l.size();
        buf[used++] = '\n';
        // Popped last, because l refers to the string inside the queue.
        s.journal.pop_front();
    }
    // A completely filled buffer has no terminator, so callers must go by the returned length.
    if (used < size) buf[used] = '\0';
    return used;
}

}  // namespace plat::detail
