// Fixed-width types and message numbers of our small window-message layer.
// The numbers are part of the behaviour (notices, commands, tray callbacks) and keep their values.
#pragma once

#include <cstdint>

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Command ids from this value up that a window does not handle go on to the application object.
constexpr UINT kFirstApplicationCommand = 0x8000;
