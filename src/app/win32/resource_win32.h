#pragma once
// Resource numbers shared by the resource script and the window's code. Plain macros: the
// resource compiler reads this file too. The control ids are those of app/dialog_ids.h.

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN 102
#define IDR_MAINFRAME 128

// The dialog framework's own message for a byte field that holds no number from 0 to 255.
#define IDS_PARSE_BYTE 61718
