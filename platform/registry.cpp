// The registry tree, its handles and change notifications, loading and write-back of the registry file.
//
// One lock guards the tree. Changes bump a generation counter; when a file is bound, a writer thread saves
// the tree at most 200 ms after the first unsaved change (atomic replace: temporary file, then rename), and
// the library's unload stops that thread and saves what is left.
#include "platform/plat_internal.h"
#include "platform/regfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace plat::detail {

namespace {

// Keeps the registry as an in-memory tree under two roots and serves it through handles or through
// root-plus-path calls. A typical call turns its handle into a node, then enters WithRegistry,
// which takes the lock, loads the RIL_REGISTRY file on first use, runs the work, unlocks and
// signals the watchers gathered on the way. Edits go through the ...Locked helpers, which expect
// the lock to be held, gather watchers and call MarkChangedLocked so that the write-back notices.
// Journal lines are built under the lock, while the key path is still intact, and written after it
// is released. A save turns the tree into text under the lock but does the disk work without it.
struct RegNotify;

struct Value {
    std::u16string name;
    DWORD type;
    std::vector<uint8_t> data;
};

// A parent owns its children through shared pointers, and key handles share ownership too, so a
// node can outlive its removal from the tree.
struct Node {
    std::u16string name;
    // A plain back pointer, because a shared one would form a cycle with children. It is null for
    // the roots and for the top node of a removed sub-tree.
    Node* parent = nullptr;
    std::vector<std::shared_ptr<Node>> children;   // creation order
    std::vector<Value> values;                     // creation order
    // Set when the key is removed while handles may still hold the node. Handle calls test it
    // under the lock and answer kErrorKeyDeleted instead of working on a detached node.
    bool deleted = false;
    // Weak, so the tree does not keep a notification object alive. CollectWatchers drops expired
    // entries as it meets them.
    std::vector<std::weak_ptr<RegNotify>> watchers;
};

struct RegNotify : KFlagObject {
    RegNotify() : KFlagObject(ObjType::RegNotify) {}
    bool subtree = false;
    DWORD filter = 0;
};

// Holds the node itself rather than a path, so a handle to a removed key does not start to refer
// to a new key created later under the same name.
struct RegKeyObj : KObject {
    RegKeyObj(RegRoot r, std::shared_ptr<Node> n) : KObject(ObjType::RegKey), root(r), node(std::move(n)) {}
    RegRoot root;
    std::shared_ptr<Node> node;
};

constexpr auto kCoalesce = std::chrono::milliseconds(200);

struct Registry {
    std::mutex lock;
    // Used with `lock`. It is notified when a change needs saving and when `stopping` is set.
    std::condition_variable persistCv;
    std::shared_ptr<Node> roots[2];
    // Set by the first load attempt even if that fails, and by RegistryReset, so RIL_REGISTRY is
    // read at most once.
    bool loaded = false;
    // Empty means that changes stay in memory: MarkChangedLocked then starts no writer and
    // SavePending has nothing to do.
    std::string boundFile;
    // Goes up by one for each recorded change. The tree counts as unsaved while this differs from
    // savedGeneration, so loading code sets the two equal to say that the file already matches.
    uint64_t generation = 0;
    uint64_t savedGeneration = 0;
    // Never cleared again. Once it is set, StartWriterLocked refuses to start another thread.
    bool stopping = false;
    std::thread writer;
    std::mutex saveLock;   // one save at a time
    Registry() {
        roots[0] = std::make_shared<Node>();
        roots[0]->name = u"HKEY_LOCAL_MACHINE";
        roots[1] = std::make_shared<Node>();
        roots[1]->name = u"HKEY_CURRENT_USER";
    }
};

// Allocated once and never destroyed, so that the lock and the tree still exist when
// ~PersistOnUnload or other late static destructors use them.
Registry& R() {
    static Registry* r = new Registry;
    return *r;
}

// Stops the writer and saves pending changes when the library unloads.
struct PersistOnUnload {
    ~PersistOnUnload();
};
PersistOnUnload g_persistOnUnload;

// Empty components vanish, so leading, trailing and doubled backslashes do no harm: `\A\\B\` gives
// {A, B}. An empty path gives an empty list, which the path helpers treat as the starting node
// itself.
std::vector<std::u16string> SplitPath(std::u16string_view path) {
    std::vector<std::u16string> out;
    std::u16string cur;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!cur.empty()) out.push_back(std::move(cur));
            // The string has just been moved from and its content is unspecified, so it must be
            // cleared before it collects the next component.
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

Node* RootNode(RegRoot root) { return R().roots[root == RegRoot::CurrentUser ? 1 : 0].get(); }

std::shared_ptr<Node> RootPtr(RegRoot root) { return R().roots[root == RegRoot::CurrentUser ? 1 : 0]; }

// Names compare without regard to case, while the node keeps the spelling it was created with.
std::shared_ptr<Node> FindChild(Node* n, std::u16string_view name) {
    for (auto& c : n->children)
        if (EqualsNoCase(c->name, name)) return c;
    return nullptr;
}

// The pointer leads into the `values` vector. It is valid only under the lock and only until a
// value is added to or erased from that node.
Value* FindValue(Node* n, std::u16string_view name) {
    for (auto& v : n->values)
        if (EqualsNoCase(v.name, name)) return &v;
    return nullptr;
}

// Signals the watchers of a changed key and those of its ancestors that watch their sub-tree.
void CollectWatchers(Node* changed, bool nameChange, std::vector<ObjPtr>* out) {
    // Starts at the changed key and climbs to the root, so the parent links must still be in place
    // when this is called. It only collects; signalling waits until the lock is released.
    for (Node* a = changed; a; a = a->parent) {
        auto& ws = a->watchers;
        for (size_t k = 0; k < ws.size();) {
            auto w = ws[k].lock();
            if (!w) {
                ws.erase(ws.begin() + static_cast<std::ptrdiff_t>(k));
                // No increment here, because the erase has moved the next entry into slot k.
                continue;
            }
            // A watcher on the changed key itself qualifies at once; one on an ancestor needs
            // `subtree`.
            bool applies = a == changed || w->subtree;
            // The filter is consulted for name changes only. Other changes, including the deletion
            // notices from MarkDeleted, pass whatever the filter says.
            bool kind = nameChange ? (w->filter & kRegNotifyChangeName) != 0 : true;
            if (applies && kind) out->push_back(w);
            ++k;
        }
    }
}

// Call it without the registry lock. The list holds strong pointers, so the objects live until
// they are signalled, and one watcher may appear in it more than once.
void Signal(const std::vector<ObjPtr>& list) {
    for (const auto& o : list) SignalObject(o);
}

// Collects nodes from the key upwards, then writes them in reverse. For Software\RIL the chain is
// {RIL, Software} and the result is the root name followed by \Software\RIL. The root node's own
// name is not used; RootName supplies it so that it can be abbreviated.
std::string KeyPathOf(const Node* n, RegRoot root, bool abbreviated) {
    std::vector<const Node*> chain;
    for (const Node* a = n; a && a->parent; a = a->parent) chain.push_back(a);
    std::string out = regfile::RootName(root, abbreviated);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += "\\" + ToUtf8((*it)->name);
    return out;
}

RegRoot RootOf(const Node* n) {
    while (n->parent) n = n->parent;
    return n == RootNode(RegRoot::CurrentUser) ? RegRoot::CurrentUser : RegRoot::LocalMachine;
}

void StartWriterLocked();

// Each change to the tree must end here, or the write-back will not see it. Without a bound file
// only the counter moves.
void MarkChangedLocked() {
    ++R().generation;
    if (!R().boundFile.empty()) {
        // The writer is started by the first change that needs it. It cannot enter its loop until
        // the caller releases the lock.
        StartWriterLocked();
        R().persistCv.notify_all();
    }
}

// Lock held. Creates missing components; *created when the last one is new.
std::shared_ptr<Node> CreatePathLocked(std::shared_ptr<Node> from, const std::vector<std::u16string>& parts,
                                       bool* created, std::vector<ObjPtr>* signals) {
    // Stays false when the path is empty or when the last component already exists, even if
    // nothing else is wrong with the call.
    if (created) *created = false;
    std::shared_ptr<Node> n = std::move(from);
    for (const auto& p : parts) {
        auto c = FindChild(n.get(), p);
        if (!c) {
            c = std::make_shared<Node>();
            c->name = p;
            c->parent = n.get();
            n->children.push_back(c);
            // A new child is a name change of its parent, so the watchers are taken from n, not
            // from c.
            if (signals) CollectWatchers(n.get(), true, signals);
            MarkChangedLocked();
            // Compares addresses rather than text, so that in a path such as A\A the creation of
            // the first component is not mistaken for the last.
            if (created && &p == &parts.back()) *created = true;
        }
        n = c;
    }
    return n;
}

// Returns null at the first missing component and creates nothing. An empty list returns the
// starting node.
std::shared_ptr<Node> FindPathLocked(std::shared_ptr<Node> from, const std::vector<std::u16string>& parts) {
    std::shared_ptr<Node> n = std::move(from);
    for (const auto& p : parts) {
        n = FindChild(n.get(), p);
        if (!n) return nullptr;
    }
    return n;
}

// Recurses because handles may be open on keys at any depth, and each of those must learn that its
// key is gone.
void MarkDeleted(Node* n, std::vector<ObjPtr>* signals) {
    n->deleted = true;
    CollectWatchers(n, false, signals);
    for (auto& c : n->children) MarkDeleted(c.get(), signals);
}

// Lock held. Removes a key with everything below it (a root only loses its contents).
void DeleteNodeLocked(const std::shared_ptr<Node>& n, std::vector<ObjPtr>* signals) {
    if (!n->parent) {
        // The root keeps its `deleted` flag clear, so handles to it stay usable while handles to
        // its former children report a deleted key.
        for (auto& c : n->children) MarkDeleted(c.get(), signals);
        n->children.clear();
        n->values.clear();
        CollectWatchers(n.get(), false, signals);
        MarkChangedLocked();
        return;
    }
    Node* p = n->parent;
    // The parent sees the loss of a child as a name change; the removed keys themselves are
    // handled by MarkDeleted. Both must run before the parent link is cut, or watchers further up
    // the tree would not be found.
    CollectWatchers(p, true, signals);
    MarkDeleted(n.get(), signals);
    for (auto it = p->children.begin(); it != p->children.end(); ++it) {
        if (it->get() == n.get()) {
            // `n` must be the caller's own pointer and not a reference to this slot, since the
            // erase destroys the slot and n is used afterwards.
            p->children.erase(it);
            break;
        }
    }
    n->parent = nullptr;
    MarkChangedLocked();
}

void SetValueLocked(Node* n, std::u16string_view name, DWORD type, const uint8_t* data, size_t size,
                    std::vector<ObjPtr>* signals) {
    // An existing value keeps its position and its original spelling; only type and data are
    // replaced. Writing identical data still counts as a change and still notifies.
    Value* v = FindValue(n, name);
    if (!v) {
        n->values.push_back(Value{std::u16string(name), type, {}});
        v = &n->values.back();
    }
    v->type = type;
    // A null pointer with size 0 is an empty range and stores an empty value. Callers reject null
    // with a non-zero size beforehand.
    v->data.assign(data, data + size);
    CollectWatchers(n, false, signals);
    MarkChangedLocked();
}

bool DeleteValueLocked(Node* n, std::u16string_view name, std::vector<ObjPtr>* signals) {
    for (auto it = n->values.begin(); it != n->values.end(); ++it) {
        if (EqualsNoCase(it->name, name)) {
            n->values.erase(it);
            CollectWatchers(n, false, signals);
            MarkChangedLocked();
            // Leaves at once because the erase has invalidated the iterator.
            return true;
        }
    }
    return false;
}

void SerializeNode(const Node* n, RegRoot root, std::string* out) {
    // Keys without values still get a header, or they would be lost on reload. A root gets one
    // only when it has values of its own.
    if (n->parent || !n->values.empty()) {
        *out += "\n[" + KeyPathOf(n, root, false) + "]\n";
        for (const auto& v : n->values)
            *out += regfile::QuoteName(v.name) + "=" + regfile::FormatValue(v.type, v.data, true) + "\n";
    }
    for (const auto& c : n->children) SerializeNode(c.get(), root, out);
}

// The result is a full snapshot, so removed keys and values are simply absent and need no delete
// entries.
std::string SerializeLocked() {
    std::string out = "Windows Registry Editor Version 5.00\n";
    SerializeNode(RootNode(RegRoot::LocalMachine), RegRoot::LocalMachine, &out);
    SerializeNode(RootNode(RegRoot::CurrentUser), RegRoot::CurrentUser, &out);
    return out;
}

// Writes `text` to `path` by atomic replace. The fault point "regsave-rename" stops after the temporary
// file is written, as a crash at that moment would.
bool WriteAtomically(const std::string& path, const std::string& text) {
    // Saves to the same path share one temporary name and would overwrite each other's
    // half-written text without this lock. Callers do not hold the registry lock here, so registry
    // calls can go on during the disk work.
    std::lock_guard<std::mutex> g(R().saveLock);
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        TraceLine("registry: cannot write " + tmp + ": " + std::strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the text, so the loop continues from `done`; an
        // interrupted call is retried.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            TraceLine("registry: cannot write " + tmp + ": " + std::strerror(errno));
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (FaultHit("regsave-rename")) return false;
    // The temporary file lies in the same directory, which lets rename swap it in as one step. The
    // fsync comes first so that the final name is not moved to data still waiting in the cache.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        TraceLine("registry: cannot replace " + path + ": " + std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Saves pending changes to the bound file; the lock is released while writing.
bool SavePending(std::unique_lock<std::mutex>& l) {
    Registry& r = R();
    // Nothing bound or nothing new counts as success, so a flush in memory-only use does not fail.
    if (r.boundFile.empty() || r.generation == r.savedGeneration) return true;
    // Text, file name and generation are taken under one hold of the lock and therefore describe
    // the same state.
    std::string text = SerializeLocked();
    std::string file = r.boundFile;
    uint64_t gen = r.generation;
    l.unlock();
    bool ok = WriteAtomically(file, text);
    l.lock();
    // Records the generation that was written, not the current one. If generation 7 is being
    // written and a change makes it 8, 7 is recorded and the tree stays pending. If the file was
    // rebound or reset meanwhile, the result says nothing about the new binding and is ignored.
    if (ok && r.boundFile == file && r.savedGeneration < gen) r.savedGeneration = gen;
    return ok;
}

void WriterLoop() {
    Registry& r = R();
    std::unique_lock<std::mutex> l(r.lock);
    while (!r.stopping) {
        // The predicate is tested before sleeping, so a change made before the thread got this far
        // is not missed.
        r.persistCv.wait(l, [&] { return r.stopping || (!r.boundFile.empty() && r.generation != r.savedGeneration); });
        if (r.stopping) break;
        // Coalesce a burst of changes into one save.
        r.persistCv.wait_for(l, kCoalesce, [&] { return r.stopping; });
        if (!SavePending(l)) {
            // Try again later rather than spinning on a failing disk.
            r.persistCv.wait_for(l, std::chrono::seconds(1), [&] { return r.stopping; });
        }
    }
}

void StartWriterLocked() {
    Registry& r = R();
    // A joinable thread is one already started. If the start below fails, the thread stays
    // unjoinable and the next change tries again.
    if (r.writer.joinable() || r.stopping) return;
    try {
        r.writer = std::thread(WriterLoop);
    } catch (...) {
        TraceLine("registry: cannot start the write-back thread");
    }
}

PersistOnUnload::~PersistOnUnload() {
    Registry& r = R();
    std::thread t;
    {
        std::lock_guard<std::mutex> g(r.lock);
        r.stopping = true;
        r.persistCv.notify_all();
        // Moved out under the lock so that the join can run without it; the writer needs the lock
        // to wake and see `stopping`, so joining while holding it would deadlock.
        t = std::move(r.writer);
    }
    if (t.joinable()) t.join();
    std::unique_lock<std::mutex> l(r.lock);
    // Picks up what the writer left pending, for example when it was stopped while waiting for a
    // change or after a failed save.
    SavePending(l);
}

bool ReadWholeFile(const std::string& path, std::string* text) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *text = ss.str();
    return true;
}

// Lock held. Applies parsed operations; returns the watchers to signal.
void ApplyLocked(const std::vector<regfile::Op>& ops, std::vector<ObjPtr>* signals) {
    // Operations run in file order, so later lines win: a key deletion followed by the same key
    // with values leaves just the new values.
    for (const auto& op : ops) {
        switch (op.kind) {
        case regfile::Op::CreateKey:
            CreatePathLocked(RootPtr(op.root), op.path, nullptr, signals);
            break;
        case regfile::Op::DeleteKey:
            // An empty path names a root, and without this test a delete entry for a root would
            // empty it.
            if (!op.path.empty())
                if (auto n = FindPathLocked(RootPtr(op.root), op.path)) DeleteNodeLocked(n, signals);
            break;
        case regfile::Op::SetValue: {
            auto n = CreatePathLocked(RootPtr(op.root), op.path, nullptr, signals);
            SetValueLocked(n.get(), op.name, op.type, op.data.data(), op.data.size(), signals);
            break;
        }
        case regfile::Op::DeleteValue:
            // Looks the key up instead of creating it, so deleting a value under a missing key
            // does nothing and leaves no empty key behind.
            if (auto n = FindPathLocked(RootPtr(op.root), op.path)) DeleteValueLocked(n.get(), op.name, signals);
            break;
        }
    }
}

// Parses a file; on failure *error reads "<file>:<line>: <reason>".
bool ParseFile(const std::string& path, std::vector<regfile::Op>* ops, std::string* error) {
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    int line = 0;
    std::string reason;
    if (!regfile::Parse(text, ops, &line, &reason)) {
        *error = path + ":" + std::to_string(line) + ": " + reason;
        return false;
    }
    return true;
}

void ReportLoadError(const std::string& error) {
    std::string msg = "registry: file refused: " + error;
    TraceLine(msg);
    std::fprintf(stderr, "ceplat: %s\n", msg.c_str());
}

// Loads RIL_REGISTRY once, before the first use. Lock held.
void EnsureLoadedLocked(std::vector<ObjPtr>* signals) {
    Registry& r = R();
    if (r.loaded) return;
    // Set before any work, so that a refused file is reported once and not parsed again on every
    // call.
    r.loaded = true;
    const char* env = std::getenv("RIL_REGISTRY");
    if (!env || !*env) return;
    std::string path = env;
    if (::access(path.c_str(), F_OK) != 0) {
        r.boundFile = path;   // created by the first save
        return;
    }
    std::vector<regfile::Op> ops;
    std::string error;
    if (!ParseFile(path, &ops, &error)) {
        // Refused whole and left unbound, so a hand-written file is never overwritten.
        ReportLoadError(error);
        return;
    }
    // Runs before boundFile is set; otherwise each applied operation would start or wake the
    // writer for a file that was only being read.
    ApplyLocked(ops, signals);
    r.boundFile = path;
    // Loading raises the generation once per change, say from 0 to 12. Setting the saved mark to
    // 12 as well makes the tree count as unchanged.
    r.savedGeneration = r.generation;
}

// Runs `f` under the registry lock after the first load; signals watchers afterwards.
template <class F>
auto WithRegistry(F&& f) {
    std::vector<ObjPtr> signals;
    // The mutex is not recursive, so `f` must not call anything that enters WithRegistry or
    // RegFlushAll again. Work of that kind belongs after the return.
    std::unique_lock<std::mutex> l(R().lock);
    EnsureLoadedLocked(&signals);
    if constexpr (std::is_void_v<decltype(f(signals))>) {
        f(signals);
        l.unlock();
        Signal(signals);
    } else {
        // The result is held by value before the lock is dropped. `f` should hand back copies or
        // shared pointers, not pointers into the tree.
        auto result = f(signals);
        l.unlock();
        Signal(signals);
        return result;
    }
}

std::shared_ptr<RegKeyObj> KeyOf(Handle h) { return LookupAs<RegKeyObj>(h, ObjType::RegKey); }

std::string JournalKey(const Node* n) { return KeyPathOf(n, RootOf(n), true); }

// Stores the low byte first and ends with two zero bytes: "A" becomes 41 00 00 00.
std::vector<uint8_t> Utf16Z(std::u16string_view s) {
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::u16string FromUtf16Bytes(const std::vector<uint8_t>& d) {
    std::u16string s;
    // A trailing odd byte is ignored. Terminators are kept as characters, so callers cut or split
    // the text themselves.
    for (size_t k = 0; k + 1 < d.size(); k += 2) s.push_back(static_cast<char16_t>(d[k] | (d[k + 1] << 8)));
    return s;
}

// Reads a value without creating keys. Lock taken inside.
bool ReadValue(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD* type,
               std::vector<uint8_t>* data) {
    return WithRegistry([&](std::vector<ObjPtr>&) {
        // The outputs are written only when both key and value exist; on false they are left as
        // they were.
        auto n = FindPathLocked(RootPtr(root), SplitPath(path));
        if (!n) return false;
        Value* v = FindValue(n.get(), name);
        if (!v) return false;
        if (type) *type = v->type;
        if (data) *data = v->data;
        return true;
    });
}

bool WriteValue(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD type, const void* data,
                DWORD size, bool journal) {
    if (!data && size) return false;
    std::string line;
    bool ok = WithRegistry([&](std::vector<ObjPtr>& signals) {
        // Missing keys on the way are created, unlike in ReadValue and DeleteValueAt.
        auto n = CreatePathLocked(RootPtr(root), SplitPath(path), nullptr, &signals);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        SetValueLocked(n.get(), name, type, p, size, &signals);
        if (journal)
            line = JournalKey(n.get()) + " " + regfile::QuoteName(name) + "=" +
                   regfile::FormatValue(type, std::vector<uint8_t>(p, p + size), false);
        return true;
    });
    // Written after WithRegistry returns, so the journal is not touched under the registry lock.
    if (journal) JournalWrite("registry-write", line);
    return ok;
}

bool DeleteValueAt(RegRoot root, std::u16string_view path, std::u16string_view name, bool journal) {
    std::string line;
    bool ok = WithRegistry([&](std::vector<ObjPtr>& signals) {
        auto n = FindPathLocked(RootPtr(root), SplitPath(path));
        // A missing key and a missing value give the same false, and neither is journaled.
        if (!n || !DeleteValueLocked(n.get(), name, &signals)) return false;
        line = JournalKey(n.get()) + " " + regfile::QuoteName(name) + "=-";
        return true;
    });
    if (ok && journal) JournalWrite("registry-write", line);
    return ok;
}

// An empty subKey gives `Platform` itself, and `RIL` gives `Platform\RIL`.
std::u16string PlatformPath(std::u16string_view subKey) {
    std::u16string p = u"Platform";
    if (!subKey.empty()) p += u"\\" + std::u16string(subKey);
    return p;
}

}  // namespace

bool PlatformDword(std::u16string_view subKey, std::u16string_view name, DWORD* value) {
    DWORD type = 0;
    std::vector<uint8_t> d;
    // The test is on the length, not on the type, so a four-byte binary value is accepted too. The
    // lowest byte comes first: 00 c2 01 00 is 0xc200 + 0x10000 = 0x1c200, or 115200.
    if (!ReadValue(RegRoot::LocalMachine, PlatformPath(subKey), name, &type, &d) || d.size() != 4) return false;
    *value = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<DWORD>(d[3]) << 24);
    return true;
}

bool PlatformString(std::u16string_view subKey, std::u16string_view name, std::u16string* value) {
    DWORD type = 0;
    std::vector<uint8_t> d;
    if (!ReadValue(RegRoot::LocalMachine, PlatformPath(subKey), name, &type, &d)) return false;
    if (type != kRegSz && type != kRegExpandSz) return false;
    std::u16string s = FromUtf16Bytes(d);
    // Cuts at the first terminator; text stored without one is returned whole. Nothing is expanded
    // for kRegExpandSz.
    size_t z = s.find(u'\0');
    if (z != std::u16string::npos) s.resize(z);
    *value = std::move(s);
    return true;
}

bool PlatformSetString(std::u16string_view subKey, std::u16string_view name, std::u16string_view value) {
    auto b = Utf16Z(value);
    return WriteValue(RegRoot::LocalMachine, PlatformPath(subKey), name, kRegSz, b.data(),
                      static_cast<DWORD>(b.size()), false);
}

bool RegSetExternal(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD type,
                    const void* data, DWORD size) {
    return WriteValue(root, path, name, type, data, size, false);
}

bool RegDeleteExternal(RegRoot root, std::u16string_view path, std::u16string_view name) {
    return DeleteValueAt(root, path, name, false);
}

bool RegReadExternal(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD* type,
                     std::vector<uint8_t>* data) {
    return ReadValue(root, path, name, type, data);
}

void RegistryReset() {
    std::vector<ObjPtr> signals;
    {
        std::lock_guard<std::mutex> g(R().lock);
        R().loaded = true;   // a reset registry is empty, not reloaded from RIL_REGISTRY
        // Cleared before the deletions, so that they do not make the writer save an empty tree
        // over the file that was bound.
        R().boundFile.clear();
        DeleteNodeLocked(R().roots[0], &signals);
        DeleteNodeLocked(R().roots[1], &signals);
        R().savedGeneration = R().generation;
    }
    Signal(signals);
}

}  // namespace plat::detail

namespace plat {

using namespace detail;

// An empty path opens the root itself, with *created false.
DWORD RegCreateKey(RegRoot root, std::u16string_view path, Handle* key, bool* created) {
    if (!key) return kErrorInvalidParameter;
    auto n = WithRegistry([&](std::vector<ObjPtr>& signals) {
        return CreatePathLocked(RootPtr(root), SplitPath(path), created, &signals);
    });
    *key = NewHandle(std::make_shared<RegKeyObj>(root, std::move(n)));
    return kErrorSuccess;
}

DWORD RegCreateKey(Handle parent, std::u16string_view subPath, Handle* key, bool* created) {
    if (!key) return kErrorInvalidParameter;
    auto p = KeyOf(parent);
    if (!p) return kErrorInvalidHandle;
    auto n = WithRegistry([&](std::vector<ObjPtr>& signals) -> std::shared_ptr<Node> {
        // Tested under the lock, because another thread may delete the key after the handle was
        // looked up. A null result can only mean this case, since CreatePathLocked returns a node.
        if (p->node->deleted) return nullptr;
        return CreatePathLocked(p->node, SplitPath(subPath), created, &signals);
    });
    if (!n) return kErrorKeyDeleted;
    *key = NewHandle(std::make_shared<RegKeyObj>(p->root, std::move(n)));
    return kErrorSuccess;
}

DWORD RegCloseKey(Handle key) {
    // The lookup is by type, so a valid handle to some other kind of object is refused here and
    // not closed.
    if (!KeyOf(key)) return kErrorInvalidHandle;
    CloseHandle(key);
    return kErrorSuccess;
}

bool RegKeyExists(RegRoot root, std::u16string_view path) {
    return WithRegistry(
        [&](std::vector<ObjPtr>&) { return FindPathLocked(RootPtr(root), SplitPath(path)) != nullptr; });
}

DWORD RegQueryValue(Handle key, std::u16string_view name, DWORD* type, void* data, DWORD* size) {
    auto k = KeyOf(key);
    if (!k) return kErrorInvalidHandle;
    return WithRegistry([&](std::vector<ObjPtr>&) -> DWORD {
        if (k->node->deleted) return kErrorKeyDeleted;
        Value* v = FindValue(k->node.get(), name);
        if (!v) return kErrorFileNotFound;
        if (type) *type = v->type;
        DWORD need = static_cast<DWORD>(v->data.size());
        if (data) {
            // Nothing is copied unless the whole value fits. For a 4-byte value and *size 2, *size
            // becomes 4 and kErrorMoreData is returned, with *type already set. With null data the
            // call succeeds and just reports type and size.
            if (!size || *size < need) {
                if (size) *size = need;
                return kErrorMoreData;
            }
            std::copy(v->data.begin(), v->data.end(), static_cast<uint8_t*>(data));
        }
        if (size) *size = need;
        return kErrorSuccess;
    });
}

DWORD RegSetValue(Handle key, std::u16string_view name, DWORD type, const void* data, DWORD size) {
    auto k = KeyOf(key);
    if (!k) return kErrorInvalidHandle;
    if (!data && size) return kErrorInvalidParameter;
    // Two fault points, one for this value name and one for all writes; the general one is
    // consulted only if the first does not fire. Both come before the tree is touched.
    if (FaultHit("regwrite:" + ToUtf8(name)) || FaultHit("regwrite")) return kErrorAccessDenied;
    std::string line;
    DWORD rc = WithRegistry([&](std::vector<ObjPtr>& signals) -> DWORD {
        if (k->node->deleted) return kErrorKeyDeleted;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        SetValueLocked(k->node.get(), name, type, p, size, &signals);
        line = JournalKey(k->node.get()) + " " + regfile::QuoteName(name) + "=" +
               regfile::FormatValue(type, std::vector<uint8_t>(p, p + size), false);
        return kErrorSuccess;
    });
    if (rc == kErrorSuccess) JournalWrite("registry-write", line);
    return rc;
}

DWORD RegDeleteValue(Handle key, std::u16string_view name) {
    auto k = KeyOf(key);
    if (!k) return kErrorInvalidHandle;
    if (FaultHit("regwrite:" + ToUtf8(name)) || FaultHit("regwrite")) return kErrorAccessDenied;
    std::string line;
    DWORD rc = WithRegistry([&](std::vector<ObjPtr>& signals) -> DWORD {
        if (k->node->deleted) return kErrorKeyDeleted;
        if (!DeleteValueLocked(k->node.get(), name, &signals)) return kErrorFileNotFound;
        line = JournalKey(k->node.get()) + " " + regfile::QuoteName(name) + "=-";
        return kErrorSuccess;
    });
    if (rc == kErrorSuccess) JournalWrite("registry-write", line);
    return rc;
}

static DWORD DeleteKeyUnder(const std::shared_ptr<Node>& base, std::u16string_view subPath) {
    std::string line;
    DWORD rc = WithRegistry([&](std::vector<ObjPtr>& signals) -> DWORD {
        // Locates and deletes under one hold of the lock, so the node cannot be removed by another
        // thread in between. An empty subPath selects the base key itself.
        if (base->deleted) return kErrorKeyDeleted;
        auto n = FindPathLocked(base, SplitPath(subPath));
        if (!n) return kErrorFileNotFound;
        // Must be built before the deletion, which clears the parent link; afterwards the path
        // would shrink to a bare root name.
        line = "[-" + JournalKey(n.get()) + "]";
        DeleteNodeLocked(n, &signals);
        return kErrorSuccess;
    });
    if (rc == kErrorSuccess) JournalWrite("registry-write", line);
    return rc;
}

DWORD RegDeleteKey(Handle key, std::u16string_view subPath) {
    auto k = KeyOf(key);
    if (!k) return kErrorInvalidHandle;
    return DeleteKeyUnder(k->node, subPath);
}

DWORD RegDeleteKey(RegRoot root, std::u16string_view path) {
    if (SplitPath(path).empty()) return kErrorAccessDenied;   // a root stays
    return DeleteKeyUnder(RootPtr(root), path);
}

DWORD RegEnumKey(Handle key, DWORD index, std::u16string* name) {
    auto k = KeyOf(key);
    if (!k) return kErrorInvalidHandle;
    return WithRegistry([&](std::vector<ObjPtr>&) -> DWORD {
        if (k->node->deleted) return kErrorKeyDeleted;
        // Indexes follow creation order and close up after a deletion: remove entry 0 and the
        // former entry 1 becomes 0. A caller that deletes while enumerating has to allow for that.
        if (index >= k->node->children.size()) return kErrorNoMoreItems;
        if (name) *name = k->node->children[index]->name;
        return kErrorSuccess;
    });
}

DWORD RegEnumValue(Handle key, DWORD index, std::u16string* name, DWORD* type, std::vector<uint8_t>* data) {
    auto k = KeyOf(key);
    if (!k) return kErrorInvalidHandle;
    return WithRegistry([&](std::vector<ObjPtr>&) -> DWORD {
        if (k->node->deleted) return kErrorKeyDeleted;
        if (index >= k->node->values.size()) return kErrorNoMoreItems;
        const Value& v = k->node->values[index];
        if (name) *name = v.name;
        if (type) *type = v.type;
        if (data) *data = v.data;
        return kErrorSuccess;
    });
}

DWORD RegFlushKey(Handle key) {
    auto k = KeyOf(key);
    if (!k) return kErrorInvalidHandle;
    // The key only provides the path for the journal; the flush below covers the whole registry.
    // RegFlushAll takes the lock itself and so must be called outside this lambda.
    std::string path = WithRegistry([&](std::vector<ObjPtr>&) { return JournalKey(k->node.get()); });
    JournalWrite("registry-write", path + " flush");
    return RegFlushAll() ? kErrorSuccess : kErrorGenFailure;
}

Handle RegFindFirstChange(Handle key, bool watchSubtree, DWORD filter) {
    auto k = KeyOf(key);
    if (!k) return nullptr;
    if (filter == 0) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    if (FaultHit("regnotify")) {
        SetLastError(kErrorGenFailure);
        return nullptr;
    }
    auto n = std::make_shared<RegNotify>();
    n->subtree = watchSubtree;
    n->filter = filter;
    bool ok = WithRegistry([&](std::vector<ObjPtr>&) {
        if (k->node->deleted) return false;
        // Registered under the same lock as the `deleted` test, so a watcher cannot be added to a
        // key that has already sent its deletion notices.
        k->node->watchers.push_back(n);
        return true;
    });
    if (!ok) {
        SetLastError(kErrorKeyDeleted);
        return nullptr;
    }
    return NewHandle(n);
}

// The entry stays in the key's watcher list after it has been signalled, so there is nothing to
// register again; only the handle and the fault point are checked.
bool RegFindNextChange(Handle notification) {
    if (!LookupAs<RegNotify>(notification, ObjType::RegNotify)) return false;
    if (FaultHit("regnotify")) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    return true;
}

bool RegGetDword(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD* value) {
    std::vector<uint8_t> d;
    if (!value || !ReadValue(root, path, name, nullptr, &d) || d.size() != 4) return false;
    *value = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<DWORD>(d[3]) << 24);
    return true;
}

bool RegSetDword(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD value) {
    // Split by shifts, so the stored order is lowest byte first on any host and matches
    // RegGetDword: 0x0001c200 becomes 00 c2 01 00.
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 24)};
    return RegSetValue(root, path, name, kRegDword, b, 4);
}

bool RegGetString(RegRoot root, std::u16string_view path, std::u16string_view name, std::u16string* value) {
    DWORD type = 0;
    std::vector<uint8_t> d;
    if (!value || !ReadValue(root, path, name, &type, &d)) return false;
    if (type != kRegSz && type != kRegExpandSz) return false;
    std::u16string s = FromUtf16Bytes(d);
    size_t z = s.find(u'\0');
    if (z != std::u16string::npos) s.resize(z);
    *value = std::move(s);
    return true;
}

bool RegSetString(RegRoot root, std::u16string_view path, std::u16string_view name, std::u16string_view value) {
    auto b = Utf16Z(value);
    return RegSetValue(root, path, name, kRegSz, b.data(), static_cast<DWORD>(b.size()));
}

bool RegGetMultiString(RegRoot root, std::u16string_view path, std::u16string_view name,
                       std::vector<std::u16string>* items) {
    DWORD type = 0;
    std::vector<uint8_t> d;
    if (!items || !ReadValue(root, path, name, &type, &d) || type != kRegMultiSz) return false;
    // Cleared only after the value has been found with the right type, so a failed call leaves the
    // caller's list alone.
    items->clear();
    std::u16string s = FromUtf16Bytes(d);
    size_t start = 0;
    // For "a", 0, "b", 0, 0 the terminators found at 1 and 3 yield "a" and "b"; at start 4 the
    // terminator is at 4 as well, which ends the list. A last item without a terminator runs to
    // the end of the data.
    while (start < s.size()) {
        size_t z = s.find(u'\0', start);
        if (z == std::u16string::npos) z = s.size();
        if (z == start) break;   // an empty item ends the list
        items->push_back(s.substr(start, z - start));
        start = z + 1;
    }
    return true;
}

bool RegSetMultiString(RegRoot root, std::u16string_view path, std::u16string_view name,
                       const std::vector<std::u16string>& items) {
    std::vector<uint8_t> b;
    for (const auto& it : items) {
        auto z = Utf16Z(it);
        b.insert(b.end(), z.begin(), z.end());
    }
    // The extra terminator ends the list, so no items at all are stored as two zero bytes and read
    // back as an empty list. An empty string among the items would end the list early for
    // RegGetMultiString.
    b.push_back(0);
    b.push_back(0);
    return RegSetValue(root, path, name, kRegMultiSz, b.data(), static_cast<DWORD>(b.size()));
}

bool RegGetValue(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD* type,
                 std::vector<uint8_t>* data) {
    return ReadValue(root, path, name, type, data);
}

bool RegSetValue(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD type, const void* data,
                 DWORD size) {
    if (FaultHit("regwrite:" + ToUtf8(name)) || FaultHit("regwrite")) return false;
    return WriteValue(root, path, name, type, data, size, true);
}

bool RegDeleteValue(RegRoot root, std::u16string_view path, std::u16string_view name) {
    if (FaultHit("regwrite:" + ToUtf8(name)) || FaultHit("regwrite")) return false;
    return DeleteValueAt(root, path, name, true);
}

bool RegLoadFile(const std::string& path, std::string* error, bool bind) {
    std::vector<regfile::Op> ops;
    std::string err;
    // Parsed completely before the lock is taken, so a faulty file changes nothing in the tree.
    if (!ParseFile(path, &ops, &err)) {
        ReportLoadError(err);
        if (error) *error = err;
        return false;
    }
    // The file is merged into the present content rather than replacing it, and watchers are
    // signalled as for ordinary edits.
    WithRegistry([&](std::vector<ObjPtr>& signals) {
        ApplyLocked(ops, &signals);
        // An existing binding is kept; entries loaded then count as changes to be saved to the
        // file already bound.
        if (bind && R().boundFile.empty()) {
            // Loading alone does not rewrite the file; the next change does.
            R().boundFile = path;
            R().savedGeneration = R().generation;
        }
    });
    return true;
}

bool RegSaveFile(const std::string& path) {
    // Writes a snapshot to any path without touching the binding or the saved generation, so
    // pending changes remain pending for the bound file.
    std::string text = WithRegistry([&](std::vector<ObjPtr>&) { return SerializeLocked(); });
    return WriteAtomically(path, text);
}

void RegBindFile(const std::string& path) {
    // The first load happens before this runs, so the path given here replaces one taken from
    // RIL_REGISTRY. An empty path ends the binding.
    WithRegistry([&](std::vector<ObjPtr>&) {
        R().boundFile = path;
        if (!path.empty()) {
            R().savedGeneration = R().generation - 1;
            StartWriterLocked();
            R().persistCv.notify_all();
        }
    });
}

std::string RegBoundFile() {
    // Also triggers the first load, so a file named by RIL_REGISTRY is reported even if the
    // registry has not been used yet.
    return WithRegistry([&](std::vector<ObjPtr>&) { return R().boundFile; });
}

bool RegFlushAll() {
    std::vector<ObjPtr> signals;
    // Does by hand what WithRegistry does, because SavePending needs the lock object itself in
    // order to release it during the write.
    std::unique_lock<std::mutex> l(R().lock);
    EnsureLoadedLocked(&signals);
    bool ok = SavePending(l);
    l.unlock();
    Signal(signals);
    return ok;
}

}  // namespace plat
