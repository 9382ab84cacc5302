// Locks of the driver frame: a recursive critical section of the platform (the owning thread may enter again)
// and a scope guard. Every driver lock is one of these; a lock object exists from construction to destruction,
// so a lock that a start-up step skipped is still safe to take.
#pragma once

#include "platform/plat_sync.h"

using CRilLock = plat::CriticalSection;

class CRilAutoLock {
public:
    explicit CRilAutoLock(CRilLock& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CRilAutoLock() { m_lock.Leave(); }
    CRilAutoLock(const CRilAutoLock&) = delete;
    CRilAutoLock& operator=(const CRilAutoLock&) = delete;

private:
    CRilLock& m_lock;
};
