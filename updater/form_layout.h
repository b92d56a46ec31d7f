#pragma once

// The two forms as they were designed, in twips (1440 to the inch), and the one conversion to
// the screen's pixels. Every front places its controls from these tables.

#include "text_catalogue.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace updater::layout {

constexpr double kTwipsPerInch = 1440.0;

inline int pixelsFromTwips(int twips, int dotsPerInch)
{
    return static_cast<int>(std::lround(twips * dotsPerInch / kTwipsPerInch));
}

struct Placement {
    int left, top, width, height;
};

// frmMain, in twips of the client area.
constexpr Placement kImage1{157, 120, 5400, 1725};
constexpr Placement kLblStatus{157, 1920, 5400, 1215};
constexpr Placement kPrgb1{157, 3240, 5400, 255};
constexpr Placement kLine1{240, 3840, 5520 - 240, 0}; // a line: one pixel thick
constexpr Placement kLogList{2880, 3960, 2430, 1620};
constexpr Placement kLblDots{240, 4080, 1215, 255};
constexpr Placement kImage3{2280, 3960, 480, 480};
constexpr Placement kImage2{1680, 3960, 480, 480};
// The outer size, title bar and border included.
constexpr int kMainDesignedWidth = 5715;
constexpr int kMainDesignedHeight = 5940;
constexpr double kStatusPoints = 12;
constexpr double kDotsPoints = 9.75;

// FrmLanguage: the flag buttons cmdLanguage, one per choosable language in its order, two to a
// row as designed, in twips of the client area.
struct Flag {
    int left, top;
    const char* toolTip;
    const char* code; // names the flag's picture
};
constexpr int kFirstFlagLeft = 360;
constexpr int kFirstFlagTop = 360;
constexpr int kFlagColumnStep = 2400;
constexpr int kFlagRowStep = 1440;
constexpr std::array<Flag, kChoosableLanguages.size()> kFlags = [] {
    std::array<Flag, kChoosableLanguages.size()> flags{};
    for (std::size_t index = 0; index < flags.size(); ++index) {
        flags[index] = {kFirstFlagLeft + kFlagColumnStep * static_cast<int>(index % 2),
                        kFirstFlagTop + kFlagRowStep * static_cast<int>(index / 2), kChoosableLanguages[index].name,
                        kChoosableLanguages[index].code};
    }
    return flags;
}();
constexpr int kFlagButtonWidth = 2295;
constexpr int kFlagButtonHeight = 1335;
constexpr int kLanguageWindowWidth = 5370;
constexpr int kLanguageWindowHeight = 3450;
// Kept free below the lowest flag at the least: the designed height leaves it less room than a
// title bar of today takes, and the window grows rather than cut the flag.
constexpr int kFlagsBottomMarginTwips = 120;

} // namespace updater::layout
