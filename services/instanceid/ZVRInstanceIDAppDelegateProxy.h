#pragma once
// ZVRInstanceIDAppDelegateProxy: lets the service learn the push-service device token without the
// application forwarding it. The phone platform swaps the delegate's methods at run time; here the
// application's interceptor chain sees each remote-notification registration callback first, hands
// the token (or the error) to ZVRInstanceID, then passes the call on to the delegate.
//
// Installed at most once per process, unless the information dictionary's
// "ZevuriviAppDelegateProxyEnabled" is a boolean false.
//
// Thread: main.

class ZVRInstanceIDAppDelegateProxy {
public:
    static bool canSwizzleAppDelegate();
    // Installs the interceptor on the live application; nothing when there is none or it is installed.
    static void swizzleOriginalAppDelegate();
    static bool isInstalled();
};
