/*
 * Draws a wind arrow as one closed polygon that is rebuilt for each speed and turned for each
 * direction. A speed becomes a class, the class picks the barbs, and the barbs are set between a
 * fixed head and tail. Direction and highlight colour go to the same shape separately, so the
 * setters can be called in any order once init has installed it.
 */
#include "ui/views/ZEWindSymbolView.h"

#include <array>
#include <cmath>
#include <numbers>

namespace {

using Points = std::vector<APShapePoint>;

// Between the head and the tail: the barbs of each class, from the head towards the tail.
const Points kHalfBarbLow = {{0.015f, -0.3f}, {0.1f, -0.3f}, {0.1f, -0.33f}, {0.015f, -0.33f}};
// Three points are enough because the tail's first point, (0.015, -0.4), closes this barb.
const Points kFullBarbEnd = {{0.015f, -0.37f}, {0.2f, -0.37f}, {0.2f, -0.4f}};
const Points kFullBarbLow = {{0.015f, -0.3f}, {0.2f, -0.3f}, {0.2f, -0.33f}, {0.015f, -0.33f}};

Points join(std::initializer_list<Points> parts)
{
    Points all;
    for (const Points& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The parts must run down the shaft from head to tail, since the points form one outline; a barb
// out of order would make it cross itself. That is why higher classes put their extra barbs in
// front. Classes 0 and 1 fall to the default and give a bare arrow.
Points barbsForClass(int windClass)
{
    const Points class5 = join({kFullBarbLow, kFullBarbEnd});
    const Points class7 = join({{{0.015f, -0.23f}, {0.2f, -0.23f}, {0.2f, -0.26f}, {0.015f, -0.26f}}, class5});
    // With the tail's first point these two make the pennant, a triangle on the shaft from -0.26
    // to -0.4.
    const Points class10 = {{0.015f, -0.26f}, {0.2f, -0.33f}};
    const Points class11 = join({{{0.015f, -0.2f}, {0.2f, -0.2f}, {0.2f, -0.23f}, {0.015f, -0.23f}}, class10});
    switch (windClass) {
    case 2: return kHalfBarbLow;
    case 3: return kFullBarbEnd;
    case 4: return join({kHalfBarbLow, kFullBarbEnd});
    case 5: return class5;
    case 6: return join({{{0.015f, -0.23f}, {0.1f, -0.23f}, {0.1f, -0.26f}, {0.015f, -0.26f}}, class5});
    case 7: return class7;
    case 8: return join({{{0.015f, -0.16f}, {0.1f, -0.16f}, {0.1f, -0.19f}, {0.015f, -0.19f}}, class7});
    case 9:
        return join({{{0.015f, -0.09f}, {0.1f, -0.09f}, {0.1f, -0.12f}, {0.015f, -0.12f},
                      {0.015f, -0.16f}, {0.2f, -0.16f}, {0.2f, -0.19f}, {0.015f, -0.19f}},
                     class7});
    case 10: return class10;
    case 11: return class11;
    case 12: return join({{{0.015f, -0.13f}, {0.2f, -0.13f}, {0.2f, -0.16f}, {0.015f, -0.16f}}, class11});
    default: return {};
    }
}

} // namespace

platform::Color ZEWindSymbolView::arrowColor()
{
    return platform::Color(0.012, 0.302, 0.349, 1.0);
}

int ZEWindSymbolView::windClassForSpeed(float speed)
{
    // Upper bounds (m/s, inclusive) of classes 0 … 11; anything above is class 12.
    static constexpr std::array<float, 12> kUpperBounds = {0.2f, 1.5f, 3.3f, 5.4f, 7.9f, 10.7f,
                                                           13.8f, 17.1f, 20.7f, 24.4f, 28.4f, 32.6f};
    // Written as a negation because comparisons with NaN are false: a plain speed < 0 would let
    // NaN through, and it would end as class 12.
    if (!(speed >= 0))
        return 0;
    // Rounding comes before the comparison, so 3.4 becomes 3 and is class 2 although it is above
    // 3.3, while 3.5 becomes 4 and is class 3.
    const float rounded = std::round(speed);
    for (std::size_t i = 0; i < kUpperBounds.size(); ++i) {
        if (rounded <= kUpperBounds[i])
            return static_cast<int>(i);
    }
    return 12;
}

std::vector<APShapePoint> ZEWindSymbolView::verticesForWindClass(int windClass)
{
    const Points head = {{0.0f, 0.4f}, {0.08f, 0.27f}, {0.015f, 0.27f}};
    const Points tail = {{0.015f, -0.4f}, {-0.015f, -0.4f}, {-0.015f, 0.27f}, {-0.08f, 0.27f}};
    // The outline starts at the tip, goes down the right side and returns up the left.
    return join({head, barbsForClass(windClass), tail});
}

float ZEWindSymbolView::rotationForDegrees(float degrees)
{
    // The result is not wrapped to one turn: 0 gives π, and 270 gives 2.5π.
    const float turned = degrees + 180.0f;
    return static_cast<float>((turned / 180.0) * std::numbers::pi);
}

void ZEWindSymbolView::init()
{
    AIShapeView::init();
    setBackgroundColor(std::nullopt);
    auto shape = std::make_shared<APShape>();
    shape->setColor(arrowColor());
    shape->setHighlightedColor(platform::Color::white());
    setShape(std::move(shape));
}

void ZEWindSymbolView::setHighlightedColor(std::optional<platform::Color> color)
{
    shape()->setHighlightedColor(color);
    setNeedsDisplay();
}

void ZEWindSymbolView::setDegrees(float degrees)
{
    shape()->setRotation(rotationForDegrees(degrees));
    setNeedsDisplay();
}

void ZEWindSymbolView::setSpeed(float speed)
{
    shape()->setVertices(verticesForWindClass(windClassForSpeed(speed)));
    setNeedsDisplay();
}
