// Growth of record arrays that live on the platform's local heap (records handed across the client boundary
// are allocated there and freed by the receiver with plat::LocalFree).
#pragma once

#include <cstddef>

// Reallocates *array (a local-heap block or nullptr) for capacity + increment elements of elemSize bytes,
// keeping the first used elements; the new elements are zeroed. On success *array and capacity are updated;
// on failure (allocation, overflow, used > capacity, null arguments) both are unchanged and false is returned.
bool GrowRecordArray(void** array, size_t elemSize, size_t used, size_t& capacity, size_t increment);
