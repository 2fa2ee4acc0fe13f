#pragma once
// LifeCycleJournal: an application delegate that writes down each call it gets, in order, and
// claims the "weather:" links. Shared by the application suites and the signal test program.

#include "platform/ui/application/Application.h"

#include <functional>
#include <string>
#include <vector>

namespace platform {

class LifeCycleJournal : public ApplicationDelegate {
public:
    bool willFinishLaunching(Application&, const Dictionary&) override { return add("willFinishLaunching"); }
    bool didFinishLaunching(Application&, const Dictionary&) override { return add("didFinishLaunching"); }
    void didBecomeActive(Application&) override { add("didBecomeActive"); }
    void willResignActive(Application&) override { add("willResignActive"); }
    void didEnterBackground(Application&) override { add("didEnterBackground"); }
    void willEnterForeground(Application&) override { add("willEnterForeground"); }
    void willTerminate(Application&) override { add("willTerminate"); }
    void didReceiveMemoryWarning(Application&) override { add("didReceiveMemoryWarning"); }
    bool openURL(Application&, const std::string& url, const Dictionary&) override
    {
        add("openURL " + url);
        return url.starts_with("weather:");
    }

    bool add(std::string entry)
    {
        if (onEntry)
            onEntry(entry);
        log.push_back(std::move(entry));
        return true;
    }

    std::vector<std::string> log;
    // Told of each entry as it is written.
    std::function<void(const std::string&)> onEntry;
};

} // namespace platform
