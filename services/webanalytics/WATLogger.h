#pragma once
// WATLogger: the logger every part of the web-analytics tracker writes through (WAT::sharedLogger()).
// Levels: 0 none, 1 error, 2 warning, 3 info, 4 verbose; a message is written when the logger's level
// is at least the message's level.
//
// Thread: any.

#include <atomic>
#include <string>
#include <string_view>

class WATLogger {
public:
    virtual ~WATLogger() = default;
    virtual unsigned logLevel() const = 0;
    virtual void setLogLevel(unsigned level) = 0;
    virtual void verbose(std::string_view message) = 0;
    virtual void info(std::string_view message) = 0;
    virtual void warning(std::string_view message) = 0;
    virtual void error(std::string_view message) = 0;
};

// Writes through the platform log as "VERBOSE: ...", "INFO: ...", "WARNING: ...", "ERROR: ...".
// Starts at level 2 (warnings and errors).
class WATDefaultLogger final : public WATLogger {
public:
    unsigned logLevel() const override { return logLevel_.load(); }
    void setLogLevel(unsigned level) override { logLevel_.store(level); }
    void verbose(std::string_view message) override;
    void info(std::string_view message) override;
    void warning(std::string_view message) override;
    void error(std::string_view message) override;

private:
    std::atomic<unsigned> logLevel_{2};
};

// The prefix every tracker log line starts with: "RireziZivodarar 3.17 <function> (<file>:<line>): ".
std::string watLogPrefix(std::string_view function, std::string_view file, int line);

// Logs `message` through the facade's logger at one level, with the common prefix.
#define WAT_LOG(level, message) \
    (WAT::sharedLogger()->level(watLogPrefix(__func__, __FILE__, __LINE__) + std::string(message)))
