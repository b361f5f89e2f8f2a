// Resource ids of the tray applet.
#pragma once
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDD_ABOUTBOX            100
#define IDD_TOVENIK_DIALOG      102
#define IDR_MAINFRAME           128   // the tray and window icon
#define IDR_TRAY_MENU           129
#define IDB_LOGO                137
#define IDB_BANNER              141

// Controls.
#define IDC_UPDATE_NOW          1000
#define IDC_VIEW_LOGS           1001
#define IDC_CONFIGURE           1002
#define IDC_SCHEDULER           1003
#define IDC_ABOUT_LINK          1003
#define IDC_STATUS_TEXT         1005
#define IDC_HEADER              1006
#define IDC_PRODUCT_LINK        1007
#define IDC_ABOUT_VERSION       1008
#define IDC_PANEL               1012

// Menu commands (1000-1003 as the buttons).
#define ID_TRAY_PROPERTIES      32772
#define ID_TRAY_SHUTDOWN        32773
#define ID_TRAY_ABOUT           32774
#define ID_TRAY_MAKER_SITE      32775
#define IDM_ABOUTBOX            16    // the system menu's About item

// Strings.
#define IDS_ABOUTBOX            101
#define IDS_TITLE               103
#define IDS_START_HOST_QUESTION 109
#define IDS_STATUS_FORMAT       1005
#define IDS_NO_PREVIOUS_UPDATE  1006
#define IDS_LAST_UPDATE_RUN     1007
