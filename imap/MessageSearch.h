// The tests SEARCH makes of a laid-out message: its decoded header fields, text parts and Date.
#pragma once

#include <chrono>
#include <string_view>

#include "imap/MessageLayout.h"

namespace imap {

// What each one matches is said at MessageView's members of the same names.
bool HeaderContains(const MessageLayout& top, std::string_view field, std::string_view needle);
bool BodyContains(const MessageLayout& top, std::string_view needle);
bool TextContains(const MessageLayout& top, std::string_view needle);
std::chrono::year_month_day SentDate(const MessageLayout& top);

}  // namespace imap
