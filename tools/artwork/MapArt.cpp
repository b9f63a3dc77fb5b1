// The province map. Geography is kept in longitude and latitude; one smooth warp takes it to the dialog's
// pixels so that each province's middle lands under its check box: an affine fit over the provinces'
// middles, then Gaussian radial corrections of what the fit leaves. Province regions are the nearest-seed
// cells of a few seed points per province, with borders bent by smooth noise so they read as drawn borders,
// clipped to the warped outline of the country.
#include "tools/artwork/Artwork.h"

#include "package/ProvinceTable.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The dialog as a "MS Shell Dlg" 8 dialog shows it at 96 dpi: 6 x 13 pixel characters, so one dialog unit is
// 1.5 pixels across and 1.625 down. The map is drawn in those pixels and then scaled to the picture's size, so
// it looks right where the dialog stretches it back.
constexpr double kUnitX = 1.5;
constexpr double kUnitY = 1.625;
// The view covers the whole dialog in pixels. Check-box middles, the edge pins, the warp's targets
// and every drawing call below all work in this space.
constexpr double kViewWidth = kProvinceDialogWidth * kUnitX;
constexpr double kViewHeight = kProvinceDialogHeight * kUnitY;
// Every raster and image is built at twice the view's resolution. Painters scale by this factor so
// the drawing code can keep using view pixels. Raster pixel (x, y) stands for the view point ((x +
// 0.5) / 2, (y + 0.5) / 2).
constexpr int kSupersample = 2;

// Degrees, longitude first. The warp treats them as plain plane coordinates with no projection,
// and so does the subdivision in warped().
struct LonLat {
    double lon;
    double lat;
};

// Mainland outline, clockwise from the northern tip.
const LonLat kMainland[] = {
    {121.5, 53.3}, {123.5, 53.55}, {125.5, 53.1}, {126.6, 52.0}, {127.5, 50.6}, {128.0, 49.6}, {129.5, 49.4},
    {130.6, 48.6}, {131.0, 47.7},  {132.6, 47.7}, {134.0, 48.3}, {134.7, 48.4}, {134.2, 47.4}, {133.9, 46.3},
    {133.2, 45.2}, {131.9, 45.3},  {131.0, 44.9}, {131.3, 44.0}, {131.1, 43.0}, {130.4, 42.7}, {130.6, 42.4},
    {129.7, 42.4}, {129.0, 42.1},  {128.1, 41.9}, {128.1, 41.4}, {127.1, 41.6}, {126.3, 41.1}, {125.3, 40.4},
    {124.4, 39.9}, {123.6, 39.8},  {122.3, 39.4}, {121.6, 38.9}, {121.2, 39.3}, {122.2, 40.6}, {121.6, 40.9},
    {120.9, 40.6}, {120.0, 40.0},  {119.3, 39.4}, {118.4, 39.1}, {117.7, 38.8}, {117.6, 38.3}, {118.2, 38.0},
    {118.9, 37.4}, {119.6, 37.1},  {120.6, 37.8}, {121.6, 37.5}, {122.6, 37.4}, {122.4, 36.9}, {121.2, 36.6},
    {120.4, 36.1}, {119.4, 35.2},  {119.3, 34.6}, {120.4, 34.0}, {120.9, 32.6}, {121.5, 32.1}, {121.9, 31.6},
    {121.9, 30.9}, {121.3, 30.6},  {121.0, 30.3}, {122.0, 30.0}, {121.9, 29.2}, {121.5, 28.3}, {120.6, 27.4},
    {120.1, 26.6}, {119.6, 26.0},  {119.6, 25.4}, {118.8, 24.8}, {118.1, 24.4}, {117.3, 23.7}, {116.5, 23.0},
    {115.5, 22.8}, {114.8, 22.6},  {114.3, 22.3}, {113.7, 22.5}, {113.5, 22.2}, {112.9, 21.9}, {111.8, 21.6},
    {110.8, 21.4}, {110.4, 20.9},  {110.3, 20.3}, {109.9, 20.3}, {109.6, 21.2}, {109.0, 21.6}, {108.0, 21.55},
    {106.7, 22.0}, {106.7, 22.8},  {105.9, 22.9}, {105.3, 23.3}, {104.8, 22.8}, {103.9, 22.5}, {103.2, 22.7},
    {102.5, 22.7}, {102.1, 22.4},  {101.6, 21.2}, {101.2, 21.4}, {100.5, 21.5}, {99.9, 22.0},  {99.2, 22.1},
    {99.5, 22.9},  {98.9, 23.2},   {98.7, 23.9},  {97.7, 23.9},  {97.6, 24.8},  {98.2, 25.3},  {98.7, 26.7},
    {98.7, 27.6},  {98.2, 27.8},   {97.6, 28.5},  {96.6, 28.4},  {95.4, 29.0},  {94.3, 29.3},  {93.3, 28.6},
    {92.0, 27.8},  {91.6, 27.9},   {90.4, 28.1},  {89.6, 28.2},  {88.9, 27.3},  {88.6, 28.0},  {88.1, 27.9},
    {86.9, 27.9},  {85.9, 28.3},   {85.0, 28.6},  {84.1, 28.6},  {83.3, 29.5},  {82.1, 30.3},  {81.2, 30.0},
    {80.2, 30.7},  {79.2, 31.4},   {78.8, 32.5},  {78.4, 32.6},  {78.9, 33.3},  {78.8, 34.3},  {78.0, 35.5},
    {77.0, 35.6},  {75.9, 36.7},   {75.1, 37.1},  {74.8, 37.4},  {74.9, 38.4},  {73.8, 38.7},  {73.7, 39.5},
    {74.8, 40.4},  {75.6, 40.6},   {76.5, 40.4},  {77.0, 41.0},  {78.1, 41.2},  {79.0, 41.9},  {80.2, 42.1},
    {80.8, 43.2},  {80.4, 44.2},   {80.3, 45.0},  {81.9, 45.3},  {82.4, 45.5},  {83.0, 47.2},  {84.8, 46.9},
    {85.6, 47.1},  {85.7, 48.4},   {86.6, 48.6},  {87.3, 49.1},  {87.8, 49.2},  {88.2, 48.5},  {89.5, 48.0},
    {90.3, 47.7},  {90.9, 46.9},   {91.0, 46.0},  {90.6, 45.5},  {90.9, 45.2},  {93.5, 44.9},  {95.3, 44.3},
    {96.3, 42.8},  {97.2, 42.8},   {100.0, 42.6}, {101.8, 42.5}, {103.5, 41.9}, {104.6, 41.7}, {105.0, 41.6},
    {106.8, 42.3}, {108.5, 42.4},  {110.4, 42.8}, {111.4, 43.5}, {111.8, 43.7}, {111.7, 44.3}, {112.4, 45.0},
    {113.6, 44.7}, {114.5, 45.4},  {115.7, 45.5}, {116.6, 46.3}, {117.4, 46.6}, {118.3, 46.7}, {119.7, 46.6},
    {119.9, 47.1}, {119.1, 47.7},  {118.1, 48.0}, {117.3, 47.7}, {115.9, 47.9}, {116.7, 49.8}, {117.8, 49.5},
    {118.6, 49.9}, {119.3, 50.2},  {119.3, 50.6}, {120.0, 51.6}, {120.8, 52.5}, {120.3, 52.6},
};
// A closed outline listed without repeating its first point; warped() joins the last point back to
// the first.
const LonLat kHainanIsland[] = {{108.6, 19.2}, {109.2, 20.0}, {110.4, 20.1}, {111.0, 19.6},
                                {110.5, 18.7}, {109.6, 18.2}, {108.7, 18.5}};
const LonLat kTaiwanIsland[] = {{121.5, 25.3}, {122.0, 25.0}, {121.8, 24.0}, {121.2, 22.6},
                                {120.9, 21.9}, {120.2, 22.6}, {120.1, 23.5}, {120.8, 24.6}};

// Sea east and south of the mainland: the coast from the Yalu's mouth to the border with Vietnam, Vietnam's
// coast, then far off the picture and back along Russia's coast; the Korean peninsula is land drawn over it.
const LonLat kEastSeaTail[] = {{107.0, 20.9}, {106.6, 20.3}, {105.8, 19.1}, {106.4, 18.0}, {107.2, 16.8},
                               {108.3, 15.5}, {109.2, 13.5}, {109.0, 5.0},  {160.0, 5.0},  {160.0, 50.0},
                               {141.0, 50.0}, {140.5, 48.5}, {138.5, 46.9}, {137.0, 45.5}, {135.5, 43.9},
                               {133.2, 42.8}, {132.2, 43.2}, {131.8, 43.0}, {131.0, 42.7}};
// The first nine points are the mainland's border points in reverse order, with exactly the same
// values. So the peninsula, drawn over the sea, meets the mainland's outline with no gap.
const LonLat kKorea[] = {{124.4, 39.9}, {125.3, 40.4}, {126.3, 41.1}, {127.1, 41.6}, {128.1, 41.4},
                         {128.1, 41.9}, {129.0, 42.1}, {129.7, 42.4}, {130.6, 42.4}, {129.7, 41.0},
                         {128.3, 40.0}, {127.5, 39.5}, {128.4, 38.6}, {129.4, 37.0}, {129.4, 35.5},
                         {129.0, 35.1}, {127.5, 34.6}, {126.3, 34.5}, {126.5, 35.6}, {126.7, 37.0},
                         {126.0, 37.7}, {125.1, 37.8}, {124.7, 38.2}, {125.3, 38.8}, {124.9, 39.6}};
const LonLat kKyushu[] = {{129.7, 33.2}, {130.2, 33.9}, {131.0, 33.9}, {131.9, 33.3}, {131.5, 31.5},
                          {130.7, 31.0}, {130.2, 31.4}, {130.2, 32.6}, {129.6, 32.8}};
const LonLat kHonshu[] = {{130.9, 34.3}, {131.6, 34.7}, {132.7, 35.5}, {134.0, 35.6}, {135.3, 35.8}, {136.2, 36.3},
                          {137.5, 37.0}, {141.0, 38.0}, {141.0, 33.5}, {136.0, 33.6}, {135.1, 33.8}, {134.2, 34.7},
                          {133.0, 34.3}, {132.2, 33.9}, {131.7, 34.0}, {130.9, 33.9}};
const LonLat kShikoku[] = {{132.5, 33.0}, {132.9, 33.8}, {134.7, 34.1}, {134.3, 33.3}, {133.2, 32.8}};
const LonLat kLuzon[] = {{120.6, 18.5}, {121.3, 18.6}, {122.2, 18.4}, {122.3, 17.1}, {121.6, 15.8},
                         {121.6, 14.2}, {120.6, 13.9}, {120.0, 16.0}, {120.4, 16.3}};

// How each province is drawn: its middle (pulled under its check box by the warp; none for the cities,
// whose check boxes stand beside them), extra seeds that give large or long provinces their shape, and for the
// cities a radius in pixels around their place.
struct ProvinceShape {
    // Row of kProvinceTable for this shape. checkboxMiddle, the seeds and the raster cells all
    // carry it.
    int index;
    // Only anchored middles enter the warp's fit. Unanchored middles are still taken through the
    // warp but nothing pulls them to a check box.
    bool anchored;
    LonLat middle;
    std::vector<LonLat> seeds;
    // A value greater than zero marks a city, in view pixels. provinceRaster then paints a disc of
    // this radius over the land instead of adding seeds, and the last drawing pass puts a small
    // ring at its place.
    double cityRadius;
};

// Built once on the first call and kept for the program's life; callers get a reference to it.
// Entries 30 and 32 are the two islands, whose pixels provinceRaster takes from their own masks.
const std::vector<ProvinceShape> &provinceShapes() {
    static const std::vector<ProvinceShape> shapes = {
        {0, false, {116.4, 40.0}, {}, 8.0},
        {1, false, {121.45, 31.2}, {}, 7.0},
        {2, false, {117.3, 39.15}, {}, 6.5},
        {3, true, {107.8, 30.0}, {{108.8, 31.0}, {106.8, 29.4}}, 0.0},
        {4, true, {127.3, 48.9}, {{124.5, 51.8}, {131.5, 46.8}, {125.5, 50.2}}, 0.0},
        {5, true, {126.2, 43.9}, {{128.8, 42.9}, {123.7, 44.6}}, 0.0},
        {6, true, {122.6, 41.3}, {{124.3, 41.0}, {120.5, 41.3}}, 0.0},
        {7,
         true,
         {108.8, 40.8},
         {{102.5, 40.5},
          {98.8, 41.6},
          {113.0, 42.5},
          {117.0, 44.3},
          {120.0, 46.3},
          {120.2, 49.7},
          {121.3, 52.3},
          {111.0, 41.3}},
         0.0},
        {8, true, {115.0, 38.3}, {{115.2, 40.9}, {117.9, 41.2}, {115.6, 36.9}}, 0.0},
        {9, true, {112.3, 37.6}, {{112.8, 39.6}, {111.7, 35.6}}, 0.0},
        {10, true, {108.9, 34.6}, {{109.5, 37.5}, {107.5, 33.1}}, 0.0},
        {11, true, {117.8, 36.3}, {{120.3, 36.8}, {116.2, 35.5}}, 0.0},
        {12, true, {84.0, 41.8}, {{79.5, 38.8}, {87.8, 45.5}, {91.5, 42.5}, {84.0, 37.5}, {82.0, 44.0}}, 0.0},
        {13, true, {87.2, 31.8}, {{82.0, 32.5}, {94.0, 30.5}, {85.5, 29.6}, {91.0, 33.5}, {80.5, 34.5}}, 0.0},
        {14, true, {96.0, 35.5}, {{92.5, 36.8}, {99.8, 36.5}, {96.8, 33.3}, {90.8, 37.3}}, 0.0},
        {15, true, {104.0, 35.8}, {{101.0, 38.3}, {97.8, 40.0}, {105.6, 34.6}, {103.0, 37.6}}, 0.0},
        {16, true, {106.2, 37.3}, {{106.4, 38.6}, {106.0, 36.1}}, 0.0},
        {17, true, {113.6, 33.9}, {{114.5, 35.5}, {112.0, 33.2}, {114.8, 32.4}}, 0.0},
        {18, true, {119.4, 33.0}, {{120.2, 31.8}, {118.5, 34.3}}, 0.0},
        {19, true, {112.5, 30.9}, {{110.0, 31.5}, {114.3, 30.5}}, 0.0},
        {20, true, {120.2, 29.3}, {{119.3, 28.3}, {120.5, 28.0}}, 0.0},
        {21, true, {117.2, 32.3}, {{117.5, 30.5}, {116.5, 33.5}}, 0.0},
        {22, true, {118.2, 26.0}, {{117.0, 25.0}, {119.3, 26.8}}, 0.0},
        {23, true, {115.8, 27.8}, {{115.0, 25.6}, {116.2, 29.2}}, 0.0},
        {24, true, {111.7, 27.6}, {{110.3, 28.8}, {112.5, 25.8}}, 0.0},
        {25, true, {106.8, 26.8}, {{105.0, 26.2}, {108.5, 27.0}}, 0.0},
        {26, true, {102.8, 30.5}, {{100.5, 31.8}, {101.5, 28.5}, {104.5, 29.5}, {105.5, 31.5}, {99.5, 30.5}}, 0.0},
        {27, true, {113.3, 23.6}, {{116.0, 23.8}, {110.8, 21.9}, {112.0, 22.5}}, 0.0},
        {28, true, {101.8, 25.0}, {{100.0, 23.0}, {99.5, 27.0}, {103.5, 24.0}}, 0.0},
        {29, true, {108.6, 23.8}, {{110.5, 24.7}, {107.0, 22.8}}, 0.0},
        {30, true, {109.7, 18.6}, {}, 0.0},
        {31, false, {114.15, 22.35}, {}, 3.5},
        {32, true, {121.0, 23.8}, {}, 0.0},
        {33, false, {113.55, 22.17}, {}, 2.5},
    };
    return shapes;
}

// Where the check box of province index sits, in view pixels (its middle).
QPointF checkboxMiddle(int index) {
    // The middle of the table row's rectangle, converted from dialog units. For example, a box at
    // x = 100 with width 10 has its middle at 105 units, which is 157.5 view pixels across.
    const ProvinceInfo &p = kProvinceTable[index];
    return {(p.x + p.width / 2.0) * kUnitX, (p.y + p.height / 2.0) * kUnitY};
}

// Points of the outline pinned to a place in the view, so the whole country fits the picture.
struct Pin {
    LonLat at;
    QPointF view;
};
// These pins join both fits exactly like the anchored middles. They pull the affine fit toward the
// picture's edges and also receive their own corrections.
const Pin kEdgePins[] = {
    {{73.7, 39.5}, {16, 258}},    // the western tip
    {{123.5, 53.55}, {800, 12}},  // the northern tip
    {{134.7, 48.4}, {926, 78}},   // the north-eastern corner
};

// The warp from longitude and latitude to view pixels.
class Warp {
public:
    // Pairs each place with its target pixel, anchored provinces first and then the pins. Both
    // fits read the same two vectors, so they must stay the same length and in the same order.
    Warp() {
        std::vector<LonLat> from;
        std::vector<QPointF> to;
        for (const ProvinceShape &shape : provinceShapes()) {
            if (shape.anchored) {
                from.push_back(shape.middle);
                to.push_back(checkboxMiddle(shape.index));
            }
        }
        // The country's far corners, held inside the picture.
        for (const Pin &pin : kEdgePins) {
            from.push_back(pin.at);
            to.push_back(pin.view);
        }
        // fitCorrections must run second: its centres are the affine images of the points, and its
        // targets are what the affine fit leaves unmet.
        fitAffine(from, to);
        fitCorrections(from, to);
    }

    // The affine image plus a sum of Gaussian bumps centred on the affine images of the fitted
    // points. Far from every centre the bumps vanish and the map is plain affine. With sigma 85, a
    // bump gives about 0.61 of its weight 85 pixels away and about 0.01 at 255 pixels.
    QPointF operator()(LonLat p) const {
        QPointF a = affine(p);
        QPointF out = a;
        for (size_t i = 0; i < centres_.size(); ++i) {
            double dx = a.x() - centres_[i].x();
            double dy = a.y() - centres_[i].y();
            double k = std::exp(-(dx * dx + dy * dy) / (2 * kSigma * kSigma));
            out += weights_[i] * k;
        }
        return out;
    }

private:
    // Reach of each correction, measured in view pixels in the affine image's space, not in
    // degrees.
    static constexpr double kSigma = 85.0;

    // x = a0·lon + a1·lat + a2, and y likewise with b. This is the uncorrected map, and
    // fitCorrections uses it to place the centres.
    QPointF affine(LonLat p) const {
        return {a_[0] * p.lon + a_[1] * p.lat + a_[2], b_[0] * p.lon + b_[1] * p.lat + b_[2]};
    }

    // Solves the n x n system m x = r in place (Gaussian elimination with partial pivoting).
    static void solve(std::vector<std::vector<double>> &m, std::vector<double> &r) {
        size_t n = r.size();
        for (size_t c = 0; c < n; ++c) {
            size_t pivot = c;
            for (size_t i = c + 1; i < n; ++i) {
                if (std::fabs(m[i][c]) > std::fabs(m[pivot][c])) {
                    pivot = i;
                }
            }
            // Swapping the whole row of m together with the matching entry of r keeps the system
            // unchanged while bringing the largest entry of column c onto the diagonal.
            std::swap(m[c], m[pivot]);
            std::swap(r[c], r[pivot]);
            // Clears column c below the diagonal. Entries left of c are already zero, so j starts
            // at c.
            for (size_t i = c + 1; i < n; ++i) {
                double f = m[i][c] / m[c][c];
                for (size_t j = c; j < n; ++j) {
                    m[i][j] -= f * m[c][j];
                }
                r[i] -= f * r[c];
            }
        }
        // Counts c down from n - 1 to 0. Testing c-- > 0 stops before an unsigned index would wrap
        // below zero.
        for (size_t c = n; c-- > 0;) {
            for (size_t j = c + 1; j < n; ++j) {
                r[c] -= m[c][j] * r[j];
            }
            r[c] /= m[c][c];
        }
    }

    // Least squares. Each pair adds its row (lon, lat, 1) to the normal equations VᵀV·a = Vᵀx and
    // VᵀV·b = Vᵀy. Solving them gives the affine map with the smallest summed squared pixel error
    // over all pairs.
    void fitAffine(const std::vector<LonLat> &from, const std::vector<QPointF> &to) {
        std::vector<std::vector<double>> normal(3, std::vector<double>(3, 0.0));
        std::vector<double> rx(3, 0.0);
        std::vector<double> ry(3, 0.0);
        for (size_t i = 0; i < from.size(); ++i) {
            double v[3] = {from[i].lon, from[i].lat, 1.0};
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    normal[r][c] += v[r] * v[c];
                }
                rx[r] += v[r] * to[i].x();
                ry[r] += v[r] * to[i].y();
            }
        }
        // Both systems share the same matrix, but solve destroys it, so the second solve gets its
        // own copy.
        std::vector<std::vector<double>> copy = normal;
        solve(normal, rx);
        solve(copy, ry);
        for (int i = 0; i < 3; ++i) {
            a_[i] = rx[i];
            b_[i] = ry[i];
        }
    }

    // Kernel interpolation of the affine residuals: solving (K + 0.05 I)·w = target − affine gives
    // weights whose bumps, summed at each centre, nearly reproduce that centre's residual. For
    // example, a centre with no other centre within reach has K = 1.05, so a residual of 21 pixels
    // gets weight 20 and 1 pixel stays unmet.
    void fitCorrections(const std::vector<LonLat> &from, const std::vector<QPointF> &to) {
        size_t n = from.size();
        for (const LonLat &p : from) {
            centres_.push_back(affine(p));
        }
        std::vector<std::vector<double>> kernel(n, std::vector<double>(n, 0.0));
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                QPointF d = centres_[i] - centres_[j];
                kernel[i][j] = std::exp(-(d.x() * d.x() + d.y() * d.y()) / (2 * kSigma * kSigma));
            }
            // Adding to the diagonal makes the Gaussian matrix strictly positive definite, which
            // keeps it solvable even when two centres lie close together. A larger value leaves
            // more of each residual unmet.
            kernel[i][i] += 0.05;  // a little smoothing: the corrections need not be met exactly
        }
        std::vector<double> wx(n);
        std::vector<double> wy(n);
        // Residuals in view pixels: how far each affine image still is from its check box or pin.
        for (size_t i = 0; i < n; ++i) {
            wx[i] = to[i].x() - centres_[i].x();
            wy[i] = to[i].y() - centres_[i].y();
        }
        // The copy again, because solve overwrites the kernel.
        std::vector<std::vector<double>> copy = kernel;
        solve(kernel, wx);
        solve(copy, wy);
        for (size_t i = 0; i < n; ++i) {
            weights_.push_back({wx[i], wy[i]});
        }
    }

    double a_[3] = {};
    double b_[3] = {};
    std::vector<QPointF> centres_;
    std::vector<QPointF> weights_;
};

// An outline taken through the warp, with its edges cut into short pieces so the warp bends them smoothly.
template <size_t N>
QPolygonF warped(const Warp &warp, const LonLat (&points)[N], bool closed = true) {
    // Each edge is cut into pieces of at most 0.25 degrees, and each piece's start is warped. For
    // example, an edge 1.1 degrees long gets ceil(4.4) = 5 steps. An edge's end is the next edge's
    // start, so no point appears twice.
    QPolygonF out;
    size_t edges = closed ? N : N - 1;
    for (size_t i = 0; i < edges; ++i) {
        LonLat a = points[i];
        LonLat b = points[(i + 1) % N];
        double length = std::hypot(b.lon - a.lon, b.lat - a.lat);
        int steps = std::max(1, static_cast<int>(std::ceil(length / 0.25)));
        for (int s = 0; s < steps; ++s) {
            double t = static_cast<double>(s) / steps;
            out << warp({a.lon + (b.lon - a.lon) * t, a.lat + (b.lat - a.lat) * t});
        }
    }
    // An open outline has one edge fewer, so its final point is never the start of a piece and is
    // added here.
    if (!closed) {
        out << warp(points[N - 1]);
    }
    return out;
}

// Smooth value noise in [-1, 1] over the plane, one value per lattice point of spacing 1.
double latticeValue(int x, int y, uint32_t seed) {
    // Mixes the lattice coordinates and the seed into 32 bits using wrapping unsigned multiplies
    // and xor-shifts. The same inputs always give the same value, so the borders come out
    // identical on every run.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // The low 16 bits, 0 to 65535, are scaled into [-1, 1]: 0 gives -1 and 65535 gives 65535 /
    // 32767.5 − 1 = 1.
    return (h & 0xFFFF) / 32767.5 - 1.0;
}

double valueNoise(double x, double y, uint32_t seed) {
    int ix = static_cast<int>(std::floor(x));
    int iy = static_cast<int>(std::floor(y));
    double fx = x - ix;
    double fy = y - iy;
    double sx = fx * fx * (3 - 2 * fx);
    double sy = fy * fy * (3 - 2 * fy);
    double top = latticeValue(ix, iy, seed) * (1 - sx) + latticeValue(ix + 1, iy, seed) * sx;
    double bottom = latticeValue(ix, iy + 1, seed) * (1 - sx) + latticeValue(ix + 1, iy + 1, seed) * sx;
    return top * (1 - sy) + bottom * sy;
}

// A point moved by two octaves of noise: borders drawn through it wander like real ones.
QPointF wobble(QPointF p) {
    // Coarse noise with a lattice spacing of 38 pixels moves a point up to 7 pixels, and fine
    // noise at 11 pixels adds up to 2.5 more, so each axis shifts at most 9.5 pixels. Separate
    // seeds make the x and y shifts independent.
    double dx = 7.0 * valueNoise(p.x() / 38.0, p.y() / 38.0, 1) + 2.5 * valueNoise(p.x() / 11.0, p.y() / 11.0, 3);
    double dy = 7.0 * valueNoise(p.x() / 38.0, p.y() / 38.0, 2) + 2.5 * valueNoise(p.x() / 11.0, p.y() / 11.0, 4);
    return {p.x() + dx, p.y() + dy};
}

// A point already in view pixels, with the province it claims pixels for.
struct Seed {
    QPointF at;
    int index;
};

// Soft fill colours; neighbours get different ones.
const QColor kPalette[] = {QColor(0xf6, 0xd9, 0xa8), QColor(0xcf, 0xe6, 0xba), QColor(0xf2, 0xbd, 0xb8),
                           QColor(0xc8, 0xd9, 0xf0), QColor(0xf1, 0xe6, 0xa6), QColor(0xdc, 0xcc, 0xec),
                           QColor(0xbf, 0xe4, 0xdc)};
// Seven colours. provinceColours cycles through them by this count.
constexpr int kPaletteSize = sizeof(kPalette) / sizeof(kPalette[0]);

// Rasterises a polygon given in view pixels into a supersampled width × height image. Covered
// pixels are nonzero and the rest stay 0.
QImage mask(const QPolygonF &polygon, int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(0);
    QPainter painter(&image);
    painter.scale(kSupersample, kSupersample);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPolygon(polygon);
    return image;
}

// Province index of every pixel of the supersampled view, -1 outside the country.
std::vector<int> provinceRaster(const Warp &warp, const QPolygonF &mainland, const QPolygonF &hainan,
                                const QPolygonF &taiwan, int width, int height) {
    // Cities are kept apart from the seeds, so they never enter the nearest-seed contest; they are
    // laid over its result afterwards.
    std::vector<Seed> seeds;
    std::vector<Seed> cities;
    std::vector<double> cityRadius;
    for (const ProvinceShape &shape : provinceShapes()) {
        if (shape.cityRadius > 0) {
            cities.push_back({warp(shape.middle), shape.index});
            cityRadius.push_back(shape.cityRadius);
            continue;
        }
        seeds.push_back({warp(shape.middle), shape.index});
        for (const LonLat &s : shape.seeds) {
            seeds.push_back({warp(s), shape.index});
        }
    }
    // All three masks use the same supersampled size as the raster, so one scan-line index
    // addresses all of them.
    QImage land = mask(mainland, width, height);
    QImage hainanMask = mask(hainan, width, height);
    QImage taiwanMask = mask(taiwan, width, height);

    std::vector<int> raster(static_cast<size_t>(width) * height, -1);
    for (int y = 0; y < height; ++y) {
        const uchar *landRow = land.constScanLine(y);
        const uchar *hainanRow = hainanMask.constScanLine(y);
        const uchar *taiwanRow = taiwanMask.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            int &cell = raster[static_cast<size_t>(y) * width + x];
            // The islands are tested first and set straight to provinces 30 and 32. No seed or
            // city can take their pixels, and an island pixel outside the mainland outline still
            // counts as land.
            if (hainanRow[x] != 0) {
                cell = 30;
                continue;
            }
            if (taiwanRow[x] != 0) {
                cell = 32;
                continue;
            }
            // Outside every outline the cell keeps -1.
            if (landRow[x] == 0) {
                continue;
            }
            // Centre of the supersampled pixel in view pixels. For example, raster pixel (10, 7)
            // is the view point (5.25, 3.75).
            QPointF p((x + 0.5) / kSupersample, (y + 0.5) / kSupersample);
            // Distances are measured from the wobbled point, not from p. The seeds stay fixed, but
            // the straight cell borders become wavy.
            QPointF q = wobble(p);
            double best = 1e30;
            // Squared distances are enough to find the nearest seed. Only a strictly smaller
            // distance replaces the current best, so a tie keeps the seed listed first.
            for (const Seed &seed : seeds) {
                double dx = q.x() - seed.at.x();
                double dy = q.y() - seed.at.y();
                double d = dx * dx + dy * dy;
                if (d < best) {
                    best = d;
                    cell = seed.index;
                }
            }
            // City discs are tested from a point moved only 40% of the way toward q, so their rims
            // wander less than the province borders. Each city overrides the seed result, and a
            // later city overrides an earlier one where discs overlap.
            QPointF c = QPointF(p.x() + 0.4 * (q.x() - p.x()), p.y() + 0.4 * (q.y() - p.y()));
            for (size_t i = 0; i < cities.size(); ++i) {
                if (std::hypot(c.x() - cities[i].at.x(), c.y() - cities[i].at.y()) < cityRadius[i]) {
                    cell = cities[i].index;
                }
            }
        }
    }
    return raster;
}

// Greedy colouring in table order: each province takes the first colour none of its neighbours has.
std::array<int, kProvinceCount> provinceColours(const std::vector<int> &raster, int width, int height) {
    // Two provinces touch when a pixel of one lies directly left of or above a pixel of the other
    // in the scanned rows and columns. Sea cells (-1) never count.
    std::array<std::array<bool, kProvinceCount>, kProvinceCount> touches{};
    for (int y = 0; y + 1 < height; ++y) {
        for (int x = 0; x + 1 < width; ++x) {
            int a = raster[static_cast<size_t>(y) * width + x];
            int right = raster[static_cast<size_t>(y) * width + x + 1];
            int down = raster[static_cast<size_t>(y + 1) * width + x];
            for (int b : {right, down}) {
                if (a >= 0 && b >= 0 && a != b) {
                    touches[a][b] = touches[b][a] = true;
                }
            }
        }
    }
    std::array<int, kProvinceCount> colour{};
    colour.fill(-1);
    for (int i = 0; i < kProvinceCount; ++i) {
        for (int c = 0; c < kPaletteSize; ++c) {
            bool taken = false;
            for (int j = 0; j < kProvinceCount; ++j) {
                // Candidates start at colour (3i) mod 7 and step up by one. For example, province
                // 5 tries 1, then 2, then 3. Provinces not yet coloured hold -1, so only provinces
                // earlier in table order can block a colour.
                taken = taken || (touches[i][j] && colour[j] == (i * 3 + c) % kPaletteSize);
            }
            if (!taken) {
                colour[i] = (i * 3 + c) % kPaletteSize;
                break;
            }
        }
        // When all seven colours are taken by neighbours, the province falls back to i mod 7 even
        // though a neighbour already has it.
        if (colour[i] < 0) {
            colour[i] = i % kPaletteSize;
        }
    }
    return colour;
}

// Neighbouring land and islands: a thin grey pen in view pixels over the given fill.
void drawLand(QPainter &painter, const QPolygonF &polygon, const QColor &fill) {
    painter.setPen(QPen(QColor(0xb9, 0xb4, 0xa6), 0.8));
    painter.setBrush(fill);
    painter.drawPolygon(polygon);
}

void drawTitle(QPainter &painter) {
    // The box and the arrow sit at fixed view pixels, independent of the warp.
    QRectF box(24, 418, 150, 70);
    painter.setPen(QPen(QColor(0x6d, 0x8f, 0xab), 1.0));
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawRoundedRect(box, 6, 6);
    QFont title("Noto Sans CJK SC");
    title.setPixelSize(17);
    title.setWeight(QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(QColor(0x2b, 0x4a, 0x66));
    painter.drawText(QRectF(box.left(), box.top() + 8, box.width(), 24), Qt::AlignHCenter,
                     QString::fromUtf8("中国分省地图"));
    QFont small("DejaVu Sans");
    small.setPixelSize(9);
    painter.setFont(small);
    painter.setPen(QColor(0x4d, 0x6a, 0x84));
    painter.drawText(QRectF(box.left(), box.top() + 36, box.width(), 14), Qt::AlignHCenter,
                     QStringLiteral("Provinces of China"));
    painter.drawText(QRectF(box.left(), box.top() + 50, box.width(), 14), Qt::AlignHCenter,
                     QStringLiteral("tick up to 12"));

    // North arrow.
    QPointF n(205, 462);
    QPainterPath arrow;
    arrow.moveTo(n + QPointF(0, -22));
    arrow.lineTo(n + QPointF(8, 8));
    arrow.lineTo(n + QPointF(0, 2));
    arrow.lineTo(n + QPointF(-8, 8));
    arrow.closeSubpath();
    painter.setPen(QPen(QColor(0x2b, 0x4a, 0x66), 1.0));
    painter.setBrush(QColor(0x2b, 0x4a, 0x66));
    painter.drawPath(arrow);
    QFont north("DejaVu Sans");
    north.setPixelSize(12);
    north.setBold(true);
    painter.setFont(north);
    painter.drawText(QRectF(n.x() - 10, n.y() - 40, 20, 16), Qt::AlignCenter, QStringLiteral("N"));
}

}  // namespace

// Paints in view pixels on the supersampled image in three passes. First a painter draws the sea,
// the neighbours and the coastal effects. Next, with that painter ended, the province fill and
// borders are written straight into the pixels. Then a second painter adds the outlines, the city
// rings, the header band and the title. Finally the image is scaled down to the map's size.
QImage Artwork_provinceMap() {
    const int width = static_cast<int>(std::lround(kViewWidth * kSupersample));
    const int height = static_cast<int>(std::lround(kViewHeight * kSupersample));
    Warp warp;
    QPolygonF mainland = warped(warp, kMainland);
    QPolygonF hainan = warped(warp, kHainanIsland);
    QPolygonF taiwan = warped(warp, kTaiwanIsland);

    // The image starts uncleared; the first fillRect over the whole view supplies its background.
    QImage view(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&view);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(kSupersample, kSupersample);

    // Neighbouring land everywhere, then the seas over it, then the islands of the neighbours.
    painter.fillRect(QRectF(0, 0, kViewWidth, kViewHeight), QColor(0xec, 0xea, 0xe2));
    QPolygonF eastSea;
    {
        // The coast of the mainland from the Yalu's mouth to the border with Vietnam.
        const LonLat *first = std::find_if(std::begin(kMainland), std::end(kMainland),
                                           [](LonLat p) { return p.lon == 124.4 && p.lat == 39.9; });
        const LonLat *last = std::find_if(std::begin(kMainland), std::end(kMainland),
                                          [](LonLat p) { return p.lon == 108.0 && p.lat == 21.55; });
        // last + 1 includes the Vietnam border point itself. The tail then runs down Vietnam's
        // coast, out to sea and back, and the polygon closes back to the Yalu's mouth.
        std::vector<LonLat> coast(first, last + 1);
        coast.insert(coast.end(), std::begin(kEastSeaTail), std::end(kEastSeaTail));
        // The same 0.25-degree subdivision as warped(), with every edge treated as closed, done
        // inline because the points are in a vector rather than a fixed array.
        for (size_t i = 0; i < coast.size(); ++i) {
            LonLat a = coast[i];
            LonLat b = coast[(i + 1) % coast.size()];
            double length = std::hypot(b.lon - a.lon, b.lat - a.lat);
            int steps = std::max(1, static_cast<int>(std::ceil(length / 0.25)));
            for (int s = 0; s < steps; ++s) {
                double t = static_cast<double>(s) / steps;
                eastSea << warp({a.lon + (b.lon - a.lon) * t, a.lat + (b.lat - a.lat) * t});
            }
        }
    }
    // The gradient runs diagonally across the whole view, from the lighter blue at the top left to
    // the deeper one at the bottom right.
    QLinearGradient sea(0, 0, kViewWidth, kViewHeight);
    sea.setColorAt(0, QColor(0xd3, 0xe6, 0xf4));
    sea.setColorAt(1, QColor(0xb9, 0xd6, 0xec));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sea);
    painter.drawPolygon(eastSea);
    QColor neighbour(0xec, 0xea, 0xe2);
    // The neighbours are drawn after the sea, so the sea polygon's straight closing edge across
    // Korea is hidden under land.
    drawLand(painter, warped(warp, kKorea), neighbour);
    drawLand(painter, warped(warp, kKyushu), neighbour);
    drawLand(painter, warped(warp, kHonshu), neighbour);
    drawLand(painter, warped(warp, kShikoku), neighbour);
    drawLand(painter, warped(warp, kLuzon), neighbour);

    // A soft shadow under the country, then a glow of shallow water along its coasts.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x40, 0x40, 0x30, 40));
    // The outlines are shifted 2.5 pixels right and 3 down. The province pass later overwrites the
    // land, so only the part of the shadow outside the country stays visible.
    painter.drawPolygon(mainland.translated(2.5, 3.0));
    painter.drawPolygon(hainan.translated(2.5, 3.0));
    painter.drawPolygon(taiwan.translated(2.5, 3.0));
    // A soft glow of shallow water along the country's coasts.
    painter.setBrush(Qt::NoBrush);
    // Two strokes, 9 and 5 pixels wide, at low alpha. Where they overlap beside the shore the blue
    // adds up, so the glow is strongest at the coast. The inner half of each stroke falls on land
    // and is covered by the province pixels.
    for (double w : {9.0, 5.0}) {
        painter.setPen(QPen(QColor(0x9c, 0xc4, 0xe2, 70), w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolygon(mainland);
        painter.drawPolygon(hainan);
        painter.drawPolygon(taiwan);
    }
    // The painter must be ended before the direct scan-line writes below, and it is begun again
    // after them.
    painter.end();

    // Provinces: fill and borders from the raster.
    std::vector<int> raster = provinceRaster(warp, mainland, hainan, taiwan, width, height);
    std::array<int, kProvinceCount> colour = provinceColours(raster, width, height);
    for (int y = 0; y < height; ++y) {
        // 32-bit writes straight into the image. qRgb and QColor::rgb give fully opaque values,
        // and for these the premultiplied format stores the same bits.
        QRgb *row = reinterpret_cast<QRgb *>(view.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int cell = raster[static_cast<size_t>(y) * width + x];
            if (cell < 0) {
                continue;
            }
            // A pixel is a border pixel when any of its four direct neighbours inside the image
            // belongs to another province. Sea neighbours don't count, so the coast is left to the
            // outline drawn later. Both pixels of a pair are marked, giving borders two
            // supersampled pixels, about one view pixel, wide.
            bool border = false;
            for (int d = 1; d <= 1 && !border; ++d) {
                int around[4][2] = {{x + d, y}, {x - d, y}, {x, y + d}, {x, y - d}};
                for (const auto &a : around) {
                    if (a[0] >= 0 && a[0] < width && a[1] >= 0 && a[1] < height) {
                        int other = raster[static_cast<size_t>(a[1]) * width + a[0]];
                        border = border || (other >= 0 && other != cell);
                    }
                }
            }
            // colour holds a palette index from 0 to 6 for every province, so this lookup stays
            // inside kPalette.
            QColor c = kPalette[colour[cell]];
            row[x] = border ? qRgb(0x9a, 0x8f, 0x7e) : c.rgb();
        }
    }

    painter.begin(&view);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(kSupersample, kSupersample);
    painter.setBrush(Qt::NoBrush);
    // The coastline is stroked over the raster so its antialiased line hides the stair steps along
    // the pixel-filled edge.
    painter.setPen(QPen(QColor(0x8c, 0x5a, 0x3c), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolygon(mainland);
    painter.drawPolygon(hainan);
    painter.drawPolygon(taiwan);

    // The cities' places.
    for (const ProvinceShape &shape : provinceShapes()) {
        if (shape.cityRadius > 0) {
            painter.setPen(QPen(QColor(0x8c, 0x5a, 0x3c), 0.9));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(warp(shape.middle), 1.6, 1.6);
        }
    }

    // A light band under the two red hint lines at the top.
    QLinearGradient header(0, 0, 0, 40 * kUnitY);
    header.setColorAt(0, QColor(255, 255, 255, 215));
    header.setColorAt(0.8, QColor(255, 255, 255, 150));
    header.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(QRectF(0, 0, kViewWidth, 40 * kUnitY), header);
    drawTitle(painter);
    painter.end();

    // Scaled straight to the target size, ignoring aspect ratio, with smooth filtering that
    // averages the supersampled pixels away.
    return view.scaled(kProvinceMapWidth, kProvinceMapHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
