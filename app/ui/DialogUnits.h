// Dialog units: the tool's windows are laid out in these, so they keep their proportions at any font size
// and screen resolution. One horizontal unit is a quarter of the font's average character width, one
// vertical unit an eighth of its height. The average width is taken over the 52 Latin letters and rounded to
// whole pixels, as the desktop's dialog manager rounds it, so every dialog of the tool measures alike.
#pragma once

#include <QFont>
#include <QMargins>
#include <QRect>
#include <QSize>

struct DialogUnits {
    double charWidth;   // average character width in pixels
    double charHeight;  // character height in pixels
};

// The units of font on the screen it is shown on.
DialogUnits DialogUnits_ofFont(const QFont &font);

// Pixels of a rectangle given in dialog units: position and size each rounded to the nearest pixel, as a
// dialog template's numbers are.
QRect DialogUnits_rect(const DialogUnits &units, int x, int y, int width, int height);

// Pixels of a size given in dialog units.
QSize DialogUnits_size(const DialogUnits &units, int width, int height);

class QWidget;

// The frame the window manager draws around window (null: a window still to be made): its own once it is shown
// with one, else that of another shown window of the tool, else, before the tool shows any, the style's title bar
// above and its frame width on the other sides.
QMargins DialogUnits_frameMargins(const QWidget *window);

// The room a dialog owned by parent may take on parent's screen (the primary screen without a parent): the
// screen's available area, less the frame the window manager draws around a window there
// (DialogUnits_frameMargins of parent's window).
QSize DialogUnits_availableSize(const QWidget *parent);

// A dialog of width x height dialog units never reaches past available: font itself when its units make it
// fit, otherwise the same font made smaller, in steps of a quarter point, until they do (down to 4 points;
// a screen too small even for that gets the 4-point font). Every control laid out in the returned font's units
// shrinks with the dialog, so controls keep their places on a picture stretched over it.
QFont DialogUnits_fittingFont(const QFont &font, int width, int height, const QSize &available);

// Places a window of width x height dialog units, the one way every window of the tool is placed: gives window
// the font that makes it fit the room on its parent's screen (DialogUnits_fittingFont of font and
// DialogUnits_availableSize of window's parent) and returns that font's units, in which the caller lays out its
// controls. A dialog opens centred on its parent; a window without one is placed by DialogUnits_centre.
DialogUnits DialogUnits_place(QWidget *window, const QFont &font, int width, int height);

// Puts window, not shown yet and at its final size, in the middle of its screen's available area with room for the
// frame around it (DialogUnits_frameMargins): a window manager told where a window goes may put the window itself
// there and its title bar above the screen.
void DialogUnits_centre(QWidget *window);

// Gives the check boxes under window marks that shrink with their font where that is smaller than the
// application's (a dialog made smaller to fit its screen), so that a box is drawn to the scale of its text. Call it
// once the check boxes are made; the style that draws them is owned by window.
void DialogUnits_shrinkMarks(QWidget *window);
