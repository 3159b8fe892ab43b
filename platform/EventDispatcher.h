// Readiness notifications on the one thread. The program installs a dispatcher driven by the
// desktop's event loop; tests install a PollDispatcher or call the notifications directly.
#pragma once

#include <chrono>
#include <functional>

namespace platform {

class EventDispatcher {
public:
    using Callback = std::function<void()>;
    using WatchId = int;
    using TimerId = int;

    virtual ~EventDispatcher() = default;

    // Calls `onReadable` on the loop's thread whenever `fd` is readable (or hung up / in error).
    // Callbacks never overlap. A watch may be removed from inside its own callback.
    virtual WatchId AddReadWatch(int fd, Callback onReadable) = 0;
    virtual void RemoveWatch(WatchId id) = 0;

    // Calls `onTimeout` once after `delay` unless stopped first; even with no delay, not before
    // the loop has looked at its descriptors again. Timers run during a send's wait as well,
    // also the waiting conversation's own: their callbacks must allow for that.
    virtual TimerId StartTimer(std::chrono::milliseconds delay, Callback onTimeout) = 0;
    virtual void StopTimer(TimerId id) = 0;
    // Makes a pending timer fall due `delay` from now instead; false when it is not pending.
    virtual bool RestartTimer(TimerId id, std::chrono::milliseconds delay) = 0;

    // Waits until `fd` can take more bytes, at most `timeout`. Only the read watches on `fd` are
    // held meanwhile (their readiness is delivered after the wait); every other watch and timer,
    // and a desktop loop's windows, go on. False on timeout, on error and once CancelWaits has
    // been called.
    //
    // A watch that runs during the wait may itself send and wait: the inner wait runs inside the
    // outer one, which therefore cannot return before the inner callback has returned, even when
    // its own descriptor became writable or its timeout passed. That delay is bounded by what
    // bounds the inner callback: each reply it sends keeps its conversation's send limits (no
    // progress for the stall limit, and the bound on one whole reply), and one arrival holds at
    // most the pending-text limit of lines. CancelWaits ends every wait at once.
    virtual bool WaitWritable(int fd, std::chrono::milliseconds timeout) = 0;

    // Makes every wait in progress return false at once, and every later one fail without
    // waiting: the program is ending, and no send may hold it up.
    virtual void CancelWaits() = 0;

    // The dispatcher that new watches go to; nullptr when none is installed.
    static EventDispatcher* Current();
    static void SetCurrent(EventDispatcher* dispatcher);
};

// Waits for writability without any dispatcher: a plain poll on the descriptor.
bool PollWritable(int fd, std::chrono::milliseconds timeout);

// A read watch that lives as long as this object. Inert when no dispatcher is installed.
class ReadWatch {
public:
    ReadWatch() = default;
    ~ReadWatch() { Reset(); }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    void Watch(int fd, EventDispatcher::Callback onReadable);
    void Reset();

private:
    EventDispatcher* m_dispatcher = nullptr;
    EventDispatcher::WatchId m_id = 0;
};

// A one-shot timer that is stopped when this object goes. Inert without a dispatcher.
class Timer {
public:
    Timer() = default;
    ~Timer() { Stop(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // (Re)starts the timer; a pending one is moved, which is cheap enough to do at every arrival.
    void Start(std::chrono::milliseconds delay, EventDispatcher::Callback onTimeout);
    void Stop();

private:
    EventDispatcher* m_dispatcher = nullptr;
    EventDispatcher::TimerId m_id = 0;
    EventDispatcher::Callback m_callback;
};

}  // namespace platform
