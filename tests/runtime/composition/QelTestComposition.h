// A small composition for the runtime's tests, written against the runtime support library the
// way the generated composition module is: nine nodes, three triggers (a semaphore-guarded
// ticker carrying a real, an event-only button, the published-input trigger), a chain joined
// from two upstream chains one of which is scheduled later, two published inputs.
// The observer counts what the tests check; all of it is safe to read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

struct QelTestObserver
{
    std::mutex mutex;  // guards started, finished
    std::set<unsigned long> started;  // event ids that were accepted
    std::map<unsigned long, int> finished;  // event id -> number of event-finished reports
    std::atomic<uint64_t> droppedTicks{0};
    std::atomic<uint64_t> overlaps{0};  // two events inside one node at once
    std::atomic<uint64_t> nodeExecutions{0};
    std::atomic<uint64_t> joinExecutions{0};
    std::atomic<uint64_t> joinBeforeBothUpstream{0};  // Join ran before Left and Right of its event
    std::atomic<bool> triggerStopReachedMainThread{false};
    std::atomic<bool> instanceFiniReachedMainThread{false};
    std::atomic<int> setupCount{0};
    std::atomic<int> cleanupCount{0};
    void reset();
};

QelTestObserver &QelTestComposition_observer();

// Stops the composition (qelStopComposition) from inside trigger start, or from inside Join's
// execution while its event holds node locks, as a node class may.
void QelTestComposition_stopAtTriggerStart(bool enabled);
void QelTestComposition_stopFromJoin(bool enabled);

extern "C" {
// The trigger functions, as node classes would call them.
void Top__QelTestComposition__Ticker__tick(double time);
void Top__QelTestComposition__Button__pressed(void);

unsigned int getPublishedInputPortCount(void);
char **getPublishedInputPortNames(void);
char *getPublishedInputPortValue(const char *name, int valueForm);
void setPublishedInputPortValue(const char *name, const char *valueAsString);
void firePublishedInputPortEvent(const char *const *names, unsigned int count);
}
