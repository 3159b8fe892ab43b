// The dialog templates of the windows, as data: caption, size, font and the controls in
// template order (which is also the tab order). Sizes and positions are in dialog units.
#pragma once

#include <span>

namespace shell {

enum class ControlKind {
    Icon,
    StaticText,
    RadioButton,
    Edit,
    EtchedHorizontalLine,
    PushButton,
    DefaultPushButton,
    CheckBox,
    GroupBox,
    Bitmap,
};

// The control styles the windows depend on; a control's styles are a mask of these.
enum ControlStyle : unsigned {
    kGroupStart = 1u << 0,
    kTabStop = 1u << 1,
    kAutomatic = 1u << 2,   // check boxes and radio buttons that toggle themselves
    kPushLike = 1u << 3,    // a radio button drawn as a push button that stays down
    kMultiLine = 1u << 4,
    kReadOnly = 1u << 5,
    kAutoHScroll = 1u << 6, // no word wrap: the text scrolls sideways instead
    kVScroll = 1u << 7,
    kBorder = 1u << 8,
    kNoPrefix = 1u << 9,    // an ampersand is shown, not taken as a mnemonic marker
    kLeftAligned = 1u << 10,
};

enum DialogStyle : unsigned {
    kCaption = 1u << 0,
    kSystemMenu = 1u << 1,
    kMinimizeBox = 1u << 2,
    kCentered = 1u << 3,    // the template centres it; otherwise the framework places it
    kAppWindow = 1u << 4,   // has a task-bar button while visible
    kModalFrame = 1u << 5,
};

struct DialogRect {
    int x;
    int y;
    int width;
    int height;
};

struct ControlTemplate {
    ControlKind kind;
    int id;            // IDC_STATIC (-1) for a control without one
    const char* text;  // "" when the control has none
    unsigned styles;   // ControlStyle mask
    DialogRect rect;
    int imageId;       // icon or bitmap resource of an Icon or Bitmap control, else 0
};

struct DialogTemplate {
    int id;
    const char* caption;
    int width;
    int height;
    const char* fontName;
    int fontPointSize;
    unsigned styles;   // DialogStyle mask
    std::span<const ControlTemplate> controls;
};

}  // namespace shell
