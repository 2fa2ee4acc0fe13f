/*
 * Finds the locale and languages in force and brings identifiers into one canonical form. Hooks
 * set by the program win; without them the environment variables are read anew on each call.
 * Construction of a Locale goes through the canonical form, which is why equality can compare
 * plain strings. The codes and display names are asked of ICU from that identifier.
 */
#include "platform/foundation/Locale.h"

#include "platform/core/SharedState.h"
#include "platform/foundation/IcuSupport.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

// An empty member means that no hook is set and the environment decides.
struct LocaleHooks {
    std::optional<Locale> current;
    std::function<std::vector<std::string>()> preferredLanguages;
};

SharedState<LocaleHooks>& hooks()
{
    static SharedState<LocaleHooks> state;
    return state;
}

const char* firstSetVariable(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        // A variable that is set but empty counts as unset. The pointer belongs to the
        // environment, so callers copy the text at once.
        if (const char* value = std::getenv(name); value && *value)
            return value;
    }
    return nullptr;
}

std::string canonicalIdentifier(std::string_view text)
{
    // POSIX names carry a code set and a modifier that are no part of the locale's identity.
    std::string_view base = text.substr(0, text.find_first_of(".@"));
    // Empty text lands here too, also when only a code set was given: ".UTF-8" leaves nothing
    // before the dot. "C.UTF-8" has been cut to "C".
    if (base.empty() || base == "C" || base == "POSIX")
        return "en_US_POSIX";
    std::string dashed(base);
    for (char& c : dashed) {
        if (c == '-')
            c = '_';
    }
    icu::Locale locale = icu::Locale::createCanonical(dashed.c_str());
    // ICU could not make sense of the text; it is kept, with underscores, instead of being lost.
    if (locale.isBogus())
        return dashed;
    // Joined from the parts present, in fixed order: "sr-Latn-RS" gives "sr", "Latn" and "RS",
    // hence "sr_Latn_RS", while "nb" stays "nb".
    std::string result = locale.getLanguage();
    if (*locale.getScript())
        result += std::string("_") + locale.getScript();
    if (*locale.getCountry())
        result += std::string("_") + locale.getCountry();
    if (*locale.getVariant())
        result += std::string("_") + locale.getVariant();
    return result;
}

} // namespace

Locale::Locale(std::string_view identifier) : identifier_(canonicalLocaleIdentifierFromString(identifier)) {}

std::string Locale::canonicalLocaleIdentifierFromString(std::string_view text)
{
    // ICU's canonicalization takes tens of microseconds, and a few identifiers are made into locales
    // over and over (one for every formatter a screen asks for): each thread keeps the last ones.
    constexpr std::size_t kRemembered = 8;
    // Being per thread, the list needs no lock. It is keyed by the text as given, so "nb-NO" and
    // "nb_NO" take two entries.
    thread_local std::vector<std::pair<std::string, std::string>> recent;
    for (const auto& [given, canonical] : recent) {
        if (given == text)
            return canonical;
    }
    std::string canonical = canonicalIdentifier(text);
    // The oldest entry goes first; a hit does not move an entry back, so the ninth distinct text
    // drops the first one added.
    if (recent.size() == kRemembered)
        recent.erase(recent.begin());
    recent.emplace_back(std::string(text), canonical);
    return canonical;
}

std::string Locale::canonicalLanguageIdentifierFromString(std::string_view text)
{
    std::string identifier = canonicalLocaleIdentifierFromString(text);
    for (char& c : identifier) {
        if (c == '_')
            c = '-';
    }
    return identifier;
}

Locale Locale::currentLocale()
{
    // The hook's locale is copied out while access is held, so a concurrent change cannot disturb
    // the caller's value.
    if (std::optional<Locale> current = hooks().with([](LocaleHooks& state) { return state.current; }))
        return *current;
    const char* value = firstSetVariable({"LC_ALL", "LC_MESSAGES", "LANG"});
    return Locale(value ? value : "C");
}

void Locale::setCurrentLocale(std::optional<Locale> locale)
{
    hooks().with([&](LocaleHooks& state) { state.current = std::move(locale); });
}

// Tries the provider, then $LANGUAGE, then the locale variables, and last "en". A provider's list
// is returned as it is, even when empty.
std::vector<std::string> Locale::preferredLanguages()
{
    // Called outside the lock: the provider may ask for other locale state.
    if (auto provider = hooks().with([](LocaleHooks& state) { return state.preferredLanguages; }))
        return provider();

    std::vector<std::string> languages;
    auto add = [&](std::string_view entry) {
        const std::string tag = canonicalLanguageIdentifierFromString(entry);
        // The POSIX locale says nothing about a user's language, so "C" and its like are skipped,
        // as are empty entries.
        if (!entry.empty() && tag != "en-US-POSIX")
            languages.push_back(tag);
    };
    // $LANGUAGE is a colon-separated priority list (GNU gettext); it wins over the locale's language.
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest = list;
        // For "nb:C::en_GB" the pieces are "nb", "C", "" and "en_GB", which leaves "nb" and
        // "en-GB".
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            add(rest.substr(0, colon));
            // The last piece has no colon; npos + 1 would wrap to 0 and repeat it without end.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    // Also reached when $LANGUAGE was set but held nothing usable, such as "C".
    if (languages.empty()) {
        if (const char* value = firstSetVariable({"LC_ALL", "LC_MESSAGES", "LANG"}))
            add(value);
    }
    // Guarantees at least one language whenever the environment is the source.
    if (languages.empty())
        languages.push_back("en");
    return languages;
}

void Locale::setPreferredLanguagesProvider(std::function<std::vector<std::string>()> provider)
{
    hooks().with([&](LocaleHooks& state) { state.preferredLanguages = std::move(provider); });
}

std::string Locale::languageCode() const
{
    // ICU returns a C string owned by its locale object; turning it into a std::string copies it
    // out.
    return icu_support::icuLocale(*this).getLanguage();
}

std::string Locale::countryCode() const
{
    return icu_support::icuLocale(*this).getCountry();
}

std::string Locale::scriptCode() const
{
    return icu_support::icuLocale(*this).getScript();
}

std::string Locale::displayNameForLanguage(const Locale& displayLocale) const
{
    icu::UnicodeString name;
    // ICU gives the language code itself when it has no name for the language.
    icu_support::icuLocale(*this).getDisplayLanguage(icu_support::icuLocale(displayLocale), name);
    return icu_support::toUTF8(name);
}

} // namespace platform
