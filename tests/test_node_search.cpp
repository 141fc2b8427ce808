// The search popup's matcher: the start of the label, then the starts of its words (initials
// among them), then any part of it; case never matters.
#include <gtest/gtest.h>

#include "app/NodeSearch.h"

TEST(NodeSearch, MatchesWordsAndInitialsBeforeAnyPart)
{
    const struct
    {
        const char* query;
        const char* label;
        int score;
    } cases[] = {
        {"", "Levels", 0},
        {"con", "Contrast", 3},
        {"CON", "Contrast", 3},
        {"gaussian blur", "Gaussian Blur", 3},
        {"gb", "Gaussian Blur", 2},
        {"GB", "Gaussian Blur", 2},
        {"gau bl", "Gaussian Blur", 2},
        {"gaubl", "Gaussian Blur", 2},
        {"blur", "Gaussian Blur", 2},
        {"hs", "Hue / Saturation", 2},
        {"sat", "Hue / Saturation", 2},
        {"eev", "Exposure (EV)", 2},
        {"sb", "Simple Brightness", 2},
        {"rf", "Rotate / Flip", 2},
        {"lur", "Gaussian Blur", 1},
        {"ast", "Contrast", 1},
        {"bg", "Gaussian Blur", -1},  // the words' order counts
        {"gbx", "Gaussian Blur", -1},
        {"xyz", "Levels", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::searchScore(c.query, c.label), c.score) << "\"" << c.query << "\" for " << c.label;
}
