// The order in which the events of a start take their nodes, whatever order their workers
// run in: the events trigger start fires, in firing order, then every other event, also one
// fired while trigger start ran (a frame, or a notice from another thread). Start events that
// find the composition paused are held until it is unpaused, still ahead of the rest, or
// finished unrun by trigger stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "composition/engine/QelEngineStartOrder.h"

namespace {

struct Claims
{
    std::mutex lock;
    std::vector<unsigned long> order;

    // A worker per event, started in the order given; each records when its turn came.
    void runWorkers(const std::vector<unsigned long> &events)
    {
        std::vector<std::thread> workers;
        for (unsigned long id : events)
            workers.emplace_back([this, id] {
                QelEngineStartOrder::waitForTurn(id);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    order.push_back(id);
                }
                QelEngineStartOrder::claimed(id);
            });
        for (std::thread &worker : workers)
            worker.join();
    }
};

TEST(StartOrder, StartEventsClaimInFiringOrderAndEverythingElseAfterThem)
{
    QelEngineStartOrder::beginTriggerStart();
    QelEngineStartOrder::fired(101, true);  // reload
    QelEngineStartOrder::fired(102, false);  // a frame, fired meanwhile by the ticker
    QelEngineStartOrder::fired(103, true);  // start
    std::thread([] { QelEngineStartOrder::fired(104, true); }).join();  // a notice from the main thread
    QelEngineStartOrder::fired(105, true);  // the window's first size notice
    QelEngineStartOrder::endTriggerStart();

    Claims claims;
    claims.runWorkers({104, 102, 105, 103, 101});
    ASSERT_EQ(claims.order.size(), 5u);
    EXPECT_EQ((std::vector<unsigned long>(claims.order.begin(), claims.order.begin() + 3)),
              (std::vector<unsigned long>{101, 103, 105}));
    EXPECT_EQ(std::min(claims.order[3], claims.order[4]), 102u);
    EXPECT_EQ(std::max(claims.order[3], claims.order[4]), 104u);

    // Once the start events have claimed, nothing waits.
    Claims later;
    later.runWorkers({106});
    EXPECT_EQ(later.order, std::vector<unsigned long>{106});
}

TEST(StartOrder, WorkersRunInlineByTriggerStartDoNotWaitForIt)
{
    QelEngineStartOrder::beginTriggerStart();
    QelEngineStartOrder::fired(201, true);
    QelEngineStartOrder::waitForTurn(201);
    QelEngineStartOrder::claimed(201);
    QelEngineStartOrder::fired(202, false);
    QelEngineStartOrder::waitForTurn(202);  // returns although trigger start has not ended
    QelEngineStartOrder::claimed(202);
    QelEngineStartOrder::endTriggerStart();
}

std::atomic<bool> paused{false};
bool isPaused(void *)
{
    return paused.load();
}

TEST(StartOrder, HeldStartEventsRunAtTheUnpauseAheadOfEventsThatFindItUnpaused)
{
    QelEngineStartOrder::beginTriggerStart();
    QelEngineStartOrder::fired(301, true);  // reload
    QelEngineStartOrder::fired(302, true);  // start
    QelEngineStartOrder::fired(303, true);  // the window's first size notice, which carries a value
    QelEngineStartOrder::endTriggerStart();
    paused = true;

    std::mutex lock;
    std::vector<unsigned long> order;
    std::vector<std::thread> replays;
    auto holdFor = [&](unsigned long id) -> QelEngineStartOrder::Hold {
        return [&, id](bool run) {
            ASSERT_TRUE(run);
            replays.emplace_back([&, id] {
                ASSERT_EQ(QelEngineStartOrder::takeTurn(id, isPaused, nullptr, nullptr),
                          QelEngineStartOrder::Turn::Run);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    order.push_back(id);
                }
                QelEngineStartOrder::claimed(id);
            });
        };
    };
    QelEngineStartOrder::Hold reload = holdFor(301), start = holdFor(302);
    EXPECT_EQ(QelEngineStartOrder::takeTurn(301, isPaused, nullptr, &reload), QelEngineStartOrder::Turn::Held);
    EXPECT_EQ(QelEngineStartOrder::takeTurn(302, isPaused, nullptr, &start), QelEngineStartOrder::Turn::Held);
    EXPECT_EQ(QelEngineStartOrder::takeTurn(303, isPaused, nullptr, nullptr), QelEngineStartOrder::Turn::Paused);
    QelEngineStartOrder::claimed(303);
    // While paused, later events pass the held ones, finished unrun.
    EXPECT_EQ(QelEngineStartOrder::takeTurn(304, isPaused, nullptr, nullptr), QelEngineStartOrder::Turn::Paused);

    // Lifted but not yet handed back: an event that asks now waits for the held ones.
    paused = false;
    std::thread later([&] {
        EXPECT_EQ(QelEngineStartOrder::takeTurn(305, isPaused, nullptr, nullptr), QelEngineStartOrder::Turn::Run);
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(305);
    });
    QelEngineStartOrder::unpaused();
    later.join();
    for (std::thread &replay : replays)
        replay.join();
    EXPECT_EQ(order, (std::vector<unsigned long>{301, 302, 305}));
}

TEST(StartOrder, TriggerStopFinishesHeldStartEventsAndHoldsNoMore)
{
    QelEngineStartOrder::beginTriggerStart();
    QelEngineStartOrder::fired(401, true);
    QelEngineStartOrder::fired(402, true);
    QelEngineStartOrder::endTriggerStart();
    paused = true;
    std::vector<unsigned long> finished;
    QelEngineStartOrder::Hold first = [&](bool run) {
        EXPECT_FALSE(run);
        finished.push_back(401);
        QelEngineStartOrder::claimed(401);
    };
    EXPECT_EQ(QelEngineStartOrder::takeTurn(401, isPaused, nullptr, &first), QelEngineStartOrder::Turn::Held);
    QelEngineStartOrder::finishHeld();
    EXPECT_EQ(finished, std::vector<unsigned long>{401});
    // A start event whose worker comes only after trigger stop is finished unrun, not held.
    QelEngineStartOrder::Hold second = [](bool) { ADD_FAILURE() << "held after trigger stop"; };
    EXPECT_EQ(QelEngineStartOrder::takeTurn(402, isPaused, nullptr, &second), QelEngineStartOrder::Turn::Paused);
    QelEngineStartOrder::claimed(402);
    QelEngineStartOrder::unpaused();  // nothing is left to run
    paused = false;
    EXPECT_EQ(QelEngineStartOrder::takeTurn(403, isPaused, nullptr, nullptr), QelEngineStartOrder::Turn::Run);
}

}  // namespace
