// The order in which the events of a start take their nodes. Trigger start fires triggers
// while it holds every node (in this application the reload and start triggers and the
// window's first size notice); left alone, their workers would race for the nodes once it lets
// go, and a frame fired meanwhile could overtake them. The first picture would then depend on
// the scheduler: the reload event renders the still empty scene at the window's size when the
// size notice got there first, and nothing otherwise; a frame that overtakes the size notice
// renders nothing.
// So the events that trigger start fires take their nodes in the order they were fired, and
// every other event (frames included, whenever they were fired) takes its nodes after them.
// A start started paused would otherwise lose its start events for good: nothing fires them
// again, unlike the window, which gives its size again once the composition runs. So a start
// event that carries no value and finds the composition paused is held, and handed back to
// its trigger at the next unpause, still ahead of every other event; while the composition
// stays paused, the events behind it are finished unrun as usual. Trigger stop finishes the
// held ones unrun, so a stop never waits for an unpause.
// Threads: any firing thread, the trigger workers, the unpausing thread and trigger stop.
// Lock: one mutex guards the record; it is never held while scheduling, claiming nodes or
// running a worker (only while reading whether the composition is paused).
#pragma once

#include <functional>

namespace QelEngineStartOrder {

// Around the trigger starts, called by the thread that runs them.
void beginTriggerStart();
void endTriggerStart();

// A firing that took its event id and is about to schedule its worker. Frames are never start
// events: they come after the start events even when fired while trigger start runs.
void fired(unsigned long eventId, bool mayBeStartEvent);

// A worker waits for its turn before it claims its nodes, and says when it has claimed them
// (or finished without claiming, as a paused event does).
void waitForTurn(unsigned long eventId);
void claimed(unsigned long eventId);

// The same turn for a composition that may be paused. paused is asked with the record locked,
// so its answer and the turn are one decision that an unpause cannot split. A start event that
// finds the composition paused and has a hold is held: the worker returns, and the hold is
// called once, later, with true to run the event again (schedule its worker, which then asks
// for its turn anew) or with false to finish it unrun (then claimed).
enum class Turn
{
    Run,
    Paused,
    Held
};
using Hold = std::function<void(bool run)>;
Turn takeTurn(unsigned long eventId, bool (*paused)(void *), void *pausedArgument, Hold *hold);

// Called once the composition is unpaused: the held start events run again, in firing order.
void unpaused();
// Called by trigger stop: the held start events are finished unrun, and no event is held
// until the next trigger start.
void finishHeld();

}  // namespace QelEngineStartOrder
