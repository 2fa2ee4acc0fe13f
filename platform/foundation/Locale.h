#pragma once
// Locale: a language and region with their conventions ("nb_NO", "en_US_POSIX"), named by a locale
// identifier in the platform's underscore form.
//
// The device's locale and its preferred languages come from hooks the device profile sets at start-up;
// without them they are read from the environment ($LC_ALL, $LC_MESSAGES/$LANG, $LANGUAGE), where
// "C" and "POSIX" stand for "en_US_POSIX" as on the platform.
//
// Usage:
//   Locale nb("nb_NO");
//   nb.languageCode();                       // "nb"
//   Locale::preferredLanguages().front();    // "nb-NO"
//
// Thread: any. A Locale is an immutable value; the hooks are set at start-up or in test set-up.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Locale {
public:
    // `identifier` in either form ("nb_NO", "nb-NO", "nb_NO.UTF-8"): it is canonicalised.
    explicit Locale(std::string_view identifier);

    // The device's locale: the hook's, else the environment's.
    static Locale currentLocale();
    // Sets the device's locale for the whole process; nullopt returns to the environment's.
    static void setCurrentLocale(std::optional<Locale> locale);
    // The locale whose conventions never change: the one for text on the wire.
    static Locale POSIXLocale() { return Locale("en_US_POSIX"); }

    // The user's languages in order of preference, as BCP-47 tags ("nb-NO", "en-GB").
    static std::vector<std::string> preferredLanguages();
    // Installs where preferredLanguages() comes from; an empty function returns to the environment's.
    static void setPreferredLanguagesProvider(std::function<std::vector<std::string>()> provider);

    // "nb_NO.UTF-8@euro" → "nb_NO", "en-GB" → "en_GB", "C"/"POSIX" → "en_US_POSIX".
    static std::string canonicalLocaleIdentifierFromString(std::string_view text);
    // "nb_NO" → "nb-NO"; "en_US_POSIX" → "en-US-POSIX".
    static std::string canonicalLanguageIdentifierFromString(std::string_view text);

    const std::string& identifier() const { return identifier_; }
    std::string languageCode() const;   // "nb"
    std::string countryCode() const;    // "NO"; empty when the locale names no region
    std::string scriptCode() const;     // "Latn" for "sr_Latn_RS"; usually empty
    // The language's name in `displayLocale`: "norsk bokmål" for nb shown in nb.
    std::string displayNameForLanguage(const Locale& displayLocale) const;

    friend bool operator==(const Locale& a, const Locale& b) { return a.identifier_ == b.identifier_; }

private:
    std::string identifier_;
};

} // namespace platform
