' A script client of the configuration server: creates the object by its
' ProgID, changes settings, reads them back and lists the dial-up entries.
Option Explicit
Dim cfg, urls, names, i
Set cfg = CreateObject("Corvastel.OrvaneAVCfg")
cfg.UseHTTPProxy = True
cfg.HTTPProxyAddress = "proxy.script.example"
cfg.HTTPProxyPort = 3128
cfg.FTPProxyAddress = "ftp.script.example"
cfg.UpdateURLs = Array("http://s1.example/", "", "http://s2.example/")
WScript.Echo "UseHTTPProxy=" & cfg.UseHTTPProxy
WScript.Echo "HTTPProxyAddress=" & cfg.HTTPProxyAddress
WScript.Echo "HTTPProxyPort=" & cfg.HTTPProxyPort
WScript.Echo "FTPProxyAddress=" & cfg.FTPProxyAddress
WScript.Echo "AutoUpdateTime=" & cfg.AutoUpdateTime
urls = cfg.UpdateURLs
For i = LBound(urls) To UBound(urls)
    WScript.Echo "Url=" & urls(i)
Next
names = cfg.GetRASConnections()
WScript.Echo "Entries=" & (UBound(names) - LBound(names) + 1)
For i = LBound(names) To UBound(names)
    WScript.Echo "Entry=" & names(i)
Next
Set cfg = Nothing
WScript.Echo "Done"
