// Tarvek's entry: the application object and MFC's start-up. The exit
// status is 0 whatever the report's outcome; 1 when the X display cannot be
// opened or its connection fails.
#include "apps/tarvek/program/tarvek_app.h"

CTarvekApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
