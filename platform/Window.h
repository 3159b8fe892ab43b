// Our small window-message layer: synchronous message delivery to a window's handler, a message
// map per class, WM_COMMAND with command ids, and the routing of unhandled commands from 0x8000
// up to the application object.
#pragma once

#include <span>

#include "platform/Types.h"

namespace platform {

inline UINT CommandIdOf(WPARAM wParam)
{
    return static_cast<UINT>(wParam & 0xFFFF);
}

// Something that can be offered a command id.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // True when the command was handled.
    virtual bool OnCommand(UINT id);
};

// One row of a class's message map. For WM_COMMAND rows `commandId` selects the command;
// for other messages it is 0.
template <class T>
struct MessageMapEntry {
    UINT message;
    UINT commandId;
    LRESULT (T::*handler)(WPARAM wParam, LPARAM lParam);
};

template <class T>
bool DispatchThroughMap(T* self, std::span<const MessageMapEntry<T>> map, UINT message, WPARAM wParam,
                        LPARAM lParam, LRESULT& result)
{
    for (const auto& entry : map) {
        if (entry.message != message)
            continue;
        if (message == WM_COMMAND && entry.commandId != CommandIdOf(wParam))
            continue;
        result = (self->*entry.handler)(wParam, lParam);
        return true;
    }
    return false;
}

// A window that receives messages. Subclasses override OnMessage and consult their own map first,
// then their base's.
class Window : public CommandTarget {
public:
    ~Window() override;

    // Delivers the message synchronously: the handler has run to its end when this returns.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    // True when a handler of this class (or a base) took the message.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

private:
    // What happens to messages nobody handled: commands from 0x8000 up go to the application.
    LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam);
};

// One row of a command map of a non-window command target (the application object).
template <class T>
struct CommandMapEntry {
    UINT commandId;
    void (T::*handler)();
};

template <class T>
bool DispatchCommand(T* self, std::span<const CommandMapEntry<T>> map, UINT id)
{
    for (const auto& entry : map) {
        if (entry.commandId == id) {
            (self->*entry.handler)();
            return true;
        }
    }
    return false;
}

// The one application object of the process and its main window.
class Application : public CommandTarget {
public:
    Application();
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    static Application* Instance();

    Window* MainWindow() const { return m_pMainWnd; }
    void SetMainWindow(Window* window) { m_pMainWnd = window; }

    // Called by the main window when it is destroyed: the framework forgets it and asks the
    // event loop to end.
    void MainWindowDestroyed(Window* window);

    // Installed by the program's event loop: how to ask it to end.
    void SetQuitRequest(void (*quit)()) { m_quit = quit; }

private:
    Window* m_pMainWnd = nullptr;
    void (*m_quit)() = nullptr;
};

// The application's current main window, looked up at each call; nullptr when there is none.
Window* MainWindow();

}  // namespace platform
