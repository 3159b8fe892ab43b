#pragma once

#include <ctime>
#include <string>

// The local time as "%d %b %y %H:%M:%S" with English month names whatever the locale,
// for instance "05 Mar 97 14:03:59".
std::string FormatNow();
std::string FormatTime(const std::tm& local);
