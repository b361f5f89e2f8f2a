// Resource ids of the definitions updater.
#pragma once
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Dialogs (wizard pages).
#define IDD_PELVARO_DIALOG          102   // progress page
#define IDD_PROPPAGE_INTRO          132   // welcome page
#define IDD_PROPPAGE_SUMMARY        136   // summary page

// Pictures.
#define IDR_MAINFRAME               128   // program icon
#define IDI_SUCCESS                 141
#define IDI_FAILURE                 142
#define IDB_SIDEBAR                 146
#define IDB_BANNER                  149
#define IDC_HAND_CURSOR             134

// Controls.
#define IDC_STATUS                  1000
#define IDC_FILE_PROGRESS           1001
#define IDC_OVERALL_PROGRESS        1003
#define IDC_FILE_TEXT               1004
#define IDC_OVERALL_TEXT            1005
#define IDC_INTRO_TEXT              1006
#define IDC_OVERALL_LABEL           1006
#define IDC_SUMMARY_DETAILS         1008
#define IDC_SUMMARY_LABEL           1009
#define IDC_VIEW_LOG_LINK           1010
#define IDC_SUMMARY_RESULT          1012
#define IDC_SUMMARY_ICON            1013
#define IDC_PROGRESS_SPARE          1016
#define IDC_FILE_LABEL              1017
#define IDC_VERSION                 1018
#define IDC_CONFIG_LINK             1020

// Strings.
#define IDS_TITLE                   102
#define IDS_UPDATED                 103
#define IDS_ALREADY_CURRENT         104
#define IDS_NO_SERVER               106
#define IDS_NO_CONFIG_OBJECT        108
#define IDS_PROCESS_FAILED          112
#define IDS_GETTING_FILE_LIST       113
#define IDS_VERSION_PREFIX          143
#define IDS_STATUS_FAILED           144
#define IDS_STATUS_OK               145
#define IDS_SUMMARY_COUNTS          155
#define IDS_INITIALIZING            157
#define IDS_USER_CANCELLED          162
#define IDS_BYTES                   166

// Strings of the update run and the updater SDK's events.
#define IDS_COMPONENT_UPDATE        111
#define IDS_DOWNLOAD_FILE           114
#define IDS_CONNECT_TO_SERVER       115
#define IDS_INSTALL_FILE            118
#define IDS_RESULT_SUCCESS          123
#define IDS_RESULT_FAILED           124
#define IDS_RESULT_NO_UPDATES       125
#define IDS_COMPONENT_NOT_UPDATED   126
#define IDS_RESULT_RESTART_NEEDED   141
#define IDS_INSTALLING_FILE         147
#define IDS_UPDATE_COMPLETE         148
#define IDS_CONNECTING_TO           150
#define IDS_INSTALLING_FILES        151
#define IDS_DOWNLOADING             154
#define IDS_SDK_NOT_LOADED          207
#define IDS_SDK_NOT_INITIALISED     208
// Definition values and the report mail.
#define IDS_REPORT_SENT             165
#define IDS_REPORT_NOT_QUEUED       167
#define IDS_DEFINITION_COUNT        210
// (211 is the tray applet's title, which the exit looks up.)
#define IDS_VALUES_NOT_WRITTEN      230
#define IDS_COUNTER_NOT_KEPT        231
