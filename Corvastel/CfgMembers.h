// The settings of IOrvaneAVCfg and where each one is kept. One line per
// member: kind, member name, then the ini section and key with the default,
// or the element path and the child name in the settings document.
#pragma once

// Paths run in full from the document root; the proxy element sits inside the connection element,
// and the URL list sits inside the source settings.
#define CFG_XML_PROXY "/Settings/Auxiliary/ConnectionSettings/ProxySettings"
#define CFG_XML_CONNECTION "/Settings/Auxiliary/ConnectionSettings"
#define CFG_XML_SOURCES "/Settings/Required/SourceSettings"
#define CFG_XML_URLS "/Settings/Required/SourceSettings/UpdateSrvUrls"
// The product element is where the object's creation adds a SelfRegion child holding the user's
// country code when that child is missing or empty.
#define CFG_XML_PRODUCT "/Settings/Required/ProductSettings"

// Each caller passes one macro per kind, and each line expands to one get/put pair. LONG and BOOL
// lines carry the value a get returns when the key is missing, and the string kinds read as empty
// instead. SECRET values are stored only in protected form, and a put whose protection fails
// leaves the old value. A BOOL reads as -1 or 0, and a put stores any nonzero value as true.
// String puts refuse CR, LF and NUL and anything beyond kMaxIniValueLength.
#define CFG_INI_MEMBERS(INI_LONG, INI_BOOL, INI_STR, INI_SECRET)                        \
    INI_LONG(ConnectionType, "Connection", "Type", 0)                                   \
    INI_STR(DialupConnection, "Connection", "DialupConnection")                         \
    INI_STR(DialupUsername, "Connection", "DialupUsername")                             \
    INI_SECRET(DialupPassword, "Connection", "DialupPassword")                          \
    INI_BOOL(HangUpAfterUpdate, "Connection", "HangUpAfterUpdate", false)               \
    INI_BOOL(UseHTTPProxy, "HTTP", "UseProxy", false)                                   \
    INI_STR(HTTPProxyAddress, "HTTP", "ProxyAddress")                                   \
    INI_LONG(HTTPProxyPort, "HTTP", "ProxyPort", 0)                                     \
    INI_BOOL(UseHTTPProxyAuth, "HTTP", "UseProxyAuth", false)                           \
    INI_STR(HTTPProxyUsername, "HTTP", "ProxyUsername")                                 \
    INI_SECRET(HTTPProxyPassword, "HTTP", "ProxyPassword")                              \
    INI_BOOL(RandomURLStartingPoint, "Updater", "RandomURLStartingPoint", true)         \
    INI_BOOL(UseLogFile, "LogFile", "UseLogFile", true)                                 \
    INI_LONG(LogFileMaxSize, "LogFile", "MaxLogFileSize", 0)                            \
    INI_LONG(NotificationType, "Notification", "Type", 0)                               \
    INI_BOOL(UseExtendedDefinitions, "Updater", "UseExtended", false)                   \
    INI_BOOL(AutoUpdate, "Updater", "AutoUpdate", true)                                 \
    INI_LONG(AutoUpdateTime, "Updater", "AutoUpdateTime", 20)                           \
    INI_BOOL(UseAutoUpdateTime, "Updater", "UseAutoUpdateTime", false)

// These lines carry no default: a get leaves the caller's preset when the path or child is
// missing, and a put then changes nothing but still saves. Bool members read any nonzero number as
// -1. While the settings file could not be read, both directions return the read's failure. A
// string put holding a NUL is refused.
#define CFG_XML_MEMBERS(XML_LONG, XML_BOOL, XML_STR)                                    \
    XML_BOOL(UseFTPProxy, CFG_XML_PROXY, "UseProxy")                                    \
    XML_STR(FTPProxyAddress, CFG_XML_PROXY, "ProxyUrl")                                 \
    XML_LONG(FTPProxyPort, CFG_XML_PROXY, "ProxyPort")                                  \
    XML_BOOL(UseFTPProxyAuth, CFG_XML_PROXY, "ProxyRequiresAuthorization")              \
    XML_STR(FTPProxyUsername, CFG_XML_PROXY, "ProxyLogin")                              \
    XML_STR(FTPProxyPassword, CFG_XML_PROXY, "ProxyPassword")                           \
    XML_BOOL(UsePassiveFTP, CFG_XML_CONNECTION, "UsePassiveFtpMode")                    \
    XML_BOOL(AutoDetectProxyServer, CFG_XML_PROXY, "AutomaticallyDetectProxyServerAddress") \
    XML_BOOL(UseNTLMAuth, CFG_XML_PROXY, "NtlmAuthorization")                           \
    XML_BOOL(UseKasperskyServersFirst, CFG_XML_SOURCES, "InetUpdate")
