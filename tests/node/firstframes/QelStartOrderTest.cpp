// The order in which the events of a start take their nodes, whatever order their workers
// run in: the events trigger start fires, in firing order, then every other event, also one
// fired while trigger start ran (a frame, or a notice from another thread).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "composition/engine/QelEngineStartOrder.h"

namespace {

struct Claims {
    std::mutex lock;
    std::vector<unsigned long> order;

    // A worker per event, started in the order given; each records when its turn came.
    void runWorkers(const std::vector<unsigned long> &events) {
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
        for (std::thread &worker : workers) worker.join();
    }
};

TEST(StartOrder, StartEventsClaimInFiringOrderAndEverythingElseAfterThem) {
    QelEngineStartOrder::beginTriggerStart();
    QelEngineStartOrder::fired(101, true);   // reload
    QelEngineStartOrder::fired(102, false);  // a frame, fired meanwhile by the ticker
    QelEngineStartOrder::fired(103, true);   // start
    std::thread([] { QelEngineStartOrder::fired(104, true); }).join();  // a notice from the main thread
    QelEngineStartOrder::fired(105, true);   // the window's first size notice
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

TEST(StartOrder, WorkersRunInlineByTriggerStartDoNotWaitForIt) {
    QelEngineStartOrder::beginTriggerStart();
    QelEngineStartOrder::fired(201, true);
    QelEngineStartOrder::waitForTurn(201);
    QelEngineStartOrder::claimed(201);
    QelEngineStartOrder::fired(202, false);
    QelEngineStartOrder::waitForTurn(202);  // returns although trigger start has not ended
    QelEngineStartOrder::claimed(202);
    QelEngineStartOrder::endTriggerStart();
}

}  // namespace
