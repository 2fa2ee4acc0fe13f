#pragma once
// Switches the C library's process locale to Norwegian for a test's scope, so number texts that
// follow LC_NUMERIC would come out with "," and fail.

#include <clocale>
#include <string>

#include <gtest/gtest.h>

class CommaDecimalLocale {
public:
    CommaDecimalLocale() : previous_(std::setlocale(LC_ALL, nullptr))
    {
        active_ = std::setlocale(LC_ALL, "nb_NO.UTF-8") != nullptr || std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CommaDecimalLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    // Whether a comma-decimal locale is installed here.
    bool active() const { return active_ && std::localeconv()->decimal_point == std::string(","); }

private:
    std::string previous_;
    bool active_ = false;
};
