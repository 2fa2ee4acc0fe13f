#pragma once
// Font+TBXLineHeight: the height one line of text takes in a font, measured on a line with both
// ascenders and descenders.
//
// Thread: any.

#include "platform/graphics/Font.h"

// The height of "Fake line with gjy" set in `font`.
double tbx_lineHeight(const platform::Font& font);
