#pragma once
// RAII owners of libcurl's handles, and the one way this layer sets an option: through
// setCurlOption, which logs the option's name with libcurl's message when the call fails and
// returns the failure as an Error, so a broken option points at its own line.
//
//   ScopedCurl easy;
//   ZE_TRY(ZE_CURL_SETOPT(easy.get(), CURLOPT_URL, url.c_str()));
//
// Thread: each handle belongs to the thread that drives it (the network thread).

#include "platform/core/Log.h"
#include "platform/core/Result.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace platform {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// An easy handle; empty when libcurl could not make one.
class ScopedCurl {
public:
    ScopedCurl() : handle_(curl_easy_init()) {}
    CURL* get() const { return handle_.get(); }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    std::unique_ptr<CURL, CurlEasyDeleter> handle_;
};

class ScopedCurlMulti {
public:
    ScopedCurlMulti() : handle_(curl_multi_init()) {}
    CURLM* get() const { return handle_.get(); }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    std::unique_ptr<CURLM, CurlMultiDeleter> handle_;
};

// A share handle: what the easy handles given it (CURLOPT_SHARE) keep in common. It must outlive
// every easy handle that uses it.
class ScopedCurlShare {
public:
    ScopedCurlShare() : handle_(curl_share_init()) {}
    CURLSH* get() const { return handle_.get(); }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    std::unique_ptr<CURLSH, CurlShareDeleter> handle_;
};

// A header list; append() keeps the list valid when libcurl cannot grow it.
class ScopedCurlSlist {
public:
    // Returns false (list unchanged) when libcurl is out of memory.
    bool append(const std::string& line)
    {
        // libcurl appends in place and returns the head, which is new only for an empty list.
        curl_slist* head = curl_slist_append(list_.get(), line.c_str());
        if (!head)
            return false;
        if (!list_)
            list_.reset(head);
        return true;
    }
    curl_slist* get() const { return list_.get(); }

private:
    std::unique_ptr<curl_slist, CurlSlistDeleter> list_;
};

// Sets `option` on `handle`; on failure logs "CurlHandles: curl_easy_setopt(<name>) failed: <reason>"
// and returns an Error in kURLErrorDomain with code Unknown.
Result<void> logCurlOptionFailure(const char* optionName, CURLcode code);

template <typename T>
Result<void> setCurlOption(CURL* handle, CURLoption option, const char* optionName, T value)
{
    CURLcode code = curl_easy_setopt(handle, option, value);
    if (code != CURLE_OK)
        return logCurlOptionFailure(optionName, code);
    return {};
}

} // namespace platform

#define ZE_CURL_SETOPT(handle, option, value) ::platform::setCurlOption((handle), (option), #option, (value))
