// torvane-artwork OUTDIR: draws the tool's artwork and writes it under OUTDIR as res/ holds it: banner.png,
// map.png, icons/{app,open,update,close,setting}.png and icons/hicolor/<n>x<n>/apps/torvane.png.
// With --preview, map-preview.png also shows where the province dialog's check boxes fall on the map.
#include "tools/artwork/Artwork.h"

#include "package/ProvinceTable.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>
#include <cstring>

namespace {

// Size of the window and button icons in the resources; the widgets scale them down.
constexpr int kIconSize = 64;

bool save(const QImage &image, const QString &path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "torvane-artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The map with the check boxes' rectangles over it, as the dialog stretches it to its standard size.
QImage preview(const QImage &map) {
    const double unitX = 1.5;
    const double unitY = 1.625;
    QImage view = map.scaled(static_cast<int>(kProvinceDialogWidth * unitX),
                             static_cast<int>(kProvinceDialogHeight * unitY), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    QPainter painter(&view);
    painter.setPen(QPen(Qt::black, 1));
    for (const ProvinceInfo &p : kProvinceTable) {
        painter.drawRect(QRectF(p.x * unitX, p.y * unitY, p.width * unitX, p.height * unitY));
        painter.drawText(QRectF(p.x * unitX + 12, p.y * unitY, p.width * unitX, p.height * unitY), Qt::AlignVCenter,
                         QString::fromLatin1(p.latinName).left(5));
    }
    return view;
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    bool withPreview = false;
    QString out;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--preview") == 0) {
            withPreview = true;
        } else {
            out = QString::fromLocal8Bit(argv[i]);
        }
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: torvane-artwork [--preview] OUTDIR\n");
        return 2;
    }
    QDir dir(out);
    QImage map = Artwork_provinceMap();
    bool ok = save(map, dir.filePath("map.png"));
    ok = save(Artwork_banner(846, 402), dir.filePath("banner.png")) && ok;
    const struct {
        ArtworkIcon icon;
        const char *name;
    } icons[] = {
        {ARTWORK_ICON_APP, "app"},     {ARTWORK_ICON_OPEN, "open"},       {ARTWORK_ICON_UPDATE, "update"},
        {ARTWORK_ICON_CLOSE, "close"}, {ARTWORK_ICON_SETTING, "setting"},
    };
    for (const auto &icon : icons) {
        ok = save(Artwork_icon(icon.icon, kIconSize), dir.filePath(QStringLiteral("icons/%1.png").arg(icon.name))) &&
             ok;
    }
    for (int size : {16, 32, 48, 64, 128, 256}) {
        QString path = QStringLiteral("icons/hicolor/%1x%1/apps/torvane.png").arg(size);
        ok = save(Artwork_icon(ARTWORK_ICON_APP, size), dir.filePath(path)) && ok;
    }
    if (withPreview) {
        ok = save(preview(map), dir.filePath("map-preview.png")) && ok;
    }
    return ok ? 0 : 1;
}
