#pragma once
// ZETimeBar: the time line under the pad's map: one hour label per map time step, a day header over
// each day's run of steps, and a dragger the finger moves along the line. The dragger snaps to the
// step under the finger and a user move to another step is reported through timestampChanged.
// Hours and days are shown in the time zone chosen in the settings, and the line is rebuilt when that
// choice changes.
//
// Thread: main.

#include "platform/core/Date.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/view/View.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZETimeBar : public platform::View {
public:
    using View::View;
    using TimestampChanged = std::function<void(const std::string& timestamp)>;

    // Left out of the bar's width when the steps are spread over it.
    static constexpr double margin = 100;
    static constexpr double labelHeight = 18;

    // Replaces the steps ("yyyy-MM-dd'T'HH:mm:ss'Z'" in UTC) and puts the dragger on the first.
    // A time stamp that does not read as one is left out, so steps, dates and labels stay aligned.
    void setTimes(const std::vector<std::string>& timestamps);
    // The time stamp of the step under the dragger's centre; none without steps.
    std::optional<std::string> selectedTimestamp() const;
    // Moves the dragger to that step; a time stamp not on the line leaves it where it is.
    void setTimestamp(const std::string& timestamp);
    void setTimestampToEnd();
    void setTimestampChanged(TimestampChanged block) { timestampChanged_ = std::move(block); }

    // The hour label whose column holds `point` (container coordinates), if any.
    std::shared_ptr<platform::Label> closestLabelToTouchPoint(platform::Point point) const;
    void moveDraggerToLabel(const platform::Label& label);
    void moveDraggerToPoint(platform::Point point);
    void moveDraggerToTouch(const platform::Touch& touch);
    // The number of steps from the start of the line to the end of the day `dayText` ("yyyy-MM-dd").
    std::size_t numberOfIntervalsForDateString(const std::string& dayText) const;

    const std::vector<std::string>& timestamps() const { return timestamps_; }
    const std::vector<std::shared_ptr<platform::Label>>& timeLabels() const { return timeLabels_; }
    const std::vector<std::shared_ptr<platform::Label>>& timeHeaderLabels() const { return timeHeaderLabels_; }
    const std::map<std::string, std::shared_ptr<platform::Label>>& headerDates() const { return headerDates_; }
    const std::shared_ptr<platform::View>& timeLineContainerView() const { return timeLineContainerView_; }
    const std::shared_ptr<platform::ImageView>& timeDraggerImageView() const { return timeDraggerImageView_; }

    void setFrame(const platform::Rect& frame) override;
    void touchesBegan(const platform::TouchSet& touches, const platform::Event& event) override;
    void touchesMoved(const platform::TouchSet& touches, const platform::Event& event) override;
    void init() override;

    static std::shared_ptr<platform::Label> labelWithString(const std::string& text);
    static std::shared_ptr<platform::Label> labelHeaderWithString(const std::string& text);

private:
    void applicationTimeZoneChanged();
    void removeAllTimeLineLabels();
    void prepareTimeLineLabels();
    void layoutTimeLine();

    std::shared_ptr<platform::ImageView> backgroundImageView_;
    std::shared_ptr<platform::ImageView> timeDraggerImageView_;
    std::shared_ptr<platform::ImageView> timeLineImageView_;
    std::shared_ptr<platform::View> timeLineContainerView_;
    // Day text to its header; ordered, so the days come in date order.
    std::map<std::string, std::shared_ptr<platform::Label>> headerDates_;
    std::string currentTimestamp_;
    std::vector<std::string> timestamps_;
    std::vector<std::shared_ptr<platform::Label>> timeHeaderLabels_;
    std::vector<std::shared_ptr<platform::Label>> timeLabels_;
    std::vector<platform::Date> times_;
    TimestampChanged timestampChanged_;
    std::shared_ptr<platform::NotificationCenter::Token> timeZoneListener_;
};
