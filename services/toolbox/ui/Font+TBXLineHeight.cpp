/*
 * Finds the line height by measuring sample text, not from font metrics.
 */
#include "services/toolbox/ui/Font+TBXLineHeight.h"

double tbx_lineHeight(const platform::Font& font)
{
    platform::TextAttributes attributes;
    attributes.font = font;
    return platform::measureText("Fake line with gjy", attributes).height;
}
