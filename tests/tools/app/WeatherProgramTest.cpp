// ze-weather's headless run end to end: the program against a ze-sandbox started on a free port,
// each test in its own container.

#include "tests/tools/app/WeatherAgainstSandbox.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tools/sandbox/CertificateAuthority.h"
#include "tools/sandbox/LoopbackListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using platform::testing::ChildProcess;

// A run's lines and status, and its forecast steps.
struct Output : ProgramRun {
    // Lines that read as a time step: "    14:00-20:00  <symbol> ... m/s".
    std::size_t stepLines() const
    {
        static const std::regex step(R"(^    \d\d:\d\d-\d\d:\d\d  \S.* -?\d+ °C .* mm .* \d+ m/s$)");
        std::size_t count = 0;
        for (const std::string& line : lines)
            count += std::regex_match(line, step) ? 1 : 0;
        return count;
    }
};

class WeatherProgramTest : public WeatherAgainstSandbox {
protected:
    // Runs ze-weather against the sandbox with `places` and collects everything it printed (with
    // `errorOutput` Read, what it wrote on standard error too).
    Output weather(const std::vector<std::string>& places, bool withServer = true,
        ChildProcess::ErrorOutput errorOutput = ChildProcess::ErrorOutput::Inherit)
    {
        std::vector<std::string> arguments{ZE_WEATHER_PROGRAM, "--headless"};
        if (withServer)
            arguments.insert(arguments.end(), {"--server", server_, "--ca", caFile_});
        arguments.insert(arguments.end(), places.begin(), places.end());
        ChildProcess program(arguments, errorOutput);
        Output output;
        while (auto line = program.readLine(90))
            output.lines.push_back(*line);
        output.status = program.stop(0);
        return output;
    }
};

TEST_F(WeatherProgramTest, PrintsTheForecastsOfTwoPlacesAndStartsFromThemNextTime)
{
    const Output first = weather({"Oslo", "Bergen"});

    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(first.hasLine("Oslo (Oslo, ")) << first.lines.size();
    EXPECT_TRUE(first.hasLine("Bergen (Vestland, "));
    EXPECT_GE(first.stepLines(), 20u);

    // The favourite was saved in the container: a run without places shows it.
    const Output second = weather({});
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(second.hasLine("Oslo (Oslo, "));
    EXPECT_FALSE(second.hasLine("Bergen ("));
    EXPECT_GE(second.stepLines(), 10u);
}

TEST_F(WeatherProgramTest, APlaceNotFoundFailsTheRunButNotTheOthers)
{
    const Output output = weather({"Nowhere at all", "Tromsø"});

    EXPECT_EQ(output.status, 1);
    EXPECT_TRUE(output.hasLine("Tromsø ("));
    EXPECT_GE(output.stepLines(), 10u);
}

TEST_F(WeatherProgramTest, BadArgumentsExitWithUsage)
{
    EXPECT_EQ(weather({"--server", "http://127.0.0.1:1"}, false).status, 2);
    EXPECT_EQ(weather({"--unknown"}, false).status, 2);
    EXPECT_EQ(weather({"--ca", "/nonexistent/ca.pem", "Oslo"}, false).status, 2);
}

// Ports out of range and --ca files that hold no certificate went on to fail later, as a network
// error with exit status 1, without naming the file.
TEST_F(WeatherProgramTest, UnusablePortsAndCertificateFilesAreBadArgumentsNamed)
{
    const std::string folder = container_.path() + "/ca-folder";
    const std::string empty = container_.path() + "/empty.pem";
    const std::string notACertificate = container_.path() + "/key.pem";
    // A certificate's first line and body without its last line, and a certificate's lines with
    // nothing between them: no whole certificate block in either.
    const std::string unfinished = container_.path() + "/unfinished.pem";
    const std::string bodiless = container_.path() + "/bodiless.pem";
    std::filesystem::create_directories(folder);
    std::ofstream{empty};
    std::ofstream(notACertificate) << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    std::ofstream(unfinished) << "-----BEGIN CERTIFICATE-----\nMIIBAAAA\n";
    std::ofstream(bodiless) << "-----BEGIN CERTIFICATE-----\n\n-----END CERTIFICATE-----\n";
    const std::string host = server_.substr(0, server_.rfind(':'));

    struct Case {
        std::vector<std::string> arguments;
        std::string named;
    } cases[] = {
        {{"--server", host + ":0", "--ca", caFile_, "Oslo"}, "\"0\""},
        {{"--server", host + ":65536", "--ca", caFile_, "Oslo"}, "\"65536\""},
        {{"--server", host + ":", "--ca", caFile_, "Oslo"}, "from 1 to 65535"},
        {{"--server", server_, "--ca", folder, "Oslo"}, folder + " is a folder"},
        {{"--server", server_, "--ca", empty, "Oslo"}, empty + " is empty"},
        {{"--server", server_, "--ca", notACertificate, "Oslo"}, notACertificate + " holds no PEM certificate"},
        {{"--server", server_, "--ca", unfinished, "Oslo"}, unfinished + " holds no PEM certificate"},
        {{"--server", server_, "--ca", bodiless, "Oslo"}, bodiless + " holds no PEM certificate"},
    };
    for (const Case& c : cases) {
        const Output output = weather(c.arguments, false, ChildProcess::ErrorOutput::Read);
        EXPECT_EQ(output.status, 2) << c.named;
        EXPECT_TRUE(std::any_of(output.lines.begin(), output.lines.end(),
            [&](const std::string& line) { return line.starts_with("ze-weather: ") && line.find(c.named) != std::string::npos; }))
            << c.named;
    }
}

// A run against a server it could not reach or trust said only the network's error: nothing told the
// user to start ze-sandbox and give --server and --ca.
TEST_F(WeatherProgramTest, AServerNotReachedOrNotTrustedIsFollowedByWhatToGive)
{
    // A port nothing listens on: the sandbox's own, once it has stopped.
    const std::string stopped = server_;
    // The sandbox writes each authority to the same ca.pem: the old one is kept under another name.
    const std::string caFile = container_.path() + "/old-ca.pem";
    std::filesystem::copy_file(caFile_, caFile);
    startSandbox({});
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
        std::string hint;
    } cases[] = {
        {{"--server", server_, "Oslo"}, "The certificate for this server was signed by an unknown certifying authority.",
            "ze-weather: hint: the server's certificate is signed by an authority this run does not trust; for ze-sandbox give --ca DIR/ca.pem"},
        {{"--server", server_, "--ca", caFile, "Oslo"}, "The certificate for this server was signed by an unknown certifying authority.",
            "ze-weather: hint: the server's certificate is not signed by the authority in " + caFile},
        {{"--server", stopped, "--ca", caFile_, "Oslo"}, "Could not connect to the server.",
            "ze-weather: hint: nothing answers at " + stopped + "; start ze-sandbox"},
    };
    for (const Case& c : cases) {
        const Output output = weather(c.arguments, false, ChildProcess::ErrorOutput::Read);
        EXPECT_EQ(output.status, 1) << c.hint;
        EXPECT_TRUE(output.hasLine("ze-weather: \"Oslo\": search failed: " + c.error)) << c.hint;
        EXPECT_TRUE(output.hasLine(c.hint)) << c.hint;
    }
    // A failure of another kind has no hint.
    const Output notFound = weather({"Nowhere at all"}, true, ChildProcess::ErrorOutput::Read);
    EXPECT_TRUE(notFound.hasLine("ze-weather: \"Nowhere at all\": no place found"));
    EXPECT_FALSE(notFound.hasLine("ze-weather: hint:"));
}

// A certificate made out to another host, or one that had expired, was said to be "not signed by
// the authority in …ca.pem": the user was sent for another authority, which would change nothing.
TEST_F(WeatherProgramTest, ACertificateRefusedForItsHostOrItsDatesIsSaidSo)
{
    auto authority = sandbox::CertificateAuthority::make("ze test CA").value();
    const std::string caFile = container_.path() + "/own-ca.pem";
    std::ofstream(caFile) << authority.certificatePEM();
    constexpr long kDay = 24 * 3600;
    struct Case {
        const char* what;
        sandbox::IssuedCertificate certificate;
        std::string error;
        std::string hint;
    } cases[] = {
        {"expired", authority.issue({"localhost"}, {"127.0.0.1"}, {-40 * kDay, -10 * kDay}).value(),
            "The certificate for this server has expired.",
            "ze-weather: hint: the server's certificate has expired, or this machine's clock is ahead"},
        {"another host's", authority.issue({"forecast.test"}, {}).value(), "The certificate for this server is invalid.",
            "ze-weather: hint: the server's certificate was refused: it does not name 127.0.0.1, the host asked for"},
    };
    for (const Case& c : cases) {
        auto listener = sandbox::LoopbackListener::make(c.certificate).value();
        ASSERT_TRUE(listener->start(0).ok());
        const Output output = weather({"--server", "https://127.0.0.1:" + std::to_string(listener->port()), "--ca", caFile, "Oslo"}, false,
            ChildProcess::ErrorOutput::Read);
        EXPECT_EQ(output.status, 1) << c.what;
        EXPECT_TRUE(output.hasLine("ze-weather: \"Oslo\": search failed: " + c.error)) << c.what;
        EXPECT_TRUE(output.hasLine(c.hint)) << c.what;
        EXPECT_FALSE(output.hasLineContaining("not signed by")) << c.what;
    }
}

// A forecast larger than a forecast may be was "An error occurred while parsing the data": nothing
// had been parsed.
TEST_F(WeatherProgramTest, AReplyOverItsSizeLimitIsSaidToBeTooLarge)
{
    startSandbox({"--fault", "/place/Norway/Oslo/Oslo/Oslo/varsel.xml=flood"});
    const Output output = weather({"Oslo"}, true, ChildProcess::ErrorOutput::Read);
    EXPECT_EQ(output.status, 1);
    EXPECT_TRUE(output.hasLine("ze-weather: \"Oslo\": forecast failed: The server's reply is larger than the 4 MB it may be; it was not read."))
        << ::testing::PrintToString(output.lines);
    EXPECT_FALSE(output.hasLineContaining("parsing"));
}

// A run printed a forecast kept from an earlier run as if it had just been downloaded.
TEST_F(WeatherProgramTest, AForecastFromTheSavedCopySaysSo)
{
    const Output first = weather({"Oslo"}, true, ChildProcess::ErrorOutput::Read);
    EXPECT_EQ(first.status, 0);
    EXPECT_FALSE(first.hasLineContaining("saved copy")) << "downloaded now";

    const Output second = weather({"Oslo"}, true, ChildProcess::ErrorOutput::Read);
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(second.hasLine("Oslo (Oslo, "));
    static const std::regex saved(R"(^ze-weather: Oslo: the forecast shown is the saved copy, loaded \d{4}-\d\d-\d\d \d\d:\d\d UTC, still fresh, not downloaded again$)");
    EXPECT_TRUE(std::ranges::any_of(second.lines, [](const std::string& line) { return std::regex_match(line, saved); }));
}

// The place store could not be written, and the run still ended with status 0.
TEST_F(WeatherProgramTest, APlaceStoreThatCannotBeWrittenFailsTheRun)
{
    // The Preferences folder cannot be written, while the rest of the container can: no suite can be
    // written there.
    const std::string preferences = container_.path() + "/Application/Library/Preferences";
    std::filesystem::create_directories(preferences);
    platform::testing::ScopedReadOnlyFolder readOnly(preferences);
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.reason();

    const Output output = weather({"Oslo"}, true, ChildProcess::ErrorOutput::Read);
    EXPECT_EQ(output.status, 1);
    EXPECT_TRUE(output.hasLine("Oslo (Oslo, ")) << "the forecast is still shown";
    EXPECT_TRUE(output.hasLine("ze-weather: the places could not be saved in "));
}

// A newline in an argument forged a log line of its own.
TEST_F(WeatherProgramTest, ArgumentsCannotForgeLogLines)
{
    const Output output = weather({"Nowhere\nze-weather: \x1B[32mall places loaded"}, true, ChildProcess::ErrorOutput::Read);
    EXPECT_EQ(output.status, 1);
    EXPECT_FALSE(output.hasLine("ze-weather: \x1B")) << "a forged line";
    EXPECT_TRUE(output.hasLine("ze-weather: searching for \"Nowhere\\nze-weather: \\x1B[32mall places loaded\""));
    for (const std::string& line : output.lines)
        EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
}

// Nine places and more: searches waited out the sandbox's keep-alive behind its few worker threads,
// and the forecasts then went down connections the sandbox had closed ("The network connection was
// lost.").
TEST_F(WeatherProgramTest, TwentyPlacesAtOnceAllGetTheirForecasts)
{
    const std::vector<std::string> places{"Oslo", "Bergen", "Trondheim", "Stavanger", "Tromsø", "Kristiansand", "Bodø",
        "Ålesund", "Drammen", "Fredrikstad", "Lillehammer", "Hamar", "Tønsberg", "Skien", "Molde", "Narvik", "Alta",
        "Hammerfest", "Kirkenes", "Longyearbyen"};
    const Output output = weather(places, true, ChildProcess::ErrorOutput::Read);

    EXPECT_EQ(output.status, 0);
    for (const std::string& place : places)
        EXPECT_TRUE(output.hasLine(place + " (")) << place;
    EXPECT_FALSE(output.hasLine("ze-weather: \"")) << "a place failed";
}

// ze-weather --headless starts ze-weather-headless, which links the forecast model without the
// interface, the drawing libraries or the services: what the dynamic loader maps for it (as ldd lists
// it) holds none of their libraries, so the run starts about as fast as fetching with libcurl does.
TEST(WeatherHeadlessProgramTest, LoadsNoInterfaceDrawingOrServiceLibrary)
{
    const std::string program = (std::filesystem::path(ZE_WEATHER_PROGRAM).parent_path() / "ze-weather-headless").string();
    ChildProcess loader({"/usr/bin/env", "LD_TRACE_LOADED_OBJECTS=1", program}, ChildProcess::ErrorOutput::Read);
    std::vector<std::string> libraries;
    while (auto line = loader.readLine(30))
        libraries.push_back(*line);
    ASSERT_EQ(loader.stop(0), 0) << ::testing::PrintToString(libraries);
    const auto loads = [&](const std::string& name) {
        return std::any_of(libraries.begin(), libraries.end(),
            [&](const std::string& line) { return line.find("\t" + name + ".so") == 0 || line.find("\t" + name + "-") == 0; });
    };
    // What the run needs.
    for (const char* needed : {"libcurl", "libssl", "libicuuc", "libexpat"})
        EXPECT_TRUE(loads(needed)) << needed << "\n" << ::testing::PrintToString(libraries);
    // The interface and drawing (cairo, pango, librsvg over glib), the services (protobuf, SQLite,
    // the crash kit's libdw).
    for (const char* unwanted : {"libcairo", "libpangocairo", "libpango", "librsvg", "libglib", "libgobject",
             "libfontconfig", "libpng16", "libprotobuf", "libsqlite3", "libdw", "libX11"})
        EXPECT_FALSE(loads(unwanted)) << unwanted << "\n" << ::testing::PrintToString(libraries);
}

} // namespace
