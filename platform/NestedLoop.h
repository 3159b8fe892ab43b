// Marks a nested event loop (a message box, a modal dialog, a menu) while it
// runs, so that the program's end knows the code that opened it is still on the stack, and can
// make it return.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

class NestedLoop {
public:
    // `close` makes the loop return soon, as a cancel would: a box or dialog rejected, a menu
    // dismissed.
    explicit NestedLoop(std::function<void()> close);
    ~NestedLoop();
    NestedLoop(const NestedLoop&) = delete;
    NestedLoop& operator=(const NestedLoop&) = delete;

    // The loops open now.
    static std::size_t Depth();
    // Asks every open loop to return, innermost first.
    static void CloseAll();

private:
    std::function<void()> m_close;
};

}  // namespace platform
