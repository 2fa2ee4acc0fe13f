/*
 * Turns each keychain call into one pass over the whole item list: lock, load, work on the list in
 * memory, save if it changed, unlock. withItems owns that frame, and add, upsert, copyMatching and
 * deleteMatching each hand it a lambda that decides what happens to the loaded list. Writers
 * compare items by sameIdentity, while lookups and deletions select them with
 * KeychainQuery::matches. A change reaches the store only through the backend's save, whose status
 * becomes the caller's answer.
 */
#include "platform/security/Keychain.h"

#include "platform/security/FileKeychainBackend.h"

#include "platform/core/SharedDefault.h"
#include "platform/foundation/Container.h"

#include <algorithm>

namespace platform {

KeychainItem KeychainItem::genericPassword(std::string service, std::string account, std::string generic, Data value)
{
    KeychainItem item;
    item.itemClass = KeychainItemClass::GenericPassword;
    item.service = std::move(service);
    item.account = std::move(account);
    item.generic = std::move(generic);
    item.value = std::move(value);
    return item;
}

KeychainItem KeychainItem::key(Data applicationTag, Data value)
{
    KeychainItem item;
    item.itemClass = KeychainItemClass::Key;
    item.applicationTag = std::move(applicationTag);
    item.value = std::move(value);
    return item;
}

KeychainQuery KeychainQuery::genericPassword(std::optional<std::string> service, std::optional<std::string> account,
    std::optional<std::string> generic)
{
    KeychainQuery query;
    query.itemClass = KeychainItemClass::GenericPassword;
    query.service = std::move(service);
    query.account = std::move(account);
    query.generic = std::move(generic);
    return query;
}

KeychainQuery KeychainQuery::key(Data applicationTag)
{
    KeychainQuery query;
    query.itemClass = KeychainItemClass::Key;
    query.applicationTag = std::move(applicationTag);
    return query;
}

bool KeychainQuery::matches(const KeychainItem& item) const
{
    // The class must always agree; each unset optional drops its own test. A query with only
    // service "svc" set takes that service's items under every account.
    return item.itemClass == itemClass && (!service || *service == item.service)
        && (!account || *account == item.account) && (!generic || *generic == item.generic)
        && (!applicationTag || *applicationTag == item.applicationTag);
}

namespace {

SharedDefault<Keychain>& defaultSlot()
{
    // Built on first use, so the container's root path is not asked for before something needs the
    // keychain.
    static SharedDefault<Keychain> keychain(
        [] { return std::make_shared<Keychain>(std::make_unique<FileKeychainBackend>(Keychain::keychainDirectory())); });
    return keychain;
}

} // namespace

Keychain::Keychain(std::unique_ptr<KeychainBackend> backend) : backend_(std::move(backend)) {}

std::string Keychain::keychainDirectory() { return Container::rootPath() + "/Keychain"; }

std::shared_ptr<Keychain> Keychain::defaultKeychain()
{
    return defaultSlot().get();
}

std::shared_ptr<Keychain> Keychain::setDefaultForTesting(std::shared_ptr<Keychain> keychain)
{
    return defaultSlot().replace(std::move(keychain));
}

bool Keychain::sameIdentity(const KeychainItem& a, const KeychainItem& b)
{
    if (a.itemClass != b.itemClass)
        return false;
    // Value and accessibility take no part in identity, so the same tag with a new value is still
    // the same key.
    if (a.itemClass == KeychainItemClass::Key)
        return a.applicationTag == b.applicationTag;
    return a.service == b.service && a.account == b.account && a.generic == b.generic;
}

KeychainStatus Keychain::withItems(const std::function<KeychainStatus(std::vector<KeychainItem>&)>& operation)
{
    // The mutex is not recursive: an operation that called back into this keychain would lock it a
    // second time and hang.
    std::lock_guard lock(mutex_);
    if (KeychainStatus status = backend_->lockExclusive(); status != kSuccess)
        return status;
    std::vector<KeychainItem> items;
    KeychainStatus status = backend_->load(items);
    // A failed load skips the operation, so an unread store is never overwritten with an empty
    // list plus one item.
    if (status == kSuccess)
        status = operation(items);
    backend_->unlockExclusive();
    return status;
}

KeychainStatus Keychain::add(const KeychainItem& item)
{
    return withItems([&](std::vector<KeychainItem>& items) {
        if (std::any_of(items.begin(), items.end(), [&](const KeychainItem& other) { return sameIdentity(item, other); }))
            return kDuplicateItem;
        items.push_back(item);
        return backend_->save(items);
    });
}

KeychainStatus Keychain::upsert(const KeychainItem& item)
{
    return withItems([&](std::vector<KeychainItem>& items) {
        auto existing = std::find_if(items.begin(), items.end(), [&](const KeychainItem& other) { return sameIdentity(item, other); });
        // Replacing in place keeps the item's position, and with it the order in which
        // copyMatching finds items.
        if (existing != items.end())
            *existing = item;
        else
            items.push_back(item);
        return backend_->save(items);
    });
}

KeychainStatus Keychain::copyMatching(const KeychainQuery& query, std::vector<KeychainItem>& found, std::size_t limit)
{
    return withItems([&](std::vector<KeychainItem>& items) {
        std::vector<KeychainItem> matching;
        for (const KeychainItem& item : items) {
            if (query.matches(item))
                matching.push_back(item);
            // Tested after the push, so limit 1 stops at the first match, while 0 never stops the
            // loop.
            if (limit != 0 && matching.size() == limit)
                break;
        }
        if (matching.empty())
            return kItemNotFound;
        found = std::move(matching);
        return kSuccess;
    });
}

KeychainStatus Keychain::deleteMatching(const KeychainQuery& query, const std::function<bool(const KeychainItem&)>& also)
{
    return withItems([&](std::vector<KeychainItem>& items) {
        // The extra predicate sees only items the query already matched. It runs with both locks
        // held, so it must not use this keychain.
        const auto removed = std::erase_if(items, [&](const KeychainItem& item) { return query.matches(item) && (!also || also(item)); });
        // Nothing was removed, so the list is unchanged and the save is skipped.
        if (removed == 0)
            return kItemNotFound;
        return backend_->save(items);
    });
}

} // namespace platform
