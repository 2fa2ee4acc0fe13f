#include "ui/pad/ZETimeBar.h"

#include "Libraries/RoruDev/Date+Extension.h"
#include "Libraries/RoruDev/String+Extension.h"
#include "app/String+ZE.h"
#include "app/ZESettingsManager.h"
#include "platform/graphics/Font.h"
#include "platform/ui/view/Event.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

constexpr std::string_view timestampFormat = "yyyy-MM-dd'T'HH:mm:ss'Z'";
constexpr double draggerWidth = 24;
// The least room between two hours named on the line.
constexpr double kHourGap = 2;

std::string format(Date date, std::string_view pattern, const TimeZone& zone)
{
    return stringFromDate(date, pattern, zone).value_or(std::string());
}

} // namespace

void ZETimeBar::init()
{
    View::init();
    const Rect whole(0, 0, frame().size.width, frame().size.height);
    // The bar's own images: a dark tile behind, a lighter line behind the hours, and the dragger.
    backgroundImageView_ = ImageView::make();
    backgroundImageView_->setFrame(whole);
    backgroundImageView_->setBackgroundColor(Color(0.13, 0.14, 0.15, 1.0));
    backgroundImageView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    addSubview(backgroundImageView_);
    timeLineImageView_ = ImageView::make();
    timeLineImageView_->setFrame(Rect(0, whole.size.height - labelHeight, whole.size.width, labelHeight));
    timeLineImageView_->setBackgroundColor(Color(0.22, 0.23, 0.24, 1.0));
    timeLineImageView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
    addSubview(timeLineImageView_);
    // The dragger marks the selected hour on the line, behind the labels: standing over the whole
    // bar on top of them, it tinted the first day's name and hid the hour it marked.
    timeDraggerImageView_ = ImageView::make();
    timeDraggerImageView_->setFrame(Rect(0, whole.size.height - labelHeight, draggerWidth, labelHeight));
    timeDraggerImageView_->setBackgroundColor(Color(0.0, 0.475, 0.633, 0.6));
    timeDraggerImageView_->setAutoresizingMask(AutoresizingFlexibleTopMargin);
    timeDraggerImageView_->setUserInteractionEnabled(false);
    // Shown with the time line it marks, which comes with the map's times.
    timeDraggerImageView_->setHidden(true);
    addSubview(timeDraggerImageView_);
    timeLineContainerView_ = makeView(whole);
    timeLineContainerView_->setBackgroundColor(std::nullopt);
    timeLineContainerView_->setHidden(true);
    addSubview(timeLineContainerView_);

    std::weak_ptr<ZETimeBar> weak = std::static_pointer_cast<ZETimeBar>(shared_from_this());
    timeZoneListener_ = NotificationCenter::defaultCenter().addObserver(
        kZESettingsManagerDidChangeTimeZoneNotification, nullptr, nullptr, [weak](const Notification&) {
            if (auto bar = weak.lock())
                bar->applicationTimeZoneChanged();
        });
}

std::shared_ptr<Label> ZETimeBar::labelWithString(const std::string& text)
{
    auto label = Label::make();
    label->setBackgroundColor(std::nullopt);
    label->setFont(Font::systemFont(10));
    label->setTextAlignment(TextAlignment::Center);
    label->setTextColor(Color(0.659, 0.663, 0.659, 1.0));
    label->setText(text);
    return label;
}

std::shared_ptr<Label> ZETimeBar::labelHeaderWithString(const std::string& text)
{
    auto label = labelWithString(text);
    label->setTextAlignment(TextAlignment::Left);
    label->setAutoresizingMask(AutoresizingFlexibleRightMargin);
    // The shadow lies right under the text: offset, the light shadow on the dark bar read as a
    // second, blurred copy of every day name.
    label->setShadow(TextShadow{Size{0, 0}, Color(1, 1, 1, 0.9)});
    return label;
}

void ZETimeBar::applicationTimeZoneChanged()
{
    prepareTimeLineLabels();
    layoutTimeLine();
}

void ZETimeBar::setTimes(const std::vector<std::string>& timestamps)
{
    timestamps_.clear();
    times_.clear();
    const std::optional<TimeZone> gmt = TimeZone::timeZoneWithName("GMT");
    for (const std::string& timestamp : timestamps) {
        if (std::optional<Date> date = dateFromString(timestamp, gmt, timestampFormat)) {
            timestamps_.push_back(timestamp);
            times_.push_back(*date);
        }
    }
    prepareTimeLineLabels();
    layoutTimeLine();
    moveDraggerToPoint(Point{1, 1});
}

void ZETimeBar::removeAllTimeLineLabels()
{
    for (const auto& label : timeLabels_)
        label->removeFromSuperview();
    for (const auto& label : timeHeaderLabels_)
        label->removeFromSuperview();
    timeLabels_.clear();
    timeHeaderLabels_.clear();
    headerDates_.clear();
}

void ZETimeBar::prepareTimeLineLabels()
{
    timeLineContainerView_->setHidden(times_.empty());
    // Without a time line (the legend failed, a new map type still loading) there is no step to
    // mark: a dragger would point at nothing at the line's left end.
    timeDraggerImageView_->setHidden(times_.empty());
    removeAllTimeLineLabels();
    if (timeLineContainerView_->isHidden())
        return;
    const TimeZone zone = ZESettingsManager::shared()->selectedTimeZone();
    std::string lastDay;
    for (const Date date : times_) {
        auto hour = labelWithString(format(date, "HH", zone));
        timeLabels_.push_back(hour);
        timeLineContainerView_->insertSubview(hour, 0);
        const std::string day = format(date, "yyyy-MM-dd", zone);
        if (day != lastDay) {
            // Named in the zone that split the days, or a day's header names the day before or after.
            auto header = labelHeaderWithString(stringWithDayNameForDate(date, zone));
            timeHeaderLabels_.push_back(header);
            timeLineContainerView_->insertSubview(header, 0);
            headerDates_[day] = header;
            lastDay = day;
        }
    }
}

std::size_t ZETimeBar::numberOfIntervalsForDateString(const std::string& dayText) const
{
    const TimeZone zone = ZESettingsManager::shared()->selectedTimeZone();
    std::size_t count = 0;
    for (const Date date : times_) {
        if (format(date, "yyyy-MM-dd", zone) > dayText)
            break;
        ++count;
    }
    return count;
}

void ZETimeBar::layoutTimeLine()
{
    if (timeLineContainerView_->isHidden() || timeLabels_.empty())
        return;
    const double barWidth = frame().size.width;
    const double step = std::max(0.0, std::trunc((barWidth - margin) / static_cast<double>(timeLabels_.size())));
    const double height = timeLineContainerView_->frame().size.height;

    double x = 0;
    bool first = true;
    for (const auto& [day, header] : headerDates_) {
        const double end = step * static_cast<double>(numberOfIntervalsForDateString(day));
        Rect frame = header->frame();
        header->setFrame(Rect(x, frame.origin.y, end - x, labelHeight));
        x = end;
        if (!first)
            header->setTextAlignment(TextAlignment::Center);
        first = false;
        const double textWidth = measureText(header->text(), TextAttributes{.font = header->font()}).width;
        header->setHidden(textWidth > header->frame().size.width);
    }
    // Where the steps are too narrow for their hours (a narrow window), every second or third hour
    // is named, each whole, rather than every hour cut to a dash.
    double hourWidth = 0;
    for (const auto& label : timeLabels_)
        hourWidth = std::max(hourWidth, measureText(label->text(), TextAttributes{.font = label->font()}).width);
    const std::size_t stride = step > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil((hourWidth + kHourGap) / step))) : 1;
    for (std::size_t i = 0; i < timeLabels_.size(); ++i) {
        timeLabels_[i]->setFrame(Rect(step * static_cast<double>(i), height - labelHeight, step, labelHeight));
        // Centred on its own step, a named hour may reach over its unnamed neighbours.
        if (stride > 1 && i % stride == 0) {
            const double wide = step * static_cast<double>(stride);
            const Rect frame = timeLabels_[i]->frame();
            timeLabels_[i]->setFrame(Rect(frame.midX() - wide / 2, frame.origin.y, wide, labelHeight));
        }
        timeLabels_[i]->setHidden(i % stride != 0);
    }

    Rect container = timeLineContainerView_->frame();
    container.size.width = step * static_cast<double>(timeLabels_.size());
    container.origin.x = (barWidth - container.size.width) / 2;
    timeLineContainerView_->setFrame(container);
}

std::shared_ptr<Label> ZETimeBar::closestLabelToTouchPoint(Point point) const
{
    if (timeLabels_.empty())
        return nullptr;
    // Each label stands centred on its step; a named hour's label may be wider than its step.
    const double step = timeLineContainerView_->frame().size.width / static_cast<double>(timeLabels_.size());
    for (const auto& label : timeLabels_) {
        const Rect frame = label->superview()->convertRectToView(label->frame(), timeLineContainerView_.get());
        if (Rect(frame.midX() - step / 2, 0, step, this->frame().size.width).contains(point))
            return label;
    }
    return nullptr;
}

void ZETimeBar::moveDraggerToLabel(const Label& label)
{
    const Rect labelFrame = label.superview()->convertRectToView(label.frame(), this);
    Rect dragger = timeDraggerImageView_->frame();
    dragger.origin.x = labelFrame.origin.x + (labelFrame.size.width - dragger.size.width) / 2;
    timeDraggerImageView_->setFrame(dragger);
}

void ZETimeBar::moveDraggerToPoint(Point point)
{
    if (auto label = closestLabelToTouchPoint(point))
        moveDraggerToLabel(*label);
}

std::optional<std::string> ZETimeBar::selectedTimestamp() const
{
    const Point centre = convertPointToView(Point{timeDraggerImageView_->center().x, 0}, timeLineContainerView_.get());
    auto label = closestLabelToTouchPoint(centre);
    for (std::size_t i = 0; label && i < timeLabels_.size(); ++i)
        if (timeLabels_[i] == label)
            return timestamps_[i];
    return std::nullopt;
}

void ZETimeBar::setTimestamp(const std::string& timestamp)
{
    for (std::size_t i = 0; i < timestamps_.size(); ++i)
        if (timestamps_[i] == timestamp)
            return moveDraggerToLabel(*timeLabels_[i]);
}

void ZETimeBar::setTimestampToEnd()
{
    if (!timeLabels_.empty())
        moveDraggerToLabel(*timeLabels_.back());
}

void ZETimeBar::setFrame(const Rect& frame)
{
    // Before init there is nothing laid out to keep.
    if (!timeLineContainerView_)
        return View::setFrame(frame);
    const std::optional<std::string> selected = selectedTimestamp();
    View::setFrame(frame);
    layoutTimeLine();
    if (selected)
        setTimestamp(*selected);
}

void ZETimeBar::moveDraggerToTouch(const Touch& touch)
{
    const Point location = touch.locationInView(timeLineContainerView_.get());
    if (location.x < 0)
        return;
    moveDraggerToPoint(location);
    const std::optional<std::string> selected = selectedTimestamp();
    if (!selected || *selected == currentTimestamp_)
        return;
    currentTimestamp_ = *selected;
    if (timestampChanged_)
        timestampChanged_(currentTimestamp_);
}

void ZETimeBar::touchesBegan(const TouchSet& touches, const Event& event)
{
    if (!touches.empty())
        moveDraggerToTouch(*touches.front());
    View::touchesBegan(touches, event);
}

void ZETimeBar::touchesMoved(const TouchSet& touches, const Event& event)
{
    if (!touches.empty())
        moveDraggerToTouch(*touches.front());
    View::touchesMoved(touches, event);
}
