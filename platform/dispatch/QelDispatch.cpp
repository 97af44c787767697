// Dispatch queues, semaphores, groups, once, dispatch_after and timer sources on C++20 threads.
// Leaves to the event loop the draining of the main queue (through its eventfd).
// Threads: a growing worker pool (the global queue; every other queue's blocks run on it), one
// timer thread, the main thread for the main queue. Locks: each queue's queueLock, the pool's
// poolLock, mainQueueLock, timerLock, each source's sourceLock, each group's groupLock, onceLock
// (semaphores are an atomic count over a kernel semaphore); none is held while a block runs,
// and no two are held at once, so there is no lock order to keep.
#include "QelDispatch.h"

#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

const struct QelDispatchQueueAttr {
  int kind;
} qelDispatchQueueConcurrent{1}, qelDispatchQueueSerialInteractive{2};

const struct QelDispatchSourceType {
  int kind;
} qelDispatchSourceTypeTimer{1};

namespace {

using Clock = std::chrono::steady_clock;

uint64_t QelDispatch__nowNs() {
  return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

Clock::time_point QelDispatch__timePoint(dispatch_time_t when) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(when)));
}

enum class ObjectKind { Queue, Semaphore, Group, Source };

struct DispatchObject {
  explicit DispatchObject(ObjectKind k) : kind(k) {}
  virtual ~DispatchObject() = default;
  const ObjectKind kind;
  std::atomic<long> references{1};
  std::atomic<void *> context{nullptr};
  bool immortal = false;  // the global and main queues
};

void QelDispatch__retain(DispatchObject *object) {
  if (object && !object->immortal)
    object->references.fetch_add(1, std::memory_order_relaxed);
}

void QelDispatch__release(DispatchObject *object) {
  if (!object || object->immortal)
    return;
  long before = object->references.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1)
    delete object;
  else if (before <= 0)
    fprintf(stderr, "dispatch: released an object that is already freed (%p)\n", (void *)object);
}

// Takes a reference only while the object is still alive (for the timer thread's weak entries).
bool QelDispatch__retainIfAlive(DispatchObject *object) {
  long count = object->references.load(std::memory_order_relaxed);
  while (count > 0)
    if (object->references.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
      return true;
  return false;
}

// The queues the calling thread is running blocks of, innermost last.
thread_local std::vector<dispatch_queue_t> currentQueues;

struct CurrentQueueScope {
  explicit CurrentQueueScope(dispatch_queue_t queue) { currentQueues.push_back(queue); }
  ~CurrentQueueScope() { currentQueues.pop_back(); }
  CurrentQueueScope(const CurrentQueueScope &) = delete;
  CurrentQueueScope &operator=(const CurrentQueueScope &) = delete;
};

bool QelDispatch__isOnStack(dispatch_queue_t queue) {
  return std::find(currentQueues.begin(), currentQueues.end(), queue) != currentQueues.end();
}

std::atomic<pthread_t> mainThread{0};
std::atomic<bool> mainThreadKnown{false};

}  // namespace

enum class QueueKind { Serial, Concurrent, Global, Main };

// A synchronous caller waiting for its turn on a queue; lives on the caller's stack.
struct QelDispatchSyncWaiter {
  std::condition_variable turn;
  bool granted = false;  // guarded by the queue's queueLock
};

struct QelDispatchItem {
  dispatch_function_t work = nullptr;
  void *context = nullptr;
  bool barrier = false;
  QelDispatchSyncWaiter *waiter = nullptr;  // a sync caller instead of a block
};

struct QelDispatchQueue : DispatchObject {
  QelDispatchQueue(QueueKind k, const char *l) : DispatchObject(ObjectKind::Queue), queueKind(k), label(l ? l : "") {}
  const QueueKind queueKind;
  const std::string label;
  bool interactive = false;  // its blocks go ahead of other waiting work on the pool

  std::mutex queueLock;  // guards items, running, barrierRunning, suspendCount
  std::deque<QelDispatchItem> items;
  int running = 0;  // blocks (async or sync) of this queue in progress, barriers excluded
  bool barrierRunning = false;
  int suspendCount = 0;

  int width() const { return queueKind == QueueKind::Serial ? 1 : INT_MAX; }
};

namespace {

// ---- The worker pool behind the global queue ----

struct PoolJob {
  dispatch_function_t work;
  void *context;
  dispatch_queue_t queue;  // the queue the block belongs to (retained unless global)
  bool barrier;
  uint64_t queuedAt;
};

// Workers are added when work has waited a while with nobody free to take it, so blocks that
// wait on semaphores, on the main thread or on the GL context cannot starve the pool.
constexpr uint64_t poolGrowAfterNs = 1500 * NSEC_PER_USEC;
constexpr auto poolIdleExit = std::chrono::seconds(5);
constexpr int poolMaximumWorkers = 512;
constexpr int serialBatch = 32;  // blocks a serial queue runs before it lets others have the worker

struct WorkerPool {
  std::mutex poolLock;  // guards jobs, workers, idleWorkers, wakeupsPending, lastTaken, monitorStarted, monitorAsleep
  std::condition_variable workWaiting;
  std::condition_variable monitorWake;
  std::deque<PoolJob> jobs;
  std::atomic<size_t> jobCount{0};  // jobs.size(), for idle workers to watch without the lock
  int workers = 0;
  int idleWorkers = 0;
  int wakeupsPending = 0;  // idle workers signalled that have not woken yet (approximate; the monitor heals)
  uint64_t lastTaken = 0;
  bool monitorStarted = false;
  bool monitorAsleep = false;  // waiting without a timeout, for the next job
  const int cpuCount = (int)std::max(1u, std::thread::hardware_concurrency());

  void submit(const PoolJob &job);
  void spawnWorker();  // poolLock held
  void wakeUpOne() {   // poolLock held
    ++wakeupsPending;
    workWaiting.notify_one();
  }
  void workerLoop();
  void monitorLoop();
};

WorkerPool &QelDispatch__pool() {
  static WorkerPool *pool = new WorkerPool;  // never freed: workers may outlive static destruction
  return *pool;
}

QelDispatchQueue &QelDispatch__globalQueue() {
  static QelDispatchQueue *queue = [] {
    auto *q = new QelDispatchQueue(QueueKind::Global, "org.qel.global");
    q->immortal = true;
    return q;
  }();
  return *queue;
}

void QelDispatch__runJob(PoolJob job);

// The pool's lock is held for a few instructions at a time by many threads; spinning briefly
// before sleeping keeps them from queueing up behind each other in the kernel.
void QelDispatch__lockSpinning(std::unique_lock<std::mutex> &lock) {
  for (int spin = 0; spin < 64; ++spin) {
    if (lock.try_lock())
      return;
    __builtin_ia32_pause();
  }
  lock.lock();
}

void WorkerPool::submit(const PoolJob &job) {
  std::unique_lock<std::mutex> lock(poolLock, std::defer_lock);
  QelDispatch__lockSpinning(lock);
  if (job.queue && job.queue->interactive) {
    jobs.push_front(job);
    jobs.front().queuedAt = QelDispatch__nowNs();
  } else {
    jobs.push_back(job);
    jobs.back().queuedAt = QelDispatch__nowNs();
  }
  jobCount.store(jobs.size(), std::memory_order_relaxed);
  if (idleWorkers > wakeupsPending)
    wakeUpOne();
  else if (idleWorkers == 0 && workers < cpuCount)
    spawnWorker();
  if (!monitorStarted) {
    monitorStarted = true;
    std::thread([this] { monitorLoop(); }).detach();
  } else if (monitorAsleep)
    monitorWake.notify_one();
}

void WorkerPool::spawnWorker() {
  ++workers;
  try {
    std::thread([this] { workerLoop(); }).detach();
  } catch (...) {
    --workers;
    fprintf(stderr, "dispatch: couldn't start a worker thread (%d running)\n", workers);
  }
}

void WorkerPool::workerLoop() {
  pthread_setname_np(pthread_self(), "qel-worker");
  std::unique_lock<std::mutex> lock(poolLock);
  for (;;) {
    if (jobs.empty()) {
      // More work usually follows at once: watch for it briefly before going to sleep.
      lock.unlock();
      for (int spin = 0; spin < 200 && jobCount.load(std::memory_order_relaxed) == 0; ++spin)
        __builtin_ia32_pause();
      QelDispatch__lockSpinning(lock);
    }
    while (jobs.empty()) {
      ++idleWorkers;
      bool timedOut = workWaiting.wait_for(lock, poolIdleExit) == std::cv_status::timeout;
      --idleWorkers;
      if (wakeupsPending > 0)
        --wakeupsPending;
      if (timedOut && jobs.empty() && workers > cpuCount) {
        --workers;
        return;
      }
    }
    PoolJob job = jobs.front();
    jobs.pop_front();
    jobCount.store(jobs.size(), std::memory_order_relaxed);
    lastTaken = QelDispatch__nowNs();
    if (!jobs.empty() && idleWorkers > wakeupsPending)
      wakeUpOne();
    lock.unlock();
    QelDispatch__runJob(job);
    QelDispatch__lockSpinning(lock);
  }
}

// Adds a worker when the oldest job has waited longer than poolGrowAfterNs and no worker has
// taken any job for that long: every worker is then busy, most likely blocked.
void WorkerPool::monitorLoop() {
  pthread_setname_np(pthread_self(), "qel-pool-monitor");
  std::unique_lock<std::mutex> lock(poolLock);
  for (;;) {
    if (jobs.empty()) {
      monitorAsleep = true;
      monitorWake.wait(lock);
      monitorAsleep = false;
      continue;
    }
    uint64_t now = QelDispatch__nowNs();
    // Interactive work is queued at the front, so the oldest job is at one end or the other.
    uint64_t oldest = std::min(jobs.front().queuedAt, jobs.back().queuedAt);
    uint64_t since = std::max(oldest, lastTaken);
    if (now - since >= poolGrowAfterNs) {
      if (idleWorkers > 0) {
        // Idle workers missed their wake-up (the pending count is approximate): wake them all.
        wakeupsPending = idleWorkers;
        workWaiting.notify_all();
      } else if (workers < poolMaximumWorkers)
        spawnWorker();
      lastTaken = now;  // give the woken or new worker its chance before acting again
    }
    monitorWake.wait_for(lock, std::chrono::nanoseconds(poolGrowAfterNs / 2));
  }
}

// ---- Queues ----

struct StartList {
  std::vector<PoolJob> jobs;
};

bool QelDispatch__canStart(QelDispatchQueue *queue, bool barrier) {
  if (queue->suspendCount > 0 || queue->barrierRunning)
    return false;
  if (barrier)
    return queue->running == 0;
  return queue->running < queue->width();
}

void QelDispatch__account(QelDispatchQueue *queue, bool barrier) {
  if (barrier)
    queue->barrierRunning = true;
  else
    ++queue->running;
}

// Starts what can start from the front of the queue, in order. queueLock held; the pool jobs
// are submitted by the caller after unlocking.
void QelDispatch__pump(QelDispatchQueue *queue, StartList &start) {
  while (!queue->items.empty()) {
    QelDispatchItem &front = queue->items.front();
    bool barrier = front.barrier && queue->queueKind == QueueKind::Concurrent;
    if (!QelDispatch__canStart(queue, barrier))
      break;
    QelDispatch__account(queue, barrier);
    if (front.waiter) {
      front.waiter->granted = true;
      front.waiter->turn.notify_one();
    } else
      start.jobs.push_back(PoolJob{front.work, front.context, queue, barrier, 0});
    queue->items.pop_front();
  }
}

void QelDispatch__submitAll(StartList &start) {
  for (const PoolJob &job : start.jobs)
    QelDispatch__pool().submit(job);
}

// A block of the queue has finished. For a serial queue the next async block, when it can
// start, is handed back to run on the same worker.
bool QelDispatch__finish(QelDispatchQueue *queue, bool barrier, bool mayContinue, PoolJob *next) {
  StartList start;
  bool continuing = false;
  {
    std::lock_guard<std::mutex> lock(queue->queueLock);
    if (barrier)
      queue->barrierRunning = false;
    else
      --queue->running;
    if (mayContinue && queue->queueKind == QueueKind::Serial && queue->suspendCount == 0 && !queue->items.empty() &&
        !queue->items.front().waiter) {
      QelDispatchItem &front = queue->items.front();
      *next = PoolJob{front.work, front.context, queue, false, 0};
      queue->items.pop_front();
      ++queue->running;
      continuing = true;
    } else
      QelDispatch__pump(queue, start);
  }
  QelDispatch__submitAll(start);
  return continuing;
}

void QelDispatch__runJob(PoolJob job) {
  for (int batch = 1;; ++batch) {
    {
      CurrentQueueScope scope(job.queue);
      job.work(job.context);
    }
    if (job.queue->queueKind == QueueKind::Global)
      return;
    dispatch_queue_t queue = job.queue;
    bool continuing = QelDispatch__finish(queue, job.barrier, batch < serialBatch, &job);
    QelDispatch__release(queue);  // the reference the finished block held
    if (!continuing)
      return;
  }
}

// ---- The main queue ----

struct MainQueue {
  QelDispatchQueue queue{QueueKind::Main, "org.qel.main"};
  std::mutex mainQueueLock;  // guards blocks
  std::deque<QelDispatchItem> blocks;
  int descriptor = -1;

  MainQueue() {
    queue.immortal = true;
    descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (descriptor < 0)
      fprintf(stderr, "dispatch: couldn't make the main queue's eventfd (errno %d)\n", errno);
  }

  void post(dispatch_function_t work, void *context) {
    {
      std::lock_guard<std::mutex> lock(mainQueueLock);
      blocks.push_back(QelDispatchItem{work, context, false, nullptr});
    }
    if (descriptor >= 0) {
      uint64_t one = 1;
      ssize_t written = write(descriptor, &one, sizeof one);
      (void)written;
    }
  }
};

MainQueue &QelDispatch__mainQueue() {
  static MainQueue *main = new MainQueue;
  return *main;
}

struct MainSync {
  dispatch_function_t work = nullptr;
  void *context = nullptr;
  std::mutex doneLock;  // guards done
  std::condition_variable doneChanged;
  bool done = false;
};

void QelDispatch__runMainSync(void *context) {
  auto *sync = (MainSync *)context;
  sync->work(sync->context);
  std::lock_guard<std::mutex> lock(sync->doneLock);
  sync->done = true;
  sync->doneChanged.notify_one();
}

bool QelDispatch__isMainThreadNow() {
  return mainThreadKnown.load(std::memory_order_acquire) && pthread_equal(mainThread.load(), pthread_self());
}

// ---- Timers: dispatch_after and timer sources share one thread ----

struct TimerEntry {
  // dispatch_after
  dispatch_queue_t queue = nullptr;  // retained
  dispatch_function_t work = nullptr;
  void *context = nullptr;
  // timer source (weak: the source removes its entries when it is freed)
  QelDispatchSource *source = nullptr;
  uint64_t generation = 0;
};

struct TimerThread {
  std::mutex timerLock;  // guards entries, started
  std::condition_variable entriesChanged;
  std::multimap<uint64_t, TimerEntry> entries;
  bool started = false;

  void add(uint64_t deadline, const TimerEntry &entry) {
    std::lock_guard<std::mutex> lock(timerLock);
    bool first = entries.empty() || deadline < entries.begin()->first;
    entries.emplace(deadline, entry);
    if (!started) {
      started = true;
      std::thread([this] { loop(); }).detach();
    }
    if (first)
      entriesChanged.notify_one();
  }

  void forget(QelDispatchSource *source) {
    std::lock_guard<std::mutex> lock(timerLock);
    for (auto it = entries.begin(); it != entries.end();)
      it = it->second.source == source ? entries.erase(it) : std::next(it);
  }

  void loop();
};

TimerThread &QelDispatch__timers() {
  static TimerThread *timers = new TimerThread;
  return *timers;
}

void QelDispatch__fireSource(QelDispatchSource *source, uint64_t deadline, uint64_t generation);

void TimerThread::loop() {
  pthread_setname_np(pthread_self(), "qel-timer");
  std::unique_lock<std::mutex> lock(timerLock);
  for (;;) {
    if (entries.empty()) {
      entriesChanged.wait(lock);
      continue;
    }
    uint64_t deadline = entries.begin()->first;
    if (QelDispatch__nowNs() < deadline) {
      entriesChanged.wait_until(lock, QelDispatch__timePoint(deadline));
      continue;
    }
    TimerEntry entry = entries.begin()->second;
    entries.erase(entries.begin());
    bool alive = entry.source && QelDispatch__retainIfAlive((DispatchObject *)entry.source);
    lock.unlock();
    if (entry.source) {
      if (alive) {
        QelDispatch__fireSource(entry.source, deadline, entry.generation);
        dispatch_release(entry.source);
      }
    } else {
      dispatch_async_f(entry.queue, entry.context, entry.work);
      dispatch_release(entry.queue);
    }
    lock.lock();
  }
}

}  // namespace

// The count lives in an atomic so that taking and giving without contention costs no lock and no
// system call; below zero it counts the waiters, who sleep on a kernel semaphore.
struct QelDispatchSemaphore : DispatchObject {
  QelDispatchSemaphore() : DispatchObject(ObjectKind::Semaphore) { sem_init(&sleepers, 0, 0); }
  ~QelDispatchSemaphore() override { sem_destroy(&sleepers); }
  std::atomic<long> value{0};
  sem_t sleepers;  // posted once per waiter that a signal wakes
};

struct QelDispatchGroupNotify {
  dispatch_queue_t queue;  // retained
  void *context;
  dispatch_function_t work;
};

// The count is atomic so entering and leaving cost no lock; the lock is taken only when the
// group becomes empty, to wake waiters and start the notify blocks.
struct QelDispatchGroup : DispatchObject {
  QelDispatchGroup() : DispatchObject(ObjectKind::Group) {}
  std::atomic<long> count{0};
  std::mutex groupLock;  // guards notifies and the emptied wake-up
  std::condition_variable emptied;
  std::vector<QelDispatchGroupNotify> notifies;
};

struct QelDispatchSource : DispatchObject {
  QelDispatchSource() : DispatchObject(ObjectKind::Source) {}
  ~QelDispatchSource() override {
    QelDispatch__timers().forget(this);
    dispatch_release(queue);
  }
  dispatch_queue_t queue = nullptr;  // retained

  std::mutex sourceLock;  // guards everything below
  dispatch_function_t handlerFunction = nullptr;
  std::function<void()> handlerBlock;
  uint64_t start = DISPATCH_TIME_FOREVER;
  uint64_t interval = 0;
  int suspendCount = 1;
  bool cancelled = false;
  bool handlerPending = false;  // queued on the queue, not started yet
  bool handlerRunning = false;
  bool firedWhileRunning = false;  // delivered once more when the running handler returns
  uint64_t generation = 0;  // bumped whenever the armed deadline becomes stale
};

namespace {

// Arms the source's timer for its current settings when it is resumed. sourceLock held;
// returns the deadline to add (FOREVER for none).
uint64_t QelDispatch__armLocked(QelDispatchSource *source) {
  ++source->generation;
  if (source->cancelled || source->suspendCount > 0 || source->start == DISPATCH_TIME_FOREVER)
    return DISPATCH_TIME_FOREVER;
  return source->start == DISPATCH_TIME_NOW ? QelDispatch__nowNs() : source->start;
}

void QelDispatch__rearm(QelDispatchSource *source) {
  uint64_t deadline, generation;
  {
    std::lock_guard<std::mutex> lock(source->sourceLock);
    deadline = QelDispatch__armLocked(source);
    generation = source->generation;
  }
  if (deadline != DISPATCH_TIME_FOREVER) {
    TimerEntry entry;
    entry.source = source;
    entry.generation = generation;
    QelDispatch__timers().add(deadline, entry);
  }
}

// Handlers of one source never overlap, even on a concurrent queue: a fire during a handler
// is delivered once after it returns.
void QelDispatch__runSourceHandler(void *context) {
  auto *source = (QelDispatchSource *)context;
  dispatch_function_t function = nullptr;
  std::function<void()> block;
  {
    // Once cancel has returned, this check keeps any later handler from starting.
    std::lock_guard<std::mutex> lock(source->sourceLock);
    source->handlerPending = false;
    if (!source->cancelled && source->suspendCount == 0) {
      function = source->handlerFunction;
      block = source->handlerBlock;
      source->handlerRunning = true;
    }
  }
  if (block)
    block();
  else if (function)
    function(source->context.load());
  bool again = false;
  {
    std::lock_guard<std::mutex> lock(source->sourceLock);
    source->handlerRunning = false;
    if (source->firedWhileRunning && !source->cancelled && source->suspendCount == 0 && !source->handlerPending) {
      source->handlerPending = true;
      again = true;
    }
    source->firedWhileRunning = false;
  }
  if (again)
    dispatch_async_f(source->queue, source, QelDispatch__runSourceHandler);  // keeps this reference
  else
    dispatch_release(source);
}

void QelDispatch__fireSource(QelDispatchSource *source, uint64_t deadline, uint64_t generation) {
  bool deliver = false;
  uint64_t next = DISPATCH_TIME_FOREVER;
  {
    std::lock_guard<std::mutex> lock(source->sourceLock);
    if (generation != source->generation || source->cancelled || source->suspendCount > 0)
      return;
    // Fires while a handler waits to run fold into it; fires while one runs, into one more after it.
    if (source->handlerRunning)
      source->firedWhileRunning = true;
    else if (!source->handlerPending) {
      source->handlerPending = true;
      deliver = true;
    }
    if (source->interval != 0 && source->interval != DISPATCH_TIME_FOREVER) {
      next = deadline + source->interval;
      uint64_t now = QelDispatch__nowNs();
      if (next <= now)  // missed ticks are skipped, keeping the phase
        next += ((now - next) / source->interval + 1) * source->interval;
    }
  }
  if (next != DISPATCH_TIME_FOREVER) {
    TimerEntry entry;
    entry.source = source;
    entry.generation = generation;
    QelDispatch__timers().add(next, entry);
  }
  if (deliver) {
    dispatch_retain(source);
    dispatch_async_f(source->queue, source, QelDispatch__runSourceHandler);
  }
}

// Never freed: dispatch_once may run on worker threads while the process exits.
std::mutex &onceLock = *new std::mutex;  // guards the wake-up of dispatch_once waiters
std::condition_variable &onceDone = *new std::condition_variable;

void QelDispatch__callStdFunction(void *context) {
  (*(const std::function<void()> *)context)();
}

void QelDispatch__callAndDeleteStdFunction(void *context) {
  auto *block = (std::function<void()> *)context;
  (*block)();
  delete block;
}

void QelDispatch__syncOnQueue(dispatch_queue_t queue, void *context, dispatch_function_t work, bool barrier) {
  if (!queue || !work)
    return;
  if (queue->queueKind == QueueKind::Main) {
    if (QelDispatch__isMainThreadNow()) {
      CurrentQueueScope scope(queue);
      work(context);
      return;
    }
    MainSync sync;
    sync.work = work;
    sync.context = context;
    QelDispatch__mainQueue().post(QelDispatch__runMainSync, &sync);
    std::unique_lock<std::mutex> lock(sync.doneLock);
    sync.doneChanged.wait(lock, [&] { return sync.done; });
    return;
  }
  if (queue->queueKind == QueueKind::Global || QelDispatch__isOnStack(queue)) {
    CurrentQueueScope scope(queue);
    work(context);
    return;
  }
  bool asBarrier = barrier && queue->queueKind == QueueKind::Concurrent;
  {
    std::unique_lock<std::mutex> lock(queue->queueLock);
    if (queue->items.empty() && QelDispatch__canStart(queue, asBarrier))
      QelDispatch__account(queue, asBarrier);
    else {
      QelDispatchSyncWaiter waiter;
      queue->items.push_back(QelDispatchItem{nullptr, nullptr, barrier, &waiter});
      waiter.turn.wait(lock, [&] { return waiter.granted; });  // pump accounted for us
    }
  }
  {
    CurrentQueueScope scope(queue);
    work(context);
  }
  PoolJob unused;
  QelDispatch__finish(queue, asBarrier, false, &unused);
}

void QelDispatch__asyncOnQueue(dispatch_queue_t queue, void *context, dispatch_function_t work, bool barrier) {
  if (!queue || !work)
    return;
  switch (queue->queueKind) {
  case QueueKind::Main:
    QelDispatch__mainQueue().post(work, context);
    return;
  case QueueKind::Global:
    QelDispatch__pool().submit(PoolJob{work, context, queue, false, 0});
    return;
  default:
    break;
  }
  dispatch_retain(queue);  // held until the block has run
  StartList start;
  {
    std::lock_guard<std::mutex> lock(queue->queueLock);
    queue->items.push_back(QelDispatchItem{work, context, barrier, nullptr});
    QelDispatch__pump(queue, start);
  }
  QelDispatch__submitAll(start);
}

struct GroupAsync {
  dispatch_group_t group;
  void *context;
  dispatch_function_t work;
};

void QelDispatch__runGroupAsync(void *context) {
  auto *job = (GroupAsync *)context;
  job->work(job->context);
  dispatch_group_leave(job->group);
  dispatch_release(job->group);
  delete job;
}

}  // namespace

// ---- Public interface ----

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t deltaNanoseconds) {
  if (when == DISPATCH_TIME_FOREVER)
    return DISPATCH_TIME_FOREVER;
  uint64_t base = when == DISPATCH_TIME_NOW ? QelDispatch__nowNs() : when;
  if (deltaNanoseconds >= 0) {
    uint64_t delta = (uint64_t)deltaNanoseconds;
    return base >= DISPATCH_TIME_FOREVER - 1 - delta ? DISPATCH_TIME_FOREVER - 1 : base + delta;
  }
  uint64_t back = deltaNanoseconds == INT64_MIN ? (uint64_t)INT64_MAX + 1 : (uint64_t)-deltaNanoseconds;
  return base > back ? base - back : 1;  // 1: already past, yet not "now"
}

dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_attr_t attr) {
  QueueKind kind = attr == DISPATCH_QUEUE_CONCURRENT ? QueueKind::Concurrent : QueueKind::Serial;
  auto *queue = new QelDispatchQueue(kind, label);
  queue->interactive = attr == DISPATCH_QUEUE_SERIAL_INTERACTIVE;
  return queue;
}

dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags) {
  return &QelDispatch__globalQueue();
}

dispatch_queue_t dispatch_get_main_queue(void) {
  return &QelDispatch__mainQueue().queue;
}

const char *dispatch_queue_get_label(dispatch_queue_t queue) {
  return queue ? queue->label.c_str() : "";
}

void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work) {
  QelDispatch__asyncOnQueue(queue, context, work, false);
}

void dispatch_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work) {
  QelDispatch__syncOnQueue(queue, context, work, false);
}

void dispatch_barrier_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work) {
  QelDispatch__asyncOnQueue(queue, context, work, true);
}

void dispatch_barrier_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work) {
  QelDispatch__syncOnQueue(queue, context, work, true);
}

void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void *context, dispatch_function_t work) {
  if (!queue || !work || when == DISPATCH_TIME_FOREVER)
    return;
  if (when == DISPATCH_TIME_NOW || when <= QelDispatch__nowNs()) {
    dispatch_async_f(queue, context, work);
    return;
  }
  dispatch_retain(queue);
  TimerEntry entry;
  entry.queue = queue;
  entry.work = work;
  entry.context = context;
  QelDispatch__timers().add(when, entry);
}

bool QelDispatch_isCurrentQueue(dispatch_queue_t queue) {
  if (!queue)
    return false;
  return QelDispatch__isOnStack(queue);
}

bool QelDispatch_isMainThread(void) {
  return QelDispatch__isMainThreadNow();
}

void dispatch_retain(void *object) {
  QelDispatch__retain((DispatchObject *)object);
}

void dispatch_release(void *object) {
  QelDispatch__release((DispatchObject *)object);
}

dispatch_semaphore_t dispatch_semaphore_create(long value) {
  if (value < 0)
    return nullptr;
  auto *semaphore = new QelDispatchSemaphore;
  semaphore->value = value;
  return semaphore;
}

namespace {

bool QelDispatch__tryTake(QelDispatchSemaphore *semaphore) {
  long value = semaphore->value.load(std::memory_order_relaxed);
  while (value > 0)
    if (semaphore->value.compare_exchange_weak(value, value - 1, std::memory_order_acquire))
      return true;
  return false;
}

// Sleeps until a signal posts for this waiter or the deadline passes; true when signalled.
bool QelDispatch__sleepOnSemaphore(QelDispatchSemaphore *semaphore, dispatch_time_t timeout) {
  if (timeout == DISPATCH_TIME_FOREVER) {
    while (sem_wait(&semaphore->sleepers) != 0)
      if (errno != EINTR)
        return false;
    return true;
  }
  for (;;) {
    uint64_t now = QelDispatch__nowNs();
    if (timeout <= now)
      return sem_trywait(&semaphore->sleepers) == 0;
    // sem_timedwait takes a wall-clock deadline: convert the remaining monotonic time.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    uint64_t remaining = timeout - now;
    uint64_t nanoseconds = (uint64_t)deadline.tv_nsec + remaining % NSEC_PER_SEC;
    deadline.tv_sec += (time_t)(remaining / NSEC_PER_SEC + nanoseconds / NSEC_PER_SEC);
    deadline.tv_nsec = (long)(nanoseconds % NSEC_PER_SEC);
    if (sem_timedwait(&semaphore->sleepers, &deadline) == 0)
      return true;
    if (errno != EINTR && errno != ETIMEDOUT)
      return false;
  }
}

}  // namespace

long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout) {
  if (!semaphore)
    return -1;
  if (QelDispatch__tryTake(semaphore))
    return 0;
  if (timeout == DISPATCH_TIME_NOW)
    return 1;
  // A signal often follows soon (a handshake between two threads): look again before sleeping.
  for (int spin = 0; spin < 100; ++spin) {
    __builtin_ia32_pause();
    if (QelDispatch__tryTake(semaphore))
      return 0;
  }
  if (semaphore->value.fetch_sub(1, std::memory_order_acquire) > 0)
    return 0;
  if (QelDispatch__sleepOnSemaphore(semaphore, timeout))
    return 0;
  // Timed out: give back the place taken among the waiters, unless a signal already counted on
  // us, in which case its post is ours to take.
  long value = semaphore->value.load(std::memory_order_relaxed);
  while (value < 0)
    if (semaphore->value.compare_exchange_weak(value, value + 1, std::memory_order_relaxed))
      return 1;
  while (sem_wait(&semaphore->sleepers) != 0 && errno == EINTR) {
  }
  return 0;
}

long dispatch_semaphore_signal(dispatch_semaphore_t semaphore) {
  if (!semaphore)
    return 0;
  if (semaphore->value.fetch_add(1, std::memory_order_release) >= 0)
    return 0;
  sem_post(&semaphore->sleepers);
  return 1;
}

dispatch_group_t dispatch_group_create(void) {
  return new QelDispatchGroup;
}

// A busy group holds a reference to itself, so the leave that empties it can finish its
// wake-up even when the waiter it wakes releases the group at once.
void dispatch_group_enter(dispatch_group_t group) {
  if (group && group->count.fetch_add(1, std::memory_order_acq_rel) == 0)
    dispatch_retain(group);
}

void dispatch_group_leave(dispatch_group_t group) {
  if (!group)
    return;
  long before = group->count.fetch_sub(1, std::memory_order_acq_rel);
  if (before <= 0) {
    group->count.fetch_add(1, std::memory_order_relaxed);
    fprintf(stderr, "dispatch: group left more often than entered (%p)\n", (void *)group);
    return;
  }
  if (before > 1)
    return;
  std::vector<QelDispatchGroupNotify> notifies;
  {
    std::lock_guard<std::mutex> lock(group->groupLock);
    // A new enter since then makes the group busy again; its notifies wait for the next empty.
    if (group->count.load(std::memory_order_acquire) == 0)
      notifies.swap(group->notifies);
    group->emptied.notify_all();
  }
  for (const QelDispatchGroupNotify &notify : notifies) {
    dispatch_async_f(notify.queue, notify.context, notify.work);
    dispatch_release(notify.queue);
  }
  dispatch_release(group);
}

long dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout) {
  if (!group)
    return -1;
  auto isEmpty = [&] { return group->count.load(std::memory_order_acquire) == 0; };
  if (isEmpty())
    return 0;
  if (timeout == DISPATCH_TIME_NOW)
    return 1;
  std::unique_lock<std::mutex> lock(group->groupLock);
  if (timeout == DISPATCH_TIME_FOREVER)
    group->emptied.wait(lock, isEmpty);
  else
    group->emptied.wait_until(lock, QelDispatch__timePoint(timeout), isEmpty);
  return isEmpty() ? 0 : 1;
}

void dispatch_group_notify_f(dispatch_group_t group, dispatch_queue_t queue, void *context, dispatch_function_t work) {
  if (!group || !queue || !work)
    return;
  {
    std::lock_guard<std::mutex> lock(group->groupLock);
    // Checked under the lock: a leave that empties the group takes the lock before it looks.
    if (group->count.load(std::memory_order_acquire) > 0) {
      dispatch_retain(queue);
      group->notifies.push_back(QelDispatchGroupNotify{queue, context, work});
      return;
    }
  }
  dispatch_async_f(queue, context, work);
}

void dispatch_group_async_f(dispatch_group_t group, dispatch_queue_t queue, void *context, dispatch_function_t work) {
  if (!group || !queue || !work)
    return;
  dispatch_group_enter(group);
  dispatch_retain(group);
  dispatch_async_f(queue, new GroupAsync{group, context, work}, QelDispatch__runGroupAsync);
}

void dispatch_once_f(dispatch_once_t *predicate, void *context, dispatch_function_t function) {
  constexpr intptr_t running = 1, done = ~(intptr_t)0;
  std::atomic_ref<intptr_t> state(*predicate);
  if (state.load(std::memory_order_acquire) == done)
    return;
  intptr_t expected = 0;
  if (state.compare_exchange_strong(expected, running, std::memory_order_acq_rel)) {
    function(context);
    std::lock_guard<std::mutex> lock(onceLock);
    state.store(done, std::memory_order_release);
    onceDone.notify_all();
    return;
  }
  std::unique_lock<std::mutex> lock(onceLock);
  onceDone.wait(lock, [&] { return state.load(std::memory_order_acquire) == done; });
}

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, unsigned long mask,
                                         dispatch_queue_t queue) {
  if (type != DISPATCH_SOURCE_TYPE_TIMER)
    return nullptr;
  auto *source = new QelDispatchSource;
  source->queue = queue ? queue : dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
  dispatch_retain(source->queue);
  return source;
}

void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t intervalNanoseconds,
                               uint64_t leewayNanoseconds) {
  if (!source)
    return;
  {
    std::lock_guard<std::mutex> lock(source->sourceLock);
    source->start = start;
    source->interval = intervalNanoseconds;
  }
  QelDispatch__rearm(source);
}

void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler) {
  if (!source)
    return;
  std::lock_guard<std::mutex> lock(source->sourceLock);
  source->handlerFunction = handler;
  source->handlerBlock = nullptr;
}

void dispatch_source_set_event_handler(dispatch_source_t source, std::function<void()> block) {
  if (!source)
    return;
  std::lock_guard<std::mutex> lock(source->sourceLock);
  source->handlerBlock = std::move(block);
  source->handlerFunction = nullptr;
}

void dispatch_set_context(void *object, void *context) {
  if (object)
    ((DispatchObject *)object)->context.store(context);
}

void dispatch_resume(void *object) {
  auto *base = (DispatchObject *)object;
  if (!base)
    return;
  if (base->kind == ObjectKind::Source) {
    auto *source = (QelDispatchSource *)base;
    {
      std::lock_guard<std::mutex> lock(source->sourceLock);
      if (source->suspendCount == 0) {
        fprintf(stderr, "dispatch: resumed a source that is not suspended (%p)\n", object);
        return;
      }
      if (--source->suspendCount > 0)
        return;
    }
    QelDispatch__rearm(source);
  } else if (base->kind == ObjectKind::Queue) {
    auto *queue = (QelDispatchQueue *)base;
    if (queue->queueKind == QueueKind::Main || queue->queueKind == QueueKind::Global)
      return;
    StartList start;
    {
      std::lock_guard<std::mutex> lock(queue->queueLock);
      if (queue->suspendCount == 0) {
        fprintf(stderr, "dispatch: resumed a queue that is not suspended (%s)\n", queue->label.c_str());
        return;
      }
      if (--queue->suspendCount == 0)
        QelDispatch__pump(queue, start);
    }
    QelDispatch__submitAll(start);
  }
}

void dispatch_suspend(void *object) {
  auto *base = (DispatchObject *)object;
  if (!base)
    return;
  if (base->kind == ObjectKind::Source) {
    auto *source = (QelDispatchSource *)base;
    std::lock_guard<std::mutex> lock(source->sourceLock);
    if (source->suspendCount++ == 0)
      ++source->generation;  // the armed deadline no longer counts
  } else if (base->kind == ObjectKind::Queue) {
    auto *queue = (QelDispatchQueue *)base;
    if (queue->queueKind == QueueKind::Main || queue->queueKind == QueueKind::Global)
      return;
    std::lock_guard<std::mutex> lock(queue->queueLock);
    ++queue->suspendCount;
  }
}

void dispatch_source_cancel(dispatch_source_t source) {
  if (!source)
    return;
  std::lock_guard<std::mutex> lock(source->sourceLock);
  source->cancelled = true;
  ++source->generation;
}

long dispatch_source_testcancel(dispatch_source_t source) {
  if (!source)
    return 0;
  std::lock_guard<std::mutex> lock(source->sourceLock);
  return source->cancelled ? 1 : 0;
}

int QelDispatch_getMainQueueDescriptor(void) {
  return QelDispatch__mainQueue().descriptor;
}

size_t QelDispatch_drainMainQueue(void) {
  MainQueue &main = QelDispatch__mainQueue();
  // Clear the descriptor before taking the blocks: a block queued in between leaves it readable.
  if (main.descriptor >= 0) {
    uint64_t count;
    ssize_t got = read(main.descriptor, &count, sizeof count);
    (void)got;
  }
  std::deque<QelDispatchItem> blocks;
  {
    std::lock_guard<std::mutex> lock(main.mainQueueLock);
    blocks.swap(main.blocks);
  }
  CurrentQueueScope scope(&main.queue);
  for (const QelDispatchItem &block : blocks)
    block.work(block.context);
  return blocks.size();
}

void QelDispatch_setMainThread(void) {
  mainThread.store(pthread_self());
  mainThreadKnown.store(true, std::memory_order_release);
}

// The thread that runs static initialisers is the main thread. Recorded ahead of the ordinary
// initialisers (priority 101), so that theirs may already ask.
__attribute__((constructor(101))) static void QelDispatch__recordMainThreadAtLoad() {
  QelDispatch_setMainThread();
}

// ---- Block forms ----

void dispatch_async(dispatch_queue_t queue, std::function<void()> block) {
  if (!queue || !block)
    return;
  dispatch_async_f(queue, new std::function<void()>(std::move(block)), QelDispatch__callAndDeleteStdFunction);
}

void dispatch_sync(dispatch_queue_t queue, const std::function<void()> &block) {
  if (block)
    dispatch_sync_f(queue, (void *)&block, QelDispatch__callStdFunction);
}

void dispatch_barrier_async(dispatch_queue_t queue, std::function<void()> block) {
  if (!queue || !block)
    return;
  dispatch_barrier_async_f(queue, new std::function<void()>(std::move(block)), QelDispatch__callAndDeleteStdFunction);
}

void dispatch_barrier_sync(dispatch_queue_t queue, const std::function<void()> &block) {
  if (block)
    dispatch_barrier_sync_f(queue, (void *)&block, QelDispatch__callStdFunction);
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, std::function<void()> block) {
  if (!queue || !block || when == DISPATCH_TIME_FOREVER)
    return;
  dispatch_after_f(when, queue, new std::function<void()>(std::move(block)), QelDispatch__callAndDeleteStdFunction);
}

void dispatch_group_async(dispatch_group_t group, dispatch_queue_t queue, std::function<void()> block) {
  if (!group || !queue || !block)
    return;
  dispatch_group_async_f(group, queue, new std::function<void()>(std::move(block)),
                         QelDispatch__callAndDeleteStdFunction);
}

void dispatch_group_notify(dispatch_group_t group, dispatch_queue_t queue, std::function<void()> block) {
  if (!group || !queue || !block)
    return;
  dispatch_group_notify_f(group, queue, new std::function<void()>(std::move(block)),
                          QelDispatch__callAndDeleteStdFunction);
}

void dispatch_once(dispatch_once_t *predicate, const std::function<void()> &block) {
  dispatch_once_f(predicate, (void *)&block, QelDispatch__callStdFunction);
}
