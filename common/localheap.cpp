// Local-heap record arrays.
#include "common/localheap.h"

#include <cstdint>
#include <cstring>

#include "platform/plat.h"

// Enlarges a heap array of fixed-size records by filling a new block with the used records and
// zeros behind them. The old block is freed only after that, so a false return leaves the caller's
// array and capacity as they were.
bool GrowRecordArray(void** array, size_t elemSize, size_t used, size_t& capacity, size_t increment)
{
    if (array == nullptr || elemSize == 0 || used > capacity || increment > SIZE_MAX - capacity) {
        return false;
    }
    const size_t newCapacity = capacity + increment;
    if (newCapacity > SIZE_MAX / elemSize) {
        return false;
    }
    void* block = plat::LocalAlloc(newCapacity * elemSize);
    if (block == nullptr) {
        return false;
    }
    if (used > 0 && *array != nullptr) {
        std::memcpy(block, *array, used * elemSize);
    }
    std::memset(static_cast<unsigned char*>(block) + used * elemSize, 0, (newCapacity - used) * elemSize);
    if (*array != nullptr) {
        plat::LocalFree(*array);
    }
    *array = block;
    capacity = newCapacity;
    return true;
}
