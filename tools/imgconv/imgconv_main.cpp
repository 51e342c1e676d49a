/*
 * Hands the command line to ImgConv_Main and returns its result as exit status.
 */
#include "tools/imgconv/imgconv.h"

int main(int argc, char** argv) { return ImgConv_Main(argc, argv); }
