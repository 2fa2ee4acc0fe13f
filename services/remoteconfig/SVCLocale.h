#pragma once
// SVCLocale: the configuration service's language, locale and country codes, from the user's
// preferred languages ("AppleLanguages") and the device locale. The remote-configuration request
// takes its device locale from the shared instance.
//
//   SVCLocale::ravovaLocale()->locale();              // "nb_NO"
//   SVCLocale().ravovaLanguageWithAppleLanguages({"nb"}); // "no"
//
// The process-wide current locale is the device's until setCurrentLocale() replaces it; the shared
// instance computes its values once and does not follow later changes.
//
// Thread: any; the current locale is read and replaced under a class lock.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvr {

class SVCLocale {
public:
    using Mapping = std::map<std::string, std::string, std::less<>>;

    static std::shared_ptr<SVCLocale> ravovaLocale();
    static const Mapping& defaultAppleToRavovaMapping();
    static const std::vector<std::string>& legalDocsLanguages();

    // The current locale's identifier ("nb_NO"): the one set, else the device's.
    static std::string currentLocale();
    // Replaces the current locale; nothing returns to the device's.
    static void setCurrentLocale(const std::optional<std::string>& identifier);
    static std::string currentLocaleCountryCode();

    static std::string legalDocsLanguageForPreferences(const std::vector<std::string>& preferences);
    static std::string countryCodeForLanguage(std::string_view language);
    static std::string countryCodeForRegion(const std::optional<std::string>& region);
    static std::string countryCodeForLocale(const std::optional<std::string>& locale);

    SVCLocale() : SVCLocale(defaultAppleToRavovaMapping()) {}
    explicit SVCLocale(Mapping languageMappings);

    const Mapping& appleLanguageToRavovaLanguage() const { return mapping_; }
    const std::string& language() const { return language_; }
    const std::string& locale() const { return locale_; }
    const std::string& countryCode() const { return countryCode_; }
    void setLanguage(std::string language) { language_ = std::move(language); }
    void setLocale(std::string locale) { locale_ = std::move(locale); }
    void setCountryCode(std::string countryCode) { countryCode_ = std::move(countryCode); }

    void recalculateLocale();
    std::string currentRavovaLanguage() const;
    std::string currentRavovaLocale() const;
    std::string currentRavovaCountryCode() const;
    std::string ravovaLanguageWithAppleLanguages(const std::vector<std::string>& appleLanguages) const;
    static std::string ravovaLocaleWithRavovaLanguage(std::string_view ravovaLanguage, std::string_view appleLocale);

private:
    Mapping mapping_;
    std::string language_;
    std::string locale_;
    std::string countryCode_;
};

} // namespace zvr
