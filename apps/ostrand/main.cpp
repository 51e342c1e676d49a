// Ostrand's entry: the application object runs from AfxWinMain.
#include "apps/ostrand/ostrand_app.h"

namespace {
COstrandApp theApp;
}

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
