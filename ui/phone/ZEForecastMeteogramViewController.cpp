/*
 * Runs one chain from a place to a visible chart: viewDidLoad starts a connection, the connection
 * reports the path of a chart file, the page template is filled with that file's name, and the web
 * view loads the result. The page is uncovered once the web view reports that it has finished. A
 * step that fails ends the chain in the same localized error text. The place has to be set before
 * the view loads, because viewDidLoad is where the download begins.
 */
#include "ui/phone/ZEForecastMeteogramViewController.h"

#include "app/ZEAnalyticsManager.h"
#include "app/ZELocalizationManager.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Font.h"
#include "ui/views/ZEFonts.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

using namespace platform;

namespace {

// Puts value in for each occurrence, resuming the search behind the inserted text, so a value that
// contains the placeholder itself is not expanded again. The placeholder must not be empty, since
// an empty one matches at every position and the loop would not end.
std::string replaceAll(std::string text, std::string_view placeholder, const std::string& value)
{
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// The name as an attribute value: markup characters written as references.
std::string escapedForAttribute(const std::string& text)
{
    std::string out;
    // One pass over the input means that the & of a reference just written is not escaped a second
    // time: a&b" becomes a&amp;b&quot;. The five characters are ASCII, so the bytes of multi-byte
    // UTF-8 characters pass through unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Seconds since 2001 now, but always later than the value any earlier showing used, so two
// showings never share an address even within one clock tick.
double freshTimeValue()
{
    // Shared by all instances of the screen and not locked, which relies on the main thread being
    // the one caller.
    static double last = 0;
    // The step of 0.001 matches the three decimals that pageForMeteogram prints. Two calls at
    // clock value 100 give 100.000 and 100.001.
    last = std::max(Clock::current().now().timeIntervalSinceReferenceDate(), last + 0.001);
    return last;
}

} // namespace

ZEForecastMeteogramViewController::~ZEForecastMeteogramViewController()
{
    // The connection can outlive this object's last owner, so it is detached here. stopConnection
    // must stay free of shared_from_this, which no longer works inside a destructor.
    stopConnection();
}

std::optional<std::string> ZEForecastMeteogramViewController::pageForMeteogram(const std::string& svgFileName, double time)
{
    const auto path = Bundle::mainBundle()->pathForResource("meteogram", "html");
    if (!path)
        return std::nullopt;
    Result<Data> contents = FileManager::defaultManager()->contentsAtPath(*path);
    if (!contents)
        return std::nullopt;
    std::string page(contents->begin(), contents->end());
    char timeText[32];
    // Fixed notation with three decimals keeps large values out of exponent form: 800000000.5
    // becomes 800000000.500. A longer text would be cut at the buffer's size, not written past it.
    std::snprintf(timeText, sizeof timeText, "%.3f", time);
    // The name needs escaping because a file name can hold markup characters; the time text is
    // formatted from a number and needs none.
    page = replaceAll(std::move(page), "{{svg}}", escapedForAttribute(svgFileName));
    return replaceAll(std::move(page), "{{time}}", timeText);
}

void ZEForecastMeteogramViewController::loadView()
{
    // A provisional size: viewDidLayoutSubviews gives the three subviews their real frames. The
    // spinner and the label get no frame before that.
    auto root = makeView(Rect(0, 0, 568, 320));
    root->setBackgroundColor(Color::white());
    webView_ = WebView::make(root->bounds());
    webView_->setHidden(true);
    activityIndicatorView_ = ActivityIndicatorView::make(ActivityIndicatorStyle::Gray);
    activityIndicatorView_->setHidesWhenStopped(true);
    errorLabel_ = Label::make();
    errorLabel_->setNumberOfLines(0);
    errorLabel_->setTextAlignment(TextAlignment::Center);
    errorLabel_->setFont(ZELightFont(17));
    errorLabel_->setTextColor(Color(0.0, 0.475, 0.633, 1.0));
    errorLabel_->setHidden(true);
    root->addSubview(webView_);
    root->addSubview(activityIndicatorView_);
    root->addSubview(errorLabel_);
    setView(root);
}

void ZEForecastMeteogramViewController::viewDidLoad()
{
    webView_->setDelegate(std::static_pointer_cast<ZEForecastMeteogramViewController>(shared_from_this()));
    // Must come before startConnection, which can switch to the error state at once when the place
    // has no address; the other order would cover that error with the spinner. Without a place the
    // screen stays in the loading state.
    showLoadingState();
    if (place_)
        startConnection();
    webView_->setBounces(true);
    ZEAnalyticsManager::trackScreenView("meteogram");
    ViewController::viewDidLoad();
}

void ZEForecastMeteogramViewController::viewDidLayoutSubviews()
{
    const Size size = view()->bounds().size;
    webView_->setFrame(Rect(Point{0, 0}, size));
    // Centres a 37-point square: in a 568 by 320 view its origin is (265.5, 141.5).
    activityIndicatorView_->setFrame(Rect((size.width - 37) / 2, (size.height - 37) / 2, 37, 37));
    // Leaves 20 points free on both sides. The lower bound keeps the width from turning negative
    // in a view narrower than 40 points.
    errorLabel_->setFrame(Rect(20, (size.height - 60) / 2, std::max(0.0, size.width - 40), 60));
}

// Requires place_ to be set, which viewDidLoad checks. An earlier connection is ended first, so
// this screen listens to one download at a time.
void ZEForecastMeteogramViewController::startConnection()
{
    stopConnection();
    meteogramConnection_ = ZEMeteogramConnection::create();
    // The delegate is set before loading starts, so a report made during the start call is not
    // missed.
    meteogramConnection_->setDelegate(std::static_pointer_cast<ZEForecastMeteogramViewController>(shared_from_this()));
    const auto address = place_->forecastMeteogramURL();
    if (!address) {
        showErrorStateWithText(ZELocalizationManager::localizedStringForKey("ZESearchViewControllerFailed"));
        return;
    }
    meteogramConnection_->startLoadingMeteogramForURL(*address);
}

void ZEForecastMeteogramViewController::stopConnection()
{
    if (!meteogramConnection_)
        return;
    // Cleared before the stop, so that stopping has no delegate left to report to.
    meteogramConnection_->setDelegate({});
    meteogramConnection_->stopLoadingMeteogram();
    meteogramConnection_.reset();
}

// Like the other two state methods, this sets the state, the spinner, the page and the label
// together, so a change from any state to any other leaves no remains. The views must exist, so
// loadView has to have run.
void ZEForecastMeteogramViewController::showLoadingState()
{
    state_ = State::Loading;
    activityIndicatorView_->startAnimating();
    webView_->setHidden(true);
    errorLabel_->setHidden(true);
}

void ZEForecastMeteogramViewController::showErrorStateWithText(const std::string& text)
{
    state_ = State::Error;
    activityIndicatorView_->stopAnimating();
    webView_->setHidden(true);
    errorLabel_->setText(text);
    errorLabel_->setHidden(false);
}

void ZEForecastMeteogramViewController::showFinishedState()
{
    state_ = State::Finished;
    activityIndicatorView_->stopAnimating();
    webView_->setHidden(false);
    errorLabel_->setHidden(true);
}

void ZEForecastMeteogramViewController::meteogramConnectionDidStartLoadingMeteogram(ZEMeteogramConnection&)
{
    showLoadingState();
}

// The error itself is not used: whatever the cause, the user sees the one general text.
void ZEForecastMeteogramViewController::meteogramConnectionDidFailLoadingMeteogramWithError(ZEMeteogramConnection&,
                                                                                           const std::optional<Error>&)
{
    showErrorStateWithText(ZELocalizationManager::localizedStringForKey("ZESearchViewControllerFailed"));
}

void ZEForecastMeteogramViewController::meteogramConnectionDidFinishLoadingMeteogramWithFilePath(ZEMeteogramConnection&,
                                                                                                const std::string& path)
{
    // Keeps the spinner up while the page is prepared and loaded, whether or not a start report
    // came before.
    showLoadingState();
    const std::filesystem::path file(path);
    // The path is split in two: for /a/b/c.svg the page names c.svg, and /a/b becomes the base
    // address below.
    auto page = pageForMeteogram(file.filename().string(), freshTimeValue());
    if (!page) {
        showErrorStateWithText(ZELocalizationManager::localizedStringForKey("ZESearchViewControllerFailed"));
        return;
    }
    pageHTML_ = *page;
    // The base address lets the bare file name in the page resolve next to the chart. The flag
    // true marks the path as a directory; without a closing slash, relative resolution would drop
    // the last folder. Loading ends later, in webViewDidFinishLoad or didFailLoadWithError.
    webView_->loadHTMLString(*page, URL::fileURLWithPath(file.parent_path().string(), true).absoluteString());
}

void ZEForecastMeteogramViewController::webViewDidFinishLoad(WebView&)
{
    showFinishedState();
}

// A cancelled load returns early and leaves the state untouched, so the load that replaced it
// decides what is shown. Other errors replace the page with the failure text.
void ZEForecastMeteogramViewController::didFailLoadWithError(WebView&, const Error& error)
{
    // A load replaced by the next one is no failure of the screen.
    if (error.domain() == kURLErrorDomain && error.code() == -999)
        return;
    showErrorStateWithText(ZELocalizationManager::localizedStringForKey("ZESearchViewControllerFailed"));
}
