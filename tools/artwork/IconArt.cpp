// The banner and the icons. Everything is drawn on a 100-unit canvas (icons) or in the banner's own pixels
// with antialiasing, so every size comes out sharp.
#include "tools/artwork/Artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdint>

namespace {

// kNavy outlines the update icon's chip and kAmber fills the app icon's pin.
const QColor kNavy(0x12, 0x2b, 0x4a);
const QColor kBlue(0x1f, 0x6f, 0xc5);
const QColor kSky(0x4f, 0xb3, 0xf0);
const QColor kAmber(0xff, 0xb3, 0x2e);

// Radar waves: arcs opening to the right from centre, radius first .. first + step * (count - 1).
void drawWaves(QPainter &painter, QPointF centre, double first, double step, int count, QColor colour, double width,
               double span = 100.0) {
    // drawWaves leaves the painter with no brush and with the last wave's pen, so whatever the
    // caller draws next starts from that state.
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < count; ++i) {
        double r = first + step * i;
        QColor c = colour;
        // Each ring fades by 0.22 of the base alpha: rings 0 to 3 get factors 1, 0.78, 0.56 and
        // 0.34. The factor stays above zero only up to i = 4, and callers use 3 or 4 waves.
        c.setAlphaF(colour.alphaF() * (1.0 - 0.22 * i));
        painter.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
        QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
        // Qt measures arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // Starting at -span/2 and sweeping span centres the arc on the rightward axis: span 90
        // runs from -45° to +45°, passed as -720 and 1440.
        painter.drawArc(box, static_cast<int>(-span / 2 * 16), static_cast<int>(span * 16));
    }
}

// A location pin with its point at tip, height h.
QPainterPath pinPath(QPointF tip, double h) {
    // The head circle has radius 0.36h, and its centre sits r below the top, so the pin is exactly
    // h tall. With h = 52: r = 18.72, and the centre is 33.28 above the tip.
    double r = h * 0.36;
    QPointF centre(tip.x(), tip.y() - h + r);
    QPainterPath path;
    path.moveTo(tip);
    // The left flank curves from the tip to the circle's left edge. arcTo then starts at 180° and
    // sweeps -180°, clockwise over the top to the right edge, and the right flank mirrors the left
    // back to the tip.
    path.cubicTo(tip + QPointF(-r * 0.35, -h * 0.3), centre + QPointF(-r, r * 0.55), centre + QPointF(-r, 0));
    path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 180, -180);
    path.cubicTo(centre + QPointF(r, r * 0.55), tip + QPointF(r * 0.35, -h * 0.3), tip);
    path.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, r * 0.42, r * 0.42);
    // The hole is cut out rather than painted, so whatever lies under the pin shows through its
    // centre.
    return path.subtracted(hole);
}

// The icon is a rounded tile with a vertical gradient, a gloss on its upper half, three waves and
// a pin with a drop shadow, all on the 100-unit canvas.
void drawAppIcon(QPainter &painter) {
    QRectF tile(4, 4, 92, 92);
    QLinearGradient back(0, 4, 0, 96);
    back.setColorAt(0, QColor(0x2a, 0x86, 0xdf));
    back.setColorAt(1, QColor(0x0f, 0x3a, 0x6e));
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    painter.drawRoundedRect(tile, 20, 20);
    // A glossy top.
    QLinearGradient gloss(0, 4, 0, 50);
    gloss.setColorAt(0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setBrush(gloss);
    // The gloss rectangle also has rounded lower corners at y = 50, but its gradient reaches zero
    // alpha there, so those corners do not show.
    painter.drawRoundedRect(QRectF(4, 4, 92, 46), 20, 20);

    drawWaves(painter, QPointF(40, 56), 20, 12, 3, QColor(0x9f, 0xe0, 0xff), 6.5, 90);
    // The pin is drawn after the waves so it covers them. Its tip is at y = 82 and its top at y =
    // 30.
    QPainterPath pin = pinPath(QPointF(36, 82), 52);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 60));
    // The shadow is the same path moved 1.5 right and 2 down in translucent black. The pin drawn
    // over it leaves only the offset edge visible.
    painter.drawPath(pin.translated(1.5, 2));
    painter.setBrush(kAmber);
    painter.drawPath(pin);
}

// The back panel's outline includes the tab, flat from x 8 to 38 at y 24 and then sloping down to
// (46, 32).
void drawOpenIcon(QPainter &painter) {
    QPainterPath back;
    back.moveTo(8, 24);
    back.lineTo(38, 24);
    back.lineTo(46, 32);
    back.lineTo(88, 32);
    back.lineTo(88, 84);
    back.lineTo(8, 84);
    back.closeSubpath();
    painter.setPen(QPen(QColor(0xa8, 0x6a, 0x00), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(0xe8, 0xa3, 0x1c));
    painter.drawPath(back);
    // A sheet of paper in the folder.
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(0x9a, 0xa5, 0xb1), 2));
    painter.drawRect(QRectF(22, 18, 52, 40));
    // The front flap is drawn after the paper, so the paper (y 18 to 58) shows only above the
    // flap's top edge at y 44. The flap narrows from x 4..94 at the top to x 10..84 at the bottom.
    QPainterPath front;
    front.moveTo(4, 44);
    // (84, 44) lies on the straight top edge, so the flap is still a quadrilateral.
    front.lineTo(84, 44);
    front.lineTo(94, 44);
    front.lineTo(84, 86);
    front.lineTo(10, 86);
    front.closeSubpath();
    QLinearGradient fill(0, 44, 0, 86);
    fill.setColorAt(0, QColor(0xff, 0xd2, 0x5c));
    fill.setColorAt(1, QColor(0xf5, 0xb0, 0x24));
    painter.setPen(QPen(QColor(0xa8, 0x6a, 0x00), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(fill);
    painter.drawPath(front);
}

void drawUpdateIcon(QPainter &painter) {
    // The unit's chip with an arrow flowing into it.
    QRectF chip(20, 56, 60, 32);
    painter.setPen(QPen(kNavy, 3));
    painter.setBrush(QColor(0x33, 0x44, 0x58));
    painter.drawRoundedRect(chip, 6, 6);
    painter.setPen(QPen(QColor(0xc9, 0xd3, 0xde), 4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 5; ++i) {
        double x = 28 + i * 11;
        painter.drawLine(QPointF(x, 88), QPointF(x, 95));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x6f, 0xd6, 0x6a));
    painter.drawEllipse(QPointF(68, 72), 4, 4);
    // The arrow points down. Its shaft spans x 40..60 and its head x 26..74. The tip at (50, 62)
    // lies 6 units inside the chip's top edge, and because the arrow is drawn later it covers the
    // chip there.
    QPainterPath arrow;
    arrow.moveTo(40, 6);
    arrow.lineTo(60, 6);
    arrow.lineTo(60, 34);
    arrow.lineTo(74, 34);
    arrow.lineTo(50, 62);
    arrow.lineTo(26, 34);
    arrow.lineTo(40, 34);
    arrow.closeSubpath();
    QLinearGradient fill(0, 6, 0, 62);
    fill.setColorAt(0, QColor(0x63, 0xd0, 0x5c));
    fill.setColorAt(1, QColor(0x1f, 0x9a, 0x3a));
    painter.setPen(QPen(QColor(0x15, 0x6b, 0x28), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(fill);
    painter.drawPath(arrow);
}

void drawCloseIcon(QPainter &painter) {
    // The gradient centre is up and left of the circle's centre, (42, 38) against (50, 50), which
    // puts the light highlight at the upper left.
    QRadialGradient fill(QPointF(42, 38), 52);
    fill.setColorAt(0, QColor(0xff, 0x7a, 0x6b));
    fill.setColorAt(1, QColor(0xc8, 0x24, 0x1d));
    painter.setPen(QPen(QColor(0x8e, 0x14, 0x10), 2.5));
    painter.setBrush(fill);
    painter.drawEllipse(QPointF(50, 50), 42, 42);
    painter.setPen(QPen(Qt::white, 11, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(34, 34), QPointF(66, 66));
    painter.drawLine(QPointF(66, 34), QPointF(34, 66));
}

void drawSettingIcon(QPainter &painter) {
    QPainterPath gear;
    const int teeth = 8;
    const double outer = 46;
    const double inner = 35;
    const QPointF c(50, 50);
    auto at = [&](double radius, double angle) {
        return QPointF(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
    };
    for (int k = 0; k < teeth; ++k) {
        double middle = k * 2 * M_PI / teeth;
        QPointF first = at(inner, middle - 0.30);
        // Only the first point is a moveTo, so all the teeth form one connected subpath.
        // closeSubpath joins the last tooth back to the first.
        if (k == 0) {
            gear.moveTo(first);
        } else {
            gear.lineTo(first);
        }
        gear.lineTo(at(outer, middle - 0.17));
        gear.lineTo(at(outer, middle + 0.17));
        gear.lineTo(at(inner, middle + 0.30));
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, 14, 14);
    gear = gear.subtracted(hole);
    QLinearGradient fill(0, 6, 0, 94);
    fill.setColorAt(0, QColor(0x9d, 0xaf, 0xc4));
    fill.setColorAt(1, QColor(0x4a, 0x5d, 0x75));
    painter.setPen(QPen(QColor(0x2c, 0x3a, 0x4c), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(fill);
    painter.drawPath(gear);
}

}  // namespace

// The image starts fully transparent, and only the chosen drawing covers it. An ArtworkIcon value
// outside the enum matches no case and returns the empty transparent image.
QImage Artwork_icon(ArtworkIcon icon, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaling before drawing maps the 100-unit canvas to size pixels and scales pen widths too: at
    // size 32 the factor is 0.32, and a 2.5-unit outline becomes 0.8 px.
    painter.scale(size / 100.0, size / 100.0);
    switch (icon) {
    case ARTWORK_ICON_APP:
        drawAppIcon(painter);
        break;
    case ARTWORK_ICON_OPEN:
        drawOpenIcon(painter);
        break;
    case ARTWORK_ICON_UPDATE:
        drawUpdateIcon(painter);
        break;
    case ARTWORK_ICON_CLOSE:
        drawCloseIcon(painter);
        break;
    case ARTWORK_ICON_SETTING:
        drawSettingIcon(painter);
        break;
    }
    return image;
}

QImage Artwork_banner(int width, int height) {
    // The image is not filled first, because the opaque sky and land fills below cover every
    // pixel.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double w = width;
    const double h = height;
    // The horizon sits at 56% of the height, with the road's vanishing point at its middle. For h
    // = 200 the horizon is at y 112.
    const double horizon = h * 0.56;
    const QPointF vanish(w * 0.50, horizon);

    // Dusk sky and dark land.
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, QColor(0x0b, 0x1e, 0x3c));
    sky.setColorAt(0.75, QColor(0x1d, 0x4e, 0x86));
    sky.setColorAt(1, QColor(0x5a, 0x9a, 0xd0));
    painter.fillRect(QRectF(0, 0, w, horizon), sky);
    QLinearGradient land(0, horizon, 0, h);
    land.setColorAt(0, QColor(0x1b, 0x2e, 0x3f));
    land.setColorAt(1, QColor(0x0c, 0x16, 0x22));
    painter.fillRect(QRectF(0, horizon, w, h - horizon), land);
    // Far hills on the horizon.
    QPainterPath hills;
    hills.moveTo(0, horizon);
    for (int i = 0; i <= 48; ++i) {
        double x = w * i / 48.0;
        // There are 49 points across the width. Their height above the horizon is 0.035h plus two
        // sines with amplitudes 0.03 and 0.02, so it ranges from 0.015h below the horizon to
        // 0.085h above it.
        double y = horizon - h * (0.035 + 0.03 * std::sin(i * 0.7) + 0.02 * std::sin(i * 1.9 + 1.0));
        hills.lineTo(x, y);
    }
    hills.lineTo(w, horizon);
    hills.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x16, 0x2c, 0x45));
    painter.drawPath(hills);
    // The glow fills the whole image, but its gradient fades to zero alpha at radius 0.35w. Beyond
    // that radius the pad spread keeps that transparent end colour, so only the area around the
    // vanishing point is lit.
    QRadialGradient glow(vanish, w * 0.35);
    glow.setColorAt(0, QColor(0xff, 0xd6, 0x8a, 150));
    glow.setColorAt(1, QColor(0xff, 0xd6, 0x8a, 0));
    painter.fillRect(QRectF(0, 0, w, h), glow);

    // Stars and a GPS satellite.
    painter.setPen(Qt::NoPen);
    // A fixed seed for this 13/17/5 xorshift gives the same stars on every run. next() returns the
    // low 24 bits divided by 2^24, which lies in [0, 1).
    uint32_t random = 0x2545F491u;
    auto next = [&random]() {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        return (random & 0xFFFFFF) / static_cast<double>(0x1000000);
    };
    // Each star takes four numbers in order: x, y, radius and alpha. Changing this order or the
    // count moves every later star. The y values stay within the top 70% of the sky.
    for (int i = 0; i < 60; ++i) {
        double x = next() * w;
        double y = next() * horizon * 0.7;
        double r = 0.8 + next() * 1.1;
        painter.setBrush(QColor(255, 255, 255, static_cast<int>(50 + next() * 150)));
        painter.drawEllipse(QPointF(x, y), r, r);
    }
    QPointF sat(w * 0.14, h * 0.17);
    // save and restore confine the satellite's translation and its -25° rotation, so everything
    // drawn afterwards uses image pixels again.
    painter.save();
    painter.translate(sat);
    painter.rotate(-25);
    painter.setBrush(QColor(0x7f, 0xb8, 0xe8));
    painter.drawRect(QRectF(-38, -7, 26, 14));
    painter.drawRect(QRectF(12, -7, 26, 14));
    painter.setBrush(QColor(0xd9, 0xe3, 0xec));
    painter.drawRoundedRect(QRectF(-11, -10, 22, 20), 3, 3);
    painter.restore();
    // The satellite's waves are placed in unrotated image coordinates, below and to the right of
    // the satellite's centre.
    drawWaves(painter, sat + QPointF(4, 18), 12, 9, 3, QColor(0x9f, 0xe0, 0xff, 150), 2.2, 70);

    // The road to the horizon with its dashes.
    QPainterPath road;
    // The road is 8 px wide at the vanishing point and runs from 0.02w to 1.05w at the bottom, so
    // its right edge leaves the image.
    road.moveTo(vanish + QPointF(-4, 0));
    road.lineTo(vanish + QPointF(4, 0));
    road.lineTo(w * 1.05, h);
    road.lineTo(w * 0.02, h);
    road.closeSubpath();
    QLinearGradient asphalt(0, horizon, 0, h);
    asphalt.setColorAt(0, QColor(0x3b, 0x47, 0x55));
    asphalt.setColorAt(1, QColor(0x26, 0x2e, 0x38));
    painter.setBrush(asphalt);
    painter.drawPath(road);
    painter.setPen(QPen(QColor(0xe8, 0xee, 0xf3, 170), 3));
    painter.drawLine(vanish + QPointF(-4, 0), QPointF(w * 0.02, h));
    painter.drawLine(vanish + QPointF(4, 0), QPointF(w * 1.05, h));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xcf, 0x4a));
    // t0 = 0.62^i is how far dash i lies from the vanishing point toward the bottom, and t1 =
    // 0.78·t0 is its far end. For example, dash 0 covers t 1 to 0.78 and dash 1 covers 0.62 to
    // 0.4836. The bottom point 0.535w is the middle of the road's bottom edge, (0.02 + 1.05) / 2.
    for (int i = 0; i < 7; ++i) {
        double t0 = std::pow(0.62, i);
        double t1 = t0 * 0.78;
        QPointF bottom(w * 0.535, h);
        auto at = [&](double t, double half) {
            QPointF p = vanish + (bottom - vanish) * t;
            // The half-width is scaled by t, so a dash is 14 px wide at the bottom and narrows
            // toward the horizon.
            return QPointF(p.x() + half * t, p.y());
        };
        QPolygonF dash;
        dash << at(t0, -7) << at(t0, 7) << at(t1, 7) << at(t1, -7);
        painter.drawPolygon(dash);
    }

    // Radar waves reaching ahead of the unit along the road.
    QPointF unit(w * 0.22, h * 0.72);
    // The waves are centred 40 px left of the unit. The first radius of 120 reaches exactly the
    // body's right end at x 80, so the waves start where the unit ends, and the unit drawn later
    // covers their inner part.
    drawWaves(painter, unit + QPointF(-40, 0), 120, 38, 4, QColor(0x4f, 0xe0, 0xff, 200), 5, 60);

    // The car unit: a dash-top GPS and radar unit with its screen.
    painter.save();
    painter.translate(unit);
    // The body is given in fixed pixels and does not scale with the banner. Its left end is 150 px
    // left of the unit at 0.22w, so it is cut off when the width is below about 682 px.
    QRectF body(-150, -62, 230, 124);
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawRoundedRect(body.translated(6, 10), 26, 26);
    QLinearGradient shell(0, body.top(), 0, body.bottom());
    shell.setColorAt(0, QColor(0x4a, 0x52, 0x5e));
    shell.setColorAt(1, QColor(0x17, 0x1b, 0x21));
    painter.setPen(QPen(QColor(0x78, 0x84, 0x93), 2));
    painter.setBrush(shell);
    painter.drawRoundedRect(body, 26, 26);
    QRectF screen(-132, -46, 150, 92);
    QLinearGradient glass(0, screen.top(), 0, screen.bottom());
    glass.setColorAt(0, QColor(0x0f, 0x3d, 0x5c));
    glass.setColorAt(1, QColor(0x05, 0x16, 0x24));
    painter.setPen(QPen(QColor(0x05, 0x0a, 0x10), 2));
    painter.setBrush(glass);
    painter.drawRoundedRect(screen, 8, 8);
    QFont speed("DejaVu Sans");
    speed.setPixelSize(46);
    speed.setBold(true);
    painter.setFont(speed);
    painter.setPen(QColor(0x7f, 0xf0, 0xff));
    // Both screen texts leave the right 44 px of the screen free for the camera sign.
    painter.drawText(QRectF(screen.left(), screen.top() + 6, screen.width() - 44, 58), Qt::AlignCenter,
                     QStringLiteral("60"));
    QFont small("DejaVu Sans");
    small.setPixelSize(14);
    small.setBold(true);
    painter.setFont(small);
    painter.setPen(QColor(0xff, 0xcf, 0x4a));
    painter.drawText(QRectF(screen.left(), screen.bottom() - 30, screen.width() - 44, 22), Qt::AlignCenter,
                     QStringLiteral("km/h  GPS"));
    // The speed-camera sign on the screen.
    painter.setPen(QPen(QColor(0xe8, 0x3b, 0x2e), 5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(screen.right() - 24, screen.top() + 30), 16, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x22, 0x22, 0x22));
    painter.drawRoundedRect(QRectF(screen.right() - 33, screen.top() + 25, 18, 11), 2, 2);
    painter.drawEllipse(QPointF(screen.right() - 24, screen.top() + 30.5), 3.6, 3.6);
    // Buttons and the radar lens at the right end of the unit.
    painter.setBrush(QColor(0x2b, 0x31, 0x3a));
    painter.setPen(QPen(QColor(0x7a, 0x86, 0x95), 1.5));
    for (int i = 0; i < 3; ++i) {
        // Three buttons are placed at y = -32, -2 and 28, left of the red lens strip at x 64..76.
        painter.drawEllipse(QPointF(48, -32 + i * 30), 9, 9);
    }
    QRadialGradient lens(QPointF(70, -4), 20);
    lens.setColorAt(0, QColor(0xff, 0x6b, 0x5a));
    lens.setColorAt(1, QColor(0x7a, 0x12, 0x0c));
    painter.setBrush(lens);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(64, -30, 12, 56), 5, 5);
    // Restoring here returns to image coordinates for the brand text.
    painter.restore();

    // The brand and what the tool does.
    QFont brand("DejaVu Sans");
    // The brand's font size follows the height: at h = 200 it is 60 px.
    brand.setPixelSize(static_cast<int>(h * 0.30));
    brand.setWeight(QFont::Black);
    brand.setItalic(true);
    brand.setLetterSpacing(QFont::PercentageSpacing, 104);
    painter.setFont(brand);
    QRectF brandBox(w * 0.52, h * 0.08, w * 0.45, h * 0.36);
    painter.setPen(QColor(0, 0, 0, 110));
    // The translucent black copy offset by (4, 5) is drawn first, so it shows as a shadow behind
    // the gradient letters.
    painter.drawText(brandBox.translated(4, 5), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("TQA"));
    QLinearGradient letters(0, brandBox.top(), 0, brandBox.bottom());
    letters.setColorAt(0, QColor(0xff, 0xe2, 0x8a));
    letters.setColorAt(1, QColor(0xff, 0xa7, 0x1a));
    // drawText colours glyphs with the pen, so giving the pen the gradient brush shades the
    // letters from light at the top to amber at the bottom.
    painter.setPen(QPen(QBrush(letters), 1));
    painter.drawText(brandBox, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("TQA"));
    QFont line("DejaVu Sans");
    line.setPixelSize(static_cast<int>(h * 0.075));
    line.setBold(true);
    painter.setFont(line);
    painter.setPen(QColor(0xea, 0xf4, 0xff));
    painter.drawText(QRectF(w * 0.40, h * 0.45, w * 0.57, h * 0.10), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("K27 GPS \u00b7 Radar"));
    QFont sub("DejaVu Sans");
    sub.setPixelSize(static_cast<int>(h * 0.055));
    painter.setFont(sub);
    painter.setPen(QColor(0xa9, 0xc9, 0xe6));
    painter.drawText(QRectF(w * 0.40, h * 0.56, w * 0.57, h * 0.09), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("Database update tool"));
    // Painting is ended before the image is returned.
    painter.end();
    return image;
}
