/*
 * Passes a message to the installed presenter, or prints it to standard error when there is none.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <utility>

namespace platform {
namespace {

MessageBoxPresenter& presenter()
{
    // Local to the function, so it is constructed before its first use.
    static MessageBoxPresenter current;
    return current;
}

}  // namespace

void MessageBox(const std::string& text)
{
    if (presenter()) {
        presenter()(text);
        return;
    }
    std::fprintf(stderr, "Mailnook: %s\n", text.c_str());
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter next)
{
    return std::exchange(presenter(), std::move(next));
}

}  // namespace platform
