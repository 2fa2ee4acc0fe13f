/*
 * Derives a language, a locale and a country code from the user's preferred languages and the
 * current locale. The steps build on each other: the first preferred language is mapped, joined to
 * the current locale's region, and the country code is read from the result. The constructor runs
 * them through recalculateLocale() and keeps the values, so an existing instance notices a new
 * current locale only when that method runs again. The lock covers the current-locale override,
 * not an instance's fields.
 */
#include "services/remoteconfig/SVCLocale.h"

#include "platform/core/SharedDefault.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/UserDefaults.h"

namespace zvr {

namespace {

// The identifier set in place of the platform's current locale, if any.
platform::SharedState<std::optional<std::string>>& currentLocaleOverride()
{
    static platform::SharedState<std::optional<std::string>> identifier;
    return identifier;
}

std::string lowercased(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

} // namespace

std::shared_ptr<SVCLocale> SVCLocale::ravovaLocale()
{
    static platform::SharedDefault<SVCLocale> shared([] { return std::make_shared<SVCLocale>(); });
    return shared.get();
}

const SVCLocale::Mapping& SVCLocale::defaultAppleToRavovaMapping()
{
    static const Mapping mapping{{"zh-Hant", "zh-TW"}, {"zh-Hans", "zh-CN"}, {"nb", "no"}, {"he", "iw"}};
    return mapping;
}

const std::vector<std::string>& SVCLocale::legalDocsLanguages()
{
    static const std::vector<std::string> languages{"en", "ar", "zh-CN", "zh-TW", "nl", "en-GB", "fr", "de", "it", "ja",
        "ko", "pl", "pt-BR", "ru", "es", "th", "tr", "es-419", "bg", "ca", "hr", "cs", "da", "fil", "fi", "el", "iw", "hi",
        "hu", "id", "lv", "lt", "no", "pt-PT", "ro", "sr", "sk", "sl", "sv", "uk", "vi", "fa", "af", "bn", "et", "is",
        "ms", "mr", "sw", "ta", "am", "gu", "kn", "ml", "te", "ur", "eu", "gl", "zu", "zh-HK", "fr-CA"};
    return languages;
}

std::string SVCLocale::currentLocale()
{
    // The lambda returns a copy, so the identifier is used after the lock is released.
    if (auto identifier = currentLocaleOverride().with([](std::optional<std::string>& set) { return set; }))
        return *identifier;
    return platform::Locale::currentLocale().identifier();
}

void SVCLocale::setCurrentLocale(const std::optional<std::string>& identifier)
{
    // An empty optional clears the override, after which currentLocale() reads the platform's
    // locale again.
    currentLocaleOverride().with([&](std::optional<std::string>& set) { set = identifier; });
}

std::string SVCLocale::currentLocaleCountryCode() { return platform::Locale(currentLocale()).countryCode(); }

std::string SVCLocale::legalDocsLanguageForPreferences(const std::vector<std::string>& preferences)
{
    std::vector<std::string> chosen = platform::Bundle::preferredLocalizationsFromArray(legalDocsLanguages(), preferences, {});
    return chosen.empty() ? "en" : chosen.front();
}

// The language is not consulted, so a locale without a usable region ends up as "us".
std::string SVCLocale::countryCodeForLanguage(std::string_view) { return "us"; }

std::string SVCLocale::countryCodeForRegion(const std::optional<std::string>& region)
{
    if (!region)
        return "us";
    std::string lower = lowercased(*region);
    return lower == "gb" ? "uk" : lower;
}

std::string SVCLocale::countryCodeForLocale(const std::optional<std::string>& locale)
{
    if (!locale)
        return "us";
    // Only the two-part form is read for its region: "nb_NO" gives "no" and "en_GB" gives "uk".
    // One part, three parts or a region shorter than two characters go to the language rule.
    std::vector<std::string> parts = platform::split(*locale, '_');
    if (parts.size() == 2 && parts[1].size() >= 2)
        return countryCodeForRegion(parts[1]);
    return countryCodeForLanguage(parts.size() == 1 && parts[0].size() >= 2 ? parts[0] : "en");
}

// The mapping has to be in place before the calculation, which looks languages up in it.
SVCLocale::SVCLocale(Mapping languageMappings) : mapping_(std::move(languageMappings)) { recalculateLocale(); }

void SVCLocale::recalculateLocale()
{
    // Each value is worked out from the preferences and not from the field set before it. Values
    // given through the setters are overwritten.
    language_ = currentRavovaLanguage();
    locale_ = currentRavovaLocale();
    countryCode_ = currentRavovaCountryCode();
}

std::string SVCLocale::currentRavovaLanguage() const
{
    std::optional<std::vector<std::string>> languages =
        platform::UserDefaults::standardUserDefaults()->stringArrayForKey("AppleLanguages");
    return ravovaLanguageWithAppleLanguages(languages.value_or(std::vector<std::string>{}));
}

std::string SVCLocale::currentRavovaLocale() const
{
    return ravovaLocaleWithRavovaLanguage(currentRavovaLanguage(), currentLocale());
}

std::string SVCLocale::currentRavovaCountryCode() const { return countryCodeForLocale(currentRavovaLocale()); }

std::string SVCLocale::ravovaLanguageWithAppleLanguages(const std::vector<std::string>& appleLanguages) const
{
    std::string language = appleLanguages.empty() ? "en" : appleLanguages.front();
    // Region-dependent languages come before the table. With region HK, "zh-Hant" has to give
    // "zh-HK", where the table would give "zh-TW"; "pt" becomes "pt-PT" in PT and "pt-BR"
    // elsewhere.
    if (language == "zh-Hant" && currentLocaleCountryCode() == "HK")
        return "zh-HK";
    if (language == "pt")
        return currentLocaleCountryCode() == "PT" ? "pt-PT" : "pt-BR";
    // The whole code must match: "he" becomes "iw", while an unlisted "fr" is returned as it is.
    auto mapped = mapping_.find(language);
    return mapped != mapping_.end() ? mapped->second : language;
}

std::string SVCLocale::ravovaLocaleWithRavovaLanguage(std::string_view ravovaLanguage, std::string_view appleLocale)
{
    if (ravovaLanguage.size() < 2)
        return std::string(appleLocale);
    // Options after '@' are cut before the region is taken: "no" with "nb_NO@calendar=gregorian"
    // gives "no_NO". Without a '_' there is no region to join, and the locale keeps its own
    // language.
    std::string_view cut = appleLocale.substr(0, appleLocale.find('@'));
    std::vector<std::string> parts = platform::split(cut, '_');
    if (parts.size() >= 2)
        return std::string(ravovaLanguage.substr(0, 2)) + "_" + parts[1];
    return std::string(cut);
}

} // namespace zvr
