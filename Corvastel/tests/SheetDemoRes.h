/*
 * Resource IDs of the link demo dialog and its controls.
 */
#pragma once
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#define IDD_LINK_DEMO   3001
#define IDC_DEMO_TITLE  3002
#define IDC_DEMO_LINK   3003
#define IDC_DEMO_PLAIN  3004
