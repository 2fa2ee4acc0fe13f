/*
 * Exercises the store's tables of per-name event counts and of user attributes against a real
 * database opened by the fixture. Writing under a name already present replaces its row, so order,
 * capacity and counts are all checked with rewrites as well as new names. Query results come in
 * two layers: the outer one tells whether the query worked, the inner optional whether a row was
 * found.
 */
#include "services/measurement/store/ZVRADatabase.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"

namespace {

class MeasurementEventTablesTest : public MeasurementTestEnvironment {
protected:
    MeasurementEventTablesTest() { database = ZVRADatabase::initWithDatabaseName("ravova-app-measurement.sql", [] { return 0.0; }); }

    // Reports the name if the attribute is refused; value() then throws on the empty optional, so
    // the test ends there instead of storing something else.
    static ZVRAUserAttribute attribute(const std::string& name, ZVRAValue value, double timestamp = 1)
    {
        std::optional<ZVRAUserAttribute> made = ZVRAUserAttribute::initWithName(name, value, timestamp);
        EXPECT_TRUE(made) << name;
        return made.value();
    }

    std::shared_ptr<ZVRADatabase> database;
};

} // namespace

TEST_F(MeasurementEventTablesTest, AggregatesCountAndWrap)
{
    EXPECT_FALSE(ZVRAEventAggregates::initWithName("a b", 1, 1, 0));
    EXPECT_FALSE(ZVRAEventAggregates::initWithName("share", -1, 1, 0));
    // 2147483647 is the largest 32-bit signed integer. One more increment must restart the count
    // at 0, neither going negative nor reaching 2147483648, and each of the two counts logs its
    // own line.
    std::optional<ZVRAEventAggregates> aggregates = ZVRAEventAggregates::initWithName("share", 2147483647, 2147483647, 5);
    ASSERT_TRUE(aggregates);
    aggregates->incrementLifetimeCount();
    aggregates->incrementCurrentBundleCount();
    EXPECT_EQ(aggregates->lifetimeCount(), 0);
    EXPECT_EQ(aggregates->currentBundleCount(), 0);
    EXPECT_TRUE(printedLineContaining("Lifetime count overflow. Lifetime count reset to 0."));
    EXPECT_TRUE(printedLineContaining("Bundle count overflow. Bundle count reset to 0."));
}

TEST_F(MeasurementEventTablesTest, AggregatesAreStoredPerName)
{
    ASSERT_TRUE(database);
    EXPECT_FALSE(database->eventAggregatesWithName("share").valueOr({}).has_value());
    for (const char* name : {"share", "view", "_s", "_e"})
        ASSERT_TRUE(database->updateEventAggregates(*ZVRAEventAggregates::initWithName(name, 1, 1, 10)).ok());
    // "_s" and "_e" are internal and left out, so four stored names count as two. The fallback of
    // -1 cannot be mistaken for a count if the query fails.
    EXPECT_EQ(database->publicEventCount().valueOr(-1), 2);

    // The first dereference opens the query result, the second the optional row. What comes out is
    // a copy, so the changes below reach the table only through the update.
    ZVRAEventAggregates share = **database->eventAggregatesWithName("share");
    share.incrementLifetimeCount();
    share.setLastFireTimestamp(20);
    ASSERT_TRUE(database->updateEventAggregates(share).ok());
    EXPECT_EQ(**database->eventAggregatesWithName("share"), share);
    auto all = database->allEventAggregates();
    ASSERT_EQ(all.valueOr({}).size(), 4u);
    // A replaced row is a new row: the rewritten name comes last.
    EXPECT_EQ((*all)[0].name(), "view");
    EXPECT_EQ((*all)[3].name(), "share");
}

TEST_F(MeasurementEventTablesTest, TablesRefuseNewNamesWhenFull)
{
    // Fills both tables to their limits, 1000 event names and 50 attribute names, inside one
    // transaction. Returning true keeps the writes, which the refusals below depend on.
    ASSERT_TRUE(database->performTransaction([&] {
        for (int i = 0; i < 1000; ++i)
            EXPECT_TRUE(database->updateEventAggregates(*ZVRAEventAggregates::initWithName("e" + std::to_string(i), 1, 1, 0)).ok());
        for (int i = 0; i < 50; ++i)
            EXPECT_TRUE(database->updateUserAttribute(attribute("p" + std::to_string(i), ZVRAValue("v"))).ok());
        return true;
    }));
    auto newEvent = database->updateEventAggregates(*ZVRAEventAggregates::initWithName("e1000", 1, 1, 0));
    ASSERT_FALSE(newEvent.ok());
    EXPECT_EQ(newEvent.error().localizedDescription(), "Failed to insert data type. Table is full");
    // A full table still accepts a name it already holds, because the row is replaced and the
    // number of names stays at 1000. The attribute "p49" below passes for the same reason, while
    // "p50" would be the 51st.
    EXPECT_TRUE(database->updateEventAggregates(*ZVRAEventAggregates::initWithName("e999", 2, 2, 0)).ok());
    EXPECT_FALSE(database->updateUserAttribute(attribute("p50", ZVRAValue("v"))).ok());
    EXPECT_TRUE(database->updateUserAttribute(attribute("p49", ZVRAValue("w"))).ok());
    EXPECT_EQ((*database->userAttributeWithName("p49"))->value(), ZVRAValue("w"));
}

TEST_F(MeasurementEventTablesTest, UserAttributesKeepTheirValueTypes)
{
    ASSERT_TRUE(database->updateUserAttribute(attribute("count", ZVRAValue(std::int64_t(3)), 5)).ok());
    ASSERT_TRUE(database->updateUserAttribute(attribute("ratio", ZVRAValue(2.5))).ok());
    // A whole number held as a double is the hard case: an SQLite column with integer or numeric
    // affinity would turn 2.0 into the integer 2, which no longer equals the double that was
    // stored.
    ASSERT_TRUE(database->updateUserAttribute(attribute("whole", ZVRAValue(2.0))).ok());
    ASSERT_TRUE(database->updateUserAttribute(attribute("color", ZVRAValue("red"))).ok());
    EXPECT_EQ(**database->userAttributeWithName("count"), attribute("count", ZVRAValue(std::int64_t(3)), 5));
    EXPECT_EQ((*database->userAttributeWithName("ratio"))->value(), ZVRAValue(2.5));
    EXPECT_EQ((*database->userAttributeWithName("whole"))->value(), ZVRAValue(2.0));
    EXPECT_EQ((*database->userAttributeWithName("color"))->value(), ZVRAValue("red"));
    EXPECT_FALSE(database->userAttributeWithName("none").valueOr({}).has_value());

    // In these checks the fallback is the opposite of the expected answer, so a failed query
    // cannot pass as a correct one.
    EXPECT_EQ(database->containsUserAttributeWithName("color").valueOr(false), true);
    EXPECT_EQ(database->containsUserAttributeWithName("none").valueOr(true), false);
    // An empty name is an error, not merely a name that is absent.
    EXPECT_FALSE(database->containsUserAttributeWithName("").ok());
    ASSERT_TRUE(database->deleteUserAttributeWithName("color").ok());
    ASSERT_TRUE(database->deleteUserAttributeWithName("color").ok()) << "deleting a missing property succeeds";
    EXPECT_EQ(database->containsUserAttributeWithName("color").valueOr(true), false);
}

TEST_F(MeasurementEventTablesTest, PublicReadsLeaveOutInternalAndReservedNames)
{
    for (const char* name : {"color", "_fot", "zevurivi_x", "first_open_time", "size"})
        ASSERT_TRUE(database->updateUserAttribute(attribute(name, ZVRAValue("v"))).ok()) << name;
    // The count and the read below follow different rules. The count leaves out only "_fot", for
    // its underscore, and gives 4; the public read also drops the reserved prefix and the reserved
    // name "first_open_time", leaving "color" and "size".
    EXPECT_EQ(database->publicUserAttributeCount().valueOr(-1), 4);
    auto names = [](const std::vector<ZVRAUserAttribute>& attributes) {
        std::vector<std::string> result;
        for (const ZVRAUserAttribute& a : attributes)
            result.push_back(a.name());
        return result;
    };
    EXPECT_EQ(names(database->userAttributesIncludingInternal(false).valueOr({})), (std::vector<std::string>{"color", "size"}));
    EXPECT_EQ(database->userAttributesIncludingInternal(true).valueOr({}).size(), 5u);
}

TEST_F(MeasurementEventTablesTest, LifetimeValuePrefixIsMatchedLiterally)
{
    ASSERT_TRUE(database->updateUserAttribute(attribute("_ltv_USD", ZVRAValue(std::int64_t(100)), 1)).ok());
    ASSERT_TRUE(database->updateUserAttribute(attribute("_ltv_EUR", ZVRAValue(std::int64_t(200)), 2)).ok());
    // Both would match the pattern "_ltv_%" of a LIKE, where "_" stands for any character.
    ASSERT_TRUE(database->updateUserAttribute(attribute("altvxUSD", ZVRAValue("mine"), 3)).ok());
    // SQLite's LIKE also ignores the case of ASCII letters by default, so this name tests case as
    // well as the underscores.
    ASSERT_TRUE(database->updateUserAttribute(attribute("_LTV_NOK", ZVRAValue(std::int64_t(1)), 4)).ok());
    auto totals = database->allLifetimeValueUserAttributes();
    ASSERT_TRUE(totals.ok());
    // Stops the test before the indexing below if either lookalike was let in or a real total was
    // missed. The set times, 2 for EUR and 1 for USD, decide the order.
    ASSERT_EQ(totals->size(), 2u);
    EXPECT_EQ((*totals)[0].name(), "_ltv_EUR") << "newest first";
    EXPECT_EQ((*totals)[1].name(), "_ltv_USD");
}
