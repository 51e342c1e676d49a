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
#define IDS_OSTRAND 1250
#define IDS_CANNOT_OPEN 1251
