#include "shell/Resources.h"

#include <map>

#include <QIcon>
#include <QPixmap>
#include <QString>

#include "res/Images.h"

namespace shell {
namespace {

// A tray icon holds a picture for each size it is drawn at, so that the notification area gets
// the one of the size it asks for; the other icons are a single XPM picture.
const QIcon* MakeIcon(int id)
{
    if (const char* name = res::FindTrayIconName(id)) {
        auto* icon = new QIcon;
        for (int size : res::kTrayIconSizes)
            icon->addPixmap(QPixmap(QStringLiteral(":/tray-icons/%1-%2.png").arg(QLatin1String(name)).arg(size)));
        return icon;
    }
    const char* const* xpm = res::FindIconXpm(id);
    return xpm != nullptr ? new QIcon(QPixmap(xpm)) : nullptr;
}

}  // namespace

// Deliberately never freed: a handle may be held up to the end of the program, after the
// application object (without which a pixmap cannot be destroyed safely) is gone.
HICON LoadIconResource(int id)
{
    static std::map<int, const QIcon*> cache;
    if (const auto found = cache.find(id); found != cache.end())
        return found->second;
    const QIcon* icon = MakeIcon(id);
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
