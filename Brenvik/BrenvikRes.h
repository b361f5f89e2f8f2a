// Resource identifiers of the plug-in: its settings dialog and refusal texts.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// String table: the refusal texts written as ErrorMessage.
#define IDS_REFUSE_SPAM   1
#define IDS_REFUSE_VIRUS  2
#define IDS_REFUSE_IWF    4

#define IDD_FLAREWATCH    101

#define IDC_ENABLE             1002
#define IDC_SPAM_BLOCK         1008
#define IDC_SPAM_ACCEPT        1009
#define IDC_VIRUS_BLOCK        1010
#define IDC_VIRUS_QUARANTINE   1011
#define IDC_IWF_BLOCK          1012
#define IDC_LOG_ACTIVITY       1015
#define IDC_NON_AUTH_ONLY      1016
#define IDC_SKIP_TRUSTED_IPS   1017
#define IDC_USE_EXCLUDE_LIST   1018
#define IDC_IWF_ACCEPT         1019
#define IDC_SPAM_SCORE         1022
#define IDC_IWF_SCORE          1023
#define IDC_REFUSE_BULK        1025
#define IDC_SKIP_APPROVED      1026
#define IDC_CLOSE_CONNECTION   1027
