#pragma once
// Luminance contrast of two colours as readers need it: the skin keeps its palette readable with it,
// and the audit measures the drawn windows with the same rule.
#include <QColor>

// The smallest ratio body text needs against what is behind it.
constexpr double readableRatio = 4.5;

// 0 (black) to 1 (white), from the sRGB channels; alpha is not read.
double relativeLuminance(const QColor &colour);
// 1 (the same luminance) to 21 (black against white), whichever colour is lighter.
double contrastRatio(const QColor &one, const QColor &other);
