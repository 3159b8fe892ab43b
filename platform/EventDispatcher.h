// Readiness notifications on the one thread. The program installs a dispatcher driven by the
// desktop's event loop; tests install a PollDispatcher or call the notifications directly.
#pragma once

#include <chrono>
#include <functional>

namespace platform {

// What a watch waits for on its descriptor.
enum class Readiness { Readable, Writable };

class EventDispatcher {
public:
    using Callback = std::function<void()>;
    using WatchId = int;
    using TimerId = int;

    virtual ~EventDispatcher() = default;

    // Calls `onReady` on the loop's thread whenever `fd` is ready as asked (or hung up / in
    // error). Level-triggered: a write watch fires at every turn while the descriptor can take
    // bytes, so it is kept only while bytes wait. A watch may be removed from inside its own
    // callback.
    //
    // Callbacks never nest: nothing here waits for a descriptor, and a callback runs to its end
    // before the next one starts. The one exception is a nested loop of the desktop (a message
    // box, a modal dialog, a menu) opened by a callback: the other watches and timers go on
    // inside it, but a watch's own callback is not called again until it has returned.
    virtual WatchId AddWatch(int fd, Readiness readiness, Callback onReady) = 0;
    virtual void RemoveWatch(WatchId id) = 0;

    // Calls `onTimeout` once after `delay` unless stopped first; even with no delay, not before
    // the loop has looked at its descriptors again.
    virtual TimerId StartTimer(std::chrono::milliseconds delay, Callback onTimeout) = 0;
    virtual void StopTimer(TimerId id) = 0;
    // Makes a pending timer fall due `delay` from now instead; false when it is not pending.
    virtual bool RestartTimer(TimerId id, std::chrono::milliseconds delay) = 0;

    // The dispatcher that new watches go to; nullptr when none is installed.
    static EventDispatcher* Current();
    static void SetCurrent(EventDispatcher* dispatcher);
};

// A watch that lives as long as this object. Inert when no dispatcher is installed.
class FdWatch {
public:
    explicit FdWatch(Readiness readiness) : m_readiness(readiness) {}
    ~FdWatch() { Reset(); }
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;

    void Watch(int fd, EventDispatcher::Callback onReady);
    void Reset();
    bool IsActive() const { return m_dispatcher != nullptr; }

private:
    const Readiness m_readiness;
    EventDispatcher* m_dispatcher = nullptr;
    EventDispatcher::WatchId m_id = 0;
};

class ReadWatch : public FdWatch {
public:
    ReadWatch() : FdWatch(Readiness::Readable) {}
};

class WriteWatch : public FdWatch {
public:
    WriteWatch() : FdWatch(Readiness::Writable) {}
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
    bool IsPending() const { return m_dispatcher != nullptr; }

private:
    EventDispatcher* m_dispatcher = nullptr;
    EventDispatcher::TimerId m_id = 0;
    EventDispatcher::Callback m_callback;
};

}  // namespace platform
