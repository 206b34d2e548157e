#pragma once
// Resource numbers shared by the resource script and the window's code. Plain macros: the
// resource compiler reads this file too. The control ids are those of app/dialog_ids.h.

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN 102
#define IDR_MAINFRAME 128

// The dialog framework's own message for a byte field that holds no number from 0 to 255.
#define IDS_PARSE_BYTE 61718

// The picture conversion dialog and its controls.
#define IDD_CONVERT 103
#define IDC_CONVERT_NAME 1200
#define IDC_CONVERT_PREVIEW 1201
#define IDC_CONVERT_NOTICES 1202
#define IDC_CONVERT_FIT 1203
#define IDC_CONVERT_FILL 1204
#define IDC_CONVERT_THRESHOLD 1205
#define IDC_CONVERT_DITHER 1206
#define IDC_CONVERT_AUTOMATIC 1207
#define IDC_CONVERT_LEVEL 1208
#define IDC_CONVERT_LEVEL_TEXT 1209
#define IDC_CONVERT_INVERT 1210
#define IDC_CONVERT_TRANSPARENT_LIT 1211
#define IDC_CONVERT_STATUS 1212
