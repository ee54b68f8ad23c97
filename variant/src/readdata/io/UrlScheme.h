// The URL schemes IOHandle::open knows, as one table of prefix -> factory. A new kind of
// storage (a remote object store, say) fills in or adds its entry; the last entry, with the
// empty prefix, takes every plain path as a buffered local file.
#pragma once

#include <memory>
#include <string>

class IOHandle;

struct UrlScheme {
    // Opens the whole URL (prefix included): a handle whose errorCode() tells whether it
    // opened, or null with errno set.
    using Factory = std::unique_ptr<IOHandle> (*)(const std::string& url, const char* mode);

    const char* prefix;
    // Null for a scheme this build cannot serve: opening fails with EPROTONOSUPPORT.
    Factory open;
    // Served by remote storage.
    bool remote;
    // The reason an unserved scheme gives instead of the system text.
    const char* unavailableText;
};

// Serves a remote scheme with a factory; called by the remote library's static
// initialisers, before any thread opens a file. False for a prefix that is not remote.
bool registerUrlScheme(const char* prefix, UrlScheme::Factory open);

// The entry whose prefix begins the URL; never null (plain paths get the local entry).
const UrlScheme& findUrlScheme(const std::string& url);
