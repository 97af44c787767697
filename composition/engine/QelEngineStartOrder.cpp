// Start events are those fired on the thread that runs trigger start, while it runs: one
// thread fires them one after the other, so their ids rise in the order in which they reach
// their triggers' queues, and a worker waiting for an earlier id never waits for one queued
// behind it. Events fired on other threads meanwhile (a frame, a resize seen by the main
// thread) wait for all of them. A held start event stays unclaimed, so the events behind it
// keep waiting for it unless the composition is paused, in which case they finish unrun and
// take no node; whether it is paused is read under the record's lock, and the unpause hands
// the held events back only after the pause is lifted, so no event decides "paused" after an
// unpause and before the held events have claimed.
#include "composition/engine/QelEngineStartOrder.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::mutex orderLock;
std::condition_variable turnChanged;
bool starting = false;
std::thread::id starter;
std::set<unsigned long> unclaimedStartEvents;
std::map<unsigned long, QelEngineStartOrder::Hold> heldStartEvents;  // a subset of the unclaimed ones
bool holding = true;  // false from trigger stop to the next trigger start

// Whether every start event fired before this one is held (the record locked).
bool onlyHeldBefore(unsigned long eventId)
{
    for (unsigned long id : unclaimedStartEvents)
    {
        if (id >= eventId)
            return true;
        if (!heldStartEvents.count(id))
            return false;
    }
    return true;
}

bool neverPaused(void *)
{
    return false;
}

std::vector<QelEngineStartOrder::Hold> takeHeld()
{
    std::vector<QelEngineStartOrder::Hold> taken;
    for (auto &entry : heldStartEvents)
        taken.push_back(std::move(entry.second));
    heldStartEvents.clear();
    return taken;
}

}  // namespace

namespace QelEngineStartOrder {

void beginTriggerStart()
{
    std::lock_guard<std::mutex> guard(orderLock);
    starting = true;
    starter = std::this_thread::get_id();
    holding = true;
}

void endTriggerStart()
{
    {
        std::lock_guard<std::mutex> guard(orderLock);
        starting = false;
        starter = std::thread::id();
    }
    turnChanged.notify_all();
}

void fired(unsigned long eventId, bool mayBeStartEvent)
{
    std::lock_guard<std::mutex> guard(orderLock);
    if (mayBeStartEvent && starting && std::this_thread::get_id() == starter)
        unclaimedStartEvents.insert(eventId);
}

void waitForTurn(unsigned long eventId)
{
    takeTurn(eventId, neverPaused, nullptr, nullptr);
}

Turn takeTurn(unsigned long eventId, bool (*paused)(void *), void *pausedArgument, Hold *hold)
{
    std::unique_lock<std::mutex> guard(orderLock);
    bool isPaused = false;
    if (unclaimedStartEvents.count(eventId))
    {
        turnChanged.wait(guard, [&] {
            isPaused = paused(pausedArgument);
            return *unclaimedStartEvents.begin() == eventId || (isPaused && onlyHeldBefore(eventId));
        });
        if (isPaused && hold && *hold && holding)
        {
            heldStartEvents.emplace(eventId, std::move(*hold));
            guard.unlock();
            turnChanged.notify_all();
            return Turn::Held;
        }
        return isPaused ? Turn::Paused : Turn::Run;
    }
    // A worker run inline by trigger start itself cannot wait for trigger start to end.
    if (starting && std::this_thread::get_id() == starter)
        return paused(pausedArgument) ? Turn::Paused : Turn::Run;
    turnChanged.wait(guard, [&] {
        isPaused = paused(pausedArgument);
        return !starting &&
               (unclaimedStartEvents.empty() || (isPaused && heldStartEvents.size() == unclaimedStartEvents.size()));
    });
    return isPaused ? Turn::Paused : Turn::Run;
}

void claimed(unsigned long eventId)
{
    {
        std::lock_guard<std::mutex> guard(orderLock);
        if (!unclaimedStartEvents.erase(eventId))
            return;
    }
    turnChanged.notify_all();
}

void unpaused()
{
    std::vector<Hold> replays;
    {
        std::lock_guard<std::mutex> guard(orderLock);
        replays = takeHeld();
    }
    turnChanged.notify_all();
    for (Hold &replay : replays)
        replay(true);
}

void finishHeld()
{
    std::vector<Hold> finishing;
    {
        std::lock_guard<std::mutex> guard(orderLock);
        holding = false;
        finishing = takeHeld();
    }
    turnChanged.notify_all();
    for (Hold &finish : finishing)
        finish(false);
}

}  // namespace QelEngineStartOrder
