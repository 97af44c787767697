// The order in which the events of a start take their nodes. Trigger start fires triggers
// while it holds every node (in this application the reload and start triggers and the
// window's first size notice); left alone, their workers would race for the nodes once it lets
// go, and a frame fired meanwhile could overtake them. The first picture would then depend on
// the scheduler: the reload event renders the still empty scene at the window's size when the
// size notice got there first, and nothing otherwise; a frame that overtakes the size notice
// renders nothing.
// So the events that trigger start fires take their nodes in the order they were fired, and
// every other event (frames included, whenever they were fired) takes its nodes after them.
// Threads: any firing thread and the trigger workers. Lock: one mutex guards the record; it is
// never held while scheduling, claiming nodes or running a worker.
#pragma once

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

}  // namespace QelEngineStartOrder
