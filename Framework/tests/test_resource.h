// Resource ids of the class library's test program.
#pragma once
#ifndef IDC_STATIC
// Only defined when no earlier header has defined it already.
#define IDC_STATIC (-1)
#endif

// Dialog templates. The three IDD_PAGE_ templates are the wizard pages that the sheet tests use.
#define IDD_TEST_DIALOG     100
#define IDD_PAGE_ONE        200
#define IDD_PAGE_TWO        201
#define IDD_PAGE_THREE      202

#define IDC_NAME            1001
#define IDC_COUNT           1002
#define IDC_ENABLED         1003
#define IDC_RADIO_A         1004
#define IDC_RADIO_B         1005
#define IDC_RADIO_C         1006
#define IDC_CHOICE          1007
#define IDC_LABEL           1008
#define IDC_ITEMS           1009
#define IDC_BAR             1010
#define IDC_PAGE_LABEL      1011

// String-table ids. The tests expect IDS_LONG to load at 280 characters and IDS_FORMAT to take two
// integers.
#define IDS_GREETING        1
#define IDS_FORMAT          2
#define IDS_PAGE_ONE        3
#define IDS_LONG            4

// Single-document test program.
#define IDR_TESTDOC         300
// Command ids of the single-document test program.
#define ID_TEST_REFRESH     32776
#define ID_TEST_EXPORT      32777
#define ID_TEST_UNHANDLED   32778
#define ID_TEST_DISABLED    32779
