/*
 * Delivers messages synchronously: SendMessage offers each one to the virtual OnMessage, which
 * passes commands to OnCommand, and what stays unhandled goes to DefaultHandling. Commands from
 * kFirstApplicationCommand up end at the application object, reached through a process-wide
 * pointer that its constructor sets and its destructor clears. With no application object such a
 * command is dropped and yields 0.
 */
#include "platform/Window.h"

#include <cassert>

namespace platform {
namespace {

Application* g_application = nullptr;

}  // namespace

bool CommandTarget::OnCommand(UINT)
{
    return false;
}

Window::~Window() = default;

LRESULT Window::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnMessage(message, wParam, lParam, result))
        return result;
    return DefaultHandling(message, wParam, lParam);
}

bool Window::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    if (message == WM_COMMAND && OnCommand(CommandIdOf(wParam))) {
        result = 0;
        return true;
    }
    return false;
}

LRESULT Window::DefaultHandling(UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_COMMAND)
        return 0;
    const UINT id = CommandIdOf(wParam);
    if (id >= kFirstApplicationCommand && g_application != nullptr)
        g_application->OnCommand(id);
    return 0;
}

Application::Application()
{
    assert(g_application == nullptr && "one application object per process");
    g_application = this;
}

Application::~Application()
{
    g_application = nullptr;
}

Application* Application::Instance()
{
    return g_application;
}

void Application::MainWindowDestroyed(Window* window)
{
    // Another window's destruction must not end the program. The pointer is cleared before m_quit
    // runs, so MainWindow() already gives nullptr there.
    if (m_pMainWnd != window)
        return;
    m_pMainWnd = nullptr;
    if (m_quit != nullptr)
        m_quit();
}

Window* MainWindow()
{
    return g_application != nullptr ? g_application->MainWindow() : nullptr;
}

}  // namespace platform
