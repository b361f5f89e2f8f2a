// Resource identifiers of the configuration server.
#pragma once
#ifndef IDC_STATIC
// Defined only when no other header has already done so, with -1 for controls the code never
// addresses.
#define IDC_STATIC (-1)
#endif

#define IDS_SHEET_CAPTION       113

// Dialog templates of the sheet's four property pages.
#define IDD_PROPPAGE_CONNECTION 106
#define IDD_PROPPAGE_PROXY      107
#define IDD_PROPPAGE_URLS       108
#define IDD_PROPPAGE_LOGFILE    109

// Icon ids share numbers with control ids, such as 203 and 204; they are separate kinds of
// resource and do not clash.
#define IDI_PROXY               203
#define IDI_CONNECTION          204
#define IDI_MOVE_UP             206
#define IDI_MOVE_DOWN           207
#define IDI_URLS                212
#define IDI_DIALUP              213
#define IDI_LOGFILE             214

// Connection page
#define IDC_CONN_USE_SYSTEM     201
#define IDC_CONN_MANUAL         202
#define IDC_CONN_NAME           203
#define IDC_CONN_USERNAME       204
#define IDC_CONN_PASSWORD       205
// IDC_CONN_HANGUP and IDC_PROXY_ADDRESS share 214; control ids only need to be unique within one
// dialog.
#define IDC_CONN_HANGUP         214

// Proxy page
#define IDC_PROXY_USE           207
#define IDC_PROXY_AUTH          209
#define IDC_PROXY_ADDRESS       214
#define IDC_PROXY_PORT          215
#define IDC_PROXY_USERNAME      216
#define IDC_PROXY_PASSWORD      217
#define IDC_PROXY_PASSIVE       218
#define IDC_PROXY_NTLM          233
#define IDC_PROXY_CUSTOM_AUTH   234
#define IDC_PROXY_AUTODETECT    235
#define IDC_PROXY_CUSTOM_ADDR   236

// Update URLs page
#define IDC_URL_LIST            219
#define IDC_URL_UP              220
#define IDC_URL_DOWN            221
#define IDC_URL_REMOVE          222
#define IDC_URL_ADD             223
#define IDC_URL_NEW             224
#define IDC_URL_KASPERSKY_FIRST 225

// Misc page
#define IDC_LOG_USE             226
// The last id in use is 471's IDC_LOG_MAXSIZE at 227; proxy ids run on to 236, so a new control
// needs a number not already taken on its page.
#define IDC_LOG_MAXSIZE         227
