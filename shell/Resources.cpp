#include "shell/Resources.h"

#include <map>

#include <QIcon>
#include <QPixmap>

#include "res/Images.h"

namespace shell {

// Deliberately never freed: a handle may be held up to the end of the program, after the
// application object (without which a pixmap cannot be destroyed safely) is gone.
HICON LoadIconResource(int id)
{
    static std::map<int, const QIcon*> cache;
    if (const auto found = cache.find(id); found != cache.end())
        return found->second;
    const char* const* xpm = res::FindIconXpm(id);
    const QIcon* icon = xpm != nullptr ? new QIcon(QPixmap(xpm)) : nullptr;
    cache.emplace(id, icon);
    return icon;
}

const QPixmap* LoadBitmapResource(int id)
{
    static std::map<int, const QPixmap*> cache;
    if (const auto found = cache.find(id); found != cache.end())
        return found->second;
    const char* const* xpm = res::FindBitmapXpm(id);
    const QPixmap* bitmap = xpm != nullptr ? new QPixmap(xpm) : nullptr;
    cache.emplace(id, bitmap);
    return bitmap;
}

}  // namespace shell
