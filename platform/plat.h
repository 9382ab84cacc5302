// The platform layer: everything the driver needs from the handset platform, in one namespace `plat`.
//
// Driver code never reaches the host OS directly. Every clock read, wait, sleep, thread, registry access,
// device, process and plug-in goes through these functions, which makes time scalable in tests and every
// platform effect observable in the journal (see platform/plat_debug.h and docs/platform.md).
//
// Kernel objects (events, semaphores, threads, message queues, registry keys and change notifications,
// devices, loaded plug-ins) are reached through a `Handle`. A handle is an entry in one process-wide table:
// a closed or never-issued handle makes every call fail with kErrorInvalidHandle instead of touching freed
// memory. An object lives while any handle to it is open (a thread also while it runs).
//
// Wide text is UTF-16 (`char16_t`, `std::u16string_view`); names of kernel objects and devices are wide,
// as the driver holds them.
#pragma once

#include "platform/plat_base.h"
#include "platform/plat_sync.h"
#include "platform/plat_thread.h"
#include "platform/plat_clock.h"
#include "platform/plat_registry.h"
#include "platform/plat_device.h"
#include "platform/plat_services.h"
#include "platform/plat_debug.h"
