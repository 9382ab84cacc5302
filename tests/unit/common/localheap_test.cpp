// Growth of local-heap record arrays.
#include "common/localheap.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/plat.h"

namespace {

struct Rec {
    uint32_t a;
    uint32_t b;
};

TEST(LocalHeap, GrowKeepsUsedAndZeroesTheRest)
{
    void* arr = nullptr;
    size_t cap = 0;
    ASSERT_TRUE(GrowRecordArray(&arr, sizeof(Rec), 0, cap, 2));
    EXPECT_EQ(cap, 2u);
    auto* r = static_cast<Rec*>(arr);
    r[0] = {1, 2};
    r[1] = {3, 4};
    // The last argument is the number of records to add, not the new total: 2 + 3 gives 5. The
    // block may move, so the typed pointer has to be taken again afterwards.
    ASSERT_TRUE(GrowRecordArray(&arr, sizeof(Rec), 2, cap, 3));
    EXPECT_EQ(cap, 5u);
    r = static_cast<Rec*>(arr);
    EXPECT_EQ(r[0].a, 1u);
    EXPECT_EQ(r[1].b, 4u);
    for (size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(r[i].a, 0u);
        EXPECT_EQ(r[i].b, 0u);
    }
    plat::LocalFree(arr);
}

TEST(LocalHeap, FailureRestoresCapacity)
{
    void* arr = nullptr;
    size_t cap = 0;
    ASSERT_TRUE(GrowRecordArray(&arr, sizeof(Rec), 0, cap, 4));
    void* before = arr;
    // After a failed allocation the old block and its capacity must both still hold, or the caller
    // would lose its records or write past their end.
    plat::test::FailNext("alloc");
    EXPECT_FALSE(GrowRecordArray(&arr, sizeof(Rec), 4, cap, 4));
    EXPECT_EQ(cap, 4u);
    EXPECT_EQ(arr, before);
    plat::test::ClearFaults();
    EXPECT_FALSE(GrowRecordArray(&arr, sizeof(Rec), 5, cap, 4));  // used beyond capacity
    // Capacity plus SIZE_MAX would wrap from 4 to 3, so the sum needs an overflow check.
    EXPECT_FALSE(GrowRecordArray(&arr, sizeof(Rec), 0, cap, SIZE_MAX));
    EXPECT_FALSE(GrowRecordArray(nullptr, sizeof(Rec), 0, cap, 1));
    EXPECT_EQ(cap, 4u);
    plat::LocalFree(arr);
}

}  // namespace
