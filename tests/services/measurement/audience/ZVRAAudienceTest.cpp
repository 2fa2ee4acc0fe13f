/*
 * Drives the audience store end to end on a database: definitions written as configuration text
 * are validated and saved, events and user properties are evaluated against them, and the outcome
 * is read back from stored rows or bundle results. The outcome for an audience is two runs of
 * 64-bit words with one bit per filter id: a status bit says that the filter was evaluated, a
 * result bit that it was true. Definitions must be saved before an event is logged for it to
 * count, and the steps of a test share one database, so later steps build on earlier rows.
 */
#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/audience/ZVRAAudience.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"

#include <google/protobuf/text_format.h>

using measurement::ACPAudience;
using measurement::ACPAudienceLeafFilterResult;
using measurement::ACPMeasurementConfig;
using measurement::ACPResultData;
using Audiences = google::protobuf::RepeatedPtrField<ACPAudience>;

namespace {

// The text is that of a whole configuration, because a repeated field cannot be parsed as a
// message of its own. The list is returned by value and so outlives the local config.
Audiences audiences(const std::string& text)
{
    ACPMeasurementConfig config;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &config)) << text;
    return config.audiences();
}

ACPResultData resultData(const std::string& bytes)
{
    ACPResultData data;
    EXPECT_TRUE(data.ParseFromString(bytes));
    return data;
}

std::vector<std::uint64_t> words(const google::protobuf::RepeatedField<std::uint64_t>& field)
{
    return {field.begin(), field.end()};
}

class MeasurementAudienceTest : public MeasurementTestEnvironment {
protected:
    MeasurementAudienceTest()
    {
        database = ZVRADatabase::initWithDatabaseName("ravova-app-measurement.sql", [] { return 0.0; });
        // Leaves a usable store before the test body runs. A test that needs other limits calls
        // this again, which replaces the configuration and the store but keeps the database and
        // its rows.
        useSettings({});
    }

    // The audience store under these measurement settings.
    void useSettings(std::vector<std::pair<std::string, std::string>> settings)
    {
        ACPMeasurementConfig config;
        config.set_vav_app_id("app");
        for (const auto& [key, value] : settings) {
            auto* setting = config.add_settings();
            setting->set_key(key);
            setting->set_value(value);
        }
        remoteConfig = ZVRARemoteConfig::initWithVAVAppID("app", database, config);
        ASSERT_TRUE(remoteConfig);
        audience = std::make_unique<ZVRAAudience>(database, remoteConfig);
    }

    // Plays the part of the event logger: reads the stored counters, adds this event, saves them
    // and only then evaluates, so a count filter sees a number that includes the current event.
    // The first event of a name counts as 1. The returned bool is not the filter's answer: it is
    // true as well when a filter evaluates to false.
    bool logEvent(const std::string& name, const platform::Dictionary& parameters = {})
    {
        std::optional<ZVRAEventAggregates> counted = database->eventAggregatesWithName(name).valueOr({});
        std::int32_t count = counted ? counted->lifetimeCount() + 1 : 1;
        auto aggregates = *ZVRAEventAggregates::initWithName(name, count, count, 1000);
        EXPECT_TRUE(database->updateEventAggregates(aggregates).ok());
        return audience->evaluateFiltersForEvent(*ZVRAEvent::initWithOrigin("app", false, name, 1000, 0, parameters), aggregates);
    }

    // Stores the value first and then evaluates it, the same order as for events. Here too a true
    // return does not mean that a filter matched: setting city to Rome under a filter for Paris
    // returns true.
    bool setProperty(const std::string& name, ZVRAValue value)
    {
        auto property = *ZVRAUserAttribute::initWithName(name, value, 1000);
        EXPECT_TRUE(database->updateUserAttribute(property).ok());
        return audience->evaluateFiltersForUserProperty(property);
    }

    // Audience id → (status words, result words).
    std::map<std::int32_t, std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>> storedResults()
    {
        std::map<std::int32_t, std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>> all;
        for (const auto& [id, result] : database->allFilterResults().valueOr({})) {
            ACPResultData data = resultData(result.currentResults);
            all[id] = {words(data.status()), words(data.results())};
        }
        return all;
    }

    // Asking for bundle results also moves the state on: the next call no longer reports the same
    // audience as new and compares against what this one returned. Call it once per step and keep
    // the map.
    std::map<std::int32_t, ACPAudienceLeafFilterResult> bundled()
    {
        std::map<std::int32_t, ACPAudienceLeafFilterResult> byID;
        std::optional<std::vector<ACPAudienceLeafFilterResult>> results = audience->resultsForBundling();
        EXPECT_TRUE(results);
        for (const ACPAudienceLeafFilterResult& result : results.value_or(std::vector<ACPAudienceLeafFilterResult>{}))
            byID[result.audience_id()] = result;
        return byID;
    }

    std::set<std::int32_t> storedAudienceIDs() { return database->allAudienceIDs().valueOr({}); }

    std::shared_ptr<ZVRADatabase> database;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig;
    std::unique_ptr<ZVRAAudience> audience;
};

} // namespace

TEST_F(MeasurementAudienceTest, ValidationNamesTheFirstDefect)
{
    struct Case {
        const char* audience;
        std::int64_t code; // 0: valid
        const char* description;
    };
    // The code tells which part is at fault: 9 the audience, 10 an event filter, 11 a property
    // filter. The checks stop at the first defect, with the audience's own checks ahead of its
    // filters: the row with ten event filters and one property filter is refused for its count of
    // 11, although that property filter has no filter either. Under the default settings filter id
    // 9 is accepted and 10 is not. Two event filters with id 2 clash even though their event names
    // differ.
    for (const Case& c : std::initializer_list<Case>{
             {"event_filters { id: 0 event_name: 'a' }", 9, "Audience ID missing or negative"},
             {"audience_id: -1 event_filters { id: 0 event_name: 'a' }", 9, "Audience ID missing or negative"},
             {"audience_id: 7 event_filters { id: 0 event_name: 'a' }", 9, "Duplicate audience ID"},
             {"audience_id: 1", 9, "Audience missing filters arrays"},
             {"audience_id: 1 event_filters { id: 0 event_name: 'a' } event_filters { id: 1 event_name: 'a' } event_filters { id: 2 event_name: 'a' }"
              " event_filters { id: 3 event_name: 'a' } event_filters { id: 4 event_name: 'a' } event_filters { id: 5 event_name: 'a' }"
              " event_filters { id: 6 event_name: 'a' } event_filters { id: 7 event_name: 'a' } event_filters { id: 8 event_name: 'a' }"
              " event_filters { id: 9 event_name: 'a' } property_filters { id: 9 property_name: 'p' }",
                 9, "Audience filter count out of range"},
             {"audience_id: 1 event_filters { id: 0 }", 10, "Event filter missing event name"},
             {"audience_id: 1 event_filters { event_name: 'a' }", 10, "Event filter ID missing or out of range"},
             {"audience_id: 1 event_filters { id: 10 event_name: 'a' }", 10, "Event filter ID missing or out of range"},
             {"audience_id: 1 event_filters { id: 9 event_name: 'a' }", 0, ""},
             {"audience_id: 1 event_filters { id: 2 event_name: 'a' } event_filters { id: 2 event_name: 'b' }", 10, "Duplicate event filter ID"},
             {"audience_id: 1 event_filters { id: 0 event_name: 'a' event_count_filter { comparison_type: Equal comparison_value: '1' match_as_float: true } }",
                 10, "Event filter has float event count filter"},
             {"audience_id: 1 event_filters { id: 0 event_name: 'a' event_count_filter { comparison_type: Equal } }", 10,
                 "Event filter has invalid event count filter"},
             {"audience_id: 1 event_filters { id: 0 event_name: 'a' filters { string_filter { match_type: Exact expression: 'x' } } }", 10,
                 "Event filter missing parameter name"},
             {"audience_id: 1 event_filters { id: 0 event_name: 'a' filters { param_name: 'p' } }", 10,
                 "Event filter must have exactly one of number or string filter"},
             {"audience_id: 1 event_filters { id: 0 event_name: 'a' filters { param_name: 'p' string_filter { match_type: Regexp expression: '([' } } }",
                 10, "Event filter has invalid string filter"},
             {"audience_id: 1 event_filters { id: 0 event_name: 'a' filters { param_name: 'p' number_filter { comparison_type: Equal comparison_value: 'x' } } }",
                 10, "Event filter has invalid number filter"},
             // Filter ids are unique across the event and property filters of one audience.
             {"audience_id: 1 event_filters { id: 0 event_name: 'a' } property_filters { id: 0 property_name: 'p' filter { string_filter { match_type: Exact expression: 'x' } } }",
                 11, "Duplicate property filter ID"},
             {"audience_id: 1 property_filters { id: 0 filter { string_filter { match_type: Exact expression: 'x' } } }", 11,
                 "Property filter missing property name"},
             {"audience_id: 1 property_filters { id: 0 property_name: 'p' }", 11, "Property filter has no filter"},
             {"audience_id: 1 property_filters { id: 0 property_name: 'p' filter { string_filter { match_type: Exact expression: 'x' } number_filter { comparison_type: Equal comparison_value: '1' } } }",
                 11, "Property filter must have exactly one of number or string filter"},
             {"audience_id: 1 property_filters { id: 0 property_name: 'p' filter { string_filter { match_type: Exact } } }", 11,
                 "Property filter has invalid string filter"},
             {"audience_id: 1 property_filters { id: 0 property_name: 'p' filter { number_filter { comparison_type: Between min_comparison_value: '1' } } }",
                 11, "Property filter has invalid number filter"},
         }) {
        ACPAudience audience;
        ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.audience, &audience)) << c.audience;
        // The set holds the audience ids already taken, which makes 7 a duplicate; the
        // configuration supplies the limits.
        platform::Result<void> valid = ZVRAAudience::isValidACPAudience(audience, {7}, *remoteConfig);
        if (c.code == 0) {
            EXPECT_TRUE(valid.ok()) << c.audience;
            continue;
        }
        ASSERT_FALSE(valid.ok()) << c.audience;
        EXPECT_EQ(valid.error().code(), c.code) << c.audience;
        EXPECT_EQ(valid.error().localizedDescription(), c.description) << c.audience;
    }
}

TEST_F(MeasurementAudienceTest, SavingReplacesDefinitionsButKeepsResults)
{
    // Audience 2 uses id 0 for both its event filter and its property filter, which is why it is
    // invalid. The save still returns true: one bad definition does not hold back the rest of the
    // configuration.
    ASSERT_TRUE(audience->updateACPAudiences(audiences(
        "audiences { audience_id: 1 event_filters { id: 0 event_name: 'first_open' } }"
        "audiences { audience_id: 2 event_filters { id: 0 event_name: 'a' } property_filters { id: 0 property_name: 'p' filter { string_filter { match_type: Exact expression: 'x' } } } }"
        "audiences { audience_id: 3 property_filters { id: 1 property_name: 'p' filter { string_filter { match_type: Exact expression: 'x' } } } }")));
    // The invalid audience 2 is skipped; the others are stored, reserved public names under their
    // internal names.
    EXPECT_EQ(storedAudienceIDs(), (std::set<std::int32_t>{1, 3}));
    EXPECT_TRUE(database->eventFiltersForEventName("first_open").valueOr({}).empty());
    ASSERT_EQ(database->eventFiltersForEventName("_f").valueOr({}).size(), 1u);
    EXPECT_TRUE(printedLineContaining("Audience definition is invalid. Audience will not be saved."));

    ASSERT_TRUE(logEvent("_f"));
    // The filter has id 0 and asks for nothing but the event name, so both words have just bit 0
    // set.
    EXPECT_EQ(storedResults()[1], std::make_pair(std::vector<std::uint64_t>{1}, std::vector<std::uint64_t>{1}));

    // A configuration without audiences empties the definitions; the result rows stay.
    ASSERT_TRUE(audience->updateACPAudiences({}));
    EXPECT_TRUE(storedAudienceIDs().empty());
    EXPECT_EQ(storedResults().count(1), 1u);
}

TEST_F(MeasurementAudienceTest, TooManyAudiencesChangeNothing)
{
    ASSERT_TRUE(audience->updateACPAudiences(audiences("audiences { audience_id: 100 event_filters { id: 0 event_name: 'a' } }")));
    std::string many;
    for (int i = 0; i < 51; ++i)
        many += "audiences { audience_id: " + std::to_string(i) + " event_filters { id: 0 event_name: 'b' } }";
    // A configuration with 51 audiences is turned down as a whole, not cut to the limit, yet the
    // call returns true. The return value alone therefore does not tell that definitions were
    // replaced.
    EXPECT_TRUE(audience->updateACPAudiences(audiences(many)));
    EXPECT_EQ(storedAudienceIDs(), std::set<std::int32_t>{100});
    EXPECT_TRUE(printedLineContaining("Configuration contains too many audiences."));
}

TEST_F(MeasurementAudienceTest, SavingEvaluatesStoredUserProperties)
{
    // The attributes are stored before there are any audiences and nothing is logged after the
    // save, so the first results checked below can only come from the save itself, which evaluates
    // new property filters against stored values.
    ASSERT_TRUE(database->updateUserAttribute(*ZVRAUserAttribute::initWithName("_fot", ZVRAValue(std::int64_t(3600000)), 1)).ok());
    ASSERT_TRUE(database->updateUserAttribute(*ZVRAUserAttribute::initWithName("city", ZVRAValue("Lyon"), 1)).ok());
    ASSERT_TRUE(audience->updateACPAudiences(audiences(
        "audiences { audience_id: 4 property_filters { id: 0 property_name: 'first_open_time' filter { number_filter { comparison_type: GreaterThan comparison_value: '0' } } }"
        " property_filters { id: 1 property_name: 'city' filter { string_filter { match_type: Exact expression: 'Paris' } } } }")));
    // Filter 0 (translated to the internal "_fot") is true, filter 1 evaluated and false.
    EXPECT_EQ(storedResults()[4], std::make_pair(std::vector<std::uint64_t>{0b11}, std::vector<std::uint64_t>{0b01}));
    // Later values move a false bit to true, never back.
    ASSERT_TRUE(setProperty("city", ZVRAValue("paris")));
    // The match ignores case, so paris satisfies Paris and bit 1 joins bit 0: 0b01 becomes 0b11.
    EXPECT_EQ(storedResults()[4].second, std::vector<std::uint64_t>{0b11});
    ASSERT_TRUE(setProperty("city", ZVRAValue("Rome")));
    EXPECT_EQ(storedResults()[4].second, std::vector<std::uint64_t>{0b11});
}

TEST_F(MeasurementAudienceTest, FilterIDsAbove63HaveBitsOfTheirOwn)
{
    // The default settings refuse filter id 10, so id 67 needs a higher limit.
    useSettings({{"measurement.audience.filter_max_count_per_audience", "100"}});
    ASSERT_TRUE(audience->updateACPAudiences(audiences(
        "audiences { audience_id: 1 event_filters { id: 3 event_name: 'a' }"
        " event_filters { id: 67 event_name: 'b' filters { param_name: 'n' number_filter { comparison_type: Equal comparison_value: '1' } } } }")));
    // The parameter is 2 and the filter wants 1: evaluated but false, so a status bit is set and
    // no result bit.
    ASSERT_TRUE(logEvent("b", {{"n", std::int64_t(2)}}));
    // Filter 67 lives in bit 3 of word 1; filter 3 has not been evaluated.
    EXPECT_EQ(storedResults()[1], std::make_pair(std::vector<std::uint64_t>{0, 8}, std::vector<std::uint64_t>{0, 0}));
    // False covers both cases, evaluated as false and not evaluated yet; the status word has to be
    // read to tell them apart.
    EXPECT_FALSE(ZVRAAudience::isFilterResultTrueForFilterID(database->filterResultForAudienceID(1).valueOr({}), 3));
    // Filter 3 asks just for the event name and so is true at once. It sets bit 3 of word 0, value
    // 8, and leaves word 1 from the earlier event as it was.
    ASSERT_TRUE(logEvent("a"));
    EXPECT_EQ(storedResults()[1], std::make_pair(std::vector<std::uint64_t>{8, 8}, std::vector<std::uint64_t>{8, 0}));
    auto stored = database->filterResultForAudienceID(1).valueOr({});
    EXPECT_TRUE(ZVRAAudience::isFilterResultTrueForFilterID(stored, 3));
    EXPECT_FALSE(ZVRAAudience::isFilterResultTrueForFilterID(stored, 67));
    // Id 131 would be bit 3 of word 2, while two words are stored; an id past the end reads as
    // false.
    EXPECT_FALSE(ZVRAAudience::isFilterResultTrueForFilterID(stored, 131));
}

TEST_F(MeasurementAudienceTest, BundlesReportEvaluatedAudiencesWithWhatChanged)
{
    ASSERT_TRUE(audience->updateACPAudiences(audiences(
        "audiences { audience_id: 1 event_filters { id: 0 event_name: 'share' filters { param_name: 'via' string_filter { match_type: Exact expression: 'mail' } } } }"
        "audiences { audience_id: 2 event_filters { id: 5 event_name: 'share' event_count_filter { comparison_type: GreaterThan comparison_value: '1' } } }")));
    // A missing parameter leaves audience 1 unevaluated and unreported; audience 2 is false.
    ASSERT_TRUE(logEvent("share"));
    auto first = bundled();
    // Checked before the lookups, because indexing a map with a missing id would insert an empty
    // result.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[2].new_audience());
    EXPECT_FALSE(first[2].has_previous_data());
    EXPECT_EQ(words(first[2].current_data().status()), std::vector<std::uint64_t>{32});
    EXPECT_EQ(words(first[2].current_data().results()), std::vector<std::uint64_t>{0});

    // Unchanged: reported again, no longer new, without previous data.
    auto second = bundled();
    ASSERT_EQ(second.count(2), 1u);
    EXPECT_FALSE(second[2].new_audience());
    EXPECT_FALSE(second[2].has_previous_data());

    // Changed: the previous data is what the last bundle reported.
    ASSERT_TRUE(logEvent("share", {{"via", "MAIL"}}));
    auto third = bundled();
    ASSERT_EQ(third.size(), 2u);
    EXPECT_TRUE(third[1].new_audience());
    EXPECT_FALSE(third[2].new_audience());
    EXPECT_EQ(words(third[2].current_data().results()), std::vector<std::uint64_t>{32});
    ASSERT_TRUE(third[2].has_previous_data());
    EXPECT_EQ(words(third[2].previous_data().results()), std::vector<std::uint64_t>{0});
}

TEST_F(MeasurementAudienceTest, StaleResultsAreClearedOnlyWhenThereAreAny)
{
    useSettings({{"measurement.audience.filter_result_max_count", "2"}});
    const char* three = "audiences { audience_id: 1 event_filters { id: 0 event_name: 'a' } }"
                        "audiences { audience_id: 2 event_filters { id: 0 event_name: 'a' } }"
                        "audiences { audience_id: 3 event_filters { id: 0 event_name: 'a' } }";
    ASSERT_TRUE(audience->updateACPAudiences(audiences(three)));
    ASSERT_TRUE(logEvent("a"));
    ASSERT_EQ(storedResults().size(), 3u);
    // Over the limit but none stale: the save goes on (asking to delete nothing would fail it and
    // every later configuration).
    EXPECT_TRUE(audience->updateACPAudiences(audiences(three)));
    EXPECT_EQ(storedResults().size(), 3u);
    // Audiences 2 and 3 dropped: their rows are stale once their definitions are gone, which the
    // next save finds.
    ASSERT_TRUE(audience->updateACPAudiences(audiences("audiences { audience_id: 1 event_filters { id: 0 event_name: 'a' } }")));
    // The same configuration again: three rows still exceed the limit of two, and now only
    // audience 1 is defined, so the rows of 2 and 3 go.
    ASSERT_TRUE(audience->updateACPAudiences(audiences("audiences { audience_id: 1 event_filters { id: 0 event_name: 'a' } }")));
    auto left = storedResults();
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left.count(1), 1u);
}

TEST_F(MeasurementAudienceTest, FailedSaveInsideTheCallersTransactionKeepsThePreviousDefinitions)
{
    ASSERT_TRUE(audience->updateACPAudiences(audiences("audiences { audience_id: 1 event_filters { id: 0 event_name: 'a' } }")));
    // The store refuses property filters: the save fails after it emptied and rewrote the event
    // filters.
    ASSERT_TRUE(database->store()
                    .executeSQL("CREATE TRIGGER refuse BEFORE INSERT ON property_filters BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                    .ok());
    EXPECT_FALSE(database->performTransaction([&] {
        // The property filter has id 1 and the event filter id 0, so audience 2 passes validation;
        // with a shared id it would be skipped and the trigger never reached. The lambda passes
        // the save's result on, and a false one makes performTransaction fail.
        return audience->updateACPAudiences(audiences(
            "audiences { audience_id: 2 event_filters { id: 0 event_name: 'b' } property_filters { id: 1 property_name: 'p' filter { string_filter { match_type: Exact expression: 'x' } } } }"));
    }));
    EXPECT_TRUE(printedLineContaining("Unable to save Audience user property filters."));
    EXPECT_EQ(storedAudienceIDs(), std::set<std::int32_t>{1});
    EXPECT_EQ(database->eventFiltersForEventName("a").valueOr({}).size(), 1u);
}

TEST_F(MeasurementAudienceTest, ResultRowsRoundTrip)
{
    // Previous results absent or empty are stored as NULL and read as absent.
    ZVRAFilterResult fresh = ZVRAAudience::updatedFilterResult(2, 9, std::nullopt, true);
    ASSERT_TRUE(database->updateFilterResults({fresh, {10, fresh.currentResults, std::string()}}).ok());
    EXPECT_EQ(database->filterResultForAudienceID(9).valueOr({}), fresh);
    EXPECT_EQ(database->filterResultForAudienceID(10).valueOr({})->previousResults, std::nullopt);
    EXPECT_EQ(database->filterResultForAudienceID(11).valueOr({}), std::nullopt);
    // An empty list is an error for updating and, below, for deleting, so a caller with nothing to
    // write has to skip the call.
    EXPECT_FALSE(database->updateFilterResults({}).ok());
    EXPECT_FALSE(database->updateFilterResults({{12, "", std::nullopt}}).ok());
    EXPECT_FALSE(database->deleteFilterResults({}).ok());
    // Naming the same row twice is accepted; it is removed once, and the row of audience 10 is the
    // one left.
    ASSERT_TRUE(database->deleteFilterResults({fresh, fresh}).ok());
    EXPECT_EQ(database->allFilterResults().valueOr({}).size(), 1u);
    EXPECT_FALSE(database->eventFiltersForEventName("").ok());
    EXPECT_FALSE(database->updateEventFilters({{1, 1, "a", ""}}).ok());
}
