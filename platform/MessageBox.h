// Modal message boxes with an OK button only and the caption "Mailnook".
// The core calls MessageBox(); the desktop program installs a presenter that shows a real box.
// Without one (tests, no display) the text goes to standard error and the box counts as closed.
#pragma once

#include <functional>
#include <string>

namespace platform {

using MessageBoxPresenter = std::function<void(const std::string& text)>;

// Shows the text and returns when the user has closed the box.
void MessageBox(const std::string& text);

// Replaces the presenter; returns the previous one. An empty presenter restores the default.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace platform
