// Resource ids of Ostrand.
#define IDD_OSTRAND 1000
#define IDC_BANNER 1001
#define IDC_LOGO 1002
#define IDC_VIEW 1003
#define IDC_LINK 1004
#define IDC_NUMBER 1005
#define IDC_NEXT 1006
#define IDB_COLOUR_SURFACE 1363
#define IDB_LOGO 1364
// The banner a window laid out right to left shows for the "PNG" banner
// ID is ID + IDP_RTL_BANNER, where the program has one.
#define IDP_RTL_BANNER 1000
#define IDS_OSTRAND 1250
#define IDS_CANNOT_OPEN 1251
