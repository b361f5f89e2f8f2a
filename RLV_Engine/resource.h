/*
 * Numeric string-table identifiers, one for each of three texts.
 */
#pragma once
#define IDS_DOWNLOAD_FILE_TEXT  1
#define IDS_PROCESSING_TEXT     2
#define IDS_CRITERIA_MET_TEXT   3
