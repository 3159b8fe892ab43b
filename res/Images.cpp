#include "res/Images.h"

#include "res/ResourceIds.h"

#include <span>

// Drawn by tools/draw-images.py, like the tray icons' vector pictures.
#include "res/icons/app.xpm"
#include "res/icons/logo.xpm"

namespace res {
namespace {

struct ImageResource {
    int id;
    const char* const* xpm;
};

// Icons and bitmaps are numbered separately: bitmap 133 and the tray menu 133 share a number.
constexpr ImageResource kIcons[] = {
    {IDI_APP, app_xpm},
};

struct TrayIconResource {
    int id;
    const char* name;
};

constexpr TrayIconResource kTrayIcons[] = {
    {IDI_MAIL, "mail"},
    {IDI_BUSY, "busy"},
    {IDI_EMPTY, "empty"},
};

constexpr ImageResource kBitmaps[] = {
    {IDB_LOGO, logo_xpm},
};

const char* const* find(std::span<const ImageResource> images, int id)
{
    for (const ImageResource& image : images) {
        if (image.id == id)
            return image.xpm;
    }
    return nullptr;
}

}  // namespace

const char* const* FindIconXpm(int id)
{
    return find(kIcons, id);
}

const char* FindTrayIconName(int id)
{
    for (const TrayIconResource& icon : kTrayIcons) {
        if (icon.id == id)
            return icon.name;
    }
    return nullptr;
}

const char* const* FindBitmapXpm(int id)
{
    return find(kBitmaps, id);
}

}  // namespace res
