#pragma once
// The look of the usage charts: the log font, and colours that stay apart
// when printed in grey.
#include "common/App.h"

#include <QColor>
#include <QFont>

namespace tarvex {

// The log window's font (name and size from the INI), not bold: chart text is small.
QFont chartFont(const App& app);

// Colours of the stacked series, darkest first, each step lighter in grey
// (luma) by a clear margin. Only seriesColorCount() differ.
QColor seriesColor(int index);
int seriesColorCount();
// The colour of a value by its rank in hours over the whole range (0 is the
// most used), so a value looks the same in every chart and picture; values
// past the palette, and "Other", share a light grey.
QColor valueColor(int rank);
QColor otherColor();

// The grey a colour prints as (0..255, Rec. 601 luma).
int printedGrey(const QColor& colour);

// Shade of an occupancy level 0..levels-1: white for nothing, darker for more.
QColor occupancyShade(int level, int levels);

}  // namespace tarvex
