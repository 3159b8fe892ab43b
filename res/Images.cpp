#include "res/Images.h"

#include "res/ResourceIds.h"

#include <span>

// Drawn by tools/draw-images.py.
#include "res/icons/app.xpm"
#include "res/icons/busy.xpm"
#include "res/icons/empty.xpm"
#include "res/icons/logo.xpm"
#include "res/icons/mail.xpm"

namespace res {
namespace {

struct ImageResource {
    int id;
    const char* const* xpm;
};

// Icons and bitmaps are numbered separately: bitmap 133 and the tray menu 133 share a number.
constexpr ImageResource kIcons[] = {
    {IDI_APP, app_xpm},
    {IDI_MAIL, mail_xpm},
    {IDI_BUSY, busy_xpm},
    {IDI_EMPTY, empty_xpm},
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

const char* const* FindBitmapXpm(int id)
{
    return find(kBitmaps, id);
}

}  // namespace res
