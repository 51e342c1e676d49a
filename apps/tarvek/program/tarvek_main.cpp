// Tarvek's entry: the application object and MFC's start-up. The exit
// status is 0 whatever the report's outcome.
#include "apps/tarvek/program/tarvek_app.h"

CTarvekApp theApp;

int main(int argc, char** argv) {
  AfxWinMain(argc, argv);
  return 0;
}
