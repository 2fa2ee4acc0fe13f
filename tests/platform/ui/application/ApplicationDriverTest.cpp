/*
 * Exercises a driver that plays the platform's part for an application: it moves the application
 * through its life cycle, taps and types into its window, writes PNG files and obeys text
 * commands. A journal serves as the delegate and turns the calls it hears into strings, so many
 * checks simply compare its log. Commands are tried first through perform, then through a pipe,
 * and last through the standard input of a child process. The endings, by signal or by the
 * application itself, are checked for their final calls and for a status of zero.
 */
#include "platform/ui/application/ApplicationDriver.h"

#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/ui/application/TerminationSignalWatch.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/view/Window.h"
#include "tests/platform/ui/application/LifeCycleJournal.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace platform {
namespace {

// What an active application tells its delegate when it ends: it passes through inactive and
// background before willTerminate. Shared by the tests that run in this process and those that
// read a child's output.
std::vector<std::string> terminationSequence()
{
    return {"willResignActive", "didEnterBackground", "willTerminate"};
}

TEST(ApplicationDriverTest, LifeCycleStepsReachTheDelegateThroughTheInterceptorsInOrder)
{
    auto journal = std::make_shared<LifeCycleJournal>();
    ApplicationDriver driver(journal);
    // The service installed first sits next to the delegate; the one installed last sees calls first.
    for (const char* service : {"measurement", "crash"}) {
        // The journal and the name are captured by value because the loop variable is gone when
        // the calls arrive. Each interceptor logs before it forwards, so the log shows the order
        // in which they are reached.
        driver.application().addInterceptor(
            [journal, service](Application&, const ApplicationEvent& event, const std::function<bool()>& forward) {
                journal->add(strCat(service, " ", toString(event.kind)));
                // Passing on the result of forward carries the delegate's answer back to the
                // caller. That is how one openURL below can yield true and the other false with
                // two interceptors in between.
                return forward();
            });
    }
    bool postedWorkRan = false;
    journal->onEntry = [&](const std::string& entry) {
        if (entry == "didBecomeActive")
            RunLoop::main().post([&] { postedWorkRan = true; });
    };

    EXPECT_TRUE(driver.launch());
    EXPECT_TRUE(postedWorkRan); // the driver turned the loop after the step
    driver.resignActive();
    driver.becomeActive();
    driver.enterBackground();
    driver.enterForeground();
    EXPECT_TRUE(driver.openURL("weather:place/Oslo"));
    EXPECT_FALSE(driver.openURL("https://elsewhere"));
    driver.receiveMemoryWarning();
    driver.terminate();
    EXPECT_TRUE(driver.application().isTerminated());

    const std::vector<std::string> delegateCalls = {
        "willFinishLaunching", "didFinishLaunching", "didBecomeActive",                   // launch
        "willResignActive", "didBecomeActive",                                            // interruption
        "willResignActive", "didEnterBackground", "willEnterForeground", "didBecomeActive", // away and back
        "openURL", "openURL", "didReceiveMemoryWarning",
        "willResignActive", "didEnterBackground", "willTerminate"};                        // terminate
    std::vector<std::string> expected;
    const std::vector<std::string> urls = {"weather:place/Oslo", "https://elsewhere"};
    size_t url = 0;
    // Every delegate call becomes three entries: crash, measurement, then the delegate's own. Only
    // the delegate's openURL entry carries the link, so the links are taken from the list in the
    // order they were opened. The 15 calls make 45 entries.
    for (const std::string& call : delegateCalls) {
        expected.push_back("crash " + call);
        expected.push_back("measurement " + call);
        expected.push_back(call == "openURL" ? "openURL " + urls[url++] : call);
    }
    EXPECT_EQ(journal->log, expected);
}

// A window of 320 × 480 points with a "Retry" button at (20, 20, 100, 44).
class DriverScreenTest : public ::testing::Test {
protected:
    DriverScreenTest()
    {
        window->makeKeyAndVisible();
        button->setFrame(Rect(20, 20, 100, 44));
        button->setTitle("Retry", ControlStateNormal);
        // The lookups below go by this label, which is set separately from the title although both
        // read "Retry".
        button->setAccessibilityLabel("Retry");
        button->addAction([this](Control&) { ++taps; }, ControlEventTouchUpInside);
        window->addSubview(button);
    }

    // Declared first, so the driver and its application exist before the window and the button are
    // made and are destroyed after them.
    ApplicationDriver driver{std::make_shared<LifeCycleJournal>()};
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    std::shared_ptr<Button> button = Button::make(ButtonType::System);
    int taps = 0;
};

TEST_F(DriverScreenTest, TapsReachAViewByPointByViewAndByLabel)
{
    // The middle of the button: 20 + 100 / 2 = 70 across and 20 + 44 / 2 = 42 down.
    EXPECT_TRUE(driver.tap(Point{70, 42}));
    EXPECT_TRUE(driver.tap(*button));
    EXPECT_TRUE(driver.tap("Retry"));
    EXPECT_EQ(taps, 3);
    EXPECT_FALSE(driver.tap("Cancel"));
    EXPECT_EQ(driver.viewWithAccessibilityLabel("Retry"), button);
}

TEST_F(DriverScreenTest, ACoveredOrHiddenViewIsNotTapped)
{
    ScopedLogCapture logs;
    // Reaches from y = 0 to 100 over the full width, while the button ends at y = 64, so no part
    // of the button is left uncovered. It is added after the button and therefore lies in front of
    // it.
    auto cover = View::make<View>(Rect(0, 0, 320, 100));
    window->addSubview(cover);
    EXPECT_FALSE(driver.tap(*button));
    EXPECT_TRUE(logs.contains("another view covers"));
    // With the cover gone, the next refusal can only come from the button being hidden.
    cover->removeFromSuperview();
    button->setHidden(true);
    EXPECT_FALSE(driver.tap(*button));
    // Hiding a view takes it out of the search by label too, although it still belongs to the
    // window.
    EXPECT_EQ(driver.viewWithAccessibilityLabel("Retry"), nullptr);
    button->removeFromSuperview();
    EXPECT_FALSE(driver.tap(*button)); // in no window
    EXPECT_EQ(taps, 0);
}

// Takes typed text as the first responder.
class TextBox : public View, public KeyInput {
public:
    using View::View;
    bool canBecomeFirstResponder() const override { return true; }
    bool hasText() const override { return !text.empty(); }
    void insertText(std::string_view typed) override { text += typed; }
    void deleteBackward() override
    {
        // Calling pop_back on an empty string is undefined, so deleting in an empty box does
        // nothing.
        if (!text.empty())
            text.pop_back();
    }
    std::string text;
};

TEST_F(DriverScreenTest, TypingGoesToTheFirstResponder)
{
    EXPECT_FALSE(driver.typeText("Oslo")); // nobody takes text yet
    auto box = View::make<TextBox>(Rect(20, 80, 200, 30));
    window->addSubview(box);
    ASSERT_TRUE(box->becomeFirstResponder());
    EXPECT_TRUE(driver.typeText("Oslo"));
    // One deletion takes the last of the four letters, leaving "Osl".
    EXPECT_TRUE(driver.deleteBackward());
    EXPECT_EQ(box->text, "Osl");
}

TEST_F(DriverScreenTest, WritesTheKeyWindowAndSingleViewsAsPNG)
{
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ze-driver-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(driver.writePNG((dir / "window.png").string()).ok());
    ASSERT_TRUE(driver.writePNG(*button, (dir / "button.png").string()).ok());
    Result<Image> screen = Image::fromPNGFile((dir / "window.png").string());
    Result<Image> part = Image::fromPNGFile((dir / "button.png").string());
    // Both results are dereferenced below, so a picture that cannot be read has to stop the test
    // here.
    ASSERT_TRUE(screen.ok() && part.ok());
    // Pictures have two pixels to the point: the window's 320 × 480 gives 640 × 960, and the
    // button's width of 100 gives 200.
    EXPECT_EQ(screen->pixelWidth(), 640);
    EXPECT_EQ(screen->pixelHeight(), 960);
    EXPECT_EQ(part->pixelWidth(), 200);
    // The directory "missing" was never created. Writing reports the failure and does not create
    // the parent.
    EXPECT_FALSE(driver.writePNG((dir / "missing" / "x.png").string()).ok());
    std::filesystem::remove_all(dir);

    window.reset();
    EXPECT_FALSE(driver.writePNG((dir / "none.png").string()).ok()); // no key window any more
}

TEST_F(DriverScreenTest, CommandsTakeTheSameStepsAsTheCalls)
{
    ScopedLogCapture logs;
    // The cast holds because the fixture hands the driver a LifeCycleJournal as its delegate.
    auto& journal = static_cast<LifeCycleJournal&>(*driver.application().delegate());
    driver.launch();
    // Launching has already filled the log; it is emptied so that the first case is compared with
    // its own calls alone.
    journal.log.clear();
    const std::filesystem::path png =
        std::filesystem::temp_directory_path() / ("ze-driver-command-" + std::to_string(::getpid()) + ".png");
    // The cases share one application, and each starts in the state the one before left, so their
    // order matters: "become-active" needs the "resign-active" before it, "foreground" needs
    // "background", and "terminate" has to come last.
    struct Case {
        std::string command;
        std::vector<std::string> calls; // what the delegate hears
        int taps = 0;
    } cases[] = {
        {"resign-active", {"willResignActive"}},
        {"become-active", {"didBecomeActive"}},
        {"background", {"willResignActive", "didEnterBackground"}},
        {"foreground", {"willEnterForeground", "didBecomeActive"}},
        {"memory-warning", {"didReceiveMemoryWarning"}},
        {"open weather:place/Oslo", {"openURL weather:place/Oslo"}},
        {"tap 70 42", {}, 1},
        {"tap-label Retry", {}, 1},
        {"png " + png.string(), {}},
        {"terminate", {"willResignActive", "didEnterBackground", "willTerminate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The fixture's counter runs on over the cases, so a case is judged by the difference it
        // makes.
        const int tapsBefore = taps;
        EXPECT_TRUE(driver.perform(c.command).ok());
        EXPECT_EQ(journal.log, c.calls);
        EXPECT_EQ(taps - tapsBefore, c.taps);
        journal.log.clear();
    }
    // The png command makes no delegate call, so the file itself is the evidence that it did its
    // work.
    EXPECT_TRUE(std::filesystem::exists(png));
    std::filesystem::remove(png);
}

TEST_F(DriverScreenTest, BadCommandsFailAndDoNothing)
{
    driver.launch();
    // The second field is a fragment looked for within the error's description, so the text around
    // it may vary. "nan" is listed because common number parsers accept it, yet it is no place to
    // tap.
    struct Case {
        const char* command;
        const char* why;
    } cases[] = {
        {"fly", "unknown command"},
        {"", "unknown command"},
        {"background now", "takes no argument"},
        {"open", "needs an argument"},
        {"tap 10", "takes two numbers"},
        {"tap ten 10", "takes two numbers"},
        {"tap 10 nan", "takes two numbers"},
        {"tap-label Nowhere", "no shown, uncovered view has that label"},
        {"type Oslo", "nothing takes text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Result<void> done = driver.perform(c.command);
        ASSERT_FALSE(done.ok());
        EXPECT_NE(done.error().localizedDescription().find(c.why), std::string::npos) << done.error().localizedDescription();
    }
    // A command with a bad argument has to be refused before its step is taken: had "background
    // now" moved the application first and complained afterwards, the state would no longer be
    // Active.
    EXPECT_EQ(driver.application().applicationState(), ApplicationState::Active);
    EXPECT_EQ(taps, 0);
}

TEST(ApplicationDriverTest, CommandsArriveLineByLineFromAPipe)
{
    ScopedLogCapture logs;
    auto journal = std::make_shared<LifeCycleJournal>();
    ApplicationDriver driver(journal);
    driver.launch();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Writer and reader share this thread, so a write that filled the pipe would block for good
    // with nobody left to drain it. The long text is over 70 KiB, more than the 64 KiB a Linux
    // pipe holds by default.
    fcntl(fds[1], F_SETPIPE_SZ, 256 * 1024); // room for the over-long line below
    ASSERT_TRUE(driver.watchCommands(fds[0]).ok());
    // Expects the whole text to go out in one write. The assertion needs a function that returns
    // void, and when it fails it leaves this lambda, not the test.
    auto send = [&](std::string_view text) { ASSERT_EQ(write(fds[1], text.data(), text.size()), ssize_t(text.size())); };

    // Three things at once: a line ending in a carriage return and newline, an empty line to be
    // skipped, and a command cut in the middle. "open weather:" has no newline yet, so it must be
    // kept until "place/Oslo" completes it.
    send("background\r\n\nforeground\nopen weather:");
    EXPECT_TRUE(driver.runUntil([&] { return journal->log.back() == "didBecomeActive"; }, 5));
    send("place/Oslo\nfly\n");
    // "fly" was sent behind the completed open command, and lines are taken in order. Once its
    // complaint is logged the link has been opened, so the next check need not wait.
    EXPECT_TRUE(driver.runUntil([&] { return logs.contains("unknown command"); }, 5));
    EXPECT_EQ(journal->log.back(), "openURL weather:place/Oslo");

    // A line past 64 KiB is dropped whole; the next one is taken.
    send(std::string(70 * 1024, 'x') + "\nmemory-warning\n");
    EXPECT_TRUE(driver.runUntil([&] { return journal->log.back() == "didReceiveMemoryWarning"; }, 5));
    EXPECT_TRUE(logs.contains("longer than 64 KiB"));
    // The complaint may state the limit but must not copy the dropped text into the log.
    EXPECT_FALSE(logs.contains("xxx"));

    close(fds[1]); // the end of the commands: the watch stops, the application runs on
    driver.runUntilIdle();
    EXPECT_EQ(driver.application().applicationState(), ApplicationState::Active);
    close(fds[0]);
}

TEST(ApplicationDriverTest, RunUntilWaitsForTheConditionOrGivesUp)
{
    ApplicationDriver driver(nullptr);
    bool loaded = false;
    // The flag is set by a block that another block posts, so it is not enough for runUntil to run
    // what was waiting at the start; it has to keep turning the loop.
    RunLoop::main().post([&] { RunLoop::main().post([&] { loaded = true; }); });
    EXPECT_TRUE(driver.runUntil([&] { return loaded; }, 5.0));
    EXPECT_FALSE(driver.runUntil([] { return false; }, 0.01));
}

TEST(ApplicationDriverTest, RunEndsThroughTheFullSequenceOnASignalAndRestoresTheHandlers)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // What was there before: not always the default, since a shell starts background jobs with
        // SIGINT ignored.
        struct sigaction before {};
        // A null new action changes nothing and just reads the handler in place, to be compared
        // after the run.
        sigaction(signal, nullptr, &before);
        ScopedLogCapture logs;
        auto journal = std::make_shared<LifeCycleJournal>();
        ApplicationDriver driver(journal);
        // Posted, not raised directly, so that the signal comes while run is turning the loop.
        // Raised earlier it would meet the previous handler, and the default action for both
        // signals ends the process.
        RunLoop::main().post([signal] { std::raise(signal); });
        EXPECT_EQ(driver.run(), 0);
        // The log also holds the launch steps, so only its last three entries are compared. This
        // check keeps end() - 3 within the vector.
        ASSERT_GE(journal->log.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(journal->log.end() - 3, journal->log.end()), terminationSequence());
        EXPECT_TRUE(logs.contains(strCat("Received signal ", signal)));
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        EXPECT_EQ(current.sa_handler, before.sa_handler);
    }
}

TEST(ApplicationDriverTest, RunEndsWhenTheApplicationTerminatesItself)
{
    auto journal = std::make_shared<LifeCycleJournal>();
    ApplicationDriver driver(journal);
    // Ends the application from inside the loop that run is turning; run has to notice and return
    // without any signal.
    RunLoop::main().post([&] { driver.application().terminate(); });
    EXPECT_EQ(driver.run(), 0);
    EXPECT_EQ(journal->log.back(), "willTerminate");
    EXPECT_EQ(driver.run(), 0); // already over: returns at once
}

TEST(TerminationSignalWatchTest, OnlyOneWatchAtATime)
{
    auto first = TerminationSignalWatch::start([](int) {});
    ASSERT_TRUE(first.ok());
    auto second = TerminationSignalWatch::start([](int) {});
    EXPECT_FALSE(second.ok());
    // The result holds an owning pointer. Resetting it ends the first watch and frees the one
    // place, so the next start succeeds.
    first->reset();
    EXPECT_TRUE(TerminationSignalWatch::start([](int) {}).ok());
}

// The lines `process` writes up to the line `until` (included), or to the end of its output.
std::vector<std::string> readLines(testing::ChildProcess& process, const std::string& until)
{
    std::vector<std::string> lines;
    // Stops when readLine has nothing more to give. Callers pass an empty `until` to read to the
    // end, which works as long as the program prints no empty line.
    while (std::optional<std::string> line = process.readLine(30)) {
        lines.push_back(*line);
        if (*line == until)
            break;
    }
    return lines;
}

TEST(ApplicationDriverProcessTest, ASignalEndsTheProgramThroughTheFullSequenceWithStatusZero)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        testing::ChildProcess process({ZE_LIFECYCLE_PROGRAM});
        ASSERT_TRUE(process.started());
        // Waiting for "running" makes sure the program has finished launching before the signal is
        // sent; one sent sooner could arrive before the program is ready to handle it.
        EXPECT_EQ(readLines(process, "running"),
                  (std::vector<std::string>{"willFinishLaunching", "didFinishLaunching", "didBecomeActive", "running"}));
        const int status = process.stop(signal);
        EXPECT_EQ(readLines(process, ""), terminationSequence());
        EXPECT_EQ(status, 0);
    }
}

TEST(ApplicationDriverProcessTest, CommandsOnStandardInputDriveTheRunningProgram)
{
    testing::ChildProcess process({ZE_LIFECYCLE_PROGRAM});
    ASSERT_TRUE(process.started());
    // Takes the launch lines out of the way, so the next read begins with what the commands cause.
    readLines(process, "running");
    ASSERT_TRUE(process.writeInput("background\nforeground\nopen weather:place/Oslo\n"));
    // Reads up to the line of the last command, which shows that the three were carried out in
    // order before the input is closed.
    EXPECT_EQ(readLines(process, "openURL weather:place/Oslo"),
              (std::vector<std::string>{"willResignActive", "didEnterBackground", "willEnterForeground",
                                        "didBecomeActive", "openURL weather:place/Oslo"}));
    // The end of the input must not end the program: the signal that follows still has to produce
    // the full sequence and status zero.
    process.closeInput();
    const int status = process.stop(SIGTERM);
    EXPECT_EQ(readLines(process, ""), terminationSequence());
    EXPECT_EQ(status, 0);
}

TEST(ApplicationDriverProcessTest, InputToAProgramThatHasEndedIsRefusedWithoutEndingTheTest)
{
    testing::ChildProcess process({ZE_LIFECYCLE_PROGRAM});
    ASSERT_TRUE(process.started());
    readLines(process, "running");
    EXPECT_EQ(process.stop(SIGTERM), 0);
    // Writing to a pipe without a reader raises SIGPIPE, which by default would end this test
    // process. The helper has to turn that into a plain false.
    EXPECT_FALSE(process.writeInput("background\n")); // nobody reads the pipe any more
}

} // namespace
} // namespace platform
