#include "res/Strings.h"

#include "res/ResourceIds.h"

namespace res {
namespace {

struct StringResource {
    unsigned id;
    const char* text;
};

// The tray's state strings share their ids with the state icons.
constexpr StringResource kStrings[] = {
    {IDI_MAIL, "You have mail in your mailnook."},
    {IDI_BUSY, "A connection is in progress."},
    {IDI_EMPTY, "Your Mailnook is empty."},
    {IDS_APP_TITLE, "Mailnook"},
};

}  // namespace

const char* FindResourceString(unsigned id)
{
    for (const StringResource& entry : kStrings) {
        if (entry.id == id)
            return entry.text;
    }
    return nullptr;
}

}  // namespace res
