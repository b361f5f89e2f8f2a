' A script client of the configuration server: creates the object by its
' ProgID, changes settings, reads them back and takes the lists, which come
' as arrays of strings (VarType vbArray + vbString).
Option Explicit
Dim cfg, urls, names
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
WScript.Echo "UrlsType=" & VarType(urls)
names = cfg.GetRASConnections()
WScript.Echo "EntriesType=" & VarType(names)
Set cfg = Nothing
WScript.Echo "Done"
