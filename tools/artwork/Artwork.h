// The tool's own artwork, drawn by code: the province map behind the province dialog, the banner of the main
// window, the window icon and the four button icons. torvane-artwork writes them as PNG files into res/.
#pragma once

#include <QImage>

// The 717 x 593 province map: China's outline, its provinces under the province dialog's check boxes (the
// dialog's dialog units scaled as a "MS Shell Dlg" 8 dialog shows them), sea, neighbours and a title.
QImage Artwork_provinceMap();

// The main window's banner, width x height pixels: the car unit on a road under its radar waves, the brand.
QImage Artwork_banner(int width, int height);

// Icons, size x size pixels with transparency.
enum ArtworkIcon { ARTWORK_ICON_APP, ARTWORK_ICON_OPEN, ARTWORK_ICON_UPDATE, ARTWORK_ICON_CLOSE, ARTWORK_ICON_SETTING };
QImage Artwork_icon(ArtworkIcon icon, int size);
