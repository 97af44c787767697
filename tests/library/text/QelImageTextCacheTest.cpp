// Tests of the text-image cache with an injected clock: hits refresh the last use, entries idle
// for more than a second go at the next sweep and give back their reference, keys differ by
// every number, the composition-end callback tears the cache down, and a cache never made
// tears down to nothing.

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "QelTextTestSupport.h"
#include "support/app/QelApp.h"

namespace {

std::atomic<double> fakeNow{1000};  // read by the timer thread too
double fakeClock(void)
{
    return fakeNow.load();
}

class ImageTextCache : public TextTest
{
protected:
    void SetUp() override
    {
        TextTest::SetUp();
        fakeNow = 1000;
        QelImageTextCache_setClock(fakeClock);
    }
};

TEST_F(ImageTextCache, EntriesUsedWithinASecondStayAndIdleOnesGoWithTheirReference)
{
    HeldText kept("kept"), idle("idle");
    QelImage keptImage = QelImage_makeText(kept, testFont(), 1, 1, 0, INFINITY, nullptr);
    QelImage idleImage = QelImage_makeText(idle, testFont(), 1, 1, 0, INFINITY, nullptr);
    ASSERT_NE(keptImage, nullptr);
    ASSERT_NE(idleImage, nullptr);
    QelImage_retain(idleImage);  // to watch its count drop
    EXPECT_EQ(QelImageTextCache_getEntryCount(), 2u);

    struct Step
    {
        double advance;
        bool useKept;
        size_t entriesAfterSweep;
    } steps[] = {
        {0.5, true, 2},  // both within a second of their last use
        {0.4, true, 2},  // idle one at 0.9 s
        {0.2, true, 1},  // idle one at 1.1 s goes; kept one was used just now
        {0.9, false, 1},  // kept one at 0.9 s
        {0.2, false, 0},  // and at 1.1 s it goes too
    };
    for (const Step &s : steps)
    {
        fakeNow += s.advance;
        if (s.useKept)
            EXPECT_EQ(QelImage_makeText(kept, testFont(), 1, 1, 0, INFINITY, nullptr), keptImage);
        QelImageTextCache_cleanup(nullptr);
        EXPECT_EQ(QelImageTextCache_getEntryCount(), s.entriesAfterSweep) << "after " << fakeNow.load() - 1000 << " s";
    }
    // The cache let go of the idle image; ours is now the only reference.
    EXPECT_EQ(QelRelease(idleImage), 0);
}

TEST_F(ImageTextCache, HitGivesTheStoredCornersAndRefreshesTheLastUse)
{
    HeldText text("corners");
    QelPoint2d first[4], again[4];
    QelImage a = QelImage_makeText(text, testFont(), 1, 1, 0.5f, INFINITY, first);
    fakeNow += 0.8;
    QelImage b = QelImage_makeText(text, testFont(), 1, 1, 0.5f, INFINITY, again);
    EXPECT_EQ(a, b);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(first[i].x, again[i].x);
        EXPECT_EQ(first[i].y, again[i].y);
    }
    fakeNow += 0.8;  // 1.6 s after making, 0.8 s after the hit
    QelImageTextCache_cleanup(nullptr);
    EXPECT_EQ(QelImageTextCache_getEntryCount(), 1u);
}

TEST_F(ImageTextCache, EachOfTheFourNumbersMakesItsOwnEntry)
{
    HeldText text("keys");
    struct Case
    {
        float backingScaleFactor, verticalScale, rotation, wrapWidth;
    } cases[] = {
        {1, 1, 0, INFINITY},     {2, 1, 0, INFINITY}, {1, 2, 0, INFINITY},
        {1, 1, 0.25f, INFINITY}, {1, 1, 0, 1.5f},     {1, 1, 0, INFINITY},  // the first again
    };
    for (const Case &c : cases)
        ASSERT_NE(QelImage_makeText(text, testFont(), c.backingScaleFactor, c.verticalScale, c.rotation, c.wrapWidth,
                                    nullptr),
                  nullptr);
    EXPECT_EQ(QelImageTextCache_getEntryCount(), 5u);

    // Fonts that order neither way share an entry, even as different name texts.
    HeldText sameName("DejaVu Sans");
    ASSERT_NE(QelImage_makeText(text, testFont(24, sameName.text), 1, 1, 0, INFINITY, nullptr), nullptr);
    EXPECT_EQ(QelImageTextCache_getEntryCount(), 5u);
}

TEST_F(ImageTextCache, CompositionEndTearsTheCacheDownAndItComesBackOnDemand)
{
    HeldText text("composition end");
    ASSERT_NE(QelImage_makeText(text, testFont(), 1, 1, 0, INFINITY, nullptr), nullptr);
    EXPECT_TRUE(QelImageTextCache_isRunning());
    uint64_t withImage = QelHeap_getLiveCount();
    QelApp_callCompositionFiniCallbacks();
    EXPECT_FALSE(QelImageTextCache_isRunning());
    EXPECT_LT(QelHeap_getLiveCount(), withImage);
    QelImageTextCache_fini();  // a second teardown finds nothing to do

    ASSERT_NE(QelImage_makeText(text, testFont(), 1, 1, 0, INFINITY, nullptr), nullptr);
    EXPECT_TRUE(QelImageTextCache_isRunning());
    EXPECT_EQ(QelImageTextCache_getEntryCount(), 1u);
    QelApp_callCompositionFiniCallbacks();  // registered again with the new cache
    EXPECT_FALSE(QelImageTextCache_isRunning());
}

TEST_F(ImageTextCache, ThreadsRenderingTheSameTextAllGetTheCachedImage)
{
    HeldText text("Many threads at once");
    std::vector<QelImage> results(6, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = QelImage_makeText(text, testFont(), 1, 1, 0, INFINITY, nullptr); });
    for (std::thread &t : threads)
        t.join();
    ASSERT_NE(results[0], nullptr);
    for (QelImage image : results)
        EXPECT_EQ(image, results[0]);
    EXPECT_EQ(QelImageTextCache_getEntryCount(), 1u);
}

TEST_F(ImageTextCache, TheTimerSweepsWithoutBeingAsked)
{
    HeldText text("swept by the timer");
    ASSERT_NE(QelImage_makeText(text, testFont(), 1, 1, 0, INFINITY, nullptr), nullptr);
    fakeNow += 10;
    // The timer ticks once a second; waiting for it is bounded generously, not measured.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (QelImageTextCache_getEntryCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(QelImageTextCache_getEntryCount(), 0u);
}

TEST_F(ImageTextCache, TeardownWithoutAnyTextDoesNothing)
{
    EXPECT_FALSE(QelImageTextCache_isRunning());
    QelImageTextCache_fini();
    EXPECT_FALSE(QelImageTextCache_isRunning());
    EXPECT_EQ(QelImageTextCache_getEntryCount(), 0u);
}

}  // namespace
