// A set of trigger functions that libraries fire on behalf of node classes (file drags, screen
// changes). Adding, removing, firing and counting may come from any thread: each runs
// synchronously on the set's own serial queue, so they are serialised against each other and
// the triggers of a fire run on the firing thread while that queue is held (a trigger must not
// call back into the same set). The set owns no reference on the values it fires.
// Depends on the dispatch layer only.
#pragma once

#include "platform/dispatch/QelDispatch.h"

#include <cstdint>
#include <functional>
#include <set>
#include <utility>

template <typename T, typename Context> class QelTriggerSet
{
public:
    typedef void (*Trigger)(T);
    typedef void (*TriggerWithContext)(T, Context);

    QelTriggerSet() : queue(dispatch_queue_create("QelTriggerSet", DISPATCH_QUEUE_SERIAL)) {}

    ~QelTriggerSet() { dispatch_release(queue); }

    QelTriggerSet(const QelTriggerSet &) = delete;
    QelTriggerSet &operator=(const QelTriggerSet &) = delete;

    void addTrigger(Trigger trigger)
    {
        dispatch_sync(queue, [&] { triggers.insert(trigger); });
    }

    void removeTrigger(Trigger trigger)
    {
        dispatch_sync(queue, [&] {
            triggers.erase(trigger);
            for (auto it = triggersWithContext.begin(); it != triggersWithContext.end();)
            {
                if (reinterpret_cast<void *>(it->first) == reinterpret_cast<void *>(trigger))
                    it = triggersWithContext.erase(it);
                else
                    ++it;
            }
        });
    }

    // Calls each trigger once with the value, in ascending order of the functions' addresses.
    void fire(T value)
    {
        T copied = value;
        dispatch_sync(queue, [&] {
            for (Trigger trigger : triggers)
                trigger(copied);
        });
    }

    int32_t size()
    {
        int32_t count = 0;
        dispatch_sync(queue, [&] { count = static_cast<int32_t>(triggers.size() + triggersWithContext.size()); });
        return count;
    }

private:
    // Function pointers have no portable ordering of their own; order them by address.
    struct ByAddress
    {
        template <typename F> bool operator()(F a, F b) const
        {
            return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
        }
        template <typename F> bool operator()(const std::pair<F, Context> &a, const std::pair<F, Context> &b) const
        {
            if (a.first != b.first)
                return reinterpret_cast<uintptr_t>(a.first) < reinterpret_cast<uintptr_t>(b.first);
            return std::less<Context>()(a.second, b.second);
        }
    };

    dispatch_queue_t queue;
    std::set<Trigger, ByAddress> triggers;
    std::set<std::pair<TriggerWithContext, Context>, ByAddress> triggersWithContext;
};
