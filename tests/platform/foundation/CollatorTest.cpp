/*
 * Checks that a collator's order follows its locale's alphabet, and that its strength decides
 * whether accents and case count as differences.
 */
#include "platform/foundation/Collator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace platform;

TEST(CollatorTest, SortsNorwegianLettersAfterZ)
{
    std::vector<std::string> places = {"Ørsta", "Ålesund", "Zeta", "Æra", "arendal", "Bodø"};
    const Collator norwegian(Locale("nb_NO"), Collator::Strength::Secondary);
    std::sort(places.begin(), places.end(), [&](const auto& a, const auto& b) { return norwegian.less(a, b); });
    // Norwegian ends its alphabet with Æ, Ø, Å, in that order, while a sort by bytes would put
    // "arendal" after "Zeta".
    EXPECT_EQ(places, (std::vector<std::string>{"arendal", "Bodø", "Zeta", "Æra", "Ørsta", "Ålesund"}));

    // The same letters sort beside a/o in English.
    const Collator english(Locale("en_US"), Collator::Strength::Secondary);
    EXPECT_TRUE(english.less("Ålesund", "Bodø"));
}

TEST(CollatorTest, StrengthDecidesWhatCounts)
{
    using enum ComparisonResult;
    const Locale nb("nb_NO");
    EXPECT_EQ(Collator(nb, Collator::Strength::Secondary).compare("oslo", "OSLO"), OrderedSame);
    // Secondary strength ignores case but not accents, so ö stays apart from o.
    EXPECT_NE(Collator(nb, Collator::Strength::Secondary).compare("Tromso", "Tromsö"), OrderedSame);
    EXPECT_EQ(Collator(Locale("en"), Collator::Strength::Primary).compare("resume", "Résumé"), OrderedSame);
    // Case breaks the tie only when the letters are otherwise equal, and the small letter comes
    // first.
    EXPECT_EQ(Collator(nb, Collator::Strength::Tertiary).compare("oslo", "Oslo"), OrderedAscending);
    EXPECT_EQ(Collator(nb, Collator::Strength::Tertiary).compare("b", "a"), OrderedDescending);
}
