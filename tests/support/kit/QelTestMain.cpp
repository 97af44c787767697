// Every test executable's main: GoogleTest with the heap check after every test.

#include "QelTestKit.h"

#include "support/heap/QelHeap.h"

#include <gtest/gtest.h>

namespace {

using namespace qeltest;

// A leaked value never comes back; one a queue releases a moment after the test does come back.
// Long enough for that moment under any load, short enough that a leak fails promptly.
constexpr std::chrono::milliseconds settleCeiling = 30s;

class HeapCheck : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override { startHeapCheck(); }

    // Listeners hear of a test's end before the printer does, so a failure added here is the
    // test's own.
    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        if (heapValuesMayRemain() || info.result()->Skipped())
            return;
        const uint64_t liveAtStart = heapBaseline();
        auto end = std::chrono::steady_clock::now() + settleCeiling;
        while (QelHeap_getLiveCount() != liveAtStart && std::chrono::steady_clock::now() < end)
            settleHeap();
        uint64_t live = QelHeap_getLiveCount();
        if (live != liveAtStart)
        {
            QelHeap_logLiveBlocks();
            ADD_FAILURE() << "the test ended with " << live << " live heap values, " << liveAtStart << " at its start";
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new HeapCheck);
    return RUN_ALL_TESTS();
}
