// Start events are those fired on the thread that runs trigger start, while it runs: one
// thread fires them one after the other, so their ids rise in the order in which they reach
// their triggers' queues, and a worker waiting for an earlier id never waits for one queued
// behind it. Events fired on other threads meanwhile (a frame, a resize seen by the main
// thread) wait for all of them.
#include "composition/engine/QelEngineStartOrder.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::mutex orderLock;
std::condition_variable turnChanged;
bool starting = false;
std::thread::id starter;
std::set<unsigned long> unclaimedStartEvents;

}  // namespace

namespace QelEngineStartOrder {

void beginTriggerStart() {
    std::lock_guard<std::mutex> guard(orderLock);
    starting = true;
    starter = std::this_thread::get_id();
}

void endTriggerStart() {
    {
        std::lock_guard<std::mutex> guard(orderLock);
        starting = false;
        starter = std::thread::id();
    }
    turnChanged.notify_all();
}

void fired(unsigned long eventId, bool mayBeStartEvent) {
    std::lock_guard<std::mutex> guard(orderLock);
    if (mayBeStartEvent && starting && std::this_thread::get_id() == starter) unclaimedStartEvents.insert(eventId);
}

void waitForTurn(unsigned long eventId) {
    std::unique_lock<std::mutex> guard(orderLock);
    if (unclaimedStartEvents.count(eventId)) {
        turnChanged.wait(guard, [&] { return *unclaimedStartEvents.begin() == eventId; });
        return;
    }
    // A worker run inline by trigger start itself cannot wait for trigger start to end.
    if (starting && std::this_thread::get_id() == starter) return;
    turnChanged.wait(guard, [] { return !starting && unclaimedStartEvents.empty(); });
}

void claimed(unsigned long eventId) {
    {
        std::lock_guard<std::mutex> guard(orderLock);
        if (!unclaimedStartEvents.erase(eventId)) return;
    }
    turnChanged.notify_all();
}

}  // namespace QelEngineStartOrder
