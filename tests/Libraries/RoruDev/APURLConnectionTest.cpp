/*
 * Runs APURLConnection against a loopback HTTP server and compares the callbacks its delegate gets
 * with an expected list of strings. A typical test scripts a reply on server_, starts download_,
 * turns the run loop until RecordingOwner::ended() sees a closing event, and then reads what was
 * recorded. The resume and cache fixtures build on the same base and add the file on disk that the
 * connection reads or leaves behind. Connection and owner live for a whole test, so a test that
 * downloads again clears events first, or an old outcome could end the wait. The last test checks
 * the static helpers and needs no server.
 */
#include "Libraries/RoruDev/APURLConnection.h"

#include "Libraries/RoruDev/APCrypto.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/NetworkEngine.h"
#include "platform/ui/application/Application.h"
#include "tests/support/FakeReachabilitySource.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using platform::testing::LoopbackHTTPServer;
using platform::testing::ReplyDelivery;
using platform::testing::ScriptedReply;
using platform::testing::replyWith;

// Upper limit for one run loop wait. A wait returns as soon as its condition holds, so only a
// failing test takes this long.
constexpr double kLoadWait = 15.0;

ScriptedReply replyDelivered(int status, std::string body, ReplyDelivery delivery)
{
    ScriptedReply reply = replyWith(status, std::move(body));
    reply.delivery = delivery;
    return reply;
}

// Upper-cases the body, fails on "bad", says yes without a result on "yes".
platform::Result<std::string> shout(const platform::Data& data)
{
    std::string text(data.begin(), data.end());
    // This error never reaches the owner as it is: the connection reports a failed parse under its
    // own domain with code 0, as the "bad" case below expects.
    if (text == "bad")
        return platform::Error::make("Shout", 1, "cannot shout that");
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char may hold for bytes above 127.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Succeeds with an empty std::any, which the connection reports through the didFinishParsing
// overload that takes no result.
class YesParser : public APParserDelegate {
public:
    platform::Result<std::any> parseData(const platform::Data&) override { return std::any(); }
};

// Notes each outcome; may act from inside a callback.
class RecordingOwner : public APURLConnectionDelegate {
public:
    void didStartDownloading(APURLConnection&) override { events.push_back("start"); }
    // Progress is kept out of events, so that the expected sequences do not depend on how many
    // pieces a body arrives in.
    void didUpdateDownloadProgressToPercentage(APURLConnection&, float fraction) override { progress.push_back(fraction); }
    void didFailDownloadingWithError(APURLConnection& connection, const platform::Error& e) override
    {
        // The event and the error are stored before onFailure runs. The hook may start a new
        // download, whose "start" must come after this failure in the list.
        events.push_back(platform::strCat("fail ", e.domain(), " ", e.code()));
        error = e;
        if (onFailure)
            onFailure(connection);
    }
    void didFinishDownloadingData(APURLConnection& connection, const platform::Data& data) override
    {
        events.push_back("data " + std::string(data.begin(), data.end()));
        // Sampled inside the callback, because by the time a waiting test looks again the parse
        // has ended and the connection is idle.
        busyAtData = connection.isBusy();
    }
    void didFinishParsing(APURLConnection&, const std::any& result) override
    {
        // std::any_cast throws when the result is not a std::string, so this owner only suits
        // parsers that produce strings, as shout does.
        events.push_back("parsed " + std::any_cast<std::string>(result));
    }
    void didFinishParsing(APURLConnection&) override { events.push_back("parsed yes"); }

    // Tells whether the last event closes a download. With a parser, "data good" is only a halfway
    // point and the wait goes on to "parsed GOOD" or a failure; without one, "data good" is the
    // end.
    bool ended() const
    {
        // rfind with position 0 can only match at the beginning, which makes it a prefix test.
        return !events.empty() && events.back() != "start" && (events.back().rfind("data", 0) != 0 || !expectsParse);
    }

    std::vector<std::string> events;
    std::vector<float> progress;
    std::optional<platform::Error> error;
    bool expectsParse = false;
    bool busyAtData = false;
    std::function<void(APURLConnection&)> onFailure;
};

class APURLConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        download_->setConnectionDelegate(owner_);
    }
    void TearDown() override
    {
        // Stopping comes first, so that the replies let go on the next line no longer meet a
        // running download.
        download_->stopDownload();
        server_.releaseStalledReplies();
    }

    // Sets the parser and expectsParse together. With the parser alone, ended() would already hold
    // at the data event and a test would look before the parse had reported.
    void withShoutingParser()
    {
        download_->setParserDelegate(makeParserDelegate<std::string>(shout));
        owner_->expectsParse = true;
    }
    bool runUntilEnded()
    {
        // Gives false when no outcome came within kLoadWait. Callers assert on it, since the
        // recorded events mean little before the download has ended.
        return platform::RunLoop::current().runUntil([&] { return owner_->ended(); }, kLoadWait);
    }

    // The order of these members matters: they are built from the top and destroyed from the
    // bottom. The container is there before the connection, trust_ can ask server_ for its CA
    // file, and the connection is gone before the server and the container are.
    platform::testing::TemporaryContainer container_;
    LoopbackHTTPServer server_;
    platform::testing::ScopedTrustedCA trust_{server_.caFile()};
    std::shared_ptr<APURLConnection> download_ = std::make_shared<APURLConnection>();
    std::shared_ptr<RecordingOwner> owner_ = std::make_shared<RecordingOwner>();
};

TEST_F(APURLConnectionTest, StatusesMapToOutcomes)
{
    struct Case {
        int status;
        const char* outcome;
    };
    // A 304 counts as success even with an empty body, while a 204 fails with code 3, the code an
    // empty 200 gets when a parser is set. A 401 has a code of its own, and the other error
    // statuses here share code 1.
    const Case cases[] = {
        {200, "data body"},
        {304, "data "},
        {204, "fail APURLConnectionErrorDomain 3"},
        {401, "fail APURLConnectionErrorDomain 2"},
        {404, "fail APURLConnectionErrorDomain 1"},
        {500, "fail APURLConnectionErrorDomain 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        owner_->events.clear();
        const std::string path = platform::strCat("/status/", c.status);
        // HTTP allows no body with 204 and 304. For 304 the recorded event is therefore "data "
        // with nothing after the space.
        server_.reply(path, replyWith(c.status, c.status == 204 || c.status == 304 ? "" : "body"));
        // One connection serves all the cases, so state left over from the previous status would
        // show up here.
        download_->startDownloadingForURL(server_.url(path));
        ASSERT_TRUE(runUntilEnded());
        EXPECT_EQ(owner_->events, (std::vector<std::string>{"start", c.outcome}));
        EXPECT_FALSE(download_->isBusy());
        ASSERT_TRUE(download_->HTTPURLResponse());
        EXPECT_EQ(download_->HTTPURLResponse()->statusCode(), c.status);
    }
    // The owner keeps only the latest error, which is the one from status 500 because that case
    // runs last.
    EXPECT_EQ(owner_->error->localizedDescription(), "The server responded with an error code (500), please try again later.");

    const auto request = server_.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("User-Agent"), "Ze Weather 4.2.1 (BN421);iOS 9.3");
}

TEST_F(APURLConnectionTest, ParsedResultsFollowTheDataAndFailuresAreErrors)
{
    withShoutingParser();
    server_.reply("/good", replyWith(200, "good"));
    download_->startDownloadingForURL(server_.url("/good"));
    ASSERT_TRUE(runUntilEnded());
    // The raw data is reported first and the parsed result second, both for the same download.
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"start", "data good", "parsed GOOD"}));
    EXPECT_TRUE(owner_->busyAtData); // the parse was still running
    EXPECT_FALSE(download_->isBusy());

    struct Case {
        const char* body;
        const char* outcome;
    };
    // Both bodies arrive with status 200. "bad" gets as far as shout and fails there with code 0,
    // while the empty body ends with code 3.
    for (const Case c : {Case{"bad", "fail APURLConnectionErrorDomain 0"}, Case{"", "fail APURLConnectionErrorDomain 3"}}) {
        SCOPED_TRACE(c.body);
        owner_->events.clear();
        server_.reply("/other", replyWith(200, c.body));
        download_->startDownloadingForURL(server_.url("/other"));
        ASSERT_TRUE(runUntilEnded());
        EXPECT_EQ(owner_->events.back(), c.outcome);
    }
    EXPECT_EQ(owner_->error->localizedDescription(), "The server returned an empty dataset, please try again later.");

    owner_->events.clear();
    // expectsParse is still set from withShoutingParser, so the wait passes over "data good" and
    // ends at "parsed yes".
    download_->setParserDelegate(std::make_shared<YesParser>());
    download_->startDownloadingForURL(server_.url("/good"));
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(owner_->events.back(), "parsed yes");
}

TEST_F(APURLConnectionTest, TransportFailuresPassTheClientsErrorOn)
{
    server_.reply("/cut", replyDelivered(200, std::string(4000, 'x'), ReplyDelivery::Truncated));
    download_->startDownloadingForURL(server_.url("/cut"));
    ASSERT_TRUE(runUntilEnded());
    // -1005 is NSURLErrorNetworkConnectionLost. It arrives with its own domain instead of being
    // turned into an APURLConnectionErrorDomain code.
    EXPECT_EQ(owner_->events.back(), "fail NSURLErrorDomain -1005");

    owner_->events.clear();
    download_->startDownloadingForURL("not a url");
    ASSERT_TRUE(runUntilEnded());
    // Even a text that is no URL gives a start before its failure, so an owner that shows a
    // spinner on start also gets the event that ends it.
    EXPECT_EQ(owner_->events.front(), "start");
    // Only the domain is compared, which leaves the exact code open. The streamed event shows it
    // if the check fails.
    EXPECT_EQ(owner_->events.back().rfind("fail NSURLErrorDomain", 0), 0u) << owner_->events.back();
}

TEST_F(APURLConnectionTest, ANewStartAbandonsTheOldDownloadSilently)
{
    server_.reply("/stall", replyDelivered(200, "slow", ReplyDelivery::StallAfterFirstByte));
    server_.reply("/fast", replyWith(200, "fast"));
    download_->startDownloadingForURL(server_.url("/stall"));
    // Waits until the server has seen the first request, so that the second start really
    // interrupts a download under way.
    ASSERT_TRUE(platform::RunLoop::current().runUntil([&] { return server_.requests().size() == 1; }, kLoadWait));
    download_->startDownloadingForURL(server_.url("/fast"));
    ASSERT_TRUE(runUntilEnded());
    // Letting the stalled reply go and draining the loop gives a late callback of the abandoned
    // download its chance to show up. Without these steps the check below could pass too early.
    server_.releaseStalledReplies();
    platform::RunLoop::current().runUntilIdle();
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"start", "start", "data fast"}));
}

TEST_F(APURLConnectionTest, TheOwnerMayStartAgainFromItsFailureCallback)
{
    server_.reply("/missing", replyWith(404));
    server_.reply("/there", replyWith(200, "there"));
    owner_->onFailure = [&](APURLConnection& connection) {
        owner_->onFailure = nullptr;
        connection.startDownloadingForURL(server_.url("/there"));
    };
    download_->startDownloadingForURL(server_.url("/missing"));
    // ended() could already hold at the first failure, so this wait counts events instead: start
    // and failure of the first download, then start and data of the second.
    ASSERT_TRUE(platform::RunLoop::current().runUntil([&] { return owner_->events.size() == 4; }, kLoadWait));
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"start", "fail APURLConnectionErrorDomain 1", "start", "data there"}));
}

TEST_F(APURLConnectionTest, TheActivityIndicatorStaysOnWhileAnyDownloadRuns)
{
    platform::Application application(nullptr);
    // The reply stalls, so none of the downloads ends by itself and only the calls below change
    // the indicator.
    server_.reply("/slow", replyDelivered(200, "body", ReplyDelivery::StallAfterFirstByte));
    auto second = std::make_shared<APURLConnection>();
    auto quiet = std::make_shared<APURLConnection>();
    quiet->setShowNetworkActivityIndicator(false);

    download_->startDownloadingForURL(server_.url("/slow"));
    second->startDownloadingForURL(server_.url("/slow"));
    quiet->startDownloadingForURL(server_.url("/slow"));
    EXPECT_TRUE(application.isNetworkActivityIndicatorVisible());
    // Starting again, or stopping twice, counts once.
    second->startDownloadingForURL(server_.url("/slow"));
    // Two downloads keep the indicator on here, download_ and second. Stopping download_ twice may
    // take away only its own share, which leaves second.
    download_->stopDownload();
    download_->stopDownload();
    EXPECT_TRUE(application.isNetworkActivityIndicatorVisible());
    // The quiet download never turned the indicator on, so stopping it must not take away the
    // share that second still holds.
    quiet->stopDownload();
    EXPECT_TRUE(application.isNetworkActivityIndicatorVisible());
    // Destroying a connection that is still loading has to give up its share too. It was the last
    // one, so the indicator goes off.
    second.reset();
    EXPECT_FALSE(application.isNetworkActivityIndicatorVisible());
}

TEST_F(APURLConnectionTest, ProgressIsAFractionOfTheAnnouncedLength)
{
    server_.reply("/big", replyWith(200, std::string(200000, 'x')));
    download_->startDownloadingForURL(server_.url("/big"));
    ASSERT_TRUE(runUntilEnded());
    ASSERT_FALSE(owner_->progress.empty());
    // Equal neighbours pass std::is_sorted, so a repeated fraction is allowed and only a step
    // backwards fails.
    EXPECT_TRUE(std::is_sorted(owner_->progress.begin(), owner_->progress.end()));
    EXPECT_GT(owner_->progress.front(), 0.0f);
    EXPECT_FLOAT_EQ(owner_->progress.back(), 1.0f);
}

class APURLConnectionResumeTest : public APURLConnectionTest {
protected:
    void SetUp() override
    {
        APURLConnectionTest::SetUp();
        download_->setResumeDownload(true);
        // The letters repeat every 26 bytes, so parts joined at a wrong offset give a different
        // text unless the error is a multiple of 26. The last byte, at index 3999, is 'v' because
        // 3999 % 26 is 21.
        for (int i = 0; i < 4000; ++i)
            document_ += char('a' + i % 26);
    }
    // Gives "(none)" when the file cannot be read, which keeps a missing part apart from an empty
    // one. The document has only lower-case letters, so no real part looks like it.
    std::string kept() const
    {
        auto bytes = platform::FileManager::defaultManager()->contentsAtPath(resumeFile_);
        return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : "(none)";
    }
    void download()
    {
        owner_->events.clear();
        download_->startDownloadingForURL(server_.url("/doc"));
        ASSERT_TRUE(runUntilEnded());
    }

    std::string document_;
    // The base fixture is complete before this initialiser runs, so server_ can already give its
    // URL.
    const std::string resumeFile_ = APURLConnection::resumeFilePathForURL(server_.url("/doc"));
};

TEST_F(APURLConnectionResumeTest, ACutOffDownloadIsCompletedWithTheRest)
{
    server_.reply("/doc", replyDelivered(200, document_, ReplyDelivery::Truncated));
    download();
    EXPECT_EQ(owner_->events.back(), "fail NSURLErrorDomain -1005");
    // How much arrived before the cut is left open. The part only has to be a non-empty beginning
    // of the document.
    const std::string part = kept();
    ASSERT_NE(part, "(none)");
    ASSERT_FALSE(part.empty());
    EXPECT_EQ(part, document_.substr(0, part.size()));
    struct stat info {};
    ASSERT_EQ(stat(resumeFile_.c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The server sends the rest as 206 with its range.
    server_.reply("/doc", replyWith(206, document_));
    download();
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"start", "data " + document_}));
    const auto request = server_.requests().back();
    // Byte offsets count from zero, so the size of the part is also the offset of the first
    // missing byte: with 1500 bytes kept, the header is "bytes=1500-".
    EXPECT_EQ(request.header("Range"), platform::strCat("bytes=", part.size(), "-"));
    // The offset counts plain document bytes. With a compressed reply it would point into the
    // compressed form, and the rest could not be joined to the part.
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    EXPECT_EQ(kept(), "(none)");
}

TEST_F(APURLConnectionResumeTest, StoppingKeepsTheBytesAndAStalePartIsDropped)
{
    server_.reply("/doc", replyDelivered(200, document_, ReplyDelivery::StallAfterFirstByte));
    owner_->events.clear();
    download_->startDownloadingForURL(server_.url("/doc"));
    // Waits for progress instead of an outcome, because a stalled reply does not end while it is
    // held back.
    ASSERT_TRUE(platform::RunLoop::current().runUntil([&] { return !owner_->progress.empty(); }, kLoadWait));
    download_->stopDownload();
    EXPECT_EQ(kept(), document_.substr(0, 1));
    server_.releaseStalledReplies();

    // A part longer than the document now is: the server cannot give that range (416), the part is
    // thrown away and the next download starts from the beginning.
    ASSERT_TRUE(platform::FileManager::defaultManager()->writeFileAtomically(resumeFile_, std::string(5000, 'x')).ok());
    // The planted part has 5000 bytes and the document 4000, so the range asked for would begin
    // beyond its end.
    server_.reply("/doc", replyWith(416));
    download();
    EXPECT_EQ(owner_->events.back(), "fail APURLConnectionErrorDomain 1");
    EXPECT_EQ(kept(), "(none)");
    server_.reply("/doc", replyWith(200, document_));
    download();
    EXPECT_EQ(owner_->events.back(), "data " + document_);
    // No Range header proves that the rejected part no longer plays a role and the whole document
    // was asked for.
    EXPECT_EQ(server_.requests().back().header("Range"), std::nullopt);
}

// A reply over the object's cap is no document: it fails as an unparsable one, stopped while it
// streams, whether or not its length was announced, and none of it is kept to be resumed.
TEST_F(APURLConnectionResumeTest, AReplyOverTheCapFailsAsUnparsableAndLeavesNothingToResume)
{
    // The document has 4000 bytes, four times this cap, so the reply is bound to go over it.
    download_->setMaximumBodySize(1000);
    server_.reply("/doc", replyWith(200, document_));
    download();
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"start", "fail APURLConnectionErrorDomain 0"}));
    EXPECT_EQ(kept(), "(none)");

    server_.flood("/doc");
    download();
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"start", "fail APURLConnectionErrorDomain 0"}));
    EXPECT_EQ(kept(), "(none)");
}

TEST_F(APURLConnectionResumeTest, WithoutResumingNothingIsKeptAndNoRangeIsAsked)
{
    download_->setResumeDownload(false);
    server_.reply("/doc", replyDelivered(200, document_, ReplyDelivery::Truncated));
    download();
    EXPECT_EQ(kept(), "(none)");

    // A 206 is no success for a download that asked for no range.
    ASSERT_TRUE(platform::FileManager::defaultManager()->writeFileAtomically(resumeFile_, document_.substr(0, 10)).ok());
    // Ten bytes lie ready on disk. A resuming download would ask for "bytes=10-", but with
    // resuming off the file is ignored and the 206 is treated as an error.
    server_.reply("/doc", replyWith(206, document_));
    download();
    EXPECT_EQ(owner_->events.back(), "fail APURLConnectionErrorDomain 1");
    EXPECT_EQ(server_.requests().back().header("Range"), std::nullopt);
}

TEST_F(APURLConnectionTest, VerboseLoggingSwitchesTheObjectsLogLinesOff)
{
    server_.reply("/cut", replyDelivered(200, std::string(4000, 'x'), ReplyDelivery::Truncated));
    for (const bool verbose : {true, false}) {
        SCOPED_TRACE(verbose);
        // A fresh capture in each round keeps the line logged in the verbose round from being
        // found in the quiet one.
        platform::ScopedLogCapture log;
        owner_->events.clear();
        download_->setVerboseLogging(verbose);
        download_->startDownloadingForURL(server_.url("/cut"));
        ASSERT_TRUE(runUntilEnded());
        // The same cut-off download fails in both rounds, so the flag alone decides whether the
        // line is there.
        EXPECT_EQ(log.contains("APURLConnection: Download failed"), verbose);
    }
}

class APURLConnectionCacheTest : public APURLConnectionTest {
protected:
    // Writes the file first and dates it afterwards, because writing sets a new modification date.
    // A negative age puts the date in the future.
    void writeCacheFile(const std::string& bytes, double ageSeconds)
    {
        auto manager = platform::FileManager::defaultManager();
        ASSERT_TRUE(manager->writeFileAtomically(path_, bytes).ok());
        ASSERT_TRUE(manager->setModificationDate(path_, platform::Clock::current().now().dateByAddingTimeInterval(-ageSeconds)).ok());
    }
    std::string cacheContents() const
    {
        auto bytes = platform::FileManager::defaultManager()->contentsAtPath(path_);
        return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : "(none)";
    }
    // The tests below place the age limit between 480 and 600 seconds, which fits 0.15 hours, or
    // 540 seconds. With force a young file is used even when online, without it only when offline.
    void startCached(bool force = true)
    {
        download_->startDownloadingForURL(server_.url("/meteogram.svg"), fileName_, 0.15, force);
    }

    const std::string fileName_ = APCrypto::md5ForString("https://weather.test/place/meteogram") + ".svg";
    // The optional can be dereferenced because fileName_ is a digest name; it must be declared
    // above this member.
    const std::string path_ = *APURLConnection::cachePathForFileName(fileName_);
};

TEST_F(APURLConnectionCacheTest, AYoungFileAnswersWithoutARequestAndAnOldOneIsReplaced)
{
    server_.reply("/meteogram.svg", replyWith(200, "<svg new/>"));
    writeCacheFile("<svg cached/>", 8 * 60);
    startCached();
    // Answered at once, without start, request or parse.
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"data <svg cached/>"}));
    EXPECT_TRUE(server_.requests().empty());

    owner_->events.clear();
    writeCacheFile("<svg cached/>", 10 * 60);
    startCached();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"start", "data <svg new/>"}));
    EXPECT_EQ(cacheContents(), "<svg new/>");
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(APURLConnectionCacheTest, AFileDatedWellAfterNowIsNotTakenForYoung)
{
    // A clock that was set back (or a file from a device clock running ahead) must not keep an old
    // copy in use until the clock catches up; a few seconds of skew still count as young.
    server_.reply("/meteogram.svg", replyWith(200, "<svg new/>"));
    writeCacheFile("<svg cached/>", -10);
    startCached();
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"data <svg cached/>"}));

    owner_->events.clear();
    // A date one day ahead gives an age of -86400 seconds. That is below any limit, so comparing
    // with the limit alone would take the file for young.
    writeCacheFile("<svg cached/>", -24 * 3600);
    startCached();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"start", "data <svg new/>"}));
    EXPECT_EQ(cacheContents(), "<svg new/>");
}

TEST_F(APURLConnectionCacheTest, ACacheHitAbandonsADownloadStillRunningOnTheObject)
{
    server_.reply("/slow", replyDelivered(200, "old", ReplyDelivery::StallAfterFirstByte));
    download_->startDownloadingForURL(server_.url("/slow"));
    writeCacheFile("<svg cached/>", 60);
    startCached();
    // The run loop has not turned since the first start, so the cached answer must come from
    // within the call itself. The "start" belongs to the slow download.
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"start", "data <svg cached/>"}));
    // The earlier download is gone: it can neither report a second outcome nor write anything.
    EXPECT_FALSE(download_->isBusy());
}

TEST_F(APURLConnectionCacheTest, WithoutForceAYoungFileIsUsedOnlyWhenOffline)
{
    auto fake = std::make_shared<platform::testing::FakeReachabilitySource>();
    // The source is set through a static call and would outlast this test, so the previous one is
    // kept and put back at the end.
    auto previous = platform::Reachability::setSourceForTesting(fake);
    server_.reply("/meteogram.svg", replyWith(200, "<svg new/>"));

    fake->setFlags("0.0.0.0", platform::kReachabilityFlagReachable);
    writeCacheFile("<svg cached/>", 60);
    startCached(false);
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(owner_->events.back(), "data <svg new/>");

    owner_->events.clear();
    fake->setFlags("0.0.0.0", 0);
    // Written again because the first download may have left other contents under this name.
    writeCacheFile("<svg cached/>", 60);
    startCached(false);
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"data <svg cached/>"}));
    platform::Reachability::setSourceForTesting(previous);
}

TEST_F(APURLConnectionCacheTest, OnlyDigestNamesNameCacheFiles)
{
    EXPECT_EQ(APURLConnection::cachePathForFileName(fileName_), platform::Container::documentsPath() + "/" + fileName_);
    // These fail for different reasons: some are empty, climb out of the directory or hold a
    // slash, "meteogram.svg" is harmless but no digest, and the last has 32 characters of which
    // the final 'g' is not hexadecimal.
    for (const char* name : {"", "..", "../../.bashrc", "meteogram.svg", "0123456789ABCDEF0123456789ABCDEF/x",
             "0123456789ABCDEF0123456789ABCDEF.s/g", "0123456789abcdef0123456789abcdeg"})
        EXPECT_EQ(APURLConnection::cachePathForFileName(name), std::nullopt) << name;

    // A name that is no digest never reads or writes a file: the download just runs.
    server_.reply("/meteogram.svg", replyWith(200, "<svg/>"));
    download_->startDownloadingForURL(server_.url("/meteogram.svg"), "../escape.svg", 1.0);
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"start", "data <svg/>"}));

    writeCacheFile("x", 0);
    EXPECT_TRUE(APURLConnection::willUseCacheForeFile(fileName_, 1));
    // With a limit of 0 even a file dated this moment is not used.
    EXPECT_FALSE(APURLConnection::willUseCacheForeFile(fileName_, 0));
    APURLConnection::deleteCacheFile(fileName_);
    EXPECT_FALSE(APURLConnection::cacheDoesExistAtPath(path_));
}

TEST(APURLConnectionUtilitiesTest, RequestsEncodingAndQueries)
{
    const platform::URLRequest request = APURLConnection::httpRequestForURL("https://weather.test/a");
    EXPECT_EQ(request.timeoutInterval(), 30.0);
    EXPECT_EQ(request.cachePolicy(), platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(request.HTTPMethod(), "GET");

    EXPECT_EQ(APURLConnection::urlEncodeString("a b&c"), "a%20b%26c");
    // The four characters "~-._" stay as they are and the others are escaped byte by byte in
    // UTF-8, so "ø" becomes the two escapes %C3%B8.
    EXPECT_EQ(APURLConnection::urlEncodeString("~-._!*'();:@=+$,/?%#[]ø"),
        "~-._%21%2A%27%28%29%3B%3A%40%3D%2B%24%2C%2F%3F%25%23%5B%5D%C3%B8");

    using Map = std::map<std::string, std::string>;
    // "c" has no equals sign and is left out instead of being stored with an empty value.
    EXPECT_EQ(APURLConnection::parameterDictionaryFromURL("https://x/p?a=1&b=2&c"), (Map{{"a", "1"}, {"b", "2"}}));
    // The value after the second question mark wins for "a", "d=1=2" is dropped for its two equals
    // signs, and "%20" is not decoded.
    EXPECT_EQ(APURLConnection::parameterDictionaryFromURL("x?a=1?a=3&d=1=2&e=%20"), (Map{{"a", "3"}, {"e", "%20"}}));
}

} // namespace
