#pragma once

#include <curl/curl.h>

#include "Outcome.h"

#include <string>

// libcurl, loaded when the first exchange needs it instead of when the program starts: with the
// libraries it brings along (TLS, Kerberos, LDAP, SSH) it would make the recorder's window appear
// about 12 ms later, for a check that runs after the window is up.

// Every entry point the exchange calls, without its "curl_" prefix.
#define ZS_CURL_ENTRY_POINTS(X)                                                                    \
    X(global_init)                                                                                 \
    X(easy_init)                                                                                   \
    X(easy_cleanup)                                                                                \
    X(easy_setopt)                                                                                 \
    X(easy_pause)                                                                                  \
    X(easy_strerror)                                                                               \
    X(multi_init)                                                                                  \
    X(multi_cleanup)                                                                               \
    X(multi_add_handle)                                                                            \
    X(multi_remove_handle)                                                                         \
    X(multi_perform)                                                                               \
    X(multi_poll)                                                                                  \
    X(multi_info_read)                                                                             \
    X(slist_append)                                                                                \
    X(slist_free_all)

struct TCurlLibrary {
#define ZS_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    ZS_CURL_ENTRY_POINTS(ZS_CURL_MEMBER)
#undef ZS_CURL_MEMBER
};

// The library with its global initialisation done, loaded on the first call and kept until the
// process ends, or why it cannot be loaded. Any thread.
TOutcome<const TCurlLibrary*> CurlLibrary();
